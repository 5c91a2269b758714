// The monitoring program as a whole: started offscreen from a folder of its own, it writes
// its files beside itself, sends to the receiver and ends cleanly on a termination signal.

#include "platform/IniFile.h"
#include "tests/support/LocaleGuard.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#ifdef VELMORA_TEMPVELMORA

namespace {

// A copy of the program in a temporary folder, so that its settings and data files land there.
class TempVelmoraProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(Program.Install(QStringLiteral(VELMORA_TEMPVELMORA))) << Program.ErrorText().toStdString();
        Ini = Dir.filePath(QStringLiteral("TempVelmora.ini"));
    }

    void Start(const QStringList& Arguments)
    {
        ASSERT_TRUE(Program.Start(Arguments)) << Program.ErrorText().toStdString();
    }

    // Sends Signal by pid and waits (bounded) for the program to end.
    void StopWith(int Signal)
    {
        ASSERT_TRUE(Program.Signal(Signal));
        ASSERT_TRUE(Process.waitForFinished(20000)) << "the program did not end on the signal";
        EXPECT_EQ(Process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Process.exitCode(), 0) << Process.readAllStandardError().toStdString();
    }

    bool SectionWritten(const QString& Section) const { return TIniFile(Ini).SectionExists(Section); }

    QTemporaryDir Dir;
    TProgramProcess Program{Dir.path()};
    QString Ini;
    QProcess& Process = Program.Process();
};

} // namespace

TEST_F(TempVelmoraProgram, StartsInEmulationWithItsFilesBesideItAndEndsOnSigterm)
{
    Start({QStringLiteral("-EMULATE")});
    // The meters' sections come last in a first start; by then the window stands.
    ASSERT_TRUE(WaitUntil([&] { return SectionWritten(QStringLiteral("Device 2")); }, 30000))
        << Process.readAllStandardError().toStdString();
    for (const char* section : {"LIN", "QORADTCPClientTransmitter", "Common", "Device 1"})
        EXPECT_TRUE(SectionWritten(QString::fromLatin1(section))) << section;
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath(QStringLiteral("TempVelmora.dat"))));
    EXPECT_EQ(Process.state(), QProcess::Running);
    StopWith(SIGTERM);
}

TEST_F(TempVelmoraProgram, SendsTheEmulatedChannelsToTheReceiverAndEndsOnSigint)
{
    QTcpServer receiver;
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost));
    TIniFile settings(Ini);
    settings.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"),
                         QStringLiteral("127.0.0.1"));
    settings.WriteInteger(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Port"), receiver.serverPort());

    Start({QStringLiteral("-EMULATE")});
    ASSERT_TRUE(WaitUntil([&] { return receiver.hasPendingConnections(); }, 30000))
        << Process.readAllStandardError().toStdString();
    std::unique_ptr<QTcpSocket> peer(receiver.nextPendingConnection());
    QByteArray received;
    ASSERT_TRUE(WaitUntil(
        [&] {
            received += peer->readAll();
            return received.contains("</driver>");
        },
        30000));
    EXPECT_TRUE(received.contains("<name>PC devices</name>")) << received.left(400).toStdString();
    StopWith(SIGINT);
}

// A second copy started in the same folder (autostart plus a double click) calls up the
// first one's window and ends before it opens the port or writes a file: the day the first
// copy closed at its start is journalled once.
TEST_F(TempVelmoraProgram, ASecondCopyInTheSameFolderEndsAndTheDayIsJournalledOnce)
{
    TIniFile settings(Ini);
    settings.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), Dir.filePath(QStringLiteral("ttyNone")));
    settings.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"), QString());
    const QString journal = Dir.filePath(QStringLiteral("TempVelmora.journal"));
    const auto dayLines = [&] {
        QFile file(journal);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        return int(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral(" DAY ")).size());
    };
    // Meter 1 was seen three days ago: the first poll closes those days in one line.
    settings.WriteInteger(QStringLiteral("Device 1"), QStringLiteral("Serial"), 111);
    {
        // In the program's regional format: it runs under the system's locale, not the test's.
        TLocaleGuard programs(QLocale::system().name());
        settings.WriteDate(QStringLiteral("Device 1"), QStringLiteral("LastDayVZeroDate"),
                           QDate::currentDate().addDays(-3));
    }
    Start({});
    ASSERT_TRUE(WaitUntil([&] { return dayLines() == 1; }, 30000)) << Process.readAllStandardError().toStdString();

    TProgramProcess second(Dir.path());
    second.UseInstalled(Program);
    ASSERT_TRUE(second.Start({})) << second.ErrorText().toStdString();
    ASSERT_TRUE(second.Process().waitForFinished(20000)) << "the second copy did not end";
    EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
    const QString told = QString::fromUtf8(second.Process().readAllStandardError());
    EXPECT_EQ(second.Process().exitCode(), 0) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("уже запущена")))
        << "the debug output says why it ended: " << told.toStdString();

    EXPECT_EQ(Process.state(), QProcess::Running);
    EXPECT_EQ(dayLines(), 1);
    qint64 pid = 0;
    QString host, app;
    ASSERT_TRUE(QLockFile(Dir.filePath(QStringLiteral("TempVelmora.lock"))).getLockInfo(&pid, &host, &app));
    EXPECT_EQ(pid, Process.processId());
    StopWith(SIGTERM);
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("TempVelmora.lock")))) << "released at the end";
}

// The lock of a copy that was killed blocks no later start.
TEST_F(TempVelmoraProgram, TheLockOfAKilledCopyBlocksNoStart)
{
    Start({QStringLiteral("-EMULATE")});
    const QString lock = Dir.filePath(QStringLiteral("TempVelmora.lock"));
    ASSERT_TRUE(WaitUntil([&] { return SectionWritten(QStringLiteral("Device 2")); }, 30000))
        << Process.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo::exists(lock));
    ASSERT_TRUE(Program.Signal(SIGKILL));
    ASSERT_TRUE(Process.waitForFinished(20000));
    ASSERT_TRUE(QFileInfo::exists(lock)) << "a killed copy leaves its lock behind";

    TProgramProcess next(Dir.path());
    next.UseInstalled(Program);
    ASSERT_TRUE(QFile::remove(Ini));
    ASSERT_TRUE(next.Start({QStringLiteral("-EMULATE")})) << next.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return SectionWritten(QStringLiteral("Device 2")); }, 30000))
        << next.Process().readAllStandardError().toStdString();
    qint64 pid = 0;
    QString host, app;
    ASSERT_TRUE(QLockFile(lock).getLockInfo(&pid, &host, &app));
    EXPECT_EQ(pid, next.Process().processId());
    EXPECT_EQ(next.Process().state(), QProcess::Running);
    EXPECT_TRUE(next.Stop());
}

// A power cut between making the lock file and writing it left it empty: it blocks no start.
TEST_F(TempVelmoraProgram, AnEmptyLockFileBesideItBlocksNoStart)
{
    const QString lock = Dir.filePath(QStringLiteral("TempVelmora.lock"));
    QFile empty(lock);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    Start({QStringLiteral("-EMULATE")});
    ASSERT_TRUE(WaitUntil([&] { return SectionWritten(QStringLiteral("Device 2")); }, 30000))
        << Process.readAllStandardError().toStdString();
    qint64 pid = 0;
    QString host, app;
    ASSERT_TRUE(QLockFile(lock).getLockInfo(&pid, &host, &app));
    EXPECT_EQ(pid, Process.processId());
    StopWith(SIGTERM);
}

#endif
