/*
 * Runs TOrvexaCOMLINProtocol against a fake port and fake meters and checks both its results and
 * the bytes it sends. Make joins the protocol, the port's shared state and the bus. A test then
 * either queues a raw reply or puts a meter into bus.Meters, calls the protocol and reads the
 * writes, events and open counts back from that state. A request that fails in these tests does
 * not throw: it returns a fallback value and leaves the reason in LastError. The address change is
 * covered from the layout of the access record up to the order of writes and pauses.
 */
#include "OrvexaCOMLINProtocol.h"

#include "FakeMeterBus.h"
#include "IniFile.h"
#include "MeterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include "TestFiles.h"

namespace {

const QString NoResponse = QString::fromUtf8("Устройство не отвечает");

// Builds the frame a meter sends for a read with function 4: address, function, byte count,
// registers, checksum. Registers go high byte first, so ReadAnswer(7, {0x1207}) gives 07 04 02 12
// 07 and then the CRC. The count is a single byte, which limits regs to 127 entries.
QByteArray ReadAnswer(uint8_t addr, const std::vector<uint16_t>& regs)
{
    QByteArray body;
    body.append(static_cast<char>(addr));
    body.append(char(4));
    body.append(static_cast<char>(2 * regs.size()));
    for (uint16_t r : regs) {
        body.append(static_cast<char>(r >> 8));
        body.append(static_cast<char>(r & 0xFF));
    }
    return WithCRC(body);
}

// The protocol owns its TFakePort, but the port shares its state with the fixture through a
// shared_ptr, so a test can arrange failures and inspect traffic after the port has been handed
// over.
class ProtocolTest : public ::testing::Test {
protected:
    // Wires the fakes before the protocol exists: the bus is attached to the current state, the
    // state gets the clock, and the event clock is bound to that same state. The event clock is a
    // member because the protocol is handed the object without owning it, so it has to outlive the
    // protocol.
    std::unique_ptr<TOrvexaCOMLINProtocol> Make(const QString& ini = QString(),
                                                TReconnectOption option = TReconnectOption::Available)
    {
        bus.Attach(*state);
        state->Clock = &clock;
        eventClock = std::make_unique<TEventClock>(clock, *state);
        return std::make_unique<TOrvexaCOMLINProtocol>(ini, option, std::make_unique<TFakePort>(state), *eventClock);
    }
    // A fresh port and bus for the next case of a table.
    void Reset()
    {
        // Call Make after this and before using a protocol again. Only Make attaches the new bus
        // to the new state, gives that state its clock and replaces eventClock, which until then
        // still refers to the previous state. The fake clock itself is not reset and keeps its
        // time from case to case.
        state = std::make_shared<TFakePortState>();
        bus = TFakeMeterBus();
    }
    // Events of the kinds that show the order of writes and pauses.
    QStringList WritesAndSleeps() const
    {
        // Other events, such as "open" and "close", are dropped, so an expected list depends only
        // on the order of writes and pauses.
        QStringList out;
        for (const QString& e : state->Events)
            if (e == QLatin1String("write") || e.startsWith(QLatin1String("sleep")))
                out << e;
        return out;
    }

    std::shared_ptr<TFakePortState> state = std::make_shared<TFakePortState>();
    TFakeClock clock;
    std::unique_ptr<TEventClock> eventClock;   // notes sleeps in the current port's events
    TFakeMeterBus bus;
    QTemporaryDir dir;
};

} // namespace

// ---------------------------------------------------------------- construction and settings

TEST_F(ProtocolTest, EmptyFileNameKeepsBuiltInDefaultsAndLeavesThePortClosed)
{
    auto p = Make();
    EXPECT_EQ(p->Port(), QStringLiteral("COM1"));
    EXPECT_EQ(p->ModbusBaudrate(), TBaudRate::br19200);
    // At 19200 baud the gap is 1 ms plus the margin. The rate table further down expects 21 ms for
    // the same rate, so the margin comes to 20 ms.
    EXPECT_EQ(state->Timeouts.ReadInterval, 1 + TCOMLINProtocol::FrameGapMarginMs);
    EXPECT_EQ(p->ReadTotalTimeout(), 1000);
    EXPECT_EQ(p->DeviceAddr(), 0);
    EXPECT_FALSE(p->Connected());
    EXPECT_EQ(state->OpenCount, 0);
    EXPECT_TRUE(p->IniSettingsFileName().isEmpty());

    // Saving without a settings file writes nothing anywhere and raises nothing.
    const QString cwd = QDir::currentPath();
    // The temporary folder becomes the current one, so a file saved under a relative or empty name
    // would land there and show up in the listing below.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    p->SetPort(QStringLiteral("COM4"));
    EXPECT_NO_THROW(p->SaveIniSettings());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(cwd);
}

TEST_F(ProtocolTest, FileWithoutSectionLINGetsItWithTheDefaults)
{
    const QString ini = dir.filePath(QStringLiteral("TempVelmora.ini"));
    WriteFileBytes(ini, "[Common]\r\nSingleDeviceMode=0\r\n");
    auto p = Make(ini);
    // The missing section is appended with its default port and rate, and the lines that were
    // already there stay byte for byte the same.
    EXPECT_EQ(ReadFileText(ini), QStringLiteral("[Common]\r\nSingleDeviceMode=0\r\n[LIN]\r\nPort=COM1\r\nBaudRate=19200\r\n"));
    EXPECT_EQ(p->Port(), QStringLiteral("COM1"));
    EXPECT_EQ(p->ModbusBaudrate(), TBaudRate::br19200);
}

TEST_F(ProtocolTest, SectionLINIsReadWithBaudRateNamesMatchedWithoutRegardToCase)
{
    // Two cases are easy to confuse: a rate name that is not known ("abc") falls back to 9600,
    // while a missing BaudRate key gives the default 19200. A missing Port likewise gives COM1.
    // The name "custom" is accepted in lower case and saved back in its canonical spelling
    // "Custom".
    struct Case {
        const char* lines;
        const char* port;
        TBaudRate rate;
        const char* savedRate;
        int gapMs;   // the frame gap the rate brings
    } cases[] = {
        {"Port=COM7\r\nBaudRate=115200", "COM7", TBaudRate::br115200, "115200", 21},
        {"Port=COM2\r\nBaudRate=custom", "COM2", TBaudRate::brCustom, "Custom", 157},
        {"Port=COM2\r\nBaudRate=abc", "COM2", TBaudRate::br9600, "9600", 22},
        {"Port=COM3", "COM3", TBaudRate::br19200, "19200", 21},
        {"BaudRate=256000", "COM1", TBaudRate::br256000, "256000", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const QString ini = dir.filePath(QStringLiteral("lin.ini"));
        WriteFileBytes(ini, QByteArray("[LIN]\r\n") + c.lines + "\r\n");
        auto p = Make(ini);
        EXPECT_EQ(p->Port(), QString::fromLatin1(c.port));
        EXPECT_EQ(p->ModbusBaudrate(), c.rate);
        // The loader ran on the bus master's settings: the rate brings its timeouts.
        EXPECT_EQ(state->Timeouts.ReadInterval, c.gapMs);
        EXPECT_EQ(state->Timeouts.ReadTotalConstant, 1000);
        // Saving writes the rate that was understood, not the text that was read, so after the
        // "abc" case the file holds 9600. The value is read back through a new TIniFile to check
        // what reached the disk.
        p->SaveIniSettings();
        EXPECT_EQ(TIniFile(ini).ReadString(QStringLiteral("LIN"), QStringLiteral("BaudRate"), QString()),
                  QString::fromLatin1(c.savedRate));
    }
}

TEST_F(ProtocolTest, UpdateReadTimeoutShortensTheWaitOnlyAt19200Baud)
{
    // Without a settings file the rate is 19200, where the call brings the total timeout down from
    // 1000 ms to 100 ms. At 9600 baud, below, it stays at 1000 ms.
    auto fast = Make();
    fast->UpdateReadTimeout(false);
    EXPECT_EQ(fast->ReadTotalTimeout(), 100);

    const QString ini = dir.filePath(QStringLiteral("slow.ini"));
    WriteFileBytes(ini, "[LIN]\r\nPort=COM1\r\nBaudRate=9600\r\n");
    auto slow = Make(ini);
    slow->UpdateReadTimeout(true);
    EXPECT_EQ(slow->ReadTotalTimeout(), 1000);
}

// ---------------------------------------------------------------- readings

TEST_F(ProtocolTest, WorkedExampleRegistersGiveFlowAndVolumeDifference)
{
    auto p = Make();
    p->SetDeviceAddr(1);
    // Values spanning several registers come low word first. 0x0000, 0x4070 is the float
    // 0x40700000 = 3.75. The next two registers do not enter the result. 0x40934A0000000000 is the
    // double 1234.5 and 0x4029000000000000 is 12.5, so the volume is 1234.5 - 12.5 = 1222.
    state->QueueReply(ReadAnswer(1, {0x0000, 0x4070, 0x1234, 0x5678, 0x0000, 0x0000, 0x4A00, 0x4093,
                                     0x0000, 0x0000, 0x0000, 0x4029}));
    const TOrvexaData d = p->GetData();
    EXPECT_FLOAT_EQ(d.Flow, 3.75f);
    EXPECT_DOUBLE_EQ(d.SumVolume, 1222.0);
    EXPECT_EQ(p->LastError().ErrType, oxetOk);
    // One request fetches the whole reading: 12 registers (0x000C) from register 100 (0x0064), so
    // flow and both counters come from the same answer.
    EXPECT_EQ(state->Writes.last(), WithCRC(HexBytes("01 04 00 64 00 0C")));

    // Low word first again: 0x0001E240 = 123456. The request below asks for 2 registers from 570
    // (0x023A).
    state->QueueReply(ReadAnswer(1, {0xE240, 0x0001}));
    EXPECT_EQ(p->GetSerialNumber(), 123456u);
    EXPECT_EQ(state->Writes.last(), HexBytes("01 04 02 3A 00 02 04 31"));
    EXPECT_EQ(p->DeviceAddr(), 1);
}

TEST_F(ProtocolTest, ReadDeviceAddrFromDeviceGivesTheLowByteOfRegister440)
{
    auto p = Make();
    p->SetDeviceAddr(7);
    // The high byte 0x12 has to be ignored: 0x1207 gives address 7. The request names register 440
    // as 0x01B8.
    state->QueueReply(ReadAnswer(7, {0x1207}));
    EXPECT_EQ(p->ReadDeviceAddrFromDevice(), 7);
    EXPECT_EQ(p->LastError().ErrType, oxetOk);
    EXPECT_EQ(state->Writes.last(), WithCRC(HexBytes("07 04 01 B8 00 01")));
}

// A NaN counter is an accepted reading without a volume: the flow is kept and the error type stays
// oxetOk. Both positions are tried, since either operand alone must be enough to give this result.
TEST_F(ProtocolTest, EitherCounterNaNGivesNoVolumeButStillTheFlow)
{
    auto p = Make();
    p->SetDeviceAddr(1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto counters : {std::pair<double, double>{nan, 1}, {1, nan}}) {
        bus.Meters[1] = TFakeMeter{1, 2.5f, counters.first, counters.second};
        const TOrvexaData d = p->GetData();
        EXPECT_FLOAT_EQ(d.Flow, 2.5f);
        EXPECT_TRUE(std::isnan(d.SumVolume));
        EXPECT_EQ(p->LastError().ErrType, oxetOk);
    }
}

// Here the counters are not NaN but their difference is unusable: inf - inf is NaN, max - (-max)
// overflows to infinity, and inf - 0 is infinity. The whole reading is then rejected, flow
// included. As inf - inf also yields NaN, looking at the difference alone cannot tell this case
// from the NaN counters of the previous test.
TEST_F(ProtocolTest, VolumeDifferenceThatIsNoFiniteNumberIsAFailedReading)
{
    auto p = Make();
    p->SetDeviceAddr(1);
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    for (auto counters : {std::pair<double, double>{inf, inf}, {big, -big}, {inf, 0}}) {
        bus.Meters[1] = TFakeMeter{1, 2.5f, counters.first, counters.second};
        const TOrvexaData d = p->GetData();
        EXPECT_TRUE(std::isnan(d.Flow));
        EXPECT_TRUE(std::isnan(d.SumVolume));
        EXPECT_EQ(p->LastError().ErrType, oxetOrvexa);
        EXPECT_FALSE(p->LastError().Msg.isEmpty());
    }
}

// ---------------------------------------------------------------- failures

namespace {

// One way for a request to go wrong, with the error type and exact text it must leave in
// LastError. The setup function gets the port state and the bus, because some failures belong to
// the port and others to the meter or its answer.
struct Failure {
    const char* name;
    std::function<void(TFakePortState&, TFakeMeterBus&)> setup;
    TOrvexaErrorType type;
    QString msg;
    bool readsOnly;   // the failure needs a read answer
};

struct Operation {
    const char* name;
    // Runs the operation; true when it returned its fallback.
    std::function<bool(TOrvexaCOMLINProtocol&)> run;
};

// The setups expect a meter at address 1 and a port named COM1, as both appear in the messages.
// Where a Responder is installed it outlives the setup call, so its lambda refers to the fixture's
// bus and not to a local object.
std::vector<Failure> Failures()
{
    return {
        {"port cannot be opened", [](TFakePortState& s, TFakeMeterBus&) { s.OpenFailures = -1; }, oxetCOM,
         QString::fromUtf8("Не удалось подключиться к COM1"), false},
        {"port read fails", [](TFakePortState& s, TFakeMeterBus&) { s.ReadFailures = 1; }, oxetCOM,
         QString::fromUtf8("Не удалось подключиться к COM1"), false},
        {"port write fails", [](TFakePortState& s, TFakeMeterBus&) { s.WriteFailures = 1; }, oxetCOM,
         QString::fromUtf8("Не удалось подключиться к COM1"), false},
        {"meter silent", [](TFakePortState&, TFakeMeterBus& b) { b.Meters[1].Silent = true; }, oxetModbus, NoResponse,
         false},
        {"bad checksum",
         [](TFakePortState& s, TFakeMeterBus& b) {
             s.Responder = [&b](const QByteArray& r) {
                 QByteArray a = b.Answer(r);
                 // XOR with a nonzero value is sure to change the byte. Only the last byte of the
                 // CRC is altered, so address, function and data stay correct and the checksum is
                 // the one thing wrong. The answer must not be empty here, which holds because
                 // meter 1 is on the bus.
                 a[a.size() - 1] = static_cast<char>(a[a.size() - 1] ^ 0x5A);
                 return a;
             };
         },
         oxetModbus, QString::fromUtf8("Ошибка контрольной суммы"), false},
        {"exception response", [](TFakePortState&, TFakeMeterBus& b) { b.Meters[1].ExceptionCode = 2; }, oxetModbus,
         QString::fromUtf8("Ответ-сообщение об ошибке с кодом 2"), false},
        {"wrong function code",
         [](TFakePortState& s, TFakeMeterBus&) {
             // The frame has a valid checksum and the right address; only its function code, 3,
             // differs from those the operations send (4, 6 and 16).
             s.Responder = [](const QByteArray&) { return WithCRC(HexBytes("01 03 02 00 00")); };
         },
         oxetModbus, QString::fromUtf8("Некорректный код функции в ответе"), false},
        {"two meters at the address",
         [](TFakePortState& s, TFakeMeterBus& b) {
             s.Responder = [&b](const QByteArray& r) {
                 // A second bus with its own meter at address 1 answers the same request, and its
                 // frame is appended to the first. Each frame is complete and correct alone, so it
                 // is the extra bytes that reveal the second meter.
                 TFakeMeterBus other;
                 other.Meters[1] = TFakeMeter{654321, 1.5f, 99, 0};
                 return b.Answer(r) + other.Answer(r);
             };
         },
         oxetTwoDevices, QString::fromUtf8("На адресе 1 отвечают два прибора"), false},
        {"answer without the registers",
         [](TFakePortState& s, TFakeMeterBus&) {
             // A well-formed function 4 answer whose byte count is zero. It only makes sense as
             // the reply to a read, hence readsOnly is true for this entry.
             s.Responder = [](const QByteArray&) { return WithCRC(HexBytes("01 04 00")); };
         },
         oxetModbus, QString::fromUtf8("В ответе некорректное количество данных"), true},
    };
}

// Each entry knows the fallback of its own operation: serial number 0, NaN in both data fields,
// address 0, or false for the address change. The new address 9 differs from the current 1, so an
// unwanted change of DeviceAddr would be noticed.
std::vector<Operation> Operations()
{
    return {
        {"GetSerialNumber", [](TOrvexaCOMLINProtocol& p) { return p.GetSerialNumber() == 0; }},
        {"GetData",
         [](TOrvexaCOMLINProtocol& p) {
             const TOrvexaData d = p.GetData();
             return std::isnan(d.Flow) && std::isnan(d.SumVolume);
         }},
        {"ReadDeviceAddrFromDevice", [](TOrvexaCOMLINProtocol& p) { return p.ReadDeviceAddrFromDevice() == 0; }},
        {"UpdateDeviceAddrOnDevice", [](TOrvexaCOMLINProtocol& p) { return !p.UpdateDeviceAddrOnDevice(9); }},
    };
}

} // namespace

// Crosses each failure with each operation, so a new entry in either table is tested against the
// whole of the other one. The device address must still be 1 afterwards, also when it was the
// address change that failed.
TEST_F(ProtocolTest, EveryFailureKindBecomesItsErrorRecordAndTheFallbackResult)
{
    for (const Failure& f : Failures()) {
        for (const Operation& op : Operations()) {
            // The name is wrapped in QByteArray so that the text is compared; two const char
            // pointers would be compared by address.
            if (f.readsOnly && QByteArray(op.name) == "UpdateDeviceAddrOnDevice")
                continue;
            SCOPED_TRACE(std::string(f.name) + " / " + op.name);
            // Failure counters and a replaced Responder live in the port state and the meter
            // faults in the bus, so both are renewed for each pair.
            Reset();
            bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
            auto p = Make();
            // Without an access text the address change would stop with oxetOrvexa before reaching
            // the port, and the failure under test would never occur.
            p->SetAccessTextSource(AccessTextIs(QStringLiteral("ABCDE")));
            p->SetDeviceAddr(1);
            // The failure is set up last, after Make has attached the bus, so that it acts on the
            // state this protocol uses.
            f.setup(*state, bus);
            EXPECT_TRUE(op.run(*p));
            EXPECT_EQ(p->LastError().ErrType, f.type);
            EXPECT_EQ(p->LastError().Msg, f.msg);
            EXPECT_EQ(p->DeviceAddr(), 1);
        }
    }
}

// A success sets only the error type back to oxetOk and leaves the text of the last failure in
// Msg. Callers therefore have to judge by ErrType; a non-empty Msg does not mean that the last
// request failed.
TEST_F(ProtocolTest, SuccessAfterAFailureIsOkAndKeepsTheFailureText)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    bus.Meters[1].Silent = true;
    auto p = Make();
    p->SetDeviceAddr(1);
    EXPECT_EQ(p->GetSerialNumber(), 0u);
    EXPECT_EQ(p->LastError().ErrType, oxetModbus);

    bus.Meters[1].Silent = false;
    EXPECT_EQ(p->GetSerialNumber(), 123456u);
    EXPECT_EQ(p->LastError().ErrType, oxetOk);
    EXPECT_EQ(p->LastError().Msg, NoResponse);
}

// An unanswered request is not a port error, so the port stays open. The single open and zero
// closes show that the second request used the handle opened by the first.
TEST_F(ProtocolTest, RequestsOpenThePortOnDemandAndAFailureLeavesItOpen)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    auto p = Make();
    p->SetDeviceAddr(2);   // nobody there
    EXPECT_EQ(p->GetSerialNumber(), 0u);
    EXPECT_TRUE(p->Connected());
    p->SetDeviceAddr(1);
    EXPECT_EQ(p->GetSerialNumber(), 123456u);
    EXPECT_EQ(state->OpenCount, 1);
    EXPECT_EQ(state->CloseCount, 0);
}

// Connect reports only through its result. A request on a port that cannot be opened, in contrast,
// records oxetCOM, as the failure table shows.
TEST_F(ProtocolTest, ConnectThatCannotOpenReturnsFalseAndRecordsNothing)
{
    auto p = Make();
    state->OpenFailures = -1;
    EXPECT_FALSE(p->Connect());
    EXPECT_EQ(p->LastError().ErrType, oxetOk);
    EXPECT_TRUE(p->LastError().Msg.isEmpty());
    state->OpenFailures = 0;
    EXPECT_TRUE(p->Connect());
    p->SetConnected(false);
    EXPECT_FALSE(p->Connected());
}

// A new name closes and reopens the port only if it was open; the same name causes no port
// activity. When the reopen fails, the new name is kept, the port stays closed and the error names
// the new port, COM9.
TEST_F(ProtocolTest, SetPortSwitchesThePortAndRestoresItsOpenState)
{
    struct Case {
        const char* name;
        bool open;
        const char* newPort;
        int openFailures;
        QStringList events;
        bool openAfter;
        TOrvexaErrorType type;
        QString msg;
    } cases[] = {
        {"same name", true, "COM1", 0, {}, true, oxetOk, QString()},
        {"closed port", false, "COM3", 0, {}, false, oxetOk, QString()},
        {"open port", true, "COM3", 0, {QStringLiteral("close"), QStringLiteral("open")}, true, oxetOk, QString()},
        {"reopen fails", true, "COM9", -1, {QStringLiteral("close"), QStringLiteral("open-failed")}, false, oxetCOM,
         QString::fromUtf8("Не удалось подключиться к COM9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        auto p = Make();
        if (c.open) {
            ASSERT_TRUE(p->Connect());
        }
        // Connect has already logged its own open, so the list is cleared to hold only what
        // SetPort does. The open failures are set after this for the same reason: the first
        // connect has to succeed.
        state->Events.clear();
        state->OpenFailures = c.openFailures;
        p->SetPort(QString::fromLatin1(c.newPort));
        EXPECT_EQ(state->Events, c.events);
        EXPECT_EQ(p->Port(), QString::fromLatin1(c.newPort));
        EXPECT_EQ(p->Connected(), c.openAfter);
        EXPECT_EQ(p->LastError().ErrType, c.type);
        EXPECT_EQ(p->LastError().Msg, c.msg);
    }
}

// ---------------------------------------------------------------- reconnect option

TEST_F(ProtocolTest, ToolCopyHasNoReconnectOption)
{
    // Setting the option where it is unavailable is a programming error, so it throws
    // std::logic_error instead of filling LastError.
    auto p = Make(QString(), TReconnectOption::Unavailable);
    EXPECT_FALSE(p->HasAutoReconnect());
    EXPECT_FALSE(p->AutoReconnect());
    EXPECT_THROW(p->SetAutoReconnect(true), std::logic_error);
}

// The two opens are the one made on demand and one reconnect. A line that stays silent after that
// ends the request with the usual "no answer" error, so there is no endless retry.
TEST_F(ProtocolTest, MonitoringCopyReconnectsOnceWhenTheLineStaysSilent)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    bus.Meters[1].Silent = true;
    auto p = Make(QString(), TReconnectOption::Available);
    state->Echo = false;   // not even the echo comes back
    ASSERT_TRUE(p->HasAutoReconnect());
    p->SetAutoReconnect(true);
    EXPECT_TRUE(p->AutoReconnect());
    p->SetDeviceAddr(1);
    EXPECT_EQ(p->GetSerialNumber(), 0u);
    EXPECT_EQ(p->LastError().Msg, NoResponse);
    EXPECT_EQ(state->OpenCount, 2);
}

// ---------------------------------------------------------------- address change

TEST(AccessRecord, CarriesTheTextBytesAndTheLocalSecondsCountAsLittleEndianWords)
{
    const auto r = TOrvexaCOMLINProtocol::BuildAccessRecord({QStringLiteral("ABCDE")},
                                                            QDateTime(QDate(1970, 1, 2), QTime(0, 0)));
    // Ten words: eight for the text and two for the time. "ABCDE" is 41 42 43 44 45, and the first
    // byte of each pair goes into the low half, giving 0x4241, 0x4443, 0x0045. The unused text
    // words are zero and the seconds follow low word first.
    const TOrvexaCOMLINProtocol::TAccessRecord expected = {0x4241, 0x4443, 0x0045, 0, 0, 0, 0, 0, 0x5180, 0x0001};
    EXPECT_EQ(r, expected);   // 86400 s = 0x00015180
}

TEST(AccessRecord, SecondsAreCountedOnTheLocalClockWhateverTheTimeZone)
{
    // 14 December 2023 is day 19705, so the count is 19705 * 86400 + 32707 = 1702544707, or
    // 0x657AC543: word 8 holds 0xC543 and word 9 holds 0x657A. The 900 ms are cut off, not rounded
    // up. The expected value is built from date and time fields alone, so the time zone of the
    // test machine has no part in it.
    const QDateTime local(QDate(2023, 12, 14), QTime(9, 5, 7, 900));
    const qint64 days = QDate(1970, 1, 1).daysTo(local.date());
    const auto seconds = static_cast<uint32_t>(days * 86400 + 9 * 3600 + 5 * 60 + 7);
    const auto r = TOrvexaCOMLINProtocol::BuildAccessRecord({QStringLiteral("ABCDE")}, local);
    EXPECT_EQ(r[8], seconds & 0xFFFF);
    EXPECT_EQ(r[9], seconds >> 16);
}

// The text area is 16 bytes, and the last one stays zero even for longer input. Of the 19 letters
// given, "O" is the fifteenth and last one kept; "PQRS" is dropped. The date is the start of the
// count, so both time words are zero.
TEST(AccessRecord, TakesAtMostFifteenCharactersAndKeepsByteFifteenZero)
{
    const auto r = TOrvexaCOMLINProtocol::BuildAccessRecord({QStringLiteral("ABCDEFGHIJKLMNOPQRS")},
                                                            QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    EXPECT_EQ(r[6], 0x4E4D);   // "MN"
    EXPECT_EQ(r[7], 0x004F);   // "O", then zero
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[9], 0);
}

// The exception carries the message supplied with the text, so whoever provides the text also
// decides what the operator reads when it is absent.
TEST(AccessRecord, EmptyTextIsRefusedWithTheGivenReason)
{
    try {
        TOrvexaCOMLINProtocol::BuildAccessRecord({QString(), QStringLiteral("not set here")}, QDateTime::currentDateTime());
        ADD_FAILURE() << "an empty text was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("not set here"));
    }
}

// The change takes two writes, both sent to the old address 1, because the meter listens there
// until the second one is confirmed. On success the protocol's own DeviceAddr is still 1:
// following the meter to address 5 is left to the caller.
TEST_F(ProtocolTest, AddressChangeWritesTheRecordPausesThenWritesTheAddressAtTheOldAddress)
{
    clock.SetNow(QDateTime(QDate(1970, 1, 2), QTime(0, 0)));
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    auto p = Make();
    p->SetAccessTextSource(AccessTextIs(QStringLiteral("ABCDE")));
    p->SetDeviceAddr(1);
    ASSERT_TRUE(p->UpdateDeviceAddrOnDevice(5));
    EXPECT_EQ(p->LastError().ErrType, oxetOk);
    EXPECT_EQ(p->DeviceAddr(), 1);

    ASSERT_EQ(state->Writes.size(), 2);
    // Function 16 writes 10 registers (20 bytes, 0x14) from register 201 (0x00C9). Each word goes
    // out high byte first, so 0x4241 appears as 42 41. The clock was set to 2 January 1970, which
    // makes the last two words 51 80 00 01.
    EXPECT_EQ(state->Writes[0],
              WithCRC(HexBytes("01 10 00 C9 00 0A 14 42 41 44 43 00 45 00 00 00 00 00 00 00 00 00 00 51 80 00 01")));
    EXPECT_EQ(state->Writes[1], WithCRC(HexBytes("01 06 01 B8 00 05")));
    // 20 ms is the bus master's own wait for each answer.
    EXPECT_EQ(WritesAndSleeps(), (QStringList{QStringLiteral("write"), QStringLiteral("sleep 20"),
                                              QStringLiteral("sleep 100"), QStringLiteral("write"),
                                              QStringLiteral("sleep 20")}));
    EXPECT_EQ(bus.Meters.count(5), 1u);
}

TEST_F(ProtocolTest, AddressChangeWithoutAccessTextFailsClearlyAndSendsNothing)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    auto p = Make();
    p->SetDeviceAddr(1);
    // No source at all: the protocol's own message.
    EXPECT_FALSE(p->UpdateDeviceAddrOnDevice(5));
    EXPECT_EQ(p->LastError().ErrType, oxetOrvexa);
    EXPECT_EQ(p->LastError().Msg, TAccessText{}.NotSetMessage);
    // A source without a text: its reason.
    p->SetAccessTextSource([] { return TAccessText{QString(), QStringLiteral("set it in the file")}; });
    EXPECT_FALSE(p->UpdateDeviceAddrOnDevice(5));
    EXPECT_EQ(p->LastError().ErrType, oxetOrvexa);
    EXPECT_EQ(p->LastError().Msg, QStringLiteral("set it in the file"));
    // Not even an open is logged: the missing text is found before the port is used.
    EXPECT_TRUE(state->Events.isEmpty());
    EXPECT_EQ(bus.Meters.count(1), 1u);
}

TEST_F(ProtocolTest, AddressChangeTakesTheAccessTextFromTheGivenSourceAtEachChange)
{
    clock.SetNow(QDateTime(QDate(1970, 1, 2), QTime(0, 0)));
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    auto p = Make();
    QString text;
    // The source reads the local variable by reference, so the same source gives no text on the
    // first change and "ABCDE" on the second. This fails if the protocol keeps the text from an
    // earlier call.
    p->SetAccessTextSource([&text] { return TAccessText{text, QStringLiteral("not set")}; });
    p->SetDeviceAddr(1);

    EXPECT_FALSE(p->UpdateDeviceAddrOnDevice(5));
    EXPECT_EQ(p->LastError().Msg, QStringLiteral("not set"));
    EXPECT_TRUE(state->Writes.isEmpty());

    text = QStringLiteral("ABCDE");
    ASSERT_TRUE(p->UpdateDeviceAddrOnDevice(5));
    ASSERT_EQ(state->Writes.size(), 2);
    EXPECT_EQ(state->Writes[0],
              WithCRC(HexBytes("01 10 00 C9 00 0A 14 42 41 44 43 00 45 00 00 00 00 00 00 00 00 00 00 51 80 00 01")));
    EXPECT_EQ(bus.Meters.count(5), 1u);
}

// The meter rejects the record with exception 4, so exactly one write is sent and the address
// write never follows.
TEST_F(ProtocolTest, AddressChangeStopsWhenTheRecordIsNotConfirmed)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    bus.Meters[1].ExceptionCode = 4;
    auto p = Make();
    p->SetAccessTextSource(AccessTextIs(QStringLiteral("ABCDE")));
    p->SetDeviceAddr(1);
    EXPECT_FALSE(p->UpdateDeviceAddrOnDevice(5));
    EXPECT_EQ(p->LastError().Msg, QString::fromUtf8("Ответ-сообщение об ошибке с кодом 4"));
    EXPECT_EQ(state->Writes.size(), 1);
    // The access text must not leak into a message that is shown to the operator.
    EXPECT_FALSE(p->LastError().Msg.contains(QStringLiteral("ABCDE")));
}

// A port this user may not open: the state the operator sees says why and what to do (the
// text itself is the platform's, PortPermissionText).
TEST(ProtocolNotConnectedMessage, GoesOnWithTheReasonForAPortThisUserMayNotOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString port = dir.filePath(QStringLiteral("ttyVelmora"));
    // The file does not exist yet, so the message has no reason attached. This check has to come
    // before the file is created below.
    EXPECT_EQ(TOrvexaCOMLINProtocol::NotConnectedMessage(port), QString::fromUtf8("Не удалось подключиться к %1").arg(port));

#ifdef Q_OS_WIN
    GTEST_SKIP() << "a device file's permissions are a POSIX matter";
#endif
    WriteFileBytes(port, "");
    ASSERT_TRUE(QFile::setPermissions(port, QFileDevice::Permissions()));
    // Root can open the file in spite of its permissions, and then no reason would be given.
    // Trying to open it settles this without asking who the user is.
    QFile probe(port);
    if (probe.open(QIODevice::ReadWrite))
        GTEST_SKIP() << "permissions do not restrict this user (root)";
    EXPECT_EQ(TOrvexaCOMLINProtocol::NotConnectedMessage(port),
              QString::fromUtf8("Не удалось подключиться к %1: нет прав на чтение и запись устройства порта").arg(port));
}
