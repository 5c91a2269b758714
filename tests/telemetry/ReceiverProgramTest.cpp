/*
 * Runs the receiver program as a child process, sends it documents over TCP and checks what it
 * prints and how it exits. TReceiverProcess starts the program, learns its port from standard
 * error and gathers its output; Send delivers raw bytes on a connection of its own. A test starts
 * the receiver, sends, waits for the process to end and only then reads the lines. The last test
 * replaces Send with the facade, so that sender and receiver are checked against each other.
 */
#include "telemetry/QORAD_TCPClientTransmitter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include "tests/telemetry/WorkedExample.h"
#include <limits>

namespace {

// Milliseconds, the limit for each single wait, including the start of the process.
constexpr int Soon = 15000;

// qorad-receiver started on an ephemeral port; stopped by its pid at the end.
class TReceiverProcess {
public:
    bool Start(const QStringList& extra)
    {
        FProcess.setProgram(QStringLiteral(VELMORA_QORAD_RECEIVER));
        // Port 0 lets the system pick a free port, so test runs do not collide; the number must
        // then be learnt from the program.
        FProcess.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + extra);
        FProcess.start();
        if (!FProcess.waitForStarted(Soon))
            return false;
        // The first line on standard error says where it listens.
        static const QRegularExpression listening(QStringLiteral("listening on [^\\s]+:(\\d+)"));
        return WaitUntil(
                   [&] {
                       // The text may arrive in pieces, so it is gathered and the whole of it is
                       // searched on each round.
                       FErr += FProcess.readAllStandardError();
                       const auto m = listening.match(QString::fromLocal8Bit(FErr));
                       if (m.hasMatch())
                           FPort = static_cast<quint16>(m.captured(1).toUInt());
                       // Also stops when the program has already exited, so a failed start is
                       // noticed at once; the port check after the wait then turns it into false.
                       return FPort != 0 || FProcess.state() == QProcess::NotRunning;
                   },
                   Soon)
               && FPort != 0;
    }
    quint16 Port() const { return FPort; }
    QProcess& Process() { return FProcess; }
    bool Finished()
    {
        return WaitUntil([&] { return FProcess.state() == QProcess::NotRunning; }, Soon);
    }
    // Output is gathered across calls, so each call returns the lines since the start. Splitting
    // "a\nb\n" gives a, b and an empty piece, which is removed to leave two lines.
    QList<QByteArray> OutputLines()
    {
        FOut += FProcess.readAllStandardOutput();
        QList<QByteArray> lines = FOut.split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // A failed ASSERT leaves the test early with the program still running. Killing it and waiting
    // for its end keeps it from outliving the test.
    ~TReceiverProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(Soon);
        }
    }

private:
    QProcess FProcess;
    QByteArray FErr;
    QByteArray FOut;
    quint16 FPort = 0;
};

bool Send(quint16 port, const QByteArray& bytes)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(Soon))
        return false;
    s.write(bytes);
    if (!s.waitForBytesWritten(Soon))
        return false;
    s.disconnectFromHost();
    // The socket may already be unconnected when the call returns. waitForDisconnected reports
    // false in that state, so the state is tested first.
    return s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(Soon);
}

TEST(ReceiverProgram, PrintsOneJsonLinePerDocumentAndStopsAfterCount)
{
    TReceiverProcess receiver;
    ASSERT_TRUE(receiver.Start({QStringLiteral("--json"), QStringLiteral("--count"), QStringLiteral("2")}));
    QByteArray malformed = WorkedExample;
    // Renumbering the second channel from 2 to 5 breaks the sequence but leaves the XML well
    // formed.
    malformed.replace("<number>2</number>", "<number>5</number>");
    // Both documents go in one write on one connection, so the receiver has to find the boundary
    // between them itself.
    ASSERT_TRUE(Send(receiver.Port(), WorkedExample + malformed));
    // With a count of 2 the program ends by itself only if the faulty document is counted too.
    ASSERT_TRUE(receiver.Finished());
    EXPECT_EQ(receiver.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(receiver.Process().exitCode(), 0);

    const QList<QByteArray> lines = receiver.OutputLines();
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject good = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(good.value(QStringLiteral("id")).toInteger(), 100);
    EXPECT_EQ(good.value(QStringLiteral("name")).toString(), QStringLiteral("PC devices"));
    EXPECT_EQ(good.value(QStringLiteral("maxchannels")).toInteger(), 2);
    EXPECT_EQ(good.value(QStringLiteral("datetime")).toString(), QStringLiteral("20240305070809045"));
    const QJsonArray channels = good.value(QStringLiteral("channels")).toArray();
    ASSERT_EQ(channels.size(), 2);
    // 1235 is 12.3456 at multiplier 100; the second channel is the NaN one, hence status 0.
    EXPECT_EQ(channels[0].toObject().value(QStringLiteral("value")).toInteger(), 1235);
    EXPECT_EQ(channels[1].toObject().value(QStringLiteral("status")).toInteger(), 0);
    EXPECT_TRUE(good.value(QStringLiteral("errors")).toArray().isEmpty());

    const QJsonObject bad = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_FALSE(bad.value(QStringLiteral("errors")).toArray().isEmpty());
}

TEST(ReceiverProgram, PrintsAReadableLineWithoutJson)
{
    TReceiverProcess receiver;
    ASSERT_TRUE(receiver.Start({QStringLiteral("--count"), QStringLiteral("1")}));
    ASSERT_TRUE(Send(receiver.Port(), WorkedExample));
    ASSERT_TRUE(receiver.Finished());
    const QList<QByteArray> lines = receiver.OutputLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("PC devices"));
    EXPECT_TRUE(lines[0].contains("1: 1235 (status 1)"));
}

TEST(ReceiverProgram, EndsCleanlyOnSigterm)
{
    TReceiverProcess receiver;
    ASSERT_TRUE(receiver.Start({QStringLiteral("--json")}));
    receiver.Process().terminate();
    ASSERT_TRUE(receiver.Finished());
    // On Unix terminate sends SIGTERM. A process killed by it would be reported as CrashExit, so
    // NormalExit with code 0 means that the program handled the signal and ended itself.
    EXPECT_EQ(receiver.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(receiver.Process().exitCode(), 0);
}

TEST(ReceiverProgram, RefusesABadListenAddress)
{
    QProcess p;
    // Started directly, because TReceiverProcess passes its own listen address and waits for a
    // listening line that must not come here.
    p.start(QStringLiteral(VELMORA_QORAD_RECEIVER), {QStringLiteral("--listen"), QStringLiteral("nonsense")});
    ASSERT_TRUE(p.waitForFinished(Soon));
    EXPECT_EQ(p.exitCode(), 2);
}

TEST(ReceiverProgram, TakesTheFacadesDocumentsWithoutErrors)
{
    TReceiverProcess receiver;
    ASSERT_TRUE(receiver.Start({QStringLiteral("--json"), QStringLiteral("--count"), QStringLiteral("1")}));
    TFakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45)));
    // Made without settings, so identifier, multiplier, port and host must be set by hand before
    // SendData.
    TQORADTCPClientTransmitter facade(clock);
    facade.SetQORADDeviceID(100);
    facade.SetQORADDeviceName(QStringLiteral("Куст 中"));
    facade.SetDataConvertMultiplier(100);
    facade.SetTCPPort(receiver.Port());
    facade.SetTCPHost(QStringLiteral("127.0.0.1"));
    facade.AddData(1.5, 1);
    facade.AddData(std::numeric_limits<double>::quiet_NaN(), 2);
    facade.AddData(-0.5, 3);
    facade.SendData();

    // The facade is still in scope during this wait, so its connection can finish delivering the
    // document.
    ASSERT_TRUE(receiver.Finished());
    const QList<QByteArray> lines = receiver.OutputLines();
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_TRUE(o.value(QStringLiteral("errors")).toArray().isEmpty()) << lines[0].constData();
    // The name went through code page 1251 and back: the Cyrillic letters survive, while the
    // Chinese character was already replaced by the sender.
    EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("Куст ?"));
    const QJsonArray ch = o.value(QStringLiteral("channels")).toArray();
    ASSERT_EQ(ch.size(), 3);
    // 1.5 x 100 gives 150 and -0.5 x 100 gives -50, while the NaN between them keeps its place in
    // the array with status 0.
    EXPECT_EQ(ch[0].toObject().value(QStringLiteral("value")).toInteger(), 150);
    EXPECT_EQ(ch[1].toObject().value(QStringLiteral("status")).toInteger(), 0);
    EXPECT_EQ(ch[2].toObject().value(QStringLiteral("value")).toInteger(), -50);
}

} // namespace
