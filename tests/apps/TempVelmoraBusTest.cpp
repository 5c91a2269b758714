// The monitoring program against the meter simulator when the bus adapter is pulled out and
// plugged back in: it stays cheap while the port is gone and its figures come back by
// themselves.

#include "platform/IniFile.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#ifdef VELMORA_TEMPVELMORA

namespace {

const QString Telemetry = QStringLiteral("QORADTCPClientTransmitter");

// Seconds of processor time the process has used so far (user and system), from /proc.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

class TempVelmoraBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built";
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(Program.Install(QStringLiteral(VELMORA_TEMPVELMORA))) << Program.ErrorText().toStdString();
        ASSERT_TRUE(
            Sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + TSimProcess::Meter(2, 7, -1.5, 10, 2.25)))
            << Sim.ErrorText().toStdString();
        ASSERT_TRUE(Receiver.listen(QHostAddress::LocalHost));
        TIniFile ini(Dir.filePath(QStringLiteral("TempVelmora.ini")));
        ini.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), Sim.LinkPath());
        ini.WriteString(QStringLiteral("LIN"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
        ini.WriteString(Telemetry, QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
        ini.WriteInteger(Telemetry, QStringLiteral("Port"), Receiver.serverPort());
        ini.WriteFloat(Telemetry, QStringLiteral("Multiplier"), 100);
        ini.WriteInteger(QStringLiteral("Device 2"), QStringLiteral("Addr"), 2);
    }

    void TearDown() override { Program.Stop(); }

    void StartProgram(const QStringList& Arguments = {})
    {
        ASSERT_TRUE(Program.Start(Arguments)) << Program.ErrorText().toStdString();
    }

    // "value/status" of a channel in the newest whole document received, "" before any.
    QString NewestChannel(int Number)
    {
        if (!Peer && Receiver.hasPendingConnections())
            Peer.reset(Receiver.nextPendingConnection());
        if (Peer)
            Received += Peer->readAll();
        const int end = Received.lastIndexOf("</driver>");
        if (end < 0)
            return QString();
        const QRegularExpression channel(
            QStringLiteral("<channel><number>%1</number><value>(-?\\d+)</value><status>(\\d+)</status></channel>")
                .arg(Number));
        const QString text = QString::fromUtf8(Received.left(end));
        QRegularExpressionMatch last;
        for (auto it = channel.globalMatch(text); it.hasNext();)
            last = it.next();
        Received = Received.mid(end); // older documents are done with
        return last.hasMatch() ? last.captured(1) + QLatin1Char('/') + last.captured(2) : QString();
    }
    // The flow of meter 1.
    QString NewestFlow1() { return NewestChannel(1); }

    bool WaitForFlow1(const QString& Expected, int TimeoutMs)
    {
        return WaitUntil([&] { return NewestFlow1() == Expected; }, TimeoutMs);
    }

    QTemporaryDir Dir;
    TProgramProcess Program{Dir.path()};
    TSimProcess Sim;
    QTcpServer Receiver;
    std::unique_ptr<QTcpSocket> Peer;
    QByteArray Received;
    QProcess& Process = Program.Process();
};

} // namespace

TEST_F(TempVelmoraBus, UnpluggedAdapterCostsLittleAndTheFiguresComeBackWithoutARestart)
{
    StartProgram();
    // Flow 3.75 m3/h times the multiplier 100; status 1 is a value.
    const QString live = QStringLiteral("375/1");
    ASSERT_TRUE(WaitForFlow1(live, 30000)) << "no live flow of meter 1: " << NewestFlow1().toStdString() << " "
                                           << Process.readAllStandardError().toStdString();

    ASSERT_TRUE(Sim.Unplug()) << Sim.ErrorText().toStdString();
    // The figures go silent once the meter has been silent for 1.5 s.
    ASSERT_TRUE(WaitForFlow1(QStringLiteral("0/0"), 15000)) << NewestFlow1().toStdString();

    // While the port is gone: one open per poll, the process mostly asleep.
    const double cpuBefore = CpuSeconds(Process.processId());
    QElapsedTimer wall;
    wall.start();
    WaitUntil([] { return false; }, 3000); // keep the receiver's socket read meanwhile
    NewestFlow1();
    const double cpu = CpuSeconds(Process.processId()) - cpuBefore;
    const double seconds = double(wall.elapsed()) / 1000.0;
    ASSERT_GE(cpuBefore, 0.0);
    EXPECT_LT(cpu / seconds, 0.3) << cpu << " s of processor time in " << seconds << " s";
    EXPECT_EQ(Process.state(), QProcess::Running);

    ASSERT_TRUE(Sim.PlugBackIn()) << Sim.ErrorText().toStdString();
    EXPECT_TRUE(WaitForFlow1(live, 20000)) << "the figures did not come back: " << NewestFlow1().toStdString();
}

// A termination signal is a clean stop: the data file gets what was accounted since its last
// write, so a meter replaced while the program is off is taken over without a loss.
TEST_F(TempVelmoraBus, TerminationSignalWritesTheDataFile)
{
    StartProgram();
    ASSERT_TRUE(WaitForFlow1(QStringLiteral("375/1"), 30000)) << Process.readAllStandardError().toStdString();
    const QString dat = Dir.filePath(QStringLiteral("TempVelmora.dat"));
    // Meter 1 +0.1 m3: the data file, written every 5 s, has not caught up yet.
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 1 3.75 1234.6 12.5"))) << Sim.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return NewestChannel(4) == QStringLiteral("10/1"); }, 10000))
        << "the well volume sent: " << NewestChannel(4).toStdString();
    EXPECT_TRUE(Program.Stop()) << "ends by itself on SIGTERM";
    EXPECT_NEAR(TIniFile(dat).ReadFloat(QStringLiteral("Device 1"), QStringLiteral("dVWell"), -1), 0.1, 1e-9);
}

TEST_F(TempVelmoraBus, DebugSwitchTracesEveryBusTransactionToTheDebugOutput)
{
    StartProgram({QStringLiteral("-DEBUG")});
    QByteArray err;
    // Stamped like every line, then the meter's serial number request and its answer.
    const QString serial1 = QStringLiteral(" адрес 1 функция 4: запрос 01 04 02 3A 00 02 04 31; "
                                           "эхо 01 04 02 3A 00 02 04 31; ответ 01 04 04 E2 40 00 01 1A B4; ");
    ASSERT_TRUE(WaitUntil(
        [&] {
            err += Process.readAllStandardError();
            return QString::fromUtf8(err).contains(serial1);
        },
        30000))
        << err.toStdString();
    const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n')).filter(serial1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" :"))) << "stamped: " << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; норма"))) << lines[0].toStdString();
}

#endif
