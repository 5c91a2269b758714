// The bus master's read on a line with echo or without, noise, late answers, other meters and
// answers delivered in pieces, over the scripted port.

#include "bus/BusStatistics.h"
#include "bus/COMLINFrame.h"
#include "tests/bus/BusTestUtil.h"

#include <functional>
#include <optional>
#include <vector>

namespace {

// Serial number request to address 1 (input registers 570..571) and the meter's answer 123456.
const QByteArray SerialRequest = HexBytes("01 04 02 3A 00 02 04 31");
const QByteArray SerialAnswer = Frame("01 04 04 E2 40 00 01");
const QByteArray Noise = HexBytes("FF");

QByteArray DataAnswer()
{
    return Frame("01 04 18 00 00 40 70 00 00 00 00 00 00 00 00 4A 00 40 93 00 00 00 00 00 00 40 29");
}

struct LineCase {
    const char* what;
    bool echo;                     // the port puts the request before the first chunk
    QList<QByteArray> chunks;      // what the line delivers, one piece per read
    std::optional<quint32> serial; // the serial number read; nothing when it fails
    TModbusErrorType error;        // the failure otherwise
};

} // namespace

TEST_F(BusFixture, SerialNumberReadUnderLineConditions)
{
    const LineCase cases[] = {
        {"echo, answer", true, {SerialAnswer}, 123456, metOk},
        {"no echo, answer", false, {SerialAnswer}, 123456, metOk},
        {"noise before the echo", false, {Noise + SerialRequest + SerialAnswer}, 123456, metOk},
        {"noise before the answer", true, {Noise + SerialAnswer}, 123456, metOk},
        {"noise equal to the address before the answer", true, {HexBytes("01") + SerialAnswer}, 123456, metOk},
        {"answer in pieces", true, {SerialAnswer.left(1), SerialAnswer.mid(1, 3), SerialAnswer.mid(4)}, 123456, metOk},
        {"another meter's late answer before the echo",
         false,
         {Frame("02 04 04 00 07 00 00") + SerialRequest + SerialAnswer},
         123456,
         metOk},
        {"another meter's late answer between echo and answer",
         true,
         {Frame("02 04 04 00 07 00 00"), SerialAnswer},
         123456,
         metOk},
        {"this meter's late answer to another read, then the answer",
         true,
         {DataAnswer(), SerialAnswer},
         123456,
         metOk},
        {"exception answer behind noise", true, {Noise + Frame("01 84 02")}, std::nullopt, metErrorFunctionCode},
        {"echo only", true, {}, std::nullopt, metNoResponse},
        {"only another meter's answer", true, {Frame("02 04 04 00 07 00 00")}, std::nullopt, metNoResponse},
        {"only this meter's answer to another read", true, {DataAnswer()}, std::nullopt, metWrongDataCount},
        {"noise only", true, {HexBytes("13 37 00")}, std::nullopt, metWrongCRC},
        {"answer with a bad checksum", true, {HexBytes("01 04 04 E2 40 00 01 00 00")}, std::nullopt, metWrongCRC},
        {"answer cut short", true, {SerialAnswer.left(6)}, std::nullopt, metWrongCRC},
        {"answer from the asked meter with another function",
         true,
         {Frame("01 03 04 E2 40 00 01")},
         std::nullopt,
         metWrongFunctionCode},
        {"trailing bytes after the answer", true, {SerialAnswer + HexBytes("00 00 FF")}, 123456, metOk},
        {"another meter's frame after the answer", true, {SerialAnswer + Frame("02 04 04 00 07 00 00")}, 123456, metOk},
        {"this meter's late answer to another read after the answer",
         true,
         {SerialAnswer + DataAnswer()},
         123456,
         metOk},
        // Two meters at one address: a second sound answer to the same request, whichever
        // comes first, in the same piece or a later one, whole or in pieces.
        {"second answer of the address right behind the first",
         true,
         {SerialAnswer + Frame("01 04 04 00 07 00 00")},
         std::nullopt,
         metTwoDevices},
        {"second answer of the address in a later piece",
         true,
         {SerialAnswer, Frame("01 04 04 00 07 00 00")},
         std::nullopt,
         metTwoDevices},
        {"second answer of the address in pieces",
         true,
         {SerialAnswer + HexBytes("01 04"), Frame("01 04 04 00 07 00 00").mid(2)},
         std::nullopt,
         metTwoDevices},
        {"second answer of the address alike to the first",
         false,
         {SerialAnswer + SerialAnswer},
         std::nullopt,
         metTwoDevices},
        {"second answer of the address is an exception",
         true,
         {SerialAnswer + Frame("01 84 04")},
         std::nullopt,
         metTwoDevices},
        // The meter's answer spoilt by a collision (its layout with a wrong checksum, or its
        // head spoilt too), and a sound one behind it: a second meter's.
        {"sound answer behind the meter's spoilt one",
         true,
         {HexBytes("01 04 04 E2 40 00 01 00 00"), Frame("01 04 04 00 07 00 00")},
         std::nullopt,
         metTwoDevices},
        {"sound answer behind bytes of a spoilt one",
         true,
         {HexBytes("01 04 02 E0 04 00 00 00 00"), Frame("01 04 04 00 07 00 00")},
         std::nullopt,
         metTwoDevices},
        {"second answer of the address with a bad checksum is noise",
         true,
         {SerialAnswer + HexBytes("01 04 04 00 07 00 00 00 00")},
         123456,
         metOk},
    };
    for (const auto& c : cases) {
        Make(TReconnectOption::Unavailable);
        port->Echo = c.echo;
        port->QueueReplyChunks(c.chunks);
        uint16_t regs[2] = {0, 0};
        const TModbusErrorType error = ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); });
        EXPECT_EQ(port->Writes, QList<QByteArray>{SerialRequest}) << c.what;
        if (c.serial) {
            EXPECT_EQ(error, metOk) << c.what;
            EXPECT_EQ(regs[0] | quint32(regs[1]) << 16, *c.serial) << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

TEST_F(BusFixture, AnAddressAskedNeverTakesAnotherMetersFiguresWithAGoodChecksum)
{
    // Meter 2 answers with a sound frame where meter 1 was asked: skipped, meter 1 silent.
    port->Echo = true;
    port->QueueReply(Frame("02 04 04 00 07 00 00"));
    uint16_t regs[2] = {0xAAAA, 0xAAAA};
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metNoResponse);
    EXPECT_EQ(regs[0], 0xAAAA);
    EXPECT_EQ(regs[1], 0xAAAA);
}

TEST_F(BusFixture, LateAnswerOfTheSameMeterToThePreviousReadIsNoFaultOfIt)
{
    port->Echo = true;
    uint16_t regs[12];
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metNoResponse);
    port->QueueReply(SerialAnswer); // too late for the serial number, in the data block's read
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 100, 12, regs); }), metNoResponse);
    port->QueueReplyChunks({SerialAnswer, DataAnswer()});
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 100, 12, regs); }), metOk);
    EXPECT_EQ(regs[11], 0x4029);
}

TEST_F(BusFixture, ReadEndsWhenEchoAndAnswerAreInWithOneRead)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    port->Echo = true;
    bus->SetLineEcho(TLineEcho::Echoes);
    uint16_t regs[2];
    port->QueueReply(SerialAnswer);
    bus->ReadInputRegisters(1, 570, 2, regs); // the address's first check for a second meter
    port->ReadCounts.clear();
    port->QueueReply(SerialAnswer);
    const qint64 before = clock.MonotonicMs();
    bus->ReadInputRegisters(1, 570, 2, regs);
    // The reads begin 3 ms before the pause ends (3.5 character times at 19200 baud): echo and
    // answer are in with the first; one more read listens for the rest of the pause.
    EXPECT_EQ(port->ReadCounts, (std::vector<int>{8 + 9, 9}));
    EXPECT_EQ(clock.MonotonicMs() - before, 20) << "nothing waited for beyond the pause";
}

// Two meters at one address are looked for by checks: the first transaction to an address,
// then one every TwinCheckPeriodMs, listen TwinListenMs after the answer (200 ms and two frame
// gaps, 21 ms each at 19200 baud); the others only for the rest of the pause.
TEST_F(BusFixture, ChecksForASecondMeterListenAfterTheAnswerOnlyWhenDue)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    port->Echo = true;
    const qint64 listen = TCOMLINProtocol::TwinReplyLimitMs + 2 * port->Timeouts.ReadInterval;
    ASSERT_EQ(listen, 242);
    const qint64 answeredAt = 17; // the first read, 3 ms before the pause ends, finds the answer
    const auto elapsed = [&](uint8_t addr) {
        port->QueueReply(WithCRC(HexBytes("01 04 04 E2 40 00 01").replace(0, 1, QByteArray(1, char(addr)))));
        const qint64 before = clock.MonotonicMs();
        uint16_t regs[2];
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(addr, 570, 2, regs); }), metOk);
        return clock.MonotonicMs() - before;
    };
    EXPECT_EQ(elapsed(1), answeredAt + listen) << "the first to address 1";
    const qint64 checked1 = clock.MonotonicMs();
    EXPECT_EQ(elapsed(1), 20);
    EXPECT_EQ(elapsed(2), answeredAt + listen) << "the first to address 2";
    // Due or not is judged when the answer is in.
    clock.Advance(checked1 + TCOMLINProtocol::TwinCheckPeriodMs - 1 - answeredAt - clock.MonotonicMs());
    EXPECT_EQ(elapsed(1), 20) << "a period has not passed since its check";
    EXPECT_EQ(elapsed(1), answeredAt + listen) << "a period has passed";
    EXPECT_EQ(elapsed(2), 20);
    EXPECT_FALSE(bus->TwoDevicesAt(1));
}

TEST_F(BusFixture, FaultyFrameOfTheAskedMeterEndsTheReadAfterTheFrameGapNotTheTimeout)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    port->Echo = true;
    struct Case {
        const char* what;
        QByteArray reply;
        TModbusErrorType error;
        qint64 elapsedMs;
    };
    const int gap = port->Timeouts.ReadInterval;
    const Case cases[] = {
        {"bad checksum", HexBytes("01 04 04 E2 40 00 01 00 00"), metWrongCRC, 20 + gap},
        {"cut short", SerialAnswer.left(5), metWrongCRC, 20 + gap},
        // The timeout grows by the echo's and the answer's time on the line (17 characters, 8.9 ms).
        {"noise: the answer may still come", HexBytes("13 37"), metWrongCRC, 20 + 1000 + 9},
        {"silent", QByteArray(), metNoResponse, 20 + 1000 + 9},
    };
    for (const auto& c : cases) {
        port->QueueReplyChunks({c.reply, QByteArray()});
        const qint64 before = clock.MonotonicMs();
        uint16_t regs[2];
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), c.error) << c.what;
        EXPECT_EQ(clock.MonotonicMs() - before, c.elapsedMs) << c.what;
    }
}

TEST_F(BusFixture, AnswerAheadOfTheEchoOfALineThatEchoesIsNotTaken)
{
    // A late answer to the same request, already there when the echo comes, belongs to an
    // earlier transaction.
    bus->SetLineEcho(TLineEcho::Echoes);
    port->QueueReply(SerialAnswer + SerialRequest);
    uint16_t regs[2];
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metNoResponse);
    EXPECT_EQ(bus->LineEcho(), TLineEcho::Echoes);
}

// A collision on the line damages the echo (a bit flipped, or bits cleared where the other
// transmitter sent zeros); the meter heard the request and its answer follows.
TEST_F(BusFixture, DamagedEchoDoesNotHideTheAnswerBehindIt)
{
    const auto damaged = [](std::initializer_list<std::pair<int, uint8_t>> changes) {
        QByteArray echo = SerialRequest;
        for (const auto& [at, mask] : changes)
            echo[at] = char(uint8_t(echo[at]) ^ mask);
        return echo;
    };
    const struct {
        const char* what;
        TLineEcho known;
        QByteArray reply;
        TModbusErrorType error;
    } cases[] = {
        {"one bit flipped", TLineEcho::Echoes, damaged({{3, 0x10}}) + SerialAnswer, metOk},
        {"address bit flipped", TLineEcho::Echoes, damaged({{0, 0x01}}) + SerialAnswer, metOk},
        {"checksum bits cleared", TLineEcho::Echoes, damaged({{6, 0x04}, {7, 0x30}}) + SerialAnswer, metOk},
        {"one bit flipped, line not learned yet", TLineEcho::Unknown, damaged({{5, 0x02}}) + SerialAnswer, metOk},
        {"noise, then a damaged echo", TLineEcho::Echoes, Noise + damaged({{2, 0x80}}) + SerialAnswer, metOk},
        // Three bytes differ: no copy of the request but noise, and the answer may be an earlier one.
        {"three bytes changed", TLineEcho::Echoes, damaged({{1, 1}, {2, 1}, {3, 1}}) + SerialAnswer, metWrongCRC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(TReconnectOption::Unavailable);
        bus->SetModbusBaudrate(TBaudRate::br19200);
        port->Clock = &clock;
        bus->SetLineEcho(c.known);
        port->QueueReply(c.reply);
        uint16_t regs[2] = {0, 0};
        const qint64 before = clock.MonotonicMs();
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), c.error);
        if (c.error == metOk) {
            EXPECT_EQ(regs[0] | quint32(regs[1]) << 16, 123456u);
            EXPECT_EQ(bus->LineEcho(), TLineEcho::Echoes);
            EXPECT_LT(clock.MonotonicMs() - before, 1000) << "no wait for the timeout";
        }
    }
}

TEST_F(BusFixture, LineEchoIsLearnedAndLearnedAgainWhenTheLineChanges)
{
    uint16_t regs[2];
    EXPECT_EQ(bus->LineEcho(), TLineEcho::Unknown);
    port->Echo = true;
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metNoResponse);
    EXPECT_EQ(bus->LineEcho(), TLineEcho::Echoes) << "an echo alone tells the line echoes";

    // Another adapter, without echo: the first answer is not taken, the line learned again.
    port->Echo = false;
    port->QueueReply(SerialAnswer);
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metNoResponse);
    port->QueueReply(SerialAnswer);
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
    EXPECT_EQ(bus->LineEcho(), TLineEcho::NoEcho);

    port->Echo = true;
    port->QueueReply(SerialAnswer);
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
    EXPECT_EQ(bus->LineEcho(), TLineEcho::Echoes);
}

TEST_F(BusFixture, WriteConfirmationThatRepeatsTheRequest)
{
    const QByteArray request = Frame("01 06 01 B8 00 05");
    struct Case {
        const char* what;
        TLineEcho line;
        QByteArray delivered;
        TModbusErrorType error;
    };
    const Case cases[] = {
        {"no echo: the one copy is the confirmation", TLineEcho::NoEcho, request, metOk},
        {"echo and confirmation", TLineEcho::Echoes, request + request, metOk},
        {"echo only: not confirmed", TLineEcho::Echoes, request, metNoResponse},
        {"line not known yet: one copy may be the echo", TLineEcho::Unknown, request, metNoResponse},
        {"no echo, another value confirmed", TLineEcho::NoEcho, Frame("01 06 01 B8 00 06"), metNotWriteData},
    };
    for (const auto& c : cases) {
        Make(TReconnectOption::Unavailable);
        bus->SetLineEcho(c.line);
        port->QueueReply(c.delivered);
        EXPECT_EQ(ErrorOf([&] { bus->WriteHoldingRegister(1, 440, 5); }), c.error) << c.what;
    }
}

TEST_F(BusFixture, NoEchoIsLearnedFromTheAccessRecordWriteBeforeTheAddressWrite)
{
    const uint16_t record[10] = {};
    port->Responder = [](const QByteArray& request) { return WithCRC(request.left(6)); };
    EXPECT_NO_THROW(bus->WriteHoldingRegisters(1, 201, 10, record));
    EXPECT_EQ(bus->LineEcho(), TLineEcho::NoEcho);
    EXPECT_NO_THROW(bus->WriteHoldingRegister(1, 440, 5));
}

// ------------------------------------------------------------ transaction records

namespace {

class TRecorder final : public IBusObserver {
public:
    void OnBusTransaction(const TBusTransaction& Transaction) override { Records.push_back(Transaction); }
    std::vector<TBusTransaction> Records;
};

QByteArray Bytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

} // namespace

TEST_F(BusFixture, EachTransactionIsReportedToTheObserver)
{
    TRecorder recorder;
    bus->SetObserver(&recorder);
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    port->Echo = true;
    struct Case {
        const char* what;
        QList<QByteArray> chunks;
        TBusOutcome outcome;
        uint8_t exceptionCode;
        QByteArray echo;
        QByteArray answer;
        int skipped;
        int firstByteMs;
        int lastByteMs;
    };
    // The reads begin 3.5 character times (3 ms at 19200 baud) before the pause ends.
    const Case cases[] = {
        {"good", {SerialAnswer}, TBusOutcome::Good, 0, SerialRequest, SerialAnswer, 0, 17, 17},
        {"silent", {}, TBusOutcome::NoAnswer, 0, SerialRequest, {}, 0, -1, -1},
        {"late answer of another address, then the answer",
         {Frame("02 04 04 00 07 00 00"), SerialAnswer},
         TBusOutcome::Good,
         0,
         SerialRequest,
         SerialAnswer,
         9,
         17,
         17},
        {"exception", {Frame("01 84 02")}, TBusOutcome::Exception, 2, SerialRequest, Frame("01 84 02"), 0, 17, 17},
        {"noise", {HexBytes("13 37")}, TBusOutcome::Checksum, 0, SerialRequest, HexBytes("13 37"), 0, -1, -1},
    };
    for (const auto& c : cases) {
        recorder.Records.clear();
        port->QueueReplyChunks(c.chunks);
        const QDateTime start = clock.Now();
        uint16_t regs[2];
        ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); });
        ASSERT_EQ(recorder.Records.size(), 1u) << c.what;
        const TBusTransaction& r = recorder.Records[0];
        EXPECT_EQ(r.Start, start) << c.what;
        EXPECT_EQ(r.Address, 1) << c.what;
        EXPECT_EQ(r.Function, 4) << c.what;
        EXPECT_EQ(Bytes(r.Request), SerialRequest) << c.what;
        EXPECT_EQ(r.Outcome, c.outcome) << c.what;
        EXPECT_EQ(r.ExceptionCode, c.exceptionCode) << c.what;
        EXPECT_EQ(Bytes(r.Echo).toHex(' '), c.echo.toHex(' ')) << c.what;
        EXPECT_EQ(Bytes(r.Answer).toHex(' '), c.answer.toHex(' ')) << c.what;
        EXPECT_EQ(r.Skipped, c.skipped) << c.what;
        EXPECT_EQ(r.FirstByteMs, c.firstByteMs) << c.what;
        EXPECT_EQ(r.LastByteMs, c.lastByteMs) << c.what;
    }

    recorder.Records.clear();
    port->WriteFailures = 1;
    EXPECT_THROW(bus->ReadInputRegisters(1, 570, 2, nullptr), EComPort);
    ASSERT_EQ(recorder.Records.size(), 1u);
    EXPECT_EQ(recorder.Records[0].Outcome, TBusOutcome::PortFailure);
}

// ------------------------------------------------------------ frame spacing

// Bytes that still come after the answer (a meter's trailing bytes) are read and dropped,
// and the next request goes out only after 3.5 character times of quiet after the last of
// them, whatever the rate.
TEST_F(BusFixture, NextRequestWaitsForAQuietLineAfterTheLastByteSeen)
{
    const struct {
        TBaudRate rate;
        qint64 quietMs; // 3.5 characters of 10 bits, rounded up, and 1 ms of clock granularity
    } cases[] = {{TBaudRate::br19200, 2 + 1},
                 {TBaudRate::br9600, 4 + 1},
                 {TBaudRate::br600, 59 + 1},
                 {TBaudRate::br300, 117 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(BaudRateToStr(c.rate).toStdString());
        Make(TReconnectOption::Available);
        bus->SetModbusBaudrate(c.rate);
        port->Echo = true;
        uint16_t regs[2] = {0, 0};
        // The first read checks the address; the answer to the second comes as its pause ends
        // (the port tells so: the reads begin 3.5 character times, at most the pause, before).
        port->QueueReply(SerialAnswer);
        ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
        port->Pieces.push_back({{8 + 9, std::min<qint64>(c.quietMs, TCOMLINProtocol::ResponsePauseMs)}});
        port->QueueReply(SerialAnswer);
        ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);

        // Trailing bytes come after the master stopped listening, in two bursts.
        port->QueueInput(HexBytes("00 00"));
        qint64 lastTrailingAt = -1;
        int bursts = 0;
        int reads = 0;
        port->BeforeRead = [&] {
            qint64 after = 0; // ms into the read the burst comes
            if (reads++ == 1) {
                after = 1;
                clock.Advance(after);
                port->QueueInput(HexBytes("FF"));
            }
            if (!port->Pending.isEmpty()) {
                lastTrailingAt = clock.MonotonicMs();
                ++bursts;
                port->Pieces.push_back({{int(port->Pending.size()), after}});
            }
        };
        qint64 writtenAt = -1;
        port->Responder = [&](const QByteArray&) {
            writtenAt = clock.MonotonicMs();
            return SerialAnswer;
        };
        ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
        EXPECT_EQ(bursts, 2) << "both bursts read before the request";
        EXPECT_EQ(writtenAt - lastTrailingAt, c.quietMs);
        EXPECT_EQ(regs[0] | quint32(regs[1]) << 16, 123456u);
    }
}

TEST_F(BusFixture, QuietLineIsNotWaitedForAgain)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Echo = true;
    uint16_t regs[2] = {0, 0};
    for (int i = 0; i < 2; ++i) { // a check of the address, and one that ends with its pause
        port->QueueReply(SerialAnswer);
        ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
    }
    clock.Advance(500); // the poll's pause
    port->Events.clear();
    port->QueueReply(SerialAnswer);
    ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
    EXPECT_EQ(port->Events.first(), QStringLiteral("purge")) << "no read before the request";
}

// A babbling line is never quiet: the master stops waiting after a bounded time, sends its
// request and still finds the answer among the babble.
TEST_F(BusFixture, BabblingLineDelaysTheRequestOnlyABoundedTime)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Echo = true;
    uint16_t regs[2] = {0, 0};
    // A check of the address, then an answer that comes as the pause ends (the reads begin
    // 3 ms before it, 3.5 character times at 19200 baud).
    port->QueueReply(SerialAnswer);
    ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
    port->Pieces.push_back({{8 + 9, 3}});
    port->QueueReply(SerialAnswer);
    ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);

    port->BeforeRead = [&] {
        // Until the request goes out (the babble inside the answer would spoil it).
        if (port->Writes.size() == 2) {
            clock.Advance(1);
            port->QueueInput(HexBytes("5A"));
        }
    };
    qint64 writtenAt = -1;
    port->Responder = [&](const QByteArray&) {
        writtenAt = clock.MonotonicMs();
        return SerialAnswer;
    };
    const qint64 before = clock.MonotonicMs();
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk);
    EXPECT_EQ(regs[0] | quint32(regs[1]) << 16, 123456u);
    EXPECT_GE(writtenAt - before, 100) << "it waited for a quiet line";
    EXPECT_LE(writtenAt - before, 101) << "but gave up after 100 ms";
}

// The read's time grows by the time the echo and the expected answer take on the line, so
// that a slow line still delivers them within the default timeout.
TEST_F(BusFixture, ReadTimeGrowsByTheFramesTimeOnTheLine)
{
    const struct {
        TBaudRate rate;
        uint16_t registers;
        qint64 wireMs; // (8 + 5 + 2n) characters of 10 bits, rounded up
    } cases[] = {{TBaudRate::br300, 12, 1234},
                 {TBaudRate::br300, 2, 567},
                 {TBaudRate::br600, 12, 617},
                 {TBaudRate::br19200, 12, 20},
                 {TBaudRate::br115200, 12, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(BaudRateToStr(c.rate).toStdString() + " " + std::to_string(c.registers));
        Make(TReconnectOption::Unavailable);
        bus->SetModbusBaudrate(c.rate);
        port->Clock = &clock;
        std::vector<uint16_t> regs(c.registers);
        const qint64 before = clock.MonotonicMs();
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 100, c.registers, regs.data()); }), metNoResponse);
        EXPECT_EQ(clock.MonotonicMs() - before, 20 + 1000 + c.wireMs);
    }
}

// At 300 baud the data answer arrives over more than a second after the echo: taken whole.
TEST_F(BusFixture, SlowAnswerIsReadWithTheDefaultTimeout)
{
    bus->SetModbusBaudrate(TBaudRate::br300);
    port->Clock = &clock;
    port->Echo = true;
    const QByteArray answer = DataAnswer();
    // The echo, then the answer byte by byte as the line brings it.
    QList<QByteArray> chunks{QByteArray()};
    for (int i = 0; i < answer.size(); ++i)
        chunks << answer.mid(i, 1);
    port->QueueReplyChunks(chunks);
    port->BeforeRead = [&] { clock.Advance(37); };
    uint16_t regs[12] = {};
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 100, 12, regs); }), metOk);
    EXPECT_EQ(regs[11], 0x4029);
}

// ------------------------------------------------------------ two meters at one address

namespace {

struct OutOfTurnCase {
    const char* what;
    // Serial number reads before, in order: the address and whether its meter answers.  The
    // first to each address is its check; the last is answered as the data read begins.
    std::vector<std::pair<uint8_t, bool>> serials;
    uint8_t dataAddr;               // whose data block is read then
    QList<QByteArray> chunks;       // what the line brings to that read, behind the echo
    TModbusErrorType error;         // of the data read
    bool twoAt1;                    // two meters known at address 1 afterwards
    qint64 twoDevices1, outOfTurn1; // the statistics of address 1
};

QByteArray DataAnswerOf2()
{
    return Frame("02 04 18 00 00 40 70 00 00 00 00 00 00 00 00 4A 00 40 93 00 00 00 00 00 00 40 29");
}

} // namespace

// A second meter answering late lands its answers in later reads: a sound frame that answers
// a request of its address answered just before is a second answer, wherever it is read.
TEST_F(BusFixture, LateSecondAnswersAreFoundInTheReadsTheyLandIn)
{
    const QByteArray twinSerial = Frame("01 04 04 00 07 00 00");
    const OutOfTurnCase cases[] = {
        {"second serial answer behind the data answer",
         {{1, true}, {1, true}},
         1,
         {DataAnswer(), twinSerial},
         metTwoDevices,
         true,
         0,
         9},
        {"second serial answer ahead of the data answer",
         {{1, true}, {1, true}},
         1,
         {twinSerial, DataAnswer()},
         metTwoDevices,
         true,
         0,
         9},
        {"second serial answer in the read of another address",
         {{1, true}, {2, true}, {1, true}},
         2,
         {twinSerial, DataAnswerOf2()},
         metOk,
         true,
         1,
         9},
        {"late answer to a serial read that had none",
         {{1, true}, {1, false}},
         1,
         {SerialAnswer, DataAnswer()},
         metOk,
         false,
         0,
         9},
        {"frame of an address never asked",
         {{1, true}, {1, true}},
         1,
         {Frame("05 04 04 00 07 00 00"), DataAnswer()},
         metOk,
         false,
         0,
         9},
        {"noise", {{1, true}, {1, true}}, 1, {HexBytes("13 37"), DataAnswer()}, metOk, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(TReconnectOption::Available);
        TBusStatistics statistics;
        bus->SetObserver(&statistics);
        bus->SetModbusBaudrate(TBaudRate::br19200);
        port->Clock = &clock;
        port->Echo = true;
        uint16_t regs[12];
        for (const auto& [addr, answers] : c.serials) {
            if (answers)
                port->QueueReply(WithCRC(HexBytes("01 04 04 E2 40 00 01").replace(0, 1, QByteArray(1, char(addr)))));
            ErrorOf([&, addr = addr] { bus->ReadInputRegisters(addr, 570, 2, regs); });
        }
        port->QueueReplyChunks(c.chunks);
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(c.dataAddr, 100, 12, regs); }), c.error);
        if (c.error == metOk) {
            EXPECT_EQ(regs[11], 0x4029);
        }
        EXPECT_EQ(bus->TwoDevicesAt(1), c.twoAt1);
        const TBusStatistics::TMeter m = statistics.Meters().front();
        ASSERT_EQ(m.Address, 1);
        EXPECT_EQ(m.TwoDevices, c.twoDevices1 + (c.error == metTwoDevices ? 1 : 0));
        EXPECT_EQ(m.OutOfTurn, c.outOfTurn1);
    }
}

// Bytes heard while the line should be quiet before a request point at the address just
// asked: a second answer makes it two meters, anything else a check of it soon after.
TEST_F(BusFixture, BytesBeforeARequestPointAtTheAddressJustAsked)
{
    struct Case {
        const char* what;
        QByteArray heard;
        bool twoAt1;
        bool nextIsCheck; // the next transaction to address 1 listens after its answer
    } cases[] = {
        {"a second serial answer", Frame("01 04 04 00 07 00 00"), true, true},
        {"a frame of an address never asked", Frame("05 04 04 00 07 00 00"), false, true},
        {"bytes in no frame", HexBytes("13 37"), false, true},
        {"nothing", QByteArray(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(TReconnectOption::Available);
        TBusStatistics statistics;
        bus->SetObserver(&statistics);
        bus->SetModbusBaudrate(TBaudRate::br19200);
        port->Clock = &clock;
        port->Echo = true;
        uint16_t regs[2];
        port->QueueReply(SerialAnswer);
        bus->ReadInputRegisters(1, 570, 2, regs); // the check
        // The answer comes as the pause ends (the port tells so), and the bytes right after.
        port->Pieces.push_back({{8 + 9, 3}});
        port->QueueReply(SerialAnswer);
        bus->ReadInputRegisters(1, 570, 2, regs);
        port->QueueInput(c.heard);
        port->QueueReply(Frame("02 04 04 00 07 00 00"));
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(2, 570, 2, regs); }), metOk);
        EXPECT_EQ(bus->TwoDevicesAt(1), c.twoAt1);
        EXPECT_EQ(statistics.Meters().front().OutOfTurn, c.heard.size());
        EXPECT_EQ(statistics.Meters().front().TwoDevices, c.twoAt1 ? 1 : 0);

        clock.Advance(TCOMLINProtocol::SuspectRecheckMs); // a suspect address is checked once a second at most
        port->QueueReply(SerialAnswer);
        const qint64 before = clock.MonotonicMs();
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); }), metOk) << "no second answer now";
        EXPECT_EQ(clock.MonotonicMs() - before > 20, c.nextIsCheck);
        EXPECT_FALSE(bus->TwoDevicesAt(1)) << "the check heard one meter";
    }
}
