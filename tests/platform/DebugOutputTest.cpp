/*
 * Checks that a debug text arrives complete where the platform delivers it. On Windows a monitor
 * captures one text together with the sender's process id. Elsewhere standard error is pointed at
 * a temporary file while several threads write numbered lines; the file is then split, and each
 * line is compared with the one its thread must have written next.
 */
#include "platform/DebugOutput.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include "tests/support/DebugMonitorWin.h"
#else
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN

TEST(DebugOutput, TextReachesTheSystemDebugMonitor)
{
    TDebugMonitor monitor;
    ASSERT_TRUE(monitor.IsValid());
    const QString text = QStringLiteral("14.12.23 09.05.07.042 :Velmora debug line 1");
    DWORD pid = 0;
    QByteArray received;
    ASSERT_TRUE(monitor.Capture([&] { OutputDebugString(text); }, pid, received));
    EXPECT_EQ(pid, ::GetCurrentProcessId());
    EXPECT_EQ(received, text.toLatin1());
}

#else

// Gives seven parts separated by single blanks, with the thread number as parts[3]; the reading
// loop below relies on both.
QString Line(int thread, int index)
{
    return QStringLiteral("14.12.23 09.05.07.042 :поток %1 строка %2 %3")
        .arg(thread)
        .arg(index)
        .arg(QString(40, QLatin1Char('x')));
}

// Standard error is redirected into a file while the threads write.
TEST(DebugOutput, EachTextIsOneWholeLineOnStandardErrorFromAnyThread)
{
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    std::fflush(stderr);
    // Keeps the real standard error reachable, since dup2 below replaces descriptor 2.
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(capture.handle(), 2), 0);

    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                OutputDebugString(Line(t, i));
        });
    }
    for (auto& th : threads)
        th.join();
    // Text still buffered has to reach the file before descriptor 2 points back to its old target.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);

    QFile f(capture.fileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    ASSERT_TRUE(all.endsWith('\n'));
    // The final line break is cut off first, or split would give an empty 801st element.
    const QList<QByteArray> lines = all.left(all.size() - 1).split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // Lines of different threads may interleave, but those of one thread must keep their order, so
    // each thread has its own next index.
    std::vector<int> next(kThreads, 0);
    for (const QByteArray& line : lines) {
        const QString text = QString::fromUtf8(line);
        const QStringList parts = text.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 7) << line.constData();
        const int t = parts[3].toInt();
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(text.toStdString(), Line(t, next[t]).toStdString());
        ++next[t];
    }
}

#endif

} // namespace
