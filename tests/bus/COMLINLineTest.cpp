// The bus master's read on a line with echo or without, noise, late answers, other meters and
// answers delivered in pieces, over the scripted port.

#include "BusTestUtil.h"
#include "COMLINFrame.h"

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
    bool echo;                          // the port puts the request before the first chunk
    QList<QByteArray> chunks;           // what the line delivers, one piece per read
    std::optional<quint32> serial;      // the serial number read; nothing when it fails
    TModbusErrorType error;             // the failure otherwise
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
        {"another meter's late answer before the echo", false,
         {Frame("02 04 04 00 07 00 00") + SerialRequest + SerialAnswer}, 123456, metOk},
        {"another meter's late answer between echo and answer", true, {Frame("02 04 04 00 07 00 00"), SerialAnswer},
         123456, metOk},
        {"this meter's late answer to another read, then the answer", true, {DataAnswer(), SerialAnswer}, 123456,
         metOk},
        {"exception answer behind noise", true, {Noise + Frame("01 84 02")}, std::nullopt, metErrorFunctionCode},
        {"echo only", true, {}, std::nullopt, metNoResponse},
        {"only another meter's answer", true, {Frame("02 04 04 00 07 00 00")}, std::nullopt, metNoResponse},
        {"only this meter's answer to another read", true, {DataAnswer()}, std::nullopt, metWrongDataCount},
        {"noise only", true, {HexBytes("13 37 00")}, std::nullopt, metWrongCRC},
        {"answer with a bad checksum", true, {HexBytes("01 04 04 E2 40 00 01 00 00")}, std::nullopt, metWrongCRC},
        {"answer cut short", true, {SerialAnswer.left(6)}, std::nullopt, metWrongCRC},
        {"answer from the asked meter with another function", true, {Frame("01 03 04 E2 40 00 01")}, std::nullopt,
         metWrongFunctionCode},
    };
    for (const auto& c : cases) {
        Make(TReconnectOption::Unavailable);
        port->Echo = c.echo;
        port->QueueReplyChunks(c.chunks);
        uint16_t regs[2] = {0, 0};
        const TModbusErrorType error = ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); });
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
    bus->SetDeviceAddr(1);
    port->Echo = true;
    port->QueueReply(Frame("02 04 04 00 07 00 00"));
    uint16_t regs[2] = {0xAAAA, 0xAAAA};
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), metNoResponse);
    EXPECT_EQ(regs[0], 0xAAAA);
    EXPECT_EQ(regs[1], 0xAAAA);
}

TEST_F(BusFixture, LateAnswerOfTheSameMeterToThePreviousReadIsNoFaultOfIt)
{
    port->Echo = true;
    uint16_t regs[12];
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), metNoResponse);
    port->QueueReply(SerialAnswer);   // too late for the serial number, in the data block's read
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(100, 12, regs); }), metNoResponse);
    port->QueueReplyChunks({SerialAnswer, DataAnswer()});
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(100, 12, regs); }), metOk);
    EXPECT_EQ(regs[11], 0x4029);
}

TEST_F(BusFixture, ReadEndsWhenEchoAndAnswerAreInWithOneRead)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    port->Echo = true;
    bus->SetLineEcho(TLineEcho::Echoes);
    port->QueueReply(SerialAnswer);
    const qint64 before = clock.MonotonicMs();
    uint16_t regs[2];
    bus->ReadInputRegisters(570, 2, regs);
    EXPECT_EQ(port->ReadCounts, std::vector<int>{8 + 9});
    EXPECT_EQ(clock.MonotonicMs() - before, 20) << "nothing waited for beyond the pause";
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
        {"noise: the answer may still come", HexBytes("13 37"), metWrongCRC, 20 + 1000},
        {"silent", QByteArray(), metNoResponse, 20 + 1000},
    };
    for (const auto& c : cases) {
        port->QueueReplyChunks({c.reply, QByteArray()});
        const qint64 before = clock.MonotonicMs();
        uint16_t regs[2];
        EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), c.error) << c.what;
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
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), metNoResponse);
    EXPECT_EQ(bus->LineEcho(), TLineEcho::Echoes);
}

TEST_F(BusFixture, LineEchoIsLearnedAndLearnedAgainWhenTheLineChanges)
{
    uint16_t regs[2];
    EXPECT_EQ(bus->LineEcho(), TLineEcho::Unknown);
    port->Echo = true;
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), metNoResponse);
    EXPECT_EQ(bus->LineEcho(), TLineEcho::Echoes) << "an echo alone tells the line echoes";

    // Another adapter, without echo: the first answer is not taken, the line learned again.
    port->Echo = false;
    port->QueueReply(SerialAnswer);
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), metNoResponse);
    port->QueueReply(SerialAnswer);
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), metOk);
    EXPECT_EQ(bus->LineEcho(), TLineEcho::NoEcho);

    port->Echo = true;
    port->QueueReply(SerialAnswer);
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); }), metOk);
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
        EXPECT_EQ(ErrorOf([&] { bus->WriteHoldingRegister(440, 5); }), c.error) << c.what;
    }
}

TEST_F(BusFixture, NoEchoIsLearnedFromTheAccessRecordWriteBeforeTheAddressWrite)
{
    const uint16_t record[10] = {};
    port->Responder = [](const QByteArray& request) { return WithCRC(request.left(6)); };
    EXPECT_NO_THROW(bus->WriteHoldingRegisters(201, 10, record));
    EXPECT_EQ(bus->LineEcho(), TLineEcho::NoEcho);
    EXPECT_NO_THROW(bus->WriteHoldingRegister(440, 5));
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
    const Case cases[] = {
        {"good", {SerialAnswer}, TBusOutcome::Good, 0, SerialRequest, SerialAnswer, 0, 20, 20},
        {"silent", {}, TBusOutcome::NoAnswer, 0, SerialRequest, {}, 0, -1, -1},
        {"late answer of another address, then the answer",
         {Frame("02 04 04 00 07 00 00"), SerialAnswer}, TBusOutcome::Good, 0, SerialRequest, SerialAnswer, 9, 20, 20},
        {"exception", {Frame("01 84 02")}, TBusOutcome::Exception, 2, SerialRequest, Frame("01 84 02"), 0, 20, 20},
        {"noise", {HexBytes("13 37")}, TBusOutcome::Checksum, 0, SerialRequest, HexBytes("13 37"), 0, -1, -1},
    };
    for (const auto& c : cases) {
        recorder.Records.clear();
        port->QueueReplyChunks(c.chunks);
        const QDateTime start = clock.Now();
        uint16_t regs[2];
        ErrorOf([&] { bus->ReadInputRegisters(570, 2, regs); });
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
    EXPECT_THROW(bus->ReadInputRegisters(570, 2, nullptr), EComPort);
    ASSERT_EQ(recorder.Records.size(), 1u);
    EXPECT_EQ(recorder.Records[0].Outcome, TBusOutcome::PortFailure);
}
