// One running copy per settings file: the lock beside it, the call to the running copy, and the
// lock of a copy that no longer runs.

#include "ui/SingleInstance.h"

#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using TStart = TSingleInstance::TStart;

TEST(SingleInstance, OneCopyPerSettingsFileHoldsTheLockBesideIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("TempVelmora.ini"));
    const QString lock = dir.filePath(QStringLiteral("TempVelmora.lock"));
    EXPECT_EQ(TSingleInstance::LockFileNameOf(settings), lock);
    {
        TSingleInstance first(settings);
        ASSERT_EQ(first.Acquire(), TStart::First);
        EXPECT_TRUE(QFileInfo::exists(lock));
        EXPECT_FALSE(QFileInfo::exists(settings)) << "the guard writes no settings";

        TSingleInstance second(settings);
        EXPECT_EQ(second.Acquire(), TStart::Running);
        // Another folder is another installation.
        TSingleInstance other(dir.filePath(QStringLiteral("other/TempVelmora.ini")));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("other")));
        EXPECT_EQ(other.Acquire(), TStart::First);
        EXPECT_NE(TSingleInstance::ServerNameOf(settings),
                  TSingleInstance::ServerNameOf(dir.filePath(QStringLiteral("other/TempVelmora.ini"))));
    }
    EXPECT_FALSE(QFileInfo::exists(lock)) << "released with its holder";
    TSingleInstance again(settings);
    EXPECT_EQ(again.Acquire(), TStart::First);
}

TEST(SingleInstance, ALaterCopyCallsUpTheRunningCopysWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("TempVelmora.ini"));
    TSingleInstance first(settings);
    ASSERT_EQ(first.Acquire(), TStart::First);
    QSignalSpy called(&first, &TSingleInstance::ActivationRequested);

    // The later copy waits for the answer; the running one answers from its event loop.
    std::atomic<int> answered{-1};
    std::thread later([&] {
        TSingleInstance second(settings);
        answered = second.ActivateRunning(10000) ? 1 : 0;
    });
    EXPECT_TRUE(WaitUntil([&] { return answered != -1; }, 15000));
    later.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(called.count(), 1);
}

TEST(SingleInstance, NoRunningCopyAnswersNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSingleInstance alone(dir.filePath(QStringLiteral("TempVelmora.ini")));
    EXPECT_FALSE(alone.ActivateRunning(200));
}

#ifndef Q_OS_WIN
// A copy that crashed left its lock: the process it names runs no more, so the lock is taken over.
TEST(SingleInstance, TheLockOfACopyThatNoLongerRunsIsTakenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("TempVelmora.ini"));
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    QFile lock(TSingleInstance::LockFileNameOf(settings));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\nTempVelmora\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();

    TSingleInstance next(settings);
    EXPECT_EQ(next.Acquire(), TStart::First);
}
#endif
