#include "platform/DebugOutput.h"

#ifdef Q_OS_WIN
#include <windows.h>
// <windows.h> maps the name to OutputDebugStringW; ours is a function of its own.
#undef OutputDebugString

void OutputDebugString(const QString& text)
{
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.utf16()));
}

#else
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

void OutputDebugString(const QString& text)
{
    static QMutex lock;
    const QByteArray line = text.toUtf8() + '\n';
    QMutexLocker guard(&lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

#endif
