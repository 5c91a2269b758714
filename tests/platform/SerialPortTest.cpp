/*
 * Drives the serial port through a pseudo-terminal, so that opening, timed transfers, purging and
 * line settings meet a real terminal driver without hardware. The port opens the slave path, while
 * the test sends and receives on the master and inspects the slave through a descriptor of its
 * own. The fixture makes a fresh pair and hands over a closed port that already has the slave's
 * name, so its tests open the port themselves and set timeouts where the result depends on them.
 * Defaults, a stalled clock and port enumeration are tested without the fixture.
 */
#include "platform/SerialPort.h"
#include "tests/support/Wait.h"

#include "tests/support/FakeClock.h"
#include "tests/support/FdRead.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A pseudo-terminal pair: the port under test opens the slave path, the test plays the
// device on the master.  The test also holds the slave open to see its input queue.
class TPty {
public:
    // A failed step returns early and leaves FSlave at -1, so IsValid tells the caller instead of
    // an exception.
    TPty()
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            return;
        const char* name = ptsname(FMaster);
        if (name == nullptr)
            return;
        // ptsname returns static storage that a call for another pair may overwrite, so the path
        // is copied.
        FSlavePath = QString::fromLocal8Bit(name);
        // O_NOCTTY keeps the slave from becoming the controlling terminal of the test process,
        // whose hang-up could end it with SIGHUP. O_NONBLOCK keeps the open from waiting for a
        // carrier.
        FSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~TPty()
    {
        CloseMaster();
        if (FSlave >= 0)
            ::close(FSlave);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    bool IsValid() const { return FMaster >= 0 && FSlave >= 0; }
    const QString& SlavePath() const { return FSlavePath; }

    void Send(const QByteArray& bytes) const
    {
        // A fatal assertion leaves just this function, which is why it returns void; the calling
        // test continues.
        ASSERT_EQ(::write(FMaster, bytes.constData(), size_t(bytes.size())), bytes.size());
    }

    // Reads from the master until count bytes came or timeoutMs passed.
    QByteArray Receive(int count, int timeoutMs = 5000) const { return ReadFromFd(FMaster, count, timeoutMs); }

    speed_t OutputSpeed() const
    {
        termios tio{};
        // A failed query gives 0, which equals none of the speeds the tests expect.
        return ::tcgetattr(FSlave, &tio) == 0 ? cfgetospeed(&tio) : speed_t(0);
    }

    // Bytes waiting in the slave's input queue of the driver.
    int PendingInput() const
    {
        int n = 0;
        // A failed query gives -1, so a loop waiting for a byte count keeps waiting until its
        // deadline.
        return ::ioctl(FSlave, FIONREAD, &n) == 0 ? n : -1;
    }

    // Closing the master hangs up the slave, which is how tests make the device vanish. The reset
    // to -1 lets the destructor call this again without closing a descriptor number that has since
    // been reused.
    void CloseMaster()
    {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }

private:
    int FMaster = -1;
    int FSlave = -1;
    QString FSlavePath;
};

// Values are in milliseconds. The total limit of a read is the constant plus the multiplier times
// the requested bytes; write timeouts keep what TPortTimeouts starts with.
TPortTimeouts ReadTimeouts(int interval, int totalConstant, int totalMultiplier = 0)
{
    TPortTimeouts t;
    t.ReadInterval = interval;
    t.ReadTotalConstant = totalConstant;
    t.ReadTotalMultiplier = totalMultiplier;
    return t;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FPty.IsValid()) << "no pseudo-terminal: " << std::strerror(errno);
        FPort = CreateSerialPort();
        FPort->SetPortName(FPty.SlavePath());
    }

    // The buffer has the full requested size and is then cut to the returned count, so a short
    // read shows as a shorter array and not as trailing zeros.
    QByteArray ReadBytes(int count)
    {
        QByteArray buf(count, '\0');
        const int n = FPort->Read(reinterpret_cast<uint8_t*>(buf.data()), count);
        return buf.left(n);
    }

    // Declared before FPort, so the port is destroyed while its terminal still exists.
    TPty FPty;
    std::unique_ptr<IBytePort> FPort;
};

TEST(SerialPortDefaults, AreThoseOfTheOriginalPort)
{
    const auto port = CreateSerialPort();
    EXPECT_EQ(port->PortName(), "COM1");
    EXPECT_EQ(port->BaudRate(), TBaudRate::br9600);
    EXPECT_EQ(port->DataBits(), 8);
    EXPECT_EQ(port->Parity(), TParity::None);
    EXPECT_EQ(port->StopBits(), TStopBits::One);
    const TPortTimeouts t = port->Timeouts();
    EXPECT_EQ(t.ReadInterval, 0);
    EXPECT_EQ(t.ReadTotalMultiplier, 0);
    EXPECT_EQ(t.ReadTotalConstant, 0);
    EXPECT_EQ(t.WriteTotalMultiplier, 100);
    EXPECT_EQ(t.WriteTotalConstant, 1000);
    EXPECT_FALSE(port->IsOpen());
}

TEST_F(SerialPortTest, OpensAndClosesAPseudoTerminal)
{
    FPort->SetBaudRate(TBaudRate::br19200);
    FPort->Open();
    EXPECT_TRUE(FPort->IsOpen());
    FPort->Open(); // already open: nothing happens
    EXPECT_TRUE(FPort->IsOpen());
    FPort->Close();
    EXPECT_FALSE(FPort->IsOpen());
    FPort->Close(); // closing a closed port does not raise
    FPort->Open();
    EXPECT_TRUE(FPort->IsOpen());
}

TEST_F(SerialPortTest, OpenFailureNamesThePortAndLeavesItClosed)
{
    const QString name = QStringLiteral("/nonexistent/ttyVelmora7");
    FPort->SetPortName(name);
    try {
        FPort->Open();
        FAIL() << "no exception";
    } catch (const EComPort& e) {
        EXPECT_TRUE(e.Message().contains(name)) << e.what();
        // The Russian ending means "port not found"; the path must stand in the same message.
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(": порт не найден"))) << e.what();
    }
    EXPECT_FALSE(FPort->IsOpen());
}

TEST_F(SerialPortTest, OpenIsExclusive)
{
    // The fixture's own descriptor on the slave does not prevent this open. The refusal below
    // therefore comes from the claim of the first port.
    FPort->Open();
    const auto second = CreateSerialPort();
    second->SetPortName(FPty.SlavePath());
    try {
        second->Open();
        ADD_FAILURE() << "opened twice";
    } catch (const EComPort& e) {
        // Named as busy, where the operator reads it.
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(": порт занят другой программой"))) << e.what();
    }
    EXPECT_FALSE(second->IsOpen());
    // The first port is unaffected; once it closes the second can open.
    const uint8_t byte = 0x5A;
    EXPECT_EQ(FPort->Write(&byte, 1), 1);
    EXPECT_EQ(FPty.Receive(1), QByteArray(1, char(0x5A)));
    FPort->Close();
    second->Open();
    EXPECT_TRUE(second->IsOpen());
}

TEST_F(SerialPortTest, OperationsOnAClosedPortRaise)
{
    uint8_t buf[4] = {};
    // A closed port raises instead of returning 0, which a caller would take for a timeout.
    EXPECT_THROW(FPort->Read(buf, 4), EComPort);
    EXPECT_THROW(FPort->Write(buf, 4), EComPort);
    EXPECT_THROW(FPort->Purge(true, true), EComPort);
}

TEST_F(SerialPortTest, WrittenBytesArriveAtTheDevice)
{
    FPort->Open();
    // The length is given because the frame has a zero at index 4; taken as a C string it would
    // end after four bytes.
    const QByteArray frame("\x01\x04\x02\x3A\x00\x02\x51\xB2", 8);
    EXPECT_EQ(FPort->Write(reinterpret_cast<const uint8_t*>(frame.constData()), int(frame.size())), 8);
    EXPECT_EQ(FPty.Receive(8), frame);
}

TEST_F(SerialPortTest, ReadReturnsOnceCountBytesCame)
{
    FPort->Open();
    FPort->SetTimeouts(ReadTimeouts(0, 5000));
    FPty.Send("abcdef");
    // Six bytes are waiting and four are asked for, so the read ends without using up its 5000 ms
    // and leaves "ef" for the next call.
    EXPECT_EQ(ReadBytes(4), QByteArray("abcd"));
    EXPECT_EQ(ReadBytes(2), QByteArray("ef"));
}

TEST_F(SerialPortTest, AllZeroTimeoutsWaitForCountBytes)
{
    FPort->Open();
    // With no limit set, the 50 ms of silence after "ab" must not end the read; the fourth byte
    // does.
    FPort->SetTimeouts(ReadTimeouts(0, 0));
    std::thread device([&] {
        FPty.Send("ab");
        QThread::msleep(50);
        FPty.Send("cd");
    });
    const QByteArray got = ReadBytes(4);
    device.join();
    EXPECT_EQ(got, QByteArray("abcd"));
    // However the two sends fell into the system's hands, the pieces account for every byte.
    const TReadPieces pieces = FPort->LastReadPieces();
    ASSERT_FALSE(pieces.empty());
    // Received is a running total: the pieces may be 2 then 4, or a single 4, but the last one
    // equals the size of the read.
    EXPECT_EQ(pieces.back().Received, 4);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_GT(pieces[i].Received, pieces[i - 1].Received);
        EXPECT_GE(pieces[i].AtMs, pieces[i - 1].AtMs);
    }
}

TEST_F(SerialPortTest, ZeroIntervalReadsUntilTheTotalTimeout)
{
    FPort->Open();
    FPort->SetTimeouts(ReadTimeouts(0, 300));
    FPty.Send("xyz");
    // Ten bytes are asked for and three come. With interval 0 the silence after "xyz" does not end
    // the read; the 300 ms total does, and the part received is returned.
    EXPECT_EQ(ReadBytes(10), QByteArray("xyz"));
}

TEST_F(SerialPortTest, SilentLineGivesNothingAfterTheTotalTimeout)
{
    FPort->Open();
    FPort->SetTimeouts(ReadTimeouts(3, 200));
    EXPECT_EQ(ReadBytes(1024).size(), 0);
    // A timeout is no error: the read returns 0 and leaves no pieces behind.
    EXPECT_TRUE(FPort->LastReadPieces().empty());
    FPort->SetTimeouts(ReadTimeouts(3, 0, 20)); // multiplier: 20 ms per requested byte
    // Ten bytes at 20 ms give a limit of 200 ms, the same as the constant used above.
    EXPECT_EQ(ReadBytes(10).size(), 0);
}

TEST(SerialPortClock, ClockThatDoesNotMoveCannotHoldAReadForever)
{
    TPty pty;
    ASSERT_TRUE(pty.IsValid());
    // Nothing advances this clock, so by its time the 100 ms never pass; a read relying on it
    // alone would hang here. It is declared before the port and so outlives it.
    TFakeClock stalled;
    const auto port = CreateSerialPort(stalled);
    port->SetPortName(pty.SlavePath());
    port->Open();
    port->SetTimeouts(ReadTimeouts(3, 100));
    uint8_t buf[8];
    EXPECT_EQ(port->Read(buf, 8), 0);
}

// Two bursts with a pause shorter than the read interval form one read; a pause longer
// than the interval ends the read after the first burst.
TEST_F(SerialPortTest, ReadIntervalSplitsBurstsOnlyAtLongPauses)
{
    struct Case {
        int interval;
        int pause;
        QList<QByteArray> reads;
    };
    // Interval and pause lie far apart in both cases, 500 against 20 and 40 against 1000, so
    // ordinary scheduling delays do not turn one case into the other.
    const Case cases[] = {
        {500, 20, {QByteArray("ECHO1234ANSWER")}},
        {40, 1000, {QByteArray("ECHO1234"), QByteArray("ANSWER")}},
    };
    for (const Case& c : cases) {
        FPort->Open();
        FPort->SetTimeouts(ReadTimeouts(c.interval, 5000));
        std::thread device([&] {
            FPty.Send("ECHO1234");
            QThread::msleep(c.pause);
            FPty.Send("ANSWER");
        });
        QList<QByteArray> reads;
        // In the second case the first read ends about 40 ms after "ECHO1234", and the next one
        // then meets some 960 ms of silence. That does not end it, because the interval counts
        // only once a byte has come; until then the 5000 ms total applies.
        for (int i = 0; i < c.reads.size(); ++i)
            reads << ReadBytes(1024);
        // The thread refers to c and FPty, so it must finish before the loop moves on.
        device.join();
        EXPECT_EQ(reads, c.reads) << "interval " << c.interval << " ms, pause " << c.pause << " ms";
        FPort->Close();
    }
}

TEST_F(SerialPortTest, PurgeDiscardsPendingInput)
{
    FPort->Open();
    FPort->SetTimeouts(ReadTimeouts(3, 200));
    FPty.Send("stale");
    // Wait (bounded, without running the event loop) until the driver holds the bytes.
    QDeadlineTimer deadline(5000);
    while (FPty.PendingInput() < 5 && !deadline.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(FPty.PendingInput(), 5);
    // Events may move the bytes into the port's own buffer; the purge covers both.
    QCoreApplication::processEvents();
    FPort->Purge(true, true);
    // This looks at the driver's queue; the read after it would also show bytes the port had
    // already taken into its own buffer.
    EXPECT_EQ(FPty.PendingInput(), 0);
    EXPECT_EQ(ReadBytes(16).size(), 0);
    FPty.Send("fresh");
    EXPECT_EQ(ReadBytes(16), QByteArray("fresh"));
}

TEST_F(SerialPortTest, ChangingThePortNameReopensOnTheNewPort)
{
    TPty other;
    ASSERT_TRUE(other.IsValid());
    FPort->Open();
    // Renaming an open port moves it without another call to Open. The byte arriving at the other
    // pair shows the new connection, and a further port opening the old path shows that the
    // exclusive claim was given up.
    FPort->SetPortName(other.SlavePath());
    EXPECT_TRUE(FPort->IsOpen());
    const uint8_t byte = 0x42;
    FPort->Write(&byte, 1);
    EXPECT_EQ(other.Receive(1), QByteArray("B"));
    // The old port is free again.
    const auto again = CreateSerialPort();
    again->SetPortName(FPty.SlavePath());
    again->Open();
    EXPECT_TRUE(again->IsOpen());
}

TEST_F(SerialPortTest, LineSettingsApplyAtOpenAndWhileOpen)
{
    FPort->SetBaudRate(TBaudRate::br19200);
    FPort->Open();
    // Line settings belong to the terminal and not to one descriptor, so the test's own slave
    // descriptor sees what the port has set.
    EXPECT_EQ(FPty.OutputSpeed(), speed_t(B19200));
    FPort->SetBaudRate(TBaudRate::br38400);
    FPort->SetStopBits(TStopBits::Two);
    EXPECT_EQ(FPty.OutputSpeed(), speed_t(B38400));
    EXPECT_EQ(FPort->BaudRate(), TBaudRate::br38400);
    EXPECT_EQ(FPort->StopBits(), TStopBits::Two);
    FPort->SetBaudRate(TBaudRate::br256000); // not a standard termios rate
    EXPECT_EQ(FPort->BaudRate(), TBaudRate::br256000);
    EXPECT_THROW(FPort->SetDataBits(9), EComPort);
    // A refused setting must leave the previous value in place.
    EXPECT_EQ(FPort->DataBits(), 8);
}

TEST_F(SerialPortTest, VanishedDeviceMakesTheReadFail)
{
    FPort->Open();
    FPort->SetTimeouts(ReadTimeouts(3, 500));
    FPty.CloseMaster();
    uint8_t buf[8];
    // The hang-up has to raise; returning 0 would look the same as 500 ms of silence. Close must
    // still work afterwards.
    EXPECT_THROW(FPort->Read(buf, 8), EComPort);
    FPort->Close();
}

TEST_F(SerialPortTest, DeviceThatVanishesWhileIdleIsClosedFromTheEventLoop)
{
    FPort->Open();
    // No call on the port follows the hang-up, so the port has to notice it through its own event
    // handling.
    FPty.CloseMaster();
    // The loop would otherwise be woken by the dead handle without end.
    EXPECT_TRUE(WaitUntil([&] { return !FPort->IsOpen(); }, 5000));
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheWriteTimeoutsPass)
{
    FPort->Open();
    TPortTimeouts t = FPort->Timeouts();
    // The default multiplier of 100 ms per byte would allow about 29 hours for 1048576 bytes; with
    // 0 the limit is 300 ms whatever the length.
    t.WriteTotalMultiplier = 0;
    t.WriteTotalConstant = 300;
    FPort->SetTimeouts(t);
    // Nobody reads the device side, so the line fills up long before 1 MB went out.
    const QByteArray big(1 << 20, 'w');
    const int written = FPort->Write(reinterpret_cast<const uint8_t*>(big.constData()), int(big.size()));
    // A write that runs out of time returns the count written so far and does not raise.
    EXPECT_GE(written, 0);
    EXPECT_LT(written, big.size());
}

TEST(SerialPortEnumeration, ExtraFoldersAddLinksToCharacterDevices)
{
    TPty pty;
    ASSERT_TRUE(pty.IsValid());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::link(pty.SlavePath(), dir.filePath(QStringLiteral("COM3"))));
    // COM4 points to nothing and COM5 is a regular file; neither leads to a character device, so
    // both must be left out.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/tty"), dir.filePath(QStringLiteral("COM4"))));
    QFile plain(dir.filePath(QStringLiteral("COM5")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QStringList ports = EnumSerialPorts({dir.path()});
    // The list holds the path of the link, not that of the terminal behind it.
    EXPECT_TRUE(ports.contains(dir.filePath(QStringLiteral("COM3"))));
    EXPECT_FALSE(ports.contains(dir.filePath(QStringLiteral("COM4"))));
    EXPECT_FALSE(ports.contains(dir.filePath(QStringLiteral("COM5"))));
    // Extra folders add to the default list and must not replace entries of it.
    for (const QString& p : EnumSerialPorts())
        EXPECT_TRUE(ports.contains(p));
}

TEST(SerialPortEnumeration, IsSortedWithoutDuplicates)
{
    const QStringList ports = EnumSerialPorts();
    QStringList sorted = ports;
    sorted.removeDuplicates();
    sorted.sort(Qt::CaseInsensitive);
    // The copy equals the list only if that was already sorted and free of duplicates; a machine
    // without ports passes with two empty lists.
    EXPECT_EQ(ports, sorted);
}

} // namespace
