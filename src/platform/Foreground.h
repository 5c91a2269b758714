#pragma once

#include <QtGlobal>

// Lets another process of the same user bring its window to the front when this process
// asks it to (Windows hands the foreground only to the process the user works with, or to
// one it allows).  Elsewhere the window manager decides and this does nothing.
void AllowForegroundOf(qint64 ProcessId);
