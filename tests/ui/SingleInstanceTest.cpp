// One running copy per settings file: the lock beside it, the call to the running copy, and the
// lock of a copy that no longer runs.

#include "ui/SingleInstance.h"

#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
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

// A lock no running copy holds never keeps a start out: the cut between making the lock file
// and writing it leaves it empty, and a file may be damaged or come from another computer.
struct TLeftLock {
    const char* What;
    QByteArray Content;
    const char* Told; // in the note of the lock taken over (Qt may take a torn one over itself)
};

class SingleInstanceLeftLock : public ::testing::TestWithParam<TLeftLock> {};

TEST_P(SingleInstanceLeftLock, IsTakenOverAndHeldAgainstTheNextStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("TempVelmora.ini"));
    QFile lock(TSingleInstance::LockFileNameOf(settings));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    ASSERT_EQ(lock.write(GetParam().Content), GetParam().Content.size());
    lock.close();

    TSingleInstance next(settings);
    ASSERT_EQ(next.Acquire(), TStart::First);
    if (*GetParam().Told) {
        EXPECT_TRUE(next.TakeoverText().contains(QString::fromUtf8(GetParam().Told)))
            << next.TakeoverText().toStdString();
    }
    qint64 pid = 0;
    QString host, app;
    ASSERT_TRUE(QLockFile(lock.fileName()).getLockInfo(&pid, &host, &app));
    EXPECT_EQ(pid, QCoreApplication::applicationPid());

    TSingleInstance later(settings);
    EXPECT_EQ(later.Acquire(), TStart::Running);
    const QString why = later.RunningText();
    EXPECT_TRUE(why.contains(QString::number(QCoreApplication::applicationPid()))) << why.toStdString();
    EXPECT_TRUE(why.contains(QDir::toNativeSeparators(QFileInfo(settings).absolutePath()))) << why.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SingleInstanceLeftLock,
                         ::testing::Values(TLeftLock{"empty", QByteArray(), "пустой"},
                                           TLeftLock{"torn", QByteArray("12"), ""},
                                           TLeftLock{"damaged", QByteArray("\x01\xfe lock\n"), "не читается"},
                                           TLeftLock{"another computer's",
                                                     QByteArray("4242\nTempVelmora\nsome-other-computer.example\n"),
                                                     "другого компьютера"}),
                         [](const ::testing::TestParamInfo<TLeftLock>& info) {
                             std::string name;
                             for (const char* c = info.param.What; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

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
