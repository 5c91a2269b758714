// The monitoring program as a whole: started offscreen from a folder of its own, it writes
// its files beside itself, sends to the receiver and ends cleanly on a termination signal.

#include "IniFile.h"
#include "ProgramProcess.h"
#include "Wait.h"

#include <QFileInfo>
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
    settings.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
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

#endif
