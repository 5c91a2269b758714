/*
 * Passes the Windows foreground right to a process, ignoring ids below one.
 */
#include "platform/Foreground.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

void AllowForegroundOf(qint64 ProcessId)
{
#ifdef Q_OS_WIN
    if (ProcessId > 0)
        AllowSetForegroundWindow(static_cast<DWORD>(ProcessId));
#else
    (void)ProcessId;
#endif
}
