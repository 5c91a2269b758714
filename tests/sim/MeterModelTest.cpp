/*
 * Drives simulated meters through an in-memory bus and compares what comes back byte by byte.
 * Small helpers build request frames with their checksum, `Transact` returns echo and answer
 * apart, and further helpers check the answer, strip its checksum and decode its registers. The
 * fixture's tests start from two healthy meters and then set faults, timing or line conditions, or
 * move a meter by an access record followed by an address write. Request order matters, because an
 * access record, a one-time fault and a counted sentinel are used up by the requests that meet
 * them. Delays and pauses are read from the reply as numbers, not measured. The command tests
 * reach the same state through text lines and meter specifications.
 */
#include "sim/meter/MeterModel.h"
#include "sim/meter/SimCommands.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Takes ints so that values above 0x7F, such as 0x84 or 0xFF, can stand in a braced list without a
// cast; each is cut to its low byte.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Appends the checksum, so callers list the frame only up to its last data byte. Tests that want a
// damaged or short frame alter the result or use `Bytes` directly.
QByteArray Request(std::initializer_list<int> values)
{
    return MeterFrame::WithCrc(Bytes(values));
}

// Function 4 with register and count high byte first: register 570 is 0x023A, so a read of 2
// registers at address 1 becomes 01 04 02 3A 00 02 and the checksum.
QByteArray ReadInput(int address, int reg, int count)
{
    return Request({address, 4, reg >> 8, reg & 0xFF, count >> 8, count & 0xFF});
}

// The answer behind the echo, checksum checked and stripped.
QByteArray AnswerOf(const TMeterReply& reply, const QByteArray& request)
{
    // A failed check returns readable text instead of a frame. The text equals none of the
    // expected frames, so the caller's comparison fails and prints the cause. The echo must match
    // exactly, so tests with the echo off or with noise look at the reply itself.
    if (reply.Echo != request)
        return QByteArray("no echo");
    const QByteArray answer = reply.Answer;
    if (!MeterFrame::CrcOk(answer))
        return QByteArray("bad checksum");
    // The two checksum bytes go, which lets expected answers be written without them.
    return answer.left(answer.size() - 2);
}

// Expects an answer already stripped of its checksum; otherwise the checksum would show up as one
// more register. An exception answer of three bytes gives an empty list.
std::vector<uint16_t> Registers(const QByteArray& answer)
{
    std::vector<uint16_t> regs;
    // Skips address, function and byte count, then joins pairs high byte first: 01 04 04 E2 40 00
    // 01 gives 0xE240 and 0x0001, which is serial number 0x0001E240 = 123456, low word first.
    for (int i = 3; i + 1 < answer.size(); i += 2)
        regs.push_back(uint16_t(uint8_t(answer[i]) << 8 | uint8_t(answer[i + 1])));
    return regs;
}

// The access record as the meter protocol writes it: 16 text bytes, the seconds count
// little-endian; word k = byte 2k + 256 * byte 2k+1 goes to register 201 + k, high byte first.
QByteArray AccessRecordRequest(int address, const QByteArray& text, uint32_t seconds)
{
    // Zero-filled, so a text shorter than its field is padded with zeros. The copy stops at 15
    // characters, which keeps byte 15 zero even for a longer text.
    QByteArray record(20, '\0');
    for (int i = 0; i < text.size() && i < 15; ++i)
        record[i] = text[i];
    // Least significant byte first: 86400 is 0x00015180, so bytes 16 to 19 become 80 51 01 00.
    for (int i = 0; i < 4; ++i)
        record[16 + i] = char(seconds >> (8 * i));
    // Function 16, register 201, 10 registers, 20 data bytes. With the 7 bytes of this head and
    // the checksum the frame is 29 bytes long.
    QByteArray frame = Bytes({address, 16, 0, 201, 0, 10, 20});
    // Swaps each byte pair, since a register travels high byte first. The bytes 80 51 01 00 of the
    // seconds go out as 51 80 00 01, registers 209 = 0x5180 and 210 = 0x0001; the text QWERT
    // starts as W, Q.
    for (int k = 0; k < 10; ++k) {
        frame.append(record[2 * k + 1]);
        frame.append(record[2 * k]);
    }
    return MeterFrame::WithCrc(frame);
}

// Function 6 on register 0x01B8 = 440, which holds the meter's address. The value fills a whole
// register, so 256 can be sent too (01 00) to test its refusal.
QByteArray WriteAddress(int address, int value)
{
    return Request({address, 6, 0x01, 0xB8, value >> 8, value & 0xFF});
}

// Each test gets its own bus, so faults, moved addresses and unlocked meters don't carry over from
// one test to the next.
class MeterBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The values are chosen to be exact in binary, so the register words can be compared
        // without rounding. An assertion here stops the test early if a meter wasn't taken, before
        // `Find` is relied on.
        ASSERT_TRUE(Bus.Add(TMeterModel(1, 123456, 3.75, 1234.5, 12.5)));
        ASSERT_TRUE(Bus.Add(TMeterModel(7, 42, -1.0, 10.0, 0.0)));
        Bus.SetAccessText(QStringLiteral("QWERT"));
    }

    // Sends the request for real, so calling it has the request's effect on the meter. Several
    // tests call it only for that and drop the result.
    QByteArray Answer(const QByteArray& request) { return AnswerOf(Bus.Transact(request), request); }

    TMeterBus Bus;
};

// The flow is a 32-bit float: 3.75 is 0x40700000, sent as 0x0000, 0x4070. The counters are 64-bit
// doubles in registers 104 to 107 and 108 to 111: 1234.5 is 0x40934A0000000000, so its words
// arrive as 0, 0, 0x4A00, 0x4093. Registers 102 and 103 read 0.
TEST_F(MeterBusTest, DataBlockCarriesFlowAndCountersLowWordFirst)
{
    const QByteArray answer = Answer(ReadInput(1, 100, 12));
    // The byte count 24 stands for twelve registers. Checking the head first keeps an exception
    // answer from being decoded as data.
    ASSERT_EQ(answer.left(3), Bytes({1, 4, 24}));
    const std::vector<uint16_t> expected = {0x0000, 0x4070, 0,      0,      0x0000, 0x0000,
                                            0x4A00, 0x4093, 0x0000, 0x0000, 0x0000, 0x4029};
    EXPECT_EQ(Registers(answer), expected);
}

// The address register 440 must read the same through function 4 and function 3, hence the last
// request, which is built by hand.
TEST_F(MeterBusTest, SerialNumberAndAddressRegisters)
{
    EXPECT_EQ(Registers(Answer(ReadInput(1, 570, 2))), (std::vector<uint16_t>{0xE240, 0x0001}));
    EXPECT_EQ(Registers(Answer(ReadInput(7, 440, 1))), (std::vector<uint16_t>{7}));
    EXPECT_EQ(Registers(Answer(Request({7, 3, 0x01, 0xB8, 0, 1}))), (std::vector<uint16_t>{7}));
}

TEST_F(MeterBusTest, ReplyIsEchoThenAnswerWithoutDelay)
{
    const QByteArray request = ReadInput(1, 570, 2);
    const TMeterReply reply = Bus.Transact(request);
    // The frame of the documented example, and the meter's answer behind it.
    EXPECT_EQ(request, Bytes({0x01, 0x04, 0x02, 0x3A, 0x00, 0x02, 0x04, 0x31}));
    // Echo and answer are separate fields; a `SplitAt` of -1 says that the answer goes out in one
    // piece.
    EXPECT_EQ(reply.Echo, request);
    EXPECT_EQ(reply.Answer, MeterFrame::WithCrc(Bytes({1, 4, 4, 0xE2, 0x40, 0x00, 0x01})));
    EXPECT_EQ(reply.DelayMs, 0);
    EXPECT_EQ(reply.SplitAt, -1);
}

// An exception answer is the address, the function with bit 0x80 set, and a code: function 4 gives
// 0x84, function 0x2B gives 0xAB. Here code 1 refuses the function, 2 the registers and 3 the
// count. A block is refused as a whole if one of its registers is outside: 3 registers from 110
// reach 112, while the data end at 111.
TEST_F(MeterBusTest, RequestsOutsideTheMapAnswerExceptionCodes)
{
    struct TCase {
        const char* What;
        QByteArray Request;
        QByteArray Answer;
    };
    // The last row asks to write 1 register but announces 4 data bytes where 2 would belong. Its
    // checksum is valid, so the refusal comes from the contents and not from the framing.
    const TCase cases[] = {
        {"block reaching below the map", ReadInput(1, 99, 2), Bytes({1, 0x84, 2})},
        {"block reaching past the data", ReadInput(1, 110, 3), Bytes({1, 0x84, 2})},
        {"unmapped input register", ReadInput(1, 0, 1), Bytes({1, 0x84, 2})},
        {"access record is write-only", Request({1, 3, 0, 201, 0, 10}), Bytes({1, 0x83, 2})},
        {"no registers asked", ReadInput(1, 100, 0), Bytes({1, 0x84, 3})},
        {"more than 125 registers asked", ReadInput(1, 100, 126), Bytes({1, 0x84, 3})},
        {"coils are not served", Request({1, 1, 0, 0, 0, 8}), Bytes({1, 0x81, 1})},
        {"unknown function", Request({1, 0x2B, 0x0E, 0x01}), Bytes({1, 0xAB, 1})},
        {"write to a read-only register", Request({1, 6, 0, 100, 0, 1}), Bytes({1, 0x86, 2})},
        {"access record written one register at a time", Request({1, 6, 0, 201, 0, 1}), Bytes({1, 0x86, 2})},
        {"byte count disagrees with count", Request({1, 16, 0x01, 0xB8, 0, 1, 4, 0, 5, 0, 0}), Bytes({1, 0x90, 3})},
    };
    // Compared as hex text so that a failure prints readable bytes.
    for (const auto& c : cases)
        EXPECT_EQ(Answer(c.Request).toHex(' '), c.Answer.toHex(' ')) << c.What;
}

// Silence differs from an exception answer: a frame with a bad checksum, one for an address
// without a meter, one for address 0 and one too short get no answer at all.
TEST_F(MeterBusTest, NobodyAnswersWhatNoMeterHears)
{
    QByteArray corrupted = ReadInput(1, 100, 12);
    // Byte 7 is the last checksum byte of the eight-byte frame; one flipped bit there leaves
    // address, function and registers intact.
    corrupted[7] = char(corrupted[7] ^ 1);
    const QByteArray requests[] = {corrupted, ReadInput(3, 100, 12), ReadInput(0, 100, 12), Bytes({1, 4})};
    for (const auto& r : requests)
        EXPECT_TRUE(Bus.Transact(r).Answer.isEmpty()) << r.toHex(' ').constData();
}

TEST_F(MeterBusTest, AddressChangeAfterAccessRecordMovesTheMeter)
{
    const QByteArray record = AccessRecordRequest(1, "QWERT", 86400);
    // The confirmation of function 16 is address, function, register and count, the first six
    // bytes of the request. For function 6 the same cut gives the whole request without its
    // checksum.
    EXPECT_EQ(Answer(record), record.left(6));
    EXPECT_EQ(Bus.Find(1)->LastAccessSeconds(), 86400u);
    const QByteArray write = WriteAddress(1, 5);
    EXPECT_EQ(Answer(write), write.left(6)); // confirmed from the old address

    // After the move the old address is silent, and the same serial number at address 5 shows that
    // it is the same meter.
    EXPECT_TRUE(Bus.Transact(ReadInput(1, 570, 2)).Answer.isEmpty());
    EXPECT_EQ(Registers(Answer(ReadInput(5, 570, 2))), (std::vector<uint16_t>{0xE240, 0x0001}));
    EXPECT_EQ(Registers(Answer(ReadInput(5, 440, 1))), (std::vector<uint16_t>{5}));
}

// Unlike function 6, function 16 confirms the register and count but not the value written, so the
// 9 does not appear in the answer. The access record must come first here as well.
TEST_F(MeterBusTest, AddressWriteByFunction16IsConfirmedWithRegisterAndCount)
{
    Answer(AccessRecordRequest(7, "QWERT", 1));
    EXPECT_EQ(Answer(Request({7, 16, 0x01, 0xB8, 0, 1, 2, 0, 9})), Bytes({7, 16, 0x01, 0xB8, 0, 1}));
    EXPECT_NE(Bus.Find(9), nullptr);
}

// Two refusals are told apart: code 4 when no valid access record came before, code 3 when the
// record was accepted but the new address lies outside 1 to 255. A record with the wrong text is
// itself refused with code 3, and the write after it then gets code 4.
TEST_F(MeterBusTest, AddressChangeIsRefusedWithoutTheRightAccessRecord)
{
    struct TCase {
        const char* What;
        QByteArray Record;
        QByteArray RecordAnswer;
        int NewAddress;
        uint8_t WriteCode;
    };
    const TCase cases[] = {
        {"no access record", {}, {}, 5, 4},
        {"wrong text", AccessRecordRequest(1, "QWERA", 1), Bytes({1, 0x90, 3}), 5, 4},
        {"text in lower case", AccessRecordRequest(1, "qwert", 1), Bytes({1, 0x90, 3}), 5, 4},
        {"text cut short", AccessRecordRequest(1, "QWER", 1), Bytes({1, 0x90, 3}), 5, 4},
        {"address 0", AccessRecordRequest(1, "QWERT", 1), AccessRecordRequest(1, "QWERT", 1).left(6), 0, 3},
        {"address beyond a byte", AccessRecordRequest(1, "QWERT", 1), AccessRecordRequest(1, "QWERT", 1).left(6), 256,
         3},
    };
    for (const auto& c : cases) {
        // A new bus for each case, since a record accepted in one case and not used up would
        // unlock the write of another.
        TMeterBus bus;
        bus.Add(TMeterModel(1, 123456, 0, 0));
        bus.SetAccessText(QStringLiteral("QWERT"));
        // The first case has no record, and an empty frame must not be sent in its place.
        if (!c.Record.isEmpty()) {
            EXPECT_EQ(AnswerOf(bus.Transact(c.Record), c.Record), c.RecordAnswer) << c.What;
        }
        const QByteArray write = WriteAddress(1, c.NewAddress);
        EXPECT_EQ(AnswerOf(bus.Transact(write), write), Bytes({1, 0x86, c.WriteCode})) << c.What;
        // Looks at the meter by its place in the list and not by address, so a meter that moved by
        // mistake is still found and its address printed.
        EXPECT_EQ(bus.Meters()[0].Address(), 1) << c.What;
    }
}

// The first write uses the record up: the meter moves from 1 to 5, and the write of 6 is refused
// with code 4, so it is still found at 5.
TEST_F(MeterBusTest, AccessRecordUnlocksOneAddressWriteOnly)
{
    Answer(AccessRecordRequest(1, "QWERT", 1));
    Answer(WriteAddress(1, 5));
    EXPECT_EQ(Answer(WriteAddress(5, 6)), Bytes({5, 0x86, 4}));
    EXPECT_NE(Bus.Find(5), nullptr);
}

// No access text was set on this bus, and the record is refused with code 3; a bus without a text
// must not count as unlocked.
TEST(MeterModel, WithoutAccessTextNoRecordIsAccepted)
{
    TMeterBus bus;
    bus.Add(TMeterModel(1, 1, 0, 0));
    const QByteArray record = AccessRecordRequest(1, "", 1);
    EXPECT_EQ(AnswerOf(bus.Transact(record), record), Bytes({1, 0x90, 3}));
}

// A silent meter must also ignore what it is asked to do, or a master that saw no confirmation
// would find the meter changed. The access record shows this, as its effect can be read from the
// meter directly.
TEST_F(MeterBusTest, SilentMeterNeitherAnswersNorActsWhileTheLineEchoes)
{
    Bus.Find(1)->SetFault(TMeterFault::Silent);
    const QByteArray request = ReadInput(1, 100, 12);
    const TMeterReply reply = Bus.Transact(request);
    EXPECT_EQ(reply.Echo, request);
    EXPECT_TRUE(reply.Answer.isEmpty());
    Bus.Transact(AccessRecordRequest(1, "QWERT", 1));
    EXPECT_FALSE(Bus.Find(1)->AccessGranted());
    EXPECT_FALSE(Bus.Transact(ReadInput(7, 100, 12)).Answer.isEmpty()) << "the other meter still answers";
}

// The answers may differ in their last byte only, so address, function and data stay right and
// just the checksum tells the master that something is wrong.
TEST_F(MeterBusTest, BadChecksumFaultSpoilsOnlyTheChecksum)
{
    const QByteArray request = ReadInput(1, 570, 2);
    const QByteArray good = Bus.Transact(request).Answer;
    Bus.Find(1)->SetFault(TMeterFault::BadCrc);
    const QByteArray bad = Bus.Transact(request).Answer;
    ASSERT_EQ(bad.size(), good.size());
    EXPECT_EQ(bad.left(bad.size() - 1), good.left(good.size() - 1));
    EXPECT_FALSE(MeterFrame::CrcOk(bad));
    EXPECT_FALSE(MeterFrame::CrcOk(Bus.Transact(request).Answer)) << "every answer";

    // Once: the next answer only, then the meter is healthy.
    Bus.Find(1)->SetFault(TMeterFault::BadCrc, BadCrcOnce);
    // The first request uses up the one-time fault and gives the same spoiled frame as before; the
    // second gets the good answer, and the fault is back to none.
    EXPECT_EQ(Bus.Transact(request).Answer, bad);
    EXPECT_EQ(Bus.Transact(request).Answer, good);
    EXPECT_EQ(Bus.Find(1)->Fault(), TMeterFault::None);
}

// The refusal itself carries a valid checksum, or `AnswerOf` would have returned its text. The
// fault is applied before the request takes effect, so the access record unlocks nothing.
TEST_F(MeterBusTest, ExceptionFaultRefusesWithTheGivenCode)
{
    Bus.Find(1)->SetFault(TMeterFault::Exception, 6);
    EXPECT_EQ(Answer(ReadInput(1, 100, 12)), Bytes({1, 0x84, 6}));
    Answer(AccessRecordRequest(1, "QWERT", 1));
    EXPECT_FALSE(Bus.Find(1)->AccessGranted()) << "a refused request has no effect";
}

TEST_F(MeterBusTest, GarbageFollowsTheEchoAndFormsNoFrame)
{
    Bus.Find(1)->SetFault(TMeterFault::Garbage);
    const QByteArray request = ReadInput(1, 570, 2);
    // Repeated many times because garbage may differ from reply to reply, and none of it may
    // happen to form a valid frame. At least 3 bytes are required, so that it can't pass for
    // silence.
    for (int i = 0; i < 200; ++i) {
        const TMeterReply reply = Bus.Transact(request);
        ASSERT_EQ(reply.Echo, request);
        ASSERT_GE(reply.Answer.size(), 3);
        ASSERT_FALSE(MeterFrame::CrcOk(reply.Answer)) << reply.Answer.toHex(' ').constData();
    }
}

// The bytes are those of a healthy answer, 3 head bytes and 24 of data = 27; only the timing
// changes. The split point must lie strictly inside the answer, because a pause before or after it
// would not divide it.
TEST_F(MeterBusTest, SplitFaultPausesWithinTheAnswer)
{
    Bus.Find(1)->SetFault(TMeterFault::Split, 40);
    const QByteArray request = ReadInput(1, 100, 12);
    const TMeterReply reply = Bus.Transact(request);
    EXPECT_EQ(AnswerOf(reply, request).size(), 27);
    EXPECT_GT(reply.SplitAt, 0);
    EXPECT_LT(reply.SplitAt, reply.Answer.size());
    EXPECT_EQ(reply.PauseMs, 40);
}

TEST_F(MeterBusTest, OkClearsAFault)
{
    Bus.Find(1)->SetFault(TMeterFault::Silent);
    Bus.Find(1)->SetFault(TMeterFault::None);
    EXPECT_EQ(Answer(ReadInput(1, 570, 2)).size(), 7);
}

// `Add` refuses an address already taken, so the second meter is moved there by an address write.
// The serial numbers differ (123456 and 42), and the overlapping answers must not pass the
// checksum.
TEST_F(MeterBusTest, TwoMetersAtOneAddressAnswerOverEachOther)
{
    Answer(AccessRecordRequest(7, "QWERT", 1));
    Answer(WriteAddress(7, 1));
    const QByteArray request = ReadInput(1, 570, 2);
    const TMeterReply reply = Bus.Transact(request);
    ASSERT_EQ(reply.Echo, request);
    EXPECT_FALSE(MeterFrame::CrcOk(reply.Answer));
}

// Flow is per hour and time in seconds: 36 for 10 s adds 36 / 3600 * 10 = 0.1. Forward flow goes
// to the first counter and reverse flow, as a positive amount, to the second. Negative time and a
// flow that is not a number leave both alone, which keeps a NaN from spoiling a counter for good.
TEST(MeterModel, AdvanceIntegratesForwardAndReverseFlow)
{
    struct TCase {
        double Flow;
        double Seconds;
        double Counter1;
        double Counter2;
    };
    const TCase cases[] = {
        {36.0, 10.0, 100.1, 5.0},
        {-36.0, 10.0, 100.0, 5.1},
        {36.0, -1.0, 100.0, 5.0},
        {NAN, 10.0, 100.0, 5.0},
    };
    for (const auto& c : cases) {
        TMeterModel m(1, 1, c.Flow, 100.0, 5.0);
        m.Advance(c.Seconds);
        EXPECT_DOUBLE_EQ(m.Counter1(), c.Counter1) << c.Flow << " " << c.Seconds;
        EXPECT_DOUBLE_EQ(m.Counter2(), c.Counter2) << c.Flow << " " << c.Seconds;
    }
}

// The first counter as the data block shows it.
double Counter1Of(const QByteArray& answer)
{
    const std::vector<uint16_t> regs = Registers(answer);
    // Too short an answer, such as an exception, gives NaN, which equals nothing and so fails the
    // comparison instead of passing as a number.
    if (regs.size() < 8)
        return NAN;
    // Registers 104 to 107, low word first: 0, 0, 0x4A00, 0x4093 shift by 0, 16, 32 and 48 bits
    // into 0x40934A0000000000, the double 1234.5.
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= uint64_t(regs[std::size_t(4 + k)]) << (16 * k);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A register published every few seconds, a counter of whole cubic metres, a sentinel for a
// few answers: the registers show them, the meter counts on underneath.
TEST_F(MeterBusTest, CountersArePublishedCoarselyOrReplacedByASentinel)
{
    TMeterModel& m = *Bus.Find(7);
    m.SetValues(36.0, 100.0, 0.0); // 0.01 m3 a second
    // Published every 10 s: after 9 s the register still shows 100.0, though the meter has counted
    // 0.09 on; the tenth second brings 100.1.
    m.SetPublishing(10, 0);
    m.Advance(9);
    EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), 100.0);
    m.Advance(1);
    EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), 100.1);

    // Shown in steps of 1, rounded down: 100.95 reads 100, and 5 s at 0.01 a second carry it to
    // 101. Rounding to the nearest would have shown 101 at once.
    m.SetPublishing(0, 1);
    m.SetValues(36.0, 100.95, 0.0);
    EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), 100.0);
    m.Advance(5);
    EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), 101.0);

    m.SetPublishing(0, 0);
    // The sentinel is good for two answers that carry counters. The serial number read in between
    // doesn't use one up, so the third data read is the first to show the real counter again.
    m.SetSentinel(1e17, 2);
    EXPECT_EQ(Registers(Answer(ReadInput(7, 570, 2))), (std::vector<uint16_t>{42, 0})) << "the serial is no counter";
    EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), 1e17);
    EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), 1e17);
    EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), 101.0);
}

// Two meters at one address in turns, a poll each: the serial number and the data of one,
// then of the other.
TEST_F(MeterBusTest, SecondMeterAnswersInTurns)
{
    // The other meter has the first turn: polls 0 and 2 give 333 and 5000, polls 1 and 3 give 42
    // and 10. Both reads of a poll must come from the same meter, so the order of serial number,
    // then data is part of the test.
    Bus.Find(7)->SetTurns(333, 5000);
    for (int poll = 0; poll < 4; ++poll) {
        const bool other = poll % 2 == 0;
        EXPECT_EQ(Registers(Answer(ReadInput(7, 570, 2))), (std::vector<uint16_t>{uint16_t(other ? 333 : 42), 0}))
            << poll;
        EXPECT_DOUBLE_EQ(Counter1Of(Answer(ReadInput(7, 100, 12))), other ? 5000.0 : 10.0) << poll;
    }
    // Poll 3 was this meter's own turn, so the next would have been the other's; reading 42 here
    // shows that the turns have ended.
    Bus.Find(7)->SetTurns(0, 0);
    EXPECT_EQ(Registers(Answer(ReadInput(7, 570, 2))), (std::vector<uint16_t>{42, 0}));
}

// Tells a receiver how many bytes to wait for, checksum included. 0 means that more bytes are
// needed to say, -1 that the function is unknown. Function 16 is known only once its byte count,
// the seventh byte, is in: 7 + 20 + 2 = 29.
TEST(MeterBus, FrameLengthFollowsTheFunctionsLayout)
{
    struct TCase {
        QByteArray Start;
        int Length;
    };
    const TCase cases[] = {
        {Bytes({}), 0},
        {Bytes({1}), 0},
        {Bytes({1, 4}), 8},
        {Bytes({1, 6, 1}), 8},
        {Bytes({1, 16, 0, 201, 0, 10}), 0},
        {Bytes({1, 16, 0, 201, 0, 10, 20}), 29},
        {Bytes({1, 0x2B}), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMeterBus::FrameLength(c.Start), c.Length) << c.Start.toHex(' ').constData();
}

// A refused meter must not be kept either, so the number of meters is checked besides the results.
TEST(MeterBus, RefusesMetersAtAddressZeroOrTakenAddresses)
{
    TMeterBus bus;
    EXPECT_TRUE(bus.Add(TMeterModel(1, 1, 0, 0)));
    EXPECT_FALSE(bus.Add(TMeterModel(1, 2, 0, 0)));
    EXPECT_FALSE(bus.Add(TMeterModel(0, 3, 0, 0)));
    EXPECT_EQ(bus.Meters().size(), 1u);
}

// The form is address:serial:flow:counter, with an optional second counter that defaults to 0.
// Addresses run from 1 to 255 and serial numbers up to 4294967295, the largest 32-bit value. A
// decimal comma is refused.
TEST(SimCommands, MeterSpecs)
{
    struct TCase {
        const char* Text;
        bool Ok;
        int Address;
        uint32_t Serial;
        double Flow;
        double C1;
        double C2;
    };
    const TCase cases[] = {
        {"1:123456:3.75:1234.5:12.5", true, 1, 123456, 3.75, 1234.5, 12.5},
        {"255:4294967295:-2:0", true, 255, 4294967295u, -2, 0, 0},
        {"2:7:0:1e3", true, 2, 7, 0, 1000, 0},
        {"1:2:3", false, 0, 0, 0, 0, 0},
        {"1:2:3:4:5:6", false, 0, 0, 0, 0, 0},
        {"0:2:3:4", false, 0, 0, 0, 0, 0},
        {"256:2:3:4", false, 0, 0, 0, 0, 0},
        {"1:-2:3:4", false, 0, 0, 0, 0, 0},
        {"1:4294967296:3:4", false, 0, 0, 0, 0, 0},
        {"1:2:3,5:4", false, 0, 0, 0, 0, 0},
        {"1:2:x:4", false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        QString error;
        const auto m = ParseMeterSpec(QString::fromLatin1(c.Text), error);
        // Must stay an assertion: the checks below dereference `m`, which is empty if the text was
        // refused.
        ASSERT_EQ(m.has_value(), c.Ok) << c.Text;
        if (!c.Ok) {
            EXPECT_FALSE(error.isEmpty()) << c.Text;
            continue;
        }
        EXPECT_EQ(m->Address(), c.Address) << c.Text;
        EXPECT_EQ(m->Serial(), c.Serial) << c.Text;
        EXPECT_EQ(m->Flow(), c.Flow) << c.Text;
        EXPECT_EQ(m->Counter1(), c.C1) << c.Text;
        EXPECT_EQ(m->Counter2(), c.C2) << c.Text;
    }
}

// NaN is a valid flow or counter here. It needs a test of its own because it compares unequal even
// to itself, which an equality check would report as a failure.
TEST(SimCommands, MeterSpecTakesNotANumber)
{
    QString error;
    const auto m = ParseMeterSpec(QStringLiteral("1:2:nan:4:nan"), error);
    ASSERT_TRUE(m.has_value()) << error.toStdString();
    EXPECT_TRUE(std::isnan(m->Flow()));
    EXPECT_TRUE(std::isnan(m->Counter2()));
}

// The rows run on one bus, so each command must replace both the fault and the parameter of the
// row before: `garbage 3` has to bring the parameter back from 2 to 0. The split row also covers
// extra blanks and a trailing carriage return.
TEST(SimCommands, CommandsSetFaultsAndValues)
{
    struct TCase {
        const char* Line;
        TMeterFault Fault;
        int Parameter;
    };
    const TCase cases[] = {
        {"silent 3", TMeterFault::Silent, 0},
        {"badcrc 3", TMeterFault::BadCrc, 0},
        {"badcrc 3 once", TMeterFault::BadCrc, BadCrcOnce},
        {"exception 3 2", TMeterFault::Exception, 2},
        {"garbage 3", TMeterFault::Garbage, 0},
        {"  split   3  250 \r", TMeterFault::Split, 250},
        {"ok 3", TMeterFault::None, 0},
    };
    TMeterBus bus;
    bus.Add(TMeterModel(3, 1, 1.0, 2.0, 3.0));
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(ExecuteSimCommand(bus, QString::fromLatin1(c.Line), error), TSimCommandResult::Ok) << c.Line;
        EXPECT_EQ(bus.Find(3)->Fault(), c.Fault) << c.Line;
        EXPECT_EQ(bus.Find(3)->FaultParameter(), c.Parameter) << c.Line;
    }
    QString error;
    EXPECT_EQ(ExecuteSimCommand(bus, QStringLiteral("set 3 -4.5 100"), error), TSimCommandResult::Ok);
    EXPECT_EQ(bus.Find(3)->Flow(), -4.5);
    EXPECT_EQ(bus.Find(3)->Counter1(), 100.0);
    EXPECT_EQ(bus.Find(3)->Counter2(), 3.0) << "an omitted second counter keeps its value";
    EXPECT_EQ(ExecuteSimCommand(bus, QStringLiteral("set 3 1 2 nan"), error), TSimCommandResult::Ok);
    EXPECT_TRUE(std::isnan(bus.Find(3)->Counter2()));
    EXPECT_EQ(ExecuteSimCommand(bus, QStringLiteral("quit"), error), TSimCommandResult::Quit);
    EXPECT_EQ(ExecuteSimCommand(bus, QStringLiteral("   "), error), TSimCommandResult::Empty);
}

// The echo belongs to the line, not to a meter, so even a request to the unused address 3 comes
// back. With the echo off `Answer` would report a missing echo, so the reply is inspected
// directly.
TEST_F(MeterBusTest, LineEchoesEveryRequestUnlessSwitchedOff)
{
    const QByteArray toNobody = ReadInput(3, 100, 12);
    EXPECT_EQ(Bus.Transact(toNobody).Echo, toNobody);
    Bus.Line().Echo = false;
    const QByteArray request = ReadInput(1, 570, 2);
    const TMeterReply reply = Bus.Transact(request);
    EXPECT_TRUE(reply.Echo.isEmpty());
    EXPECT_TRUE(MeterFrame::CrcOk(reply.Answer));
}

TEST_F(MeterBusTest, ReplyDelayLateAnswerAndNoiseShapeTheReply)
{
    const QByteArray request = ReadInput(1, 570, 2);
    const QByteArray answer = MeterFrame::WithCrc(Bytes({1, 4, 4, 0xE2, 0x40, 0x00, 0x01}));
    TMeterModel& m = *Bus.Find(1);
    m.SetReplyDelay(30);
    m.SetLateOnce(400);
    // The one-time late answer replaces the reply delay and is not added to it: 400, not 430.
    EXPECT_EQ(Bus.Transact(request).DelayMs, 400) << "the late answer";
    EXPECT_EQ(Bus.Transact(request).DelayMs, 30) << "then the reply delay again";

    // The noise byte equals the meter's address, the hardest case for a receiver looking for the
    // start of a frame. It is put in front of the echo field, and the answer stays as it was.
    m.SetNoise(TNoisePlace::BeforeEcho, 0x01);
    TMeterReply reply = Bus.Transact(request);
    EXPECT_EQ(reply.Echo, Bytes({1}) + request);
    EXPECT_EQ(reply.Answer, answer);
    EXPECT_EQ(Bus.Transact(ReadInput(7, 570, 2)).Echo, ReadInput(7, 570, 2)) << "only requests to the noisy meter";

    // Choosing a new place moves the noise, so the echo is clean again; without a given byte 0xFF
    // is used.
    m.SetNoise(TNoisePlace::BeforeAnswer);
    reply = Bus.Transact(request);
    EXPECT_EQ(reply.Echo, request);
    EXPECT_EQ(reply.Answer, Bytes({0xFF}) + answer);

    m.SetHealthy();
    reply = Bus.Transact(request);
    EXPECT_EQ(reply.Answer, answer);
    EXPECT_EQ(reply.DelayMs, 0);
}

// Trailing bytes, a damaged echo, framing by silence and a second meter at the address shape
// the reply of one meter only, and "ok" clears them all.
TEST_F(MeterBusTest, LineConditionsOfOneMeterShapeItsReply)
{
    const QByteArray request = ReadInput(1, 570, 2);
    const QByteArray answer = MeterFrame::WithCrc(Bytes({1, 4, 4, 0xE2, 0x40, 0x00, 0x01}));
    TMeterModel& m = *Bus.Find(1);

    m.SetTrailing(3);
    EXPECT_EQ(Bus.Transact(request).Answer, answer + Bytes({0, 0, 0}));
    m.SetTrailing(2, 0xA5);
    EXPECT_EQ(Bus.Transact(request).Answer, answer + Bytes({0xA5, 0xA5}));
    m.SetTrailing(0);

    m.SetEchoFlip(true);
    for (int i = 0; i < 20; ++i) {
        const TMeterReply reply = Bus.Transact(request);
        ASSERT_EQ(reply.Echo.size(), request.size());
        int bits = 0;
        // Counts the differing bits: `x & (x - 1)` clears the lowest set bit, so the inner loop
        // runs once for each one. 0x10 goes to 0 after one step, and a difference of 0x30 would
        // take two.
        for (int k = 0; k < request.size(); ++k)
            for (uint8_t x = uint8_t(reply.Echo[k] ^ request[k]); x; x &= uint8_t(x - 1))
                ++bits;
        EXPECT_EQ(bits, 1) << "one bit flipped";
        EXPECT_EQ(reply.Answer, answer) << "the meter heard the request";
    }
    EXPECT_EQ(Bus.Transact(ReadInput(7, 570, 2)).Echo, ReadInput(7, 570, 2)) << "only requests to that meter";
    m.SetEchoFlip(false);

    m.SetFramesBySilence(true);
    // The second argument says whether the line was silent before the request. Only a meter that
    // frames by silence depends on it.
    EXPECT_EQ(Bus.Transact(request, true).Answer, answer);
    EXPECT_TRUE(Bus.Transact(request, false).Answer.isEmpty()) << "a request too close to the last byte";
    EXPECT_FALSE(Bus.Transact(ReadInput(7, 570, 2), false).Answer.isEmpty()) << "a meter framing by length hears it";
    m.SetFramesBySilence(false);

    // The second meter's answer is kept in a field of its own, with the gap that precedes it, so
    // both answers stay whole. Its serial number 777 is 0x0309, hence the registers 0x0309 and 0.
    m.SetTwin(777, 21);
    TMeterReply reply = Bus.Transact(request);
    EXPECT_EQ(reply.Answer, answer);
    EXPECT_EQ(reply.TwinAnswer, MeterFrame::WithCrc(Bytes({1, 4, 4, 0x03, 0x09, 0x00, 0x00})));
    EXPECT_EQ(reply.TwinGapMs, 21);
    reply = Bus.Transact(ReadInput(1, 100, 12));
    ASSERT_TRUE(MeterFrame::CrcOk(reply.TwinAnswer));
    EXPECT_EQ(Registers(reply.TwinAnswer.left(reply.TwinAnswer.size() - 2)), std::vector<uint16_t>(12, 0))
        << "a new meter: no flow, counters at 0";

    m.SetTrailing(1);
    m.SetEchoFlip(true);
    m.SetFramesBySilence(true);
    // The second meter is still set from above, so four conditions are cleared at once. The
    // request then goes out without silence before it, which would get no answer if framing by
    // silence were still on.
    m.SetHealthy();
    reply = Bus.Transact(request, false);
    EXPECT_EQ(reply.Echo, request);
    EXPECT_EQ(reply.Answer, answer);
    EXPECT_TRUE(reply.TwinAnswer.isEmpty());
}

TEST(SimCommands, LineAndTimingCommands)
{
    TMeterBus bus;
    bus.Add(TMeterModel(3, 1, 1.0, 2.0, 3.0));
    QString error;
    const char* lines[] = {"delay 3 25", "late 3 1500", "noise 3 answer 3", "echo off", "baud 2400", "chunk 8 5"};
    for (const char* line : lines)
        ASSERT_EQ(ExecuteSimCommand(bus, QString::fromLatin1(line), error), TSimCommandResult::Ok) << line;
    // Refers to the meter inside the bus, so the checks see the effect of every later command.
    const TMeterModel& m = *bus.Find(3);
    EXPECT_EQ(m.ReplyDelay(), 25);
    EXPECT_EQ(m.LateOnce(), 1500);
    EXPECT_EQ(m.NoisePlace(), TNoisePlace::BeforeAnswer);
    EXPECT_EQ(m.NoiseByte(), 3);
    EXPECT_FALSE(bus.Line().Echo);
    EXPECT_EQ(bus.Line().BaudRate, 2400);
    EXPECT_EQ(bus.Line().ChunkSize, 8);
    EXPECT_EQ(bus.Line().ChunkSpacingMs, 5);

    // Left-out values fall back to defaults, not to what was set before: the noise byte goes from
    // 3 to 0xFF.
    for (const char* line : {"noise 3 echo", "echo on", "chunk off"})
        ASSERT_EQ(ExecuteSimCommand(bus, QString::fromLatin1(line), error), TSimCommandResult::Ok) << line;
    EXPECT_EQ(m.NoisePlace(), TNoisePlace::BeforeEcho);
    EXPECT_EQ(m.NoiseByte(), 0xFF);
    EXPECT_TRUE(bus.Line().Echo);
    EXPECT_EQ(bus.Line().ChunkSize, 0);

    ASSERT_EQ(ExecuteSimCommand(bus, QStringLiteral("ok 3"), error), TSimCommandResult::Ok);
    EXPECT_EQ(m.ReplyDelay(), 0);
    EXPECT_EQ(m.NoisePlace(), TNoisePlace::None);

    for (const char* line :
         {"trail 3 4 170", "framegap 3 on", "echoflip 3 on", "twin 3 777 21", "collide on", "babble 40"})
        ASSERT_EQ(ExecuteSimCommand(bus, QString::fromLatin1(line), error), TSimCommandResult::Ok) << line;
    EXPECT_EQ(m.TrailingCount(), 4);
    EXPECT_EQ(m.TrailingByte(), 170);
    EXPECT_TRUE(m.FramesBySilence());
    EXPECT_TRUE(m.EchoFlip());
    EXPECT_TRUE(m.HasTwin());
    EXPECT_EQ(m.TwinSerial(), 777u);
    EXPECT_EQ(m.TwinGap(), 21);
    EXPECT_TRUE(bus.Line().Collide);
    EXPECT_EQ(bus.Line().BabbleMs, 40);
    for (const char* line :
         {"trail 3 2", "framegap 3 off", "echoflip 3 off", "twin 3 off", "collide off", "babble off"})
        ASSERT_EQ(ExecuteSimCommand(bus, QString::fromLatin1(line), error), TSimCommandResult::Ok) << line;
    EXPECT_EQ(m.TrailingCount(), 2);
    EXPECT_EQ(m.TrailingByte(), 0) << "trailing zeros unless a byte is given";
    EXPECT_FALSE(m.FramesBySilence());
    EXPECT_FALSE(m.EchoFlip());
    EXPECT_FALSE(m.HasTwin());
    EXPECT_FALSE(bus.Line().Collide);
    EXPECT_EQ(bus.Line().BabbleMs, 0);
}

// Covers unknown words, missing or surplus arguments, values out of range and a meter that isn't
// on the bus (only 3 is). A fault must not be set before the whole line is checked: `badcrc 3
// twice` names a real fault and still has to leave the meter healthy.
TEST(SimCommands, BadCommandsAreRefusedWithAReason)
{
    const char* lines[] = {
        "bogus 3",     "silent",        "silent 3 4",       "silent 4",         "silent 0",      "silent x",
        "exception 3", "exception 3 0", "exception 3 256",  "split 3 -1",       "split 3 x",     "set 3 1",
        "set 3 a 2",   "set 3 1 2 3 4", "quit now",         "delay 3",          "delay 3 -5",    "late 3 x",
        "noise 3",     "noise 3 above", "noise 3 echo 256", "noise 3 off 7",    "echo",          "echo maybe",
        "baud",        "baud -1",       "chunk 0 5",        "chunk 8",          "chunk 8 x",     "trail 3",
        "trail 3 256", "trail 3 1 256", "framegap 3",       "framegap 3 maybe", "echoflip 3 1",  "twin 3",
        "twin 3 777",  "twin 3 x 21",   "twin 3 777 -1",    "collide",          "collide maybe", "babble",
        "babble 0",    "babble x",      "badcrc 3 twice",
    };
    TMeterBus bus;
    bus.Add(TMeterModel(3, 1, 1.0, 2.0, 3.0));
    for (const char* line : lines) {
        QString error;
        EXPECT_EQ(ExecuteSimCommand(bus, QString::fromLatin1(line), error), TSimCommandResult::Error) << line;
        EXPECT_FALSE(error.isEmpty()) << line;
        EXPECT_EQ(bus.Find(3)->Fault(), TMeterFault::None) << line;
    }
}

} // namespace
