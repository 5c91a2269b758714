// The orvexa-sim and orvexa-read programs as their users drive them.

#include "sim/meter/MeterModel.h"
#include "tests/support/FdRead.h"
#include "tests/support/SimProcess.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The path is a string literal that the build defines; without it the function still compiles and
// returns a null string. The tests that drive the program through a bare QProcess take the path
// from here.
QString SimPath()
{
#ifdef VELMORA_ORVEXA_SIM
    return QStringLiteral(VELMORA_ORVEXA_SIM);
#else
    return QString();
#endif
}

// Each int is cut to one byte, so values such as 0xE2 need no cast at the call. WithCrc then adds
// the checksum: {1, 4, 0x02, 0x3A, 0, 2} becomes 01 04 02 3A 00 02 04 31.
QByteArray Frame(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return MeterFrame::WithCrc(b);
}

// Function 4 asks meter 1 for two registers from 0x023A on, which hold the serial number.
const QByteArray ReadSerialOf1 = Frame({1, 4, 0x02, 0x3A, 0, 2});
// Four data bytes, low register first: E240 and 0001 make 0x0001E240, which is 123456, the serial
// number the tests give to meter 1.
const QByteArray SerialAnswerOf1 = Frame({1, 4, 4, 0xE2, 0x40, 0x00, 0x01});

// A raw client on the pty: no line discipline, no timing of its own beyond a bound.
class TRawClient {
public:
    explicit TRawClient(const QString& path)
    {
        // O_NONBLOCK keeps a silent simulator from blocking a read past the bound, O_NOCTTY keeps
        // the pty from becoming the test's controlling terminal, and O_CLOEXEC keeps child
        // processes from inheriting the descriptor.
        FFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (FFd >= 0) {
            // In raw mode the terminal neither echoes, translates bytes nor waits for a line end.
            // Any echo the tests see therefore comes from the simulator and not from the kernel.
            termios t{};
            tcgetattr(FFd, &t);
            cfmakeraw(&t);
            tcsetattr(FFd, TCSANOW, &t);
        }
    }
    ~TRawClient()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    bool IsOpen() const { return FFd >= 0; }

    // Writes the request and collects the reply until `expected` bytes came or the bound passed.
    QByteArray Transact(const QByteArray& request, int expected, int boundMs = 3000)
    {
        // Drops bytes left over from an earlier exchange, which would otherwise be counted as the
        // start of this reply.
        tcflush(FFd, TCIOFLUSH);
        // A short or failed write returns a text that equals no expected frame, so the comparison
        // in the test fails and shows it. CounterOf finds its 12 bytes too short and gives -1.
        if (::write(FFd, request.constData(), size_t(request.size())) != request.size())
            return QByteArray("write failed");
        return ReadFromFd(FFd, expected, boundMs);
    }

private:
    // Stays -1 when the open fails; IsOpen and the destructor rely on that.
    int FFd = -1;
};

class OrvexaSim : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests need no check of their
    // own.
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built";
    }
};

TEST_F(OrvexaSim, FirstLineNamesThePortAndTheLinkLeadsToIt)
{
    TSimProcess sim;
    // Meter takes the bus address, serial number, flow in m3/h, counter 1 and counter 2 in m3, as
    // the orvexa-read test below prints them.
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5))) << sim.ErrorText().toStdString();
    EXPECT_TRUE(sim.FirstLine().contains(sim.LinkPath())) << sim.FirstLine().toStdString();
    EXPECT_TRUE(QFileInfo(sim.LinkPath()).isSymLink());
    // The line must name the device behind the link too, not just the link itself.
    EXPECT_TRUE(sim.FirstLine().contains(QFileInfo(sim.LinkPath()).symLinkTarget())) << sim.FirstLine().toStdString();
}

TEST_F(OrvexaSim, RepliesWithEchoThenAnswer)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5))) << sim.ErrorText().toStdString();
    TRawClient client(sim.LinkPath());
    ASSERT_TRUE(client.IsOpen());
    // The client first hears its own 8-byte request, then the 9-byte answer, 17 bytes in all. Both
    // parts count towards the length that Transact waits for.
    const QByteArray expected = ReadSerialOf1 + SerialAnswerOf1;
    // Compared as spaced hex so that a failure shows readable bytes.
    EXPECT_EQ(client.Transact(ReadSerialOf1, int(expected.size())).toHex(' '), expected.toHex(' '));
}

// A second meter at the address answers each request right behind the meter's own answer.
TEST_F(OrvexaSim, TwinOptionPutsASecondMeterBehindTheMeter)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + QStringList{"--twin", "1:999:0"}))
        << sim.ErrorText().toStdString();
    TRawClient client(sim.LinkPath());
    ASSERT_TRUE(client.IsOpen());
    // The twin's serial number 999 is 0x03E7, again low register first, hence 03 E7 00 00. Echo
    // and two answers come to 8 + 9 + 9 = 26 bytes.
    const QByteArray expected = ReadSerialOf1 + SerialAnswerOf1 + Frame({1, 4, 4, 0x03, 0xE7, 0x00, 0x00});
    EXPECT_EQ(client.Transact(ReadSerialOf1, int(expected.size())).toHex(' '), expected.toHex(' '));
}

TEST_F(OrvexaSim, ClientMayCloseAndReopenTheSlave)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5))) << sim.ErrorText().toStdString();
    const QByteArray expected = ReadSerialOf1 + SerialAnswerOf1;
    for (int i = 0; i < 3; ++i) {
        // The client lives for one pass, so the slave side is closed and opened anew each time.
        // The simulator must survive the hangup that its end of the pty sees in between.
        TRawClient client(sim.LinkPath());
        ASSERT_TRUE(client.IsOpen()) << i;
        EXPECT_EQ(client.Transact(ReadSerialOf1, int(expected.size())), expected) << i;
    }
    // Shows that the simulator still takes commands after the last client has gone.
    ASSERT_TRUE(sim.Command(QStringLiteral("ok 1"))) << sim.ErrorText().toStdString();
}

// Takes a counter, a double sent in four registers, out of an echoed reply. With an 8-byte request
// the data starts at offset 11 and 19 bytes are needed; a shorter reply gives -1, which no test
// expects as a counter. The checksum is not looked at.
double CounterOf(const QByteArray& reply, int requestSize)
{
    // Echo, then address, code, byte count and four registers, lowest bits first.
    if (reply.size() < requestSize + 3 + 8)
        return -1;
    uint64_t bits = 0;
    // Starts at the highest register, which comes last on the wire. For 100.0 the data is 00 00 00
    // 00 00 00 40 59: the first pass takes 4059, and the three later shifts move it to the top of
    // the 64 bits.
    for (int i = 3; i >= 0; --i) {
        const int at = requestSize + 3 + 2 * i;
        // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
        // spread its sign over the higher bits.
        bits = bits << 16 | uint16_t(uint8_t(reply[at]) << 8 | uint8_t(reply[at + 1]));
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST_F(OrvexaSim, IntegrateRunsForwardFlowIntoCounter1AndReverseIntoCounter2)
{
    TSimProcess sim;
    // 3600 m3/h is 1 m3 each second, so even the short time between two exchanges moves a counter
    // visibly.
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 1, 3600.0, 100.0, 50.0) + QStringList{QStringLiteral("--integrate")}))
        << sim.ErrorText().toStdString();
    TRawClient client(sim.LinkPath());
    const QByteArray read1 = Frame({1, 4, 0, 104, 0, 4});
    const QByteArray read2 = Frame({1, 4, 0, 108, 0, 4});
    // Echo, three header bytes, eight data bytes and two checksum bytes: 8 + 3 + 8 + 2 = 21.
    const int replySize = int(read1.size()) + 3 + 8 + 2;
    const double first = CounterOf(client.Transact(read1, replySize), int(read1.size()));
    const double second = CounterOf(client.Transact(read1, replySize), int(read1.size()));
    // Not an exact match, because the counter has been running since the start.
    EXPECT_GE(first, 100.0);
    EXPECT_GT(second, first) << "forward flow runs into counter 1";
    // Exact equality holds here: forward flow leaves counter 2 alone, and 50.0 has an exact binary
    // form.
    EXPECT_EQ(CounterOf(client.Transact(read2, replySize), int(read2.size())), 50.0);

    // Reverses the flow and sets both counters to zero, so that counter 1 must then read exactly 0
    // while counter 2 grows.
    ASSERT_TRUE(sim.Command(QStringLiteral("set 1 -3600 0 0"))) << sim.ErrorText().toStdString();
    const double before = CounterOf(client.Transact(read2, replySize), int(read2.size()));
    const double after = CounterOf(client.Transact(read2, replySize), int(read2.size()));
    EXPECT_GT(after, before) << "reverse flow runs into counter 2";
    EXPECT_EQ(CounterOf(client.Transact(read1, replySize), int(read1.size())), 0.0);
}

TEST_F(OrvexaSim, RefusedCommandIsReportedAndTheSimulatorGoesOn)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 1, 0, 0))) << sim.ErrorText().toStdString();
    // Among these are an unknown word, an address without a meter and a flow that is not a number.
    const char* bad[] = {"bogus 1", "silent 2", "exception 1 0", "set 1 x 1"};
    for (const char* line : bad) {
        EXPECT_FALSE(sim.Command(QString::fromLatin1(line))) << line;
        EXPECT_TRUE(sim.ErrorText().contains(QStringLiteral("error:"))) << sim.ErrorText().toStdString();
    }
    EXPECT_TRUE(sim.Command(QStringLiteral("silent 1"))) << sim.ErrorText().toStdString();
}

TEST_F(OrvexaSim, SigtermEndsCleanlyAndRemovesTheLink)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({})) << sim.ErrorText().toStdString();
    const QString link = sim.LinkPath();
    EXPECT_TRUE(sim.Stop());
    // isSymLink looks at the link itself, so it also finds a link left dangling after its pty is
    // gone; exists() would follow the link and miss it.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

// Scripts start the simulator with standard input from /dev/null: only quit or a signal end it.
TEST_F(OrvexaSim, EndOfStandardInputDoesNotStopItButQuitAndSigintDo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("tty"));
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(SimPath(), {QStringLiteral("--link"), link, QStringLiteral("--meter"), QStringLiteral("1:123456:0:0")});
    ASSERT_TRUE(p.waitForStarted(5000));
    const QDeadlineTimer deadline(10000);
    // The client may open the link only after the first line has come. The short waits let the
    // loop notice an early exit or the deadline, and the assertion then prints the error output.
    while (!p.canReadLine() && p.state() == QProcess::Running && !deadline.hasExpired())
        p.waitForReadyRead(20);
    ASSERT_TRUE(p.canReadLine()) << p.readAllStandardError().constData();
    {
        TRawClient client(link);
        const QByteArray expected = ReadSerialOf1 + SerialAnswerOf1;
        EXPECT_EQ(client.Transact(ReadSerialOf1, int(expected.size())), expected);
    }
    EXPECT_EQ(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(5000));
    // A process killed by the signal itself would be reported as CrashExit, so this asks that the
    // simulator handles SIGINT and returns on its own.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST_F(OrvexaSim, QuitCommandEndsIt)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({})) << sim.ErrorText().toStdString();
    EXPECT_TRUE(sim.Command(QStringLiteral("quit"))) << sim.ErrorText().toStdString();
    // No Stop is called here, so the exit and the removal of the link must both come from the quit
    // command.
    EXPECT_TRUE(sim.WaitForExit()) << sim.ErrorText().toStdString();
    EXPECT_FALSE(QFileInfo(sim.LinkPath()).isSymLink());
}

TEST_F(OrvexaSim, BadCommandLinesEndWithUsageErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("tty"));
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct TCase {
        QStringList Args;
        const char* Says;
        int Code;
    };
    // Code 2 stands for a mistake in the arguments, code 1 for a link that cannot be made. The
    // access text has 16 letters, one more than allowed, and the twin names address 2 while the
    // only meter sits at 1.
    const TCase cases[] = {
        {{}, "--link", 2},
        {{"--link", link, "--meter", "1:2:3"}, "bad meter", 2},
        {{"--link", link, "--meter", "1:2:3:4", "--meter", "1:5:6:7"}, "two meters", 2},
        {{"--link", link, "--access-text", "ABCDEFGHIJKLMNOP"}, "longer than 15", 2},
        {{"--link", link, "--bogus"}, "bogus", 2},
        {{"--link", link, "--meter", "1:2:3:4", "--twin", "2:9:20"}, "no meter at bus address 2", 2},
        {{"--link", plain.fileName()}, "not a symbolic link", 1},
        {{"--link", dir.filePath(QStringLiteral("missing/tty"))}, "cannot create the link", 1},
    };
    for (const auto& c : cases) {
        QProcess p;
        p.start(SimPath(), c.Args);
        ASSERT_TRUE(p.waitForFinished(10000)) << c.Says;
        EXPECT_EQ(p.exitCode(), c.Code) << c.Says;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QLatin1String(c.Says))) << c.Says << ": " << err.toStdString();
        // A good start prints the port line on standard output, so a refused one must leave it
        // empty.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty()) << c.Says;
    }
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(plain.fileName()).isFile()) << "an existing file is left alone";
}

// The access text is a secret: neither it nor the record bytes that carry it are printed.
TEST_F(OrvexaSim, AccessTextIsNeverPrinted)
{
    QTemporaryDir dir;
    QFile secretFile(dir.filePath(QStringLiteral("access")));
    ASSERT_TRUE(secretFile.open(QIODevice::WriteOnly));
    secretFile.write("ZYXWV\n");
    secretFile.close();
    struct TCase {
        QStringList Args;
    };
    const TCase cases[] = {
        {{QStringLiteral("--access-text"), QStringLiteral("ZYXWV")}},
        {{QStringLiteral("--access-text-file"), secretFile.fileName()}},
    };
    for (const auto& c : cases) {
        TSimProcess sim;
        ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 1, 0, 0) + c.Args + QStringList{QStringLiteral("--verbose")}))
            << sim.ErrorText().toStdString();
        TRawClient client(sim.LinkPath());
        // Record "ZYXWV": word 0 = 'Z' | 'Y' << 8 travels as 59 5A.
        const QByteArray record =
            Frame({1, 16, 0, 201, 0, 10, 20, 'Y', 'Z', 'W', 'X', 0, 'V', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        // The confirmation of function 16 repeats only the start register and the count, not the
        // data: 8 bytes after the 29 of the echoed record.
        const QByteArray confirmation = Frame({1, 16, 0, 201, 0, 10});
        EXPECT_EQ(client.Transact(record, int(record.size() + confirmation.size())), record + confirmation);
        const QByteArray write = Frame({1, 6, 0x01, 0xB8, 0, 4});
        // The answer to function 6 repeats the request, so echo and answer are the same frame
        // twice.
        EXPECT_EQ(client.Transact(write, int(2 * write.size())), write + write);
        // The meter started at address 1; the command names 4, the value just written.
        ASSERT_TRUE(sim.Command(QStringLiteral("ok 4"))) << sim.ErrorText().toStdString();
        // The simulator is stopped before its error output is examined, so that the log is
        // complete.
        sim.Stop();
        const QString err = sim.Stderr();
        EXPECT_FALSE(err.isEmpty()) << "the traffic is logged";
        // Looks for the plain text and for the first record word in several hex spellings, since
        // the search is case-sensitive.
        for (const char* secret : {"ZYXWV", "59 5A", "59 5a", "595a"})
            EXPECT_FALSE(err.contains(QLatin1String(secret)) || sim.FirstLine().contains(QLatin1String(secret)))
                << secret << " in " << err.toStdString();
    }
}

TEST_F(OrvexaSim, OrvexaReadPrintsEachMeterAndReportsSilentOnes)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + TSimProcess::Meter(2, 7, 0, 5)))
        << sim.ErrorText().toStdString();
    QProcess read;
    // The silent address 3 stands between two meters, which shows that reading goes on after a
    // failure.
    read.start(QStringLiteral(VELMORA_ORVEXA_READ), {QStringLiteral("--timeout"), QStringLiteral("200"), sim.LinkPath(),
                                                     QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("2")});
    ASSERT_TRUE(read.waitForFinished(20000));
    const QStringList lines =
        QString::fromUtf8(read.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << read.readAllStandardError().constData();
    // The volume is counter 1 less counter 2: 1234.5 - 12.5 = 1222.
    EXPECT_EQ(lines[0], QStringLiteral("address 1: serial 123456, flow 3.75 m3/h, counter 1 1234.500 m3, "
                                       "counter 2 12.500 m3, volume 1222.000 m3"));
    EXPECT_EQ(lines[1], QStringLiteral("address 3: Устройство не отвечает"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("address 2: serial 7,"))) << lines[2].toStdString();
    // One silent address is enough for exit code 1, although the other two were read.
    EXPECT_EQ(read.exitCode(), 1);
}

TEST_F(OrvexaSim, OrvexaReadRefusesAnAnswerWithTheWrongCountAndTracesWithV)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + TSimProcess::Meter(2, 7, 0, 5)))
        << sim.ErrorText().toStdString();
    ASSERT_TRUE(sim.Command(QStringLiteral("short 2"))) << sim.ErrorText().toStdString();
    QProcess read;
    read.start(QStringLiteral(VELMORA_ORVEXA_READ),
               {QStringLiteral("-v"), QStringLiteral("--timeout"), QStringLiteral("200"), sim.LinkPath(),
                QStringLiteral("1"), QStringLiteral("2")});
    ASSERT_TRUE(read.waitForFinished(20000));
    const QStringList lines =
        QString::fromUtf8(read.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Meter 1: two transactions and its figures; meter 2: its first transaction and the refusal.
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" адрес 1 функция 4: запрос 01 04 02 3A 00 02 04 31; "
                                                 "эхо 01 04 02 3A 00 02 04 31; ответ 01 04 04 E2 40 00 01")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; норма"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("address 1: serial 123456,"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("; неверное количество данных"))) << lines[3].toStdString();
    // The refusal follows the first exchange directly: no second request goes to meter 2.
    EXPECT_EQ(lines[4], QStringLiteral("address 2: В ответе некорректное количество данных"));
    EXPECT_EQ(read.exitCode(), 1);
}

TEST_F(OrvexaSim, HelpListsTheLineCommands)
{
    QProcess p;
    p.start(SimPath(), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Covers the commands read from standard input as well as the options; a text changed in the
    // help must be changed here too.
    for (const char* item : {"delay ADDR MS", "late ADDR MS", "noise ADDR echo|answer", "echo on|off", "baud RATE",
                             "chunk SIZE MS", "short ADDR", "--no-echo", "--baud", "--chunk", "trail ADDR COUNT",
                             "framegap ADDR on|off", "echoflip ADDR on|off", "twin ADDR SERIAL MS", "collide on|off",
                             "babble MS", "--collide", "--babble", "--twin"})
        EXPECT_TRUE(help.contains(QLatin1String(item))) << item;
}

} // namespace
