/*
 * Turns a request to stop from the console or a signal into a normal quit of the Qt application.
 * On Windows the control handler queues the quit itself; on POSIX systems the signal handler
 * writes to a pipe, which a socket notifier or the caller's own poll loop drains in ordinary
 * context. Installation has to come first, since draining reports nothing before it.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

namespace {

BOOL WINAPI OnConsoleControl(DWORD Type)
{
    // FALSE hands other events, such as the closing of the console window, to the next handler.
    if (Type != CTRL_C_EVENT && Type != CTRL_BREAK_EVENT)
        return FALSE;
    // Runs on a thread of its own: the quit is queued to the application's thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return TRUE;
}

bool Installed = false;

} // namespace

bool InstallTerminationSignals()
{
    if (!Installed)
        Installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
    return Installed;
}

int TerminationSignalFd()
{
    return -1;
}

bool TakeTerminationRequests()
{
    return false;
}

bool QuitOnTerminationSignals(QCoreApplication&)
{
    return InstallTerminationSignals();
}

#else

namespace {

int SignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    // write() may change errno while the interrupted code is about to read it, so the old value is
    // put back.
    const int saved = errno;
    const char b = 1;
    // A full pipe makes this fail without loss: the unread bytes already mark a request as
    // pending.
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &b, 1);
    errno = saved;
}

} // namespace

bool InstallTerminationSignals()
{
    if (SignalPipe[0] >= 0)
        return true;
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    // The handler must not hang on a full pipe, and the draining loop must end on an empty one,
    // hence O_NONBLOCK on both ends.
    for (int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Stored before sigaction(), so that a signal arriving at once finds a valid descriptor.
    SignalPipe[0] = ends[0];
    SignalPipe[1] = ends[1];
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

int TerminationSignalFd()
{
    return SignalPipe[0];
}

bool TakeTerminationRequests()
{
    if (SignalPipe[0] < 0)
        return false;
    bool any = false;
    char buffer[16];
    while (::read(SignalPipe[0], buffer, sizeof buffer) > 0)
        any = true;
    return any;
}

bool QuitOnTerminationSignals(QCoreApplication& App)
{
    static QSocketNotifier* notifier = nullptr;
    if (notifier)
        return true;
    if (!InstallTerminationSignals())
        return false;
    notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &App);
    QObject::connect(notifier, &QSocketNotifier::activated, &App, [] {
        if (TakeTerminationRequests())
            QCoreApplication::quit();
    });
    return true;
}

#endif
