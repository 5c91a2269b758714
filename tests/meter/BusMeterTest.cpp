/*
 * Checks TBusMeter and the serial bus below it, TCOMLINProtocol, down to the bytes written, using
 * a fake port and fake meters. The ProtocolTest fixture builds the bus: a meter's request goes
 * through the bus to a TFakePort, whose shared state takes the bytes, gives the answer and records
 * events. Tests script that state or the fake meters, then look at the returned error record,
 * output value and recorded traffic. The failure cases cross a table of faults with a table of
 * meter operations. The access record and the not-connected message are tested without a bus.
 */
#include "meter/BusMeter.h"

#include "tests/meter/MeterTestSupport.h"
#include "tests/support/FakeMeterBus.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

const QString NoResponse = QString::fromUtf8("Устройство не отвечает");

// Builds a meter's answer to a read: address, function code 4, byte count, then each register high
// byte first, closed by the checksum. Address 7 with the register 0x1207 gives 07 04 02 12 07 plus
// the checksum. The count must fit one byte, so 127 registers are the limit.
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

class ProtocolTest : public ::testing::Test {
protected:
    // The bus of one port ("COM1", 19200 baud) on the fake meters.
    std::unique_ptr<TCOMLINProtocol> Make(TReconnectOption option = TReconnectOption::Available)
    {
        // The fake meters and the event clock are tied to the present `state`, so after Reset() a
        // test has to call Make() again.
        bus.Attach(*state);
        state->Clock = &clock;
        // Owned by the fixture, so it outlives a bus held in a test body. A second Make() replaces
        // it, so a test works with one bus at a time.
        eventClock = std::make_unique<TEventClock>(clock, *state);
        return std::make_unique<TCOMLINProtocol>(QStringLiteral("COM1"), TBaudRate::br19200, option,
                                                 std::make_unique<TFakePort>(state), *eventClock);
    }
    // A fresh port and bus for the next case of a table.
    void Reset()
    {
        state = std::make_shared<TFakePortState>();
        bus = TFakeMeterBus();
    }
    // Events of the kinds that show the order of writes and pauses.
    QStringList WritesAndSleeps() const
    {
        QStringList out;
        for (const QString& e : state->Events)
            if (e == QLatin1String("write") || e.startsWith(QLatin1String("sleep")))
                out << e;
        return out;
    }

    std::shared_ptr<TFakePortState> state = std::make_shared<TFakePortState>();
    TFakeClock clock;
    std::unique_ptr<TEventClock> eventClock; // notes sleeps in the current port's events
    TFakeMeterBus bus;
};

} // namespace

// ---------------------------------------------------------------- the bus of a port

TEST_F(ProtocolTest, BusTakesItsPortAndRateAsValuesAndLeavesThePortClosed)
{
    struct Case {
        TBaudRate rate;
        int gapMs; // the frame gap the rate brings
    } cases[] = {{TBaudRate::br19200, 1 + TCOMLINProtocol::FrameGapMarginMs},
                 {TBaudRate::br115200, 21},
                 {TBaudRate::brCustom, 157},
                 {TBaudRate::br9600, 22}};
    for (const Case& c : cases) {
        Reset();
        auto fake = std::make_shared<TFakePortState>();
        TCOMLINProtocol b(QStringLiteral("COM7"), c.rate, TReconnectOption::Available,
                          std::make_unique<TFakePort>(fake), clock);
        EXPECT_EQ(b.Port(), QStringLiteral("COM7"));
        EXPECT_EQ(fake->PortName, QStringLiteral("COM7"));
        EXPECT_EQ(b.ModbusBaudrate(), c.rate);
        EXPECT_EQ(fake->Timeouts.ReadInterval, c.gapMs);
        EXPECT_EQ(b.ReadTotalTimeout(), 1000);
        EXPECT_FALSE(b.Connected());
        // Constructing the bus must not open the device; that waits for Connect() or the first
        // request.
        EXPECT_EQ(fake->OpenCount, 0);
    }
}

// ---------------------------------------------------------------- readings

TEST_F(ProtocolTest, WorkedExampleRegistersGiveFlowAndVolumeDifference)
{
    auto b = Make();
    TBusMeter m(*b, OrvexaMap, 1);
    // Values arrive low word first. Registers 0 and 1 give 0x40700000, the float 3.75; registers 4
    // to 7 give 0x40934A0000000000, the double 1234.5; registers 8 to 11 give 0x4029000000000000,
    // the double 12.5. The volume is 1234.5 - 12.5 = 1222, and registers 2 and 3 enter neither
    // result.
    state->QueueReply(ReadAnswer(
        1, {0x0000, 0x4070, 0x1234, 0x5678, 0x0000, 0x0000, 0x4A00, 0x4093, 0x0000, 0x0000, 0x0000, 0x4029}));
    TOrvexaData d;
    EXPECT_EQ(m.ReadData(d).ErrType, oxetOk);
    EXPECT_FLOAT_EQ(d.Flow, 3.75f);
    EXPECT_DOUBLE_EQ(d.SumVolume, 1222.0);
    // Function 4 asks for 12 registers (0x000C) from register 100 (0x0064).
    EXPECT_EQ(state->Writes.last(), WithCRC(HexBytes("01 04 00 64 00 0C")));

    state->QueueReply(ReadAnswer(1, {0xE240, 0x0001}));
    quint32 serial = 0;
    EXPECT_EQ(m.ReadSerial(serial).ErrType, oxetOk);
    EXPECT_EQ(serial, 123456u);
    // The frame is spelled out with its checksum bytes 04 31, so the checksum is held to a fixed
    // value here and not to WithCRC.
    EXPECT_EQ(state->Writes.last(), HexBytes("01 04 02 3A 00 02 04 31"));
    EXPECT_EQ(m.Address(), 1);
}

TEST_F(ProtocolTest, ReadAddressGivesTheLowByteOfRegister440)
{
    auto b = Make();
    TBusMeter m(*b, OrvexaMap, 7);
    // The high byte 0x12 is there to show that it is dropped.
    state->QueueReply(ReadAnswer(7, {0x1207}));
    quint8 addr = 0;
    EXPECT_EQ(m.ReadAddress(addr).ErrType, oxetOk);
    EXPECT_EQ(addr, 7);
    EXPECT_EQ(state->Writes.last(), WithCRC(HexBytes("07 04 01 B8 00 01")));
}

TEST_F(ProtocolTest, EitherCounterNaNGivesNoVolumeButStillTheFlow)
{
    auto b = Make();
    TBusMeter m(*b, OrvexaMap, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN sits in the first counter, then in the second, and either makes the difference NaN. That
    // still counts as a good reading: the record is oxetOk and the flow stays usable.
    for (auto counters : {std::pair<double, double>{nan, 1}, {1, nan}}) {
        bus.Meters[1] = TFakeMeter{1, 2.5f, counters.first, counters.second};
        TOrvexaData d;
        EXPECT_EQ(m.ReadData(d).ErrType, oxetOk);
        EXPECT_FLOAT_EQ(d.Flow, 2.5f);
        EXPECT_TRUE(std::isnan(d.SumVolume));
    }
}

TEST_F(ProtocolTest, VolumeDifferenceThatIsNoFiniteNumberIsAFailedReading)
{
    auto b = Make();
    TBusMeter m(*b, OrvexaMap, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    // No counter is NaN here, yet the difference is unusable: inf - inf is NaN, max - (-max)
    // overflows to infinity and inf - 0 is infinity. The valid flow of 2.5 is discarded with it.
    for (auto counters : {std::pair<double, double>{inf, inf}, {big, -big}, {inf, 0}}) {
        bus.Meters[1] = TFakeMeter{1, 2.5f, counters.first, counters.second};
        TOrvexaData d;
        const TOrvexaErrorInfo r = m.ReadData(d);
        EXPECT_TRUE(std::isnan(d.Flow));
        EXPECT_TRUE(std::isnan(d.SumVolume));
        EXPECT_EQ(r.ErrType, oxetOrvexa);
        EXPECT_FALSE(r.Msg.isEmpty());
    }
}

// ---------------------------------------------------------------- failures

namespace {

// One way for a request to go wrong, with the error type and exact text it must lead to.
struct Failure {
    const char* name;
    std::function<void(TFakePortState&, TFakeMeterBus&)> setup;
    TOrvexaErrorType type;
    QString msg;
    bool readsOnly; // the failure needs a read answer
};

struct Operation {
    const char* name;
    // Runs the operation into its outcome; true when it gave its fallback.
    std::function<bool(TBusMeter&, TOrvexaErrorInfo&)> run;
};

// Port faults lead to oxetCOM and bad or absent answers to oxetModbus; two answers at once have
// their own type, oxetTwoDevices.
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
             // XOR with a non-zero value cannot leave the last byte as it was, so the checksum is
             // wrong whatever the answer.
             s.Responder = [&b](const QByteArray& r) {
                 QByteArray a = b.Answer(r);
                 a[a.size() - 1] = static_cast<char>(a[a.size() - 1] ^ 0x5A);
                 return a;
             };
         },
         oxetModbus, QString::fromUtf8("Ошибка контрольной суммы"), false},
        {"exception response", [](TFakePortState&, TFakeMeterBus& b) { b.Meters[1].ExceptionCode = 2; }, oxetModbus,
         QString::fromUtf8("Ответ-сообщение об ошибке с кодом 2"), false},
        {"wrong function code",
         [](TFakePortState& s, TFakeMeterBus&) {
             // The checksum is valid, so the function code is what fails: 03 fits neither the
             // reads (04) nor the record write (10 hex).
             s.Responder = [](const QByteArray&) { return WithCRC(HexBytes("01 03 02 00 00")); };
         },
         oxetModbus, QString::fromUtf8("Некорректный код функции в ответе"), false},
        {"two meters at the address",
         [](TFakePortState& s, TFakeMeterBus& b) {
             s.Responder = [&b](const QByteArray& r) {
                 TFakeMeterBus other;
                 other.Meters[1] = TFakeMeter{654321, 1.5f, 99, 0};
                 return b.Answer(r) + other.Answer(r);
             };
         },
         oxetTwoDevices, QString::fromUtf8("На адресе 1 отвечают два прибора"), false},
        {"answer without the registers",
         [](TFakePortState& s, TFakeMeterBus&) {
             // A read answer with a valid checksum and a byte count of 0. To a write it would be a
             // wrong function code instead, hence readsOnly.
             s.Responder = [](const QByteArray&) { return WithCRC(HexBytes("01 04 00")); };
         },
         oxetModbus, QString::fromUtf8("В ответе некорректное количество данных"), true},
    };
}

// Each output starts at a value unlike its fallback, such as 42 against 0, so the check passes
// only if the failed call overwrote it. ChangeAddress has no output, so any result other than
// oxetOk counts.
std::vector<Operation> Operations()
{
    return {
        {"ReadSerial",
         [](TBusMeter& m, TOrvexaErrorInfo& r) {
             quint32 serial = 42;
             r = m.ReadSerial(serial);
             return serial == 0;
         }},
        {"ReadData",
         [](TBusMeter& m, TOrvexaErrorInfo& r) {
             TOrvexaData d = TOrvexaData::Create(1, 2);
             r = m.ReadData(d);
             return std::isnan(d.Flow) && std::isnan(d.SumVolume);
         }},
        {"ReadAddress",
         [](TBusMeter& m, TOrvexaErrorInfo& r) {
             quint8 addr = 42;
             r = m.ReadAddress(addr);
             return addr == 0;
         }},
        {"ChangeAddress",
         [](TBusMeter& m, TOrvexaErrorInfo& r) {
             r = m.ChangeAddress(9, TAccessText{QStringLiteral("ABCDE")});
             return r.ErrType != oxetOk;
         }},
    };
}

} // namespace

TEST_F(ProtocolTest, EveryFailureKindBecomesItsErrorRecordAndTheFallbackResult)
{
    for (const Failure& f : Failures()) {
        for (const Operation& op : Operations()) {
            if (f.readsOnly && QByteArray(op.name) == "ChangeAddress")
                continue;
            SCOPED_TRACE(std::string(f.name) + " / " + op.name);
            Reset();
            // The meter has to be in place before setup, which changes single fields of Meters[1];
            // the other order would wipe the failure out.
            bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
            auto b = Make();
            TBusMeter m(*b, OrvexaMap, 1);
            // Runs after Make(), so a Responder set here comes later than bus.Attach().
            f.setup(*state, bus);
            TOrvexaErrorInfo r;
            EXPECT_TRUE(op.run(m, r));
            EXPECT_EQ(r.ErrType, f.type);
            EXPECT_EQ(r.Msg, f.msg);
            EXPECT_EQ(m.Address(), 1);
        }
    }
}

TEST_F(ProtocolTest, SuccessAfterAFailureIsOkAndKeepsTheFailureText)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    bus.Meters[1].Silent = true;
    auto b = Make();
    TBusMeter m(*b, OrvexaMap, 1);
    quint32 serial = 0;
    EXPECT_EQ(m.ReadSerial(serial).ErrType, oxetModbus);

    bus.Meters[1].Silent = false;
    // The text of the last failure stays in the record after a success, so callers have to judge
    // by ErrType and not by an empty Msg.
    const TOrvexaErrorInfo r = m.ReadSerial(serial);
    EXPECT_EQ(serial, 123456u);
    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_EQ(r.Msg, NoResponse);
    // Another meter on the same bus has its own outcomes.
    bus.Meters[2] = TFakeMeter{222, 1, 1, 0};
    TBusMeter other(*b, OrvexaMap, 2);
    const TOrvexaErrorInfo own = other.ReadSerial(serial);
    EXPECT_EQ(own.ErrType, oxetOk);
    EXPECT_TRUE(own.Msg.isEmpty());
}

TEST_F(ProtocolTest, RequestsOpenThePortOnDemandAndAFailureLeavesItOpen)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    auto b = Make();
    quint32 serial = 0;
    // Silence from one address does not close the port, so the next request finds it open: one
    // open and no close in the end.
    TBusMeter(*b, OrvexaMap, 2).ReadSerial(serial); // nobody there
    EXPECT_EQ(serial, 0u);
    EXPECT_TRUE(b->Connected());
    TBusMeter(*b, OrvexaMap, 1).ReadSerial(serial);
    EXPECT_EQ(serial, 123456u);
    EXPECT_EQ(state->OpenCount, 1);
    EXPECT_EQ(state->CloseCount, 0);
}

TEST_F(ProtocolTest, ConnectThatCannotOpenReturnsFalseAndRaisesNothing)
{
    auto b = Make();
    state->OpenFailures = -1;
    // Connect() reports by its return value, unlike SwitchPort(), which throws EComPort when
    // reopening fails. A failed open does not block a later one.
    EXPECT_FALSE(b->Connect());
    state->OpenFailures = 0;
    EXPECT_TRUE(b->Connect());
    b->SetConnected(false);
    EXPECT_FALSE(b->Connected());
}

TEST_F(ProtocolTest, SetPortSwitchesThePortAndRestoresItsOpenState)
{
    // `events` is the whole port traffic expected from the switch: none for the same name or a
    // closed port, close then open for an open one. When reopening fails the new name stays, and
    // the bus is left closed.
    struct Case {
        const char* name;
        bool open;
        const char* newPort;
        int openFailures;
        QStringList events;
        bool openAfter;
        bool raises;
    } cases[] = {
        {"same name", true, "COM1", 0, {}, true, false},
        {"closed port", false, "COM3", 0, {}, false, false},
        {"open port", true, "COM3", 0, {QStringLiteral("close"), QStringLiteral("open")}, true, false},
        {"reopen fails", true, "COM9", -1, {QStringLiteral("close"), QStringLiteral("open-failed")}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        auto b = Make();
        if (c.open) {
            ASSERT_TRUE(b->Connect());
        }
        // Drops the open made by Connect(), so only the switch is compared.
        state->Events.clear();
        state->OpenFailures = c.openFailures;
        bool raised = false;
        try {
            b->SwitchPort(QString::fromLatin1(c.newPort));
        } catch (const EComPort&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(state->Events, c.events);
        EXPECT_EQ(b->Port(), QString::fromLatin1(c.newPort));
        EXPECT_EQ(b->Connected(), c.openAfter);
    }
}

// ---------------------------------------------------------------- reconnect option

TEST_F(ProtocolTest, ToolCopyHasNoReconnectOption)
{
    auto b = Make(TReconnectOption::Unavailable);
    // Without the option the setting reads as off, and trying to set it throws instead of being
    // ignored.
    EXPECT_FALSE(b->HasAutoReconnect());
    EXPECT_FALSE(b->AutoReconnect());
    EXPECT_THROW(b->SetAutoReconnect(true), std::logic_error);
}

TEST_F(ProtocolTest, MonitoringCopyReconnectsOnceWhenTheLineStaysSilent)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    bus.Meters[1].Silent = true;
    auto b = Make(TReconnectOption::Available);
    state->Echo = false; // not even the echo comes back
    ASSERT_TRUE(b->HasAutoReconnect());
    b->SetAutoReconnect(true);
    EXPECT_TRUE(b->AutoReconnect());
    quint32 serial = 42;
    EXPECT_EQ(TBusMeter(*b, OrvexaMap, 1).ReadSerial(serial).Msg, NoResponse);
    EXPECT_EQ(serial, 0u);
    // One open for the request and one for the reconnect; a third would mean that it kept
    // retrying.
    EXPECT_EQ(state->OpenCount, 2);
}

// ---------------------------------------------------------------- address change

TEST(AccessRecord, CarriesTheTextBytesAndTheLocalSecondsCountAsLittleEndianWords)
{
    // Each word holds two characters, the first in the low byte: "AB" is 0x41, 0x42 and gives
    // 0x4241. Words 0 to 7 are the text padded with zeros, words 8 and 9 the seconds, low word
    // first.
    const auto r = TBusMeter::BuildAccessRecord({QStringLiteral("ABCDE")}, QDateTime(QDate(1970, 1, 2), QTime(0, 0)));
    const TBusMeter::TAccessRecord expected = {0x4241, 0x4443, 0x0045, 0, 0, 0, 0, 0, 0x5180, 0x0001};
    EXPECT_EQ(r, expected); // 86400 s = 0x00015180
}

TEST(AccessRecord, SecondsAreCountedOnTheLocalClockWhateverTheTimeZone)
{
    // The expected count comes from the date and clock fields without conversion to UTC, so it
    // holds in any zone: 19705 days and 9:05:07 give 1702544707. The 900 ms are dropped, not
    // rounded up.
    const QDateTime local(QDate(2023, 12, 14), QTime(9, 5, 7, 900));
    const qint64 days = QDate(1970, 1, 1).daysTo(local.date());
    const auto seconds = static_cast<uint32_t>(days * 86400 + 9 * 3600 + 5 * 60 + 7);
    const auto r = TBusMeter::BuildAccessRecord({QStringLiteral("ABCDE")}, local);
    EXPECT_EQ(r[8], seconds & 0xFFFF);
    EXPECT_EQ(r[9], seconds >> 16);
}

TEST(AccessRecord, TakesAtMostFifteenCharactersAndKeepsByteFifteenZero)
{
    // Of 19 letters the first 15, A to O, are kept. Byte 15 stays zero, so word 7 is 0x004F and
    // not 0x504F.
    const auto r = TBusMeter::BuildAccessRecord({QStringLiteral("ABCDEFGHIJKLMNOPQRS")},
                                                QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    EXPECT_EQ(r[6], 0x4E4D); // "MN"
    EXPECT_EQ(r[7], 0x004F); // "O", then zero
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[9], 0);
}

TEST(AccessRecord, EmptyTextIsRefusedWithTheGivenReason)
{
    try {
        TBusMeter::BuildAccessRecord({QString(), QStringLiteral("not set here")}, QDateTime::currentDateTime());
        ADD_FAILURE() << "an empty text was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("not set here"));
    }
}

TEST_F(ProtocolTest, AddressChangeWritesTheRecordPausesThenWritesTheAddressAtTheOldAddress)
{
    clock.SetNow(QDateTime(QDate(1970, 1, 2), QTime(0, 0)));
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    auto b = Make();
    TBusMeter m(*b, OrvexaMap, 1);
    ASSERT_EQ(m.ChangeAddress(5, TAccessText{QStringLiteral("ABCDE")}).ErrType, oxetOk);
    // The object keeps the old address even after success; to reach the meter at 5 a caller needs
    // a TBusMeter made for 5.
    EXPECT_EQ(m.Address(), 1);

    ASSERT_EQ(state->Writes.size(), 2);
    // Function 10 hex writes 10 registers, 20 bytes, from register 201 (0x00C9). On the wire each
    // word goes high byte first, so 0x4241 appears as 42 41. The last two words are the clock set
    // above.
    EXPECT_EQ(state->Writes[0],
              WithCRC(HexBytes("01 10 00 C9 00 0A 14 42 41 44 43 00 45 00 00 00 00 00 00 00 00 00 00 51 80 00 01")));
    // Function 6 writes 5 into register 440, the one ReadAddress reads. It goes to address 1,
    // because the meter is still there until this write takes effect.
    EXPECT_EQ(state->Writes[1], WithCRC(HexBytes("01 06 01 B8 00 05")));
    // 17 ms is the bus master's own wait for each answer: it reads the last 3 ms of its pause.
    EXPECT_EQ(WritesAndSleeps(),
              (QStringList{QStringLiteral("write"), QStringLiteral("sleep 17"), QStringLiteral("sleep 100"),
                           QStringLiteral("write"), QStringLiteral("sleep 17")}));
    EXPECT_EQ(bus.Meters.count(5), 1u);
}

TEST_F(ProtocolTest, AddressChangeWithoutAccessTextFailsClearlyAndSendsNothing)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    auto b = Make();
    TBusMeter m(*b, OrvexaMap, 1);
    // No text at all: the default message.
    TOrvexaErrorInfo r = m.ChangeAddress(5, TAccessText{});
    EXPECT_EQ(r.ErrType, oxetOrvexa);
    EXPECT_EQ(r.Msg, TAccessText{}.NotSetMessage);
    // No text, with the reason: its reason.
    r = m.ChangeAddress(5, TAccessText{QString(), QStringLiteral("set it in the file")});
    EXPECT_EQ(r.ErrType, oxetOrvexa);
    EXPECT_EQ(r.Msg, QStringLiteral("set it in the file"));
    // No events means that the port was not even opened: the text is checked before the bus is
    // touched.
    EXPECT_TRUE(state->Events.isEmpty());
    EXPECT_EQ(bus.Meters.count(1), 1u);
}

TEST_F(ProtocolTest, AddressChangeStopsWhenTheRecordIsNotConfirmed)
{
    bus.Meters[1] = TFakeMeter{123456, 3.75f, 10, 0};
    bus.Meters[1].ExceptionCode = 4;
    auto b = Make();
    const TOrvexaErrorInfo r = TBusMeter(*b, OrvexaMap, 1).ChangeAddress(5, TAccessText{QStringLiteral("ABCDE")});
    EXPECT_EQ(r.Msg, QString::fromUtf8("Ответ-сообщение об ошибке с кодом 4"));
    // The meter refused the record, so the address write must not follow it.
    EXPECT_EQ(state->Writes.size(), 1);
    EXPECT_FALSE(r.Msg.contains(QStringLiteral("ABCDE")));
}

// A port this user may not open: the state the operator sees says why and what to do (the
// text itself is the platform's, PortPermissionText).
TEST(ProtocolNotConnectedMessage, GoesOnWithTheReasonForAPortThisUserMayNotOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString port = dir.filePath(QStringLiteral("ttyVelmora"));
    // No file exists at this path yet, so the plain text without a reason is expected.
    EXPECT_EQ(TBusMeter::NotConnectedMessage(port), QString::fromUtf8("Не удалось подключиться к %1").arg(port));

#ifdef Q_OS_WIN
    GTEST_SKIP() << "a device file's permissions are a POSIX matter";
#endif
    WriteFileBytes(port, "");
    ASSERT_TRUE(QFile::setPermissions(port, QFileDevice::Permissions()));
    // Root can open the file in spite of its permissions, and then there is no reason to report,
    // so the test ends here.
    QFile probe(port);
    if (probe.open(QIODevice::ReadWrite))
        GTEST_SKIP() << "permissions do not restrict this user (root)";
    EXPECT_EQ(
        TBusMeter::NotConnectedMessage(port),
        QString::fromUtf8("Не удалось подключиться к %1: нет прав на чтение и запись устройства порта").arg(port));
}
