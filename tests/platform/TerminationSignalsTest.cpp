// The orderly end on SIGINT/SIGTERM shared by the monitoring program and the stand-ins.

#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

#ifdef Q_OS_UNIX
#include <poll.h>

namespace {

// True only if the descriptor has data to read; a hang-up or error alone gives false. With Ms at 0
// it asks without waiting.
bool FdReadableWithin(int Fd, int Ms)
{
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, Ms) == 1 && (p.revents & POLLIN);
}

} // namespace

TEST(TerminationSignals, EachSignalMakesThePipeReadableOnceUntilTaken)
{
    ASSERT_TRUE(InstallTerminationSignals());
    ASSERT_TRUE(InstallTerminationSignals()) << "a second install is harmless";
    const int fd = TerminationSignalFd();
    ASSERT_GE(fd, 0);
    // Nothing may be pending yet, or the first pass of the loop would succeed without its signal.
    EXPECT_FALSE(TakeTerminationRequests());

    for (int sig : {SIGINT, SIGTERM}) {
        ASSERT_EQ(std::raise(sig), 0);
        EXPECT_TRUE(FdReadableWithin(fd, 5000)) << sig;
        EXPECT_TRUE(TakeTerminationRequests()) << sig;
        // Taking the request must empty the pipe; a byte left by SIGINT would make the SIGTERM
        // pass succeed by itself.
        EXPECT_FALSE(FdReadableWithin(fd, 0)) << sig;
        EXPECT_FALSE(TakeTerminationRequests()) << sig;
    }
}
#endif

TEST(TerminationSignals, SigtermEndsTheEventLoopWithExitCodeZero)
{
    QCoreApplication* app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(QuitOnTerminationSignals(*app));
    // The signal is raised from a timer inside the running loop, since a quit requested before
    // exec would have no effect.
    QTimer::singleShot(0, app, [] { std::raise(SIGTERM); });
    // Bounded: a loop the signal failed to end gives up with another code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, app, [] { QCoreApplication::exit(7); });
    guard.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}
