/*
 * Drives the Modbus master behind `bus` against a fake serial port and a test clock, with no
 * hardware involved. A test queues replies or arms failure counters in `port`, calls one method of
 * `bus`, then checks the result or error kind along with the port's record of events, writes, read
 * sizes and timeouts. Replies have to be queued before the call, because the whole exchange runs
 * inside it; with nothing queued the line is silent. Tests start with an open port unless they
 * call Make with false, which builds a closed one. ErrorOf turns a thrown Modbus error into its
 * kind, so the failure tables can compare it directly.
 */
#include "bus/ModbusUtils.h"
#include "tests/bus/BusTestUtil.h"

#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Copies the bytes, so the result stays valid when the master refills its send buffer, and can be
// compared directly with the QByteArray frames.
QByteArray Sent(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// Data bytes b0, b1, ... with b_i = f(i).
QByteArray DataBytes(int count, const std::function<uint8_t(int)>& f)
{
    // Appends one byte at a time, so f sees the index as an int and decides itself how to narrow
    // it; a count of 0 gives an empty array.
    QByteArray d;
    for (int i = 0; i < count; ++i)
        d.append(static_cast<char>(f(i)));
    return d;
}

} // namespace

// ------------------------------------------------------------ construction and settings

TEST_F(BusFixture, ConstructionConfiguresThePortDefaults)
{
    Make(TReconnectOption::Available, false);
    EXPECT_EQ(bus->Port(), QStringLiteral("COM1"));
    EXPECT_EQ(bus->ModbusBaudrate(), TBaudRate::br9600);
    EXPECT_EQ(bus->DataBits(), 8);
    EXPECT_EQ(bus->Parity(), TParity::None);
    EXPECT_EQ(bus->StopBits(), TStopBits::One);
    // The read timeouts are still 0 although the baud rate already reads 9600: frame gap and total
    // time come in with SetModbusBaudrate, not with construction.
    const TPortTimeouts t = port->Timeouts;
    EXPECT_EQ(t.ReadInterval, 0);
    EXPECT_EQ(t.ReadTotalMultiplier, 0);
    EXPECT_EQ(t.ReadTotalConstant, 0);
    EXPECT_EQ(t.WriteTotalMultiplier, 100);
    EXPECT_EQ(t.WriteTotalConstant, 1000);
    EXPECT_FALSE(bus->AutoConnect());
    EXPECT_FALSE(bus->AutoReconnect());
    EXPECT_EQ(bus->BaseRegister(), 0);
    EXPECT_FALSE(bus->Connected());
    EXPECT_TRUE(port->Events.isEmpty()) << "construction must not touch the line";
}

TEST_F(BusFixture, ModbusBaudrateSetsTheFrameGapAndOneSecondTotalAt19200)
{
    // An odd value set beforehand shows that SetModbusBaudrate overwrites the total with 1000. At
    // 19200 baud a 10-bit character gives 1.5 * 10 * 1000 / 19200 = 0.78 ms, rounded up to 1
    // before the margin.
    bus->SetReadingTimeout(55);
    bus->SetModbusBaudrate(TBaudRate::br19200);
    EXPECT_EQ(port->BaudRate, TBaudRate::br19200);
    EXPECT_EQ(port->Timeouts.ReadInterval, 1 + TCOMLINProtocol::FrameGapMarginMs);
    EXPECT_EQ(port->Timeouts.ReadTotalConstant, 1000);
    EXPECT_EQ(port->Timeouts.ReadTotalMultiplier, 0);
    EXPECT_EQ(port->Timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(port->Timeouts.WriteTotalConstant, 1000);
    EXPECT_EQ(bus->ReadTotalTimeout(), 1000);
}

TEST_F(BusFixture, FrameGapIsOneAndAHalfCharacterTimesPlusTheBurstMargin)
{
    // Bits per character are the start bit, data bits, an optional parity bit and the stop bits.
    // At 1200 baud with 7 data bits, odd parity and 1.5 stop bits that is 10.5 bits: 1.5 * 10.5 *
    // 1000 / 1200 = 13.1, rounded up to 14.
    struct Case {
        TBaudRate rate;
        int dataBits;
        TStopBits stop;
        TParity parity;
        int gapMs; // ceil(1.5 * bits per character * 1000 / baud) + margin
    };
    const int m = TCOMLINProtocol::FrameGapMarginMs;
    const Case cases[] = {
        {TBaudRate::br19200, 8, TStopBits::One, TParity::None, 1 + m},
        {TBaudRate::br9600, 8, TStopBits::One, TParity::None, 2 + m},
        {TBaudRate::br2400, 8, TStopBits::One, TParity::None, 7 + m},
        {TBaudRate::br1200, 8, TStopBits::One, TParity::None, 13 + m},
        {TBaudRate::br110, 8, TStopBits::One, TParity::None, 137 + m},
        {TBaudRate::brCustom, 8, TStopBits::One, TParity::None, 137 + m},    // taken as 110 baud
        {TBaudRate::br1200, 7, TStopBits::OneAndHalf, TParity::Odd, 14 + m}, // 10.5 bits
        {TBaudRate::br256000, 5, TStopBits::Two, TParity::Even, 1 + m},
    };
    for (const auto& c : cases) {
        // Character format first, rate last: the gap is checked after SetModbusBaudrate, which
        // must see the new format. Whether a later format change alone would update the gap is not
        // tested here.
        bus->SetDataBits(c.dataBits);
        bus->SetStopBits(c.stop);
        bus->SetParity(c.parity);
        bus->SetModbusBaudrate(c.rate);
        EXPECT_EQ(port->Timeouts.ReadInterval, c.gapMs) << BaudRateToStr(c.rate).toStdString() << " " << c.dataBits;
        EXPECT_EQ(port->Timeouts.ReadTotalConstant, 1000);
    }
}

// The timeout has to be set after the baud rate, since SetModbusBaudrate puts the total back to
// 1000. SetReadingTimeout and SetReadTotalTimeout both end up in ReadTotalConstant.
TEST_F(BusFixture, ReadingTimeoutChangesOnlyTheTotalConstant)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    bus->SetReadingTimeout(100);
    EXPECT_EQ(bus->ReadTotalTimeout(), 100);
    EXPECT_EQ(port->Timeouts.ReadInterval, 1 + TCOMLINProtocol::FrameGapMarginMs);
    EXPECT_EQ(port->Timeouts.ReadTotalMultiplier, 0);
    bus->SetReadTotalTimeout(250);
    EXPECT_EQ(port->Timeouts.ReadTotalConstant, 250);
}

TEST_F(BusFixture, PortPropertiesPassThrough)
{
    bus->SetPort(QStringLiteral("/dev/ttyS7"));
    bus->SetParity(TParity::Even);
    bus->SetStopBits(TStopBits::Two);
    bus->SetDataBits(7);
    EXPECT_EQ(port->PortName, QStringLiteral("/dev/ttyS7"));
    EXPECT_EQ(port->Parity, TParity::Even);
    EXPECT_EQ(port->StopBits, TStopBits::Two);
    EXPECT_EQ(port->DataBits, 7);
    EXPECT_EQ(bus->Port(), QStringLiteral("/dev/ttyS7"));
}

TEST_F(BusFixture, ConnectedOpensAndClosesAndAFailedOpenLeavesItClosed)
{
    // The port starts open, so it is closed first to make the next SetConnected(true) a real
    // opening. The failure counter covers one attempt, which is why the second opening succeeds.
    bus->SetConnected(false);
    EXPECT_FALSE(port->Open);
    port->OpenFailures = 1;
    EXPECT_THROW(bus->SetConnected(true), EComPort);
    EXPECT_FALSE(bus->Connected());
    bus->SetConnected(true);
    EXPECT_TRUE(bus->Connected());
}

TEST_F(BusFixture, DestroyingTheMasterClosesThePort)
{
    // The port's state outlives the master, so it can still be inspected after the reset. The
    // exact list also rules out a second close.
    bus.reset();
    EXPECT_FALSE(port->Open);
    EXPECT_TRUE(port->Destroyed);
    EXPECT_EQ(port->Events, QStringList{QStringLiteral("close")});
}

// ------------------------------------------------------------ request frames

TEST_F(BusFixture, RequestFrames)
{
    // Registers go out high byte first, so these two appear in the frame as 12 34 AB CD.
    const std::vector<uint16_t> two{0x1234, 0xABCD};
    struct Case {
        const char* what;
        uint8_t addr;
        std::function<void(TCOMLINProtocol&, uint8_t)> call;
        QByteArray frame;
    };
    // Counts beyond the limit are cut in the request itself: 3000 coils become 2000 (07 D0), 300
    // registers become 125 (00 7D). ReadSingle asks for two registers and ReadDouble for four;
    // mrlInput selects function 04 and mrlHolding 03. The serial number request spells out its
    // checksum bytes, 04 31, so their order is pinned without relying on the Frame helper.
    const Case cases[] = {
        {"ReadCoil", 1, [](auto& b, uint8_t a) { b.ReadCoil(a, 0x13); }, Frame("01 01 00 13 00 01")},
        {"ReadCoils clipped to 2000", 1,
         [](auto& b, uint8_t a) {
             std::vector<bool> d;
             b.ReadCoils(a, 0x13, 3000, d);
         },
         Frame("01 01 00 13 07 D0")},
        {"ReadInputBits 0 still asks", 1, [](auto& b, uint8_t a) { b.ReadInputBits(a, 5, 0); },
         Frame("01 02 00 05 00 00")},
        {"ReadHoldingRegister", 1,
         [](auto& b, uint8_t a) {
             uint16_t v;
             b.ReadHoldingRegister(a, 0x6B, v);
         },
         Frame("01 03 00 6B 00 01")},
        {"ReadHoldingRegisters clipped to 125", 1,
         [](auto& b, uint8_t a) {
             std::vector<uint16_t> d(300);
             b.ReadHoldingRegisters(a, 0x6B, 300, d.data());
         },
         Frame("01 03 00 6B 00 7D")},
        {"ReadInputRegister", 247, [](auto& b, uint8_t a) { b.ReadInputRegister(a, 440); }, Frame("F7 04 01 B8 00 01")},
        {"serial number request", 1,
         [](auto& b, uint8_t a) {
             uint16_t d[2];
             b.ReadInputRegisters(a, 570, 2, d);
         },
         HexBytes("01 04 02 3A 00 02 04 31")},
        {"ReadSingle input", 1, [](auto& b, uint8_t a) { b.ReadSingle(a, 100, mrlInput); }, Frame("01 04 00 64 00 02")},
        {"ReadSingle holding", 1, [](auto& b, uint8_t a) { b.ReadSingle(a, 100, mrlHolding); },
         Frame("01 03 00 64 00 02")},
        {"ReadDouble", 1, [](auto& b, uint8_t a) { b.ReadDouble(a, 104, mrlInput); }, Frame("01 04 00 68 00 04")},
        {"WriteHoldingRegister", 1, [](auto& b, uint8_t a) { b.WriteHoldingRegister(a, 440, 5); },
         Frame("01 06 01 B8 00 05")},
        {"WriteHoldingRegisters", 1, [&two](auto& b, uint8_t a) { b.WriteHoldingRegisters(a, 201, 2, two.data()); },
         Frame("01 10 00 C9 00 02 04 12 34 AB CD")},
    };
    // With a base of 100 in place, register 0x13 must still go out as 00 13.
    bus->SetBaseRegister(100); // stored only
    for (const auto& c : cases) {
        // Emptied for each case so that the size check below counts this call's writes alone. No
        // reply is queued, so a correct call ends in metNoResponse after its frame has gone out.
        port->Writes.clear();
        EXPECT_EQ(ErrorOf([&] { c.call(*bus, c.addr); }), metNoResponse) << c.what;
        ASSERT_EQ(port->Writes.size(), 1) << c.what;
        EXPECT_EQ(port->Writes[0].toHex(' '), c.frame.toHex(' ')) << c.what;
        // The send buffer still holds the complete frame, checksum included, after the call has
        // failed.
        EXPECT_EQ(Sent(bus->SendBuff()), c.frame) << c.what;
    }
}

// 123 registers make 246 data bytes, F6 in the one-byte count field. The other 9 bytes are
// address, function, register (2), count (2), byte count and checksum (2), giving a frame of 255.
TEST_F(BusFixture, WriteOfMoreThan123RegistersSends123)
{
    std::vector<uint16_t> data(200);
    for (int i = 0; i < 200; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<uint16_t>(0x0100 + i);
    // The line stays silent, so the call fails; its error kind is ignored because only the written
    // frame matters here.
    ErrorOf([&] { bus->WriteHoldingRegisters(1, 0, 200, data.data()); });
    ASSERT_EQ(port->Writes.size(), 1);
    const QByteArray f = port->Writes[0];
    ASSERT_EQ(f.size(), 9 + 2 * 123);
    EXPECT_EQ(f.mid(4, 3).toHex(' '), QByteArray("00 7b f6"));
    EXPECT_EQ(f.mid(7, 2).toHex(' '), QByteArray("01 00"));
    // The last register sent has index 122 and value 0x0100 + 122 = 0x017A; registers 123 to 199
    // are left out.
    EXPECT_EQ(f.mid(7 + 2 * 122, 2).toHex(' '), QByteArray("01 7a"));
    // The checksum covers the first 253 bytes, a length that still fits the uint8_t parameter. The
    // high byte of the CalcCRC16 result is the first one on the line.
    EXPECT_EQ(CalcCRC16(f, static_cast<uint8_t>(f.size() - 2)),
              (uint8_t(f[f.size() - 2]) << 8) | uint8_t(f[f.size() - 1]));
}

// ------------------------------------------------------------ transaction

TEST_F(BusFixture, TransactionPurgesWritesPausesThenReadsAndListensForASecondAnswer)
{
    // Starts at -1 so that a Responder that is not called fails the check instead of passing as a
    // write at time 0.
    qint64 sleptAtWrite = -1;
    port->Responder = [&](const QByteArray&) {
        sleptAtWrite = clock.Slept();
        return Frame("01 04 02 12 34");
    };
    // Queued ahead of the request, so it is the purge before the write that must discard it;
    // otherwise FF FF would stand in front of the answer.
    port->QueueInput(HexBytes("FF FF")); // noise of an earlier exchange
    EXPECT_EQ(bus->ReadInputRegister(1, 7), 0x1234);
    // The first read asks for 15 bytes, 8 for an echo of the request and 7 for a one-register
    // answer: address, function, byte count, two data bytes and checksum. The second asks for
    // another 7.
    EXPECT_EQ(port->Events, (QStringList{"purge", "write", "read", "read"}));
    ASSERT_EQ(port->Purges.size(), 1u);
    EXPECT_EQ(port->Purges[0], std::make_pair(true, true));
    // Nothing was slept before the write, so the 20 ms pause lies between sending and the end of
    // the exchange.
    EXPECT_EQ(sleptAtWrite, 0);
    EXPECT_EQ(clock.Slept(), 20);
    // Echo and answer asked for at once: the read ends when they are in; then one read
    // listens for a second answer of the address.
    EXPECT_EQ(port->ReadCounts, (std::vector<int>{8 + 7, 7}));
    EXPECT_EQ(port->Timeouts.ReadTotalConstant, 0) << "the port's timeouts are restored after the read";
}

TEST_F(BusFixture, EchoIsStrippedFromTheAnswer)
{
    // The fake port now returns the written frame ahead of the reply. The master has to drop those
    // 8 bytes before it decodes anything.
    port->Echo = true;
    port->QueueReply(Frame("01 04 04 E2 40 00 01"));
    uint16_t regs[2] = {0, 0};
    EXPECT_EQ(bus->ReadInputRegisters(1, 570, 2, regs), 2);
    EXPECT_EQ(regs[0], 0xE240);
    EXPECT_EQ(regs[1], 0x0001);
    EXPECT_EQ(bus->ResponseBuffer().FunctionCode(), 4);
    // The first data byte of a read answer is its byte count, 4 for two registers; the register
    // values start at index 1.
    EXPECT_EQ(bus->ResponseBuffer().MBPData()[0], 4);
}

// Register 570 is 0x023A, so request and answer both begin 01 04 02 and differ only from the
// fourth byte on (3A against 00). Taking a matching start for an echo would cut into a valid
// answer.
TEST_F(BusFixture, ReadThatDiffersFromTheRequestIsTakenWhole)
{
    port->QueueReply(Frame("01 04 02 00 2A"));
    EXPECT_EQ(bus->ReadInputRegister(1, 570), 42);
    EXPECT_EQ(bus->ResponseBuffer().DeviceAddr(), 1);
}

// A write confirmation equals its request byte for byte, so the same 8 bytes arrive twice. Only
// the first copy may be dropped as echo; dropping both would turn a success into silence.
TEST_F(BusFixture, WriteConfirmationBehindItsEchoIsAccepted)
{
    port->Echo = true;
    port->Responder = [](const QByteArray& request) { return request; };
    EXPECT_NO_THROW(bus->WriteHoldingRegister(1, 440, 5));
}

// The answer has 255 bytes and the echo 8, so 263 arrive in all, more than a one-byte length or a
// 256-byte buffer could hold.
TEST_F(BusFixture, HundredTwentyFiveRegistersBehindTheEchoArriveWhole)
{
    port->Echo = true;
    port->QueueReply(WithCRC(HexBytes("01 03 FA") + DataBytes(250, [](int i) { return uint8_t(i); })));
    // The filler 0xEEEE cannot pass for a result, since the two bytes of each expected register
    // differ: register i is built from bytes 2i and 2i + 1.
    std::vector<uint16_t> regs(125, 0xEEEE);
    EXPECT_EQ(bus->ReadHoldingRegisters(1, 0, 125, regs.data()), 125);
    for (int i = 0; i < 125; ++i)
        EXPECT_EQ(regs[std::size_t(i)], uint16_t(((2 * i) << 8) | (2 * i + 1))) << i;
}

// A frame from address 9 counts as no answer rather than as an error of its own. In the second
// exchange it does not end the wait either: the master reads on and takes the frame from address
// 1.
TEST_F(BusFixture, AnswerFromAnotherAddressIsNeverTaken)
{
    port->QueueReply(Frame("09 04 02 12 34"));
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 1); }), metNoResponse);
    port->QueueReplyChunks({Frame("09 04 02 12 34"), Frame("01 04 02 00 05")});
    EXPECT_EQ(bus->ReadInputRegister(1, 1), 5);
}

TEST_F(BusFixture, SingleAndDoubleUseOppositeWordOrders)
{
    // 12.5 as a float is 0x41480000 and arrives high word first. As a double it is
    // 0x4029000000000000 and arrives low word first, with 40 29 in the last register.
    port->QueueReply(Frame("01 04 04 41 48 00 00"));
    EXPECT_FLOAT_EQ(bus->ReadSingle(1, 100, mrlInput), 12.5f);
    port->QueueReply(Frame("01 03 08 00 00 00 00 00 00 40 29"));
    EXPECT_DOUBLE_EQ(bus->ReadDouble(1, 104, mrlHolding), 12.5);
}

// The request is cut to 2000 coils, which 250 bytes fill exactly, yet the vector gets the 3000
// entries asked for. 0x55 has bits 0, 2, 4 and 6 set and the lowest bit comes first, so even
// indexes are true.
TEST_F(BusFixture, CoilsBeyondTheBitsDeliveredAreFalse)
{
    port->QueueReply(WithCRC(HexBytes("01 01 FA") + DataBytes(250, [](int) { return uint8_t(0x55); })));
    std::vector<bool> data;
    bus->ReadCoils(1, 0, 3000, data);
    ASSERT_EQ(data.size(), 3000u);
    for (std::size_t i = 0; i < 2000; ++i)
        ASSERT_EQ(data[i], i % 2 == 0) << i;
    for (std::size_t i = 2000; i < 3000; ++i)
        ASSERT_FALSE(data[i]) << i;
}

// Unlike ReadInputBits, which sends a request even for a count of 0, ReadCoils returns before
// touching the port. The caller's old contents are still cleared.
TEST_F(BusFixture, ReadCoilsOfNoneSendsNothing)
{
    std::vector<bool> data{true, true};
    bus->ReadCoils(1, 0, 0, data);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(port->Events.isEmpty());
}

TEST_F(BusFixture, BitsAreUnpackedFromTheAnswer)
{
    // 05 sets bits 0 and 2. The second byte, 02, sets its bit 1, which is index 8 + 1 = 9, the
    // last of the ten asked for.
    port->QueueReply(Frame("01 02 02 05 02"));
    const std::vector<bool> bits = bus->ReadInputBits(1, 0, 10);
    EXPECT_EQ(bits, (std::vector<bool>{true, false, true, false, false, false, false, false, false, true}));
    port->QueueReply(Frame("01 01 01 01"));
    EXPECT_TRUE(bus->ReadCoil(1, 0));
    // Only the lowest bit of the byte belongs to the coil asked for, so 02 reads as false.
    port->QueueReply(Frame("01 01 01 02"));
    EXPECT_FALSE(bus->ReadCoil(1, 0));
}

// The frame is intact, but two registers came where four were asked for. The count is checked
// before anything is copied, so even the two that did arrive stay out of the caller's array.
TEST_F(BusFixture, AnswerWithFewerRegistersThanAskedIsNotTaken)
{
    port->QueueReply(Frame("01 04 04 00 01 00 02"));
    uint16_t regs[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 0, 4, regs); }), metWrongDataCount);
    for (uint16_t r : regs)
        EXPECT_EQ(r, 0xAAAA);
}

TEST_F(BusFixture, WriteOfRegistersConfirmedWithRegisterAndCountAsPassed)
{
    const uint16_t two[2] = {1, 2};
    port->QueueReply(Frame("01 10 00 C9 00 02"));
    EXPECT_NO_THROW(bus->WriteHoldingRegisters(1, 201, 2, two));

    std::vector<uint16_t> many(200);
    // 00 C8 is 200, the count given by the caller, and that is the value the confirmation is
    // compared with.
    port->QueueReply(Frame("01 10 00 00 00 C8"));
    EXPECT_NO_THROW(bus->WriteHoldingRegisters(1, 0, 200, many.data()));
}

// ------------------------------------------------------------ failures

TEST_F(BusFixture, EachFailureRaisesItsKind)
{
    const uint16_t two[2] = {1, 2};
    std::vector<uint16_t> many(200);
    struct Case {
        const char* what;
        QByteArray reply; // empty: silence
        std::function<void(TCOMLINProtocol&)> call;
        TModbusErrorType expected;
    };
    // 84 is function 04 with the high bit set, which marks an exception response; a plain 03 in
    // answer to 04 is a wrong function code instead. A write confirmation must repeat both
    // register and value, or register and count; a difference in either gives metNotWriteData.
    const Case cases[] = {
        {"silent", {}, [](auto& b) { b.ReadInputRegister(1, 1); }, metNoResponse},
        {"bad checksum", HexBytes("01 04 02 12 34 00 00"), [](auto& b) { b.ReadInputRegister(1, 1); }, metWrongCRC},
        {"other function code", Frame("01 03 02 12 34"), [](auto& b) { b.ReadInputRegister(1, 1); },
         metWrongFunctionCode},
        {"two zero bytes", HexBytes("00 00"), [](auto& b) { b.ReadInputRegister(1, 1); }, metWrongCRC},
        {"exception response", Frame("01 84 02"), [](auto& b) { b.ReadInputRegister(1, 1); }, metErrorFunctionCode},
        {"write repeats another value", Frame("01 06 01 B8 00 06"), [](auto& b) { b.WriteHoldingRegister(1, 440, 5); },
         metNotWriteData},
        {"write repeats another register", Frame("01 06 01 B9 00 05"),
         [](auto& b) { b.WriteHoldingRegister(1, 440, 5); }, metNotWriteData},
        {"write of registers confirms another count", Frame("01 10 00 C9 00 03"),
         [&two](auto& b) { b.WriteHoldingRegisters(1, 201, 2, two); }, metNotWriteData},
        {"write of 200 confirmed as the 123 sent", Frame("01 10 00 00 00 7B"),
         [&many](auto& b) { b.WriteHoldingRegisters(1, 0, 200, many.data()); }, metNotWriteData},
    };
    for (const auto& c : cases) {
        // Queues nothing for the silent case, so it runs into the read timeout rather than
        // receiving an empty reply.
        if (!c.reply.isEmpty())
            port->QueueReply(c.reply);
        EXPECT_EQ(ErrorOf([&] { c.call(*bus); }), c.expected) << c.what;
    }
}

TEST_F(BusFixture, ExceptionResponseCarriesItsCodeAndText)
{
    port->QueueReply(Frame("01 84 02"));
    try {
        bus->ReadInputRegister(1, 1);
        // Without this line the test would pass if the call returned normally, since the checks
        // sit in the handler.
        FAIL() << "no exception";
    } catch (const EModbus& e) {
        EXPECT_EQ(e.ErrType(), metErrorFunctionCode);
        EXPECT_EQ(e.ModbusCode(), 2);
        EXPECT_EQ(e.Message(), QString::fromUtf8("Ответ-сообщение об ошибке с кодом 2"));
    }
}

// A Modbus error leaves the port open, so the next call works without reconnecting. Failures of
// the port itself behave differently and close it.
TEST_F(BusFixture, MasterStaysUsableAfterAFailure)
{
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 1); }), metNoResponse);
    port->QueueReply(Frame("01 04 02 00 07"));
    EXPECT_EQ(bus->ReadInputRegister(1, 1), 7);
    EXPECT_TRUE(bus->Connected());
}

TEST_F(BusFixture, PortFailureRaisesEComPortAndClosesThePort)
{
    // Pointers to the fake port's counters let one loop cover a failure in each step of a
    // transaction: write, read and purge.
    int TFakePortState::*const failures[] = {&TFakePortState::WriteFailures, &TFakePortState::ReadFailures,
                                             &TFakePortState::PurgeFailures};
    for (auto failure : failures) {
        // Needed in each round, because the failure in the round before has closed the port.
        bus->SetConnected(true);
        (*port).*failure = 1;
        EXPECT_THROW(bus->ReadInputRegister(1, 1), EComPort);
        EXPECT_FALSE(bus->Connected()) << "a failed port stays open";
    }
    // Closed: the transaction fails without touching the line, and opening works again.
    EXPECT_THROW(bus->ReadInputRegister(1, 1), EComPort);
    bus->SetConnected(true);
    port->QueueReply(Frame("01 04 02 00 07"));
    EXPECT_EQ(bus->ReadInputRegister(1, 1), 7);
}

// ------------------------------------------------------------ answers the frame layout does not cover

TEST_F(BusFixture, EchoWithoutAnswerIsNoResponse)
{
    // Only the request's own 8 bytes come back. With the echo removed nothing remains, and that
    // counts as silence, not as a damaged answer.
    port->Echo = true;
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 570); }), metNoResponse);
}

TEST_F(BusFixture, EchoCutShortIsNoResponse)
{
    // These are the first 5 bytes of the very request being sent, 01 04 02 3A 00. A reading that
    // is just the start of the request is treated as a broken echo, not as an answer with a bad
    // checksum.
    port->QueueReply(Frame("01 04 02 3A 00 01").left(5));
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 570); }), metNoResponse);
}

TEST_F(BusFixture, SingleByteBehindTheEchoFailsTheChecksum)
{
    port->Echo = true;
    // One byte is left once the echo is removed. Something did answer, so the error is metWrongCRC
    // and not metNoResponse.
    port->QueueReply(HexBytes("01"));
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 570); }), metWrongCRC);
}

// The count is checked before any port access, so not even a purge is recorded and the null data
// pointer is acceptable here.
TEST_F(BusFixture, WriteOfNoRegistersFailsWithoutTraffic)
{
    EXPECT_EQ(ErrorOf([&] { bus->WriteHoldingRegisters(1, 201, 0, nullptr); }), metNotWriteData);
    EXPECT_TRUE(port->Events.isEmpty());
}

TEST_F(BusFixture, SingleValueReadWithoutItsValueFails)
{
    // These frames pass the checksum but hold too little data: ReadSingle needs 4 bytes and gets
    // 2, ReadDouble needs 8 and gets 6, the rest get none. The call must throw, as a value made
    // from missing bytes would look like a real reading.
    struct Case {
        const char* what;
        QByteArray reply;
        std::function<void(TCOMLINProtocol&)> call;
    };
    // In an order where no answer could be a late one to the read before.
    const Case cases[] = {
        {"ReadSingle with one register", Frame("01 04 02 41 48"), [](auto& b) { b.ReadSingle(1, 0, mrlInput); }},
        {"ReadCoil", Frame("01 01 00"), [](auto& b) { b.ReadCoil(1, 0); }},
        {"ReadHoldingRegister", Frame("01 03 00"),
         [](auto& b) {
             uint16_t v;
             b.ReadHoldingRegister(1, 0, v);
         }},
        {"ReadInputRegister", Frame("01 04 00"), [](auto& b) { b.ReadInputRegister(1, 0); }},
        {"ReadDouble with three registers", Frame("01 03 06 00 00 00 00 00 00"),
         [](auto& b) { b.ReadDouble(1, 0, mrlHolding); }},
    };
    // Neighbouring cases use different function codes (04, 01, 03, 04, 03); keep it that way when
    // adding or moving one.
    for (const auto& c : cases) {
        port->QueueReply(c.reply);
        EXPECT_EQ(ErrorOf([&] { c.call(*bus); }), metWrongDataCount) << c.what;
    }
}

TEST_F(BusFixture, ByteCountBeyondTheAnswerDoesNotTakeEarlierBytes)
{
    port->QueueReply(Frame("01 04 08 11 11 22 22 33 33 44 44"));
    uint16_t regs[4];
    // Has to succeed, since this longer answer is what leaves earlier bytes behind for the next
    // read to pick up by mistake.
    ASSERT_EQ(bus->ReadInputRegisters(1, 0, 4, regs), 4);

    // Claims eight data bytes but carries two: a frame cut short.
    port->QueueReply(Frame("01 04 08 00 01"));
    uint16_t again[4] = {0, 0, 0, 0};
    // A byte count larger than the frame itself gives metWrongCRC. metWrongDataCount is for frames
    // whose count matches their contents but falls short of the request.
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 0, 4, again); }), metWrongCRC);
    EXPECT_EQ(again[1], 0) << "stale register taken";

    port->QueueReply(Frame("01 01 04 FF"));
    std::vector<bool> bits;
    EXPECT_EQ(ErrorOf([&] { bus->ReadCoils(1, 0, 32, bits); }), metWrongCRC);
}

// Both frames carry a valid checksum and are still reported as metWrongCRC because of their
// length: the first lacks the written value, the second is function 10 with the high bit set but
// without its exception code.
TEST_F(BusFixture, ShortWriteConfirmationAndBareExceptionAreFramesCutShort)
{
    port->QueueReply(Frame("01 06 01 B8"));
    EXPECT_EQ(ErrorOf([&] { bus->WriteHoldingRegister(1, 440, 5); }), metWrongCRC);
    port->QueueReply(Frame("01 90"));
    const uint16_t v = 1;
    EXPECT_EQ(ErrorOf([&] { bus->WriteHoldingRegisters(1, 0, 1, &v); }), metWrongCRC);
}

// 256 becomes 0 when cut to one byte, so a length kept in a uint8_t would look like silence. Auto
// reconnect is switched on to expose that: silence would close and reopen the port.
TEST_F(BusFixture, ReadOfExactly256BytesIsNotSilence)
{
    bus->SetAutoReconnect(true);
    port->QueueReply(QByteArray(256, '\x55'));
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 0); }), metWrongCRC);
    EXPECT_FALSE(port->Events.contains(QStringLiteral("close")));
}

// ------------------------------------------------------------ AutoConnect

TEST_F(BusFixture, AutoConnectOpensForOneTransaction)
{
    Make(TReconnectOption::Available, false);
    bus->SetAutoConnect(true);
    port->QueueReply(Frame("01 04 02 00 01"));
    EXPECT_EQ(bus->ReadInputRegister(1, 0), 1);
    // Opening and closing enclose the whole exchange, including the last read that listens for a
    // second answer.
    EXPECT_EQ(port->Events, (QStringList{"open", "purge", "write", "read", "read", "close"}));
    EXPECT_FALSE(bus->Connected());
}

TEST_F(BusFixture, AutoConnectClosesAgainAfterAFailure)
{
    Make(TReconnectOption::Available, false);
    bus->SetAutoConnect(true);
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 0); }), metNoResponse);
    EXPECT_FALSE(bus->Connected());
    port->WriteFailures = 1;
    EXPECT_THROW(bus->ReadInputRegister(1, 0), EComPort);
    EXPECT_FALSE(bus->Connected());
    // Two openings, two closings: the port failure in the second call must not lead to closing the
    // port twice.
    EXPECT_EQ(port->OpenCount, port->CloseCount);
}

// AutoConnect closes only what it opened itself; a port that was open before the call stays open.
TEST_F(BusFixture, AutoConnectLeavesAnOpenPortOpen)
{
    bus->SetAutoConnect(true);
    port->QueueReply(Frame("01 04 02 00 01"));
    bus->ReadInputRegister(1, 0);
    EXPECT_TRUE(bus->Connected());
    EXPECT_EQ(port->CloseCount, 0);
}

// The opening error reaches the caller unchanged, before any request is written.
TEST_F(BusFixture, AutoConnectOpenFailureSendsNothing)
{
    Make(TReconnectOption::Available, false);
    bus->SetAutoConnect(true);
    port->OpenFailures = 1;
    EXPECT_THROW(bus->ReadInputRegister(1, 0), EComPort);
    EXPECT_TRUE(port->Writes.isEmpty());
    EXPECT_FALSE(bus->Connected());
}

// ------------------------------------------------------------ AutoReconnect

TEST_F(BusFixture, AutoReconnectReopensAndReadsAgainWithoutResending)
{
    bus->SetAutoReconnect(true);
    // Nothing in the last 3 ms of the pause, nor after it.
    port->QueueReplyChunks({QByteArray(), QByteArray(), Frame("01 04 02 00 09")});
    EXPECT_EQ(bus->ReadInputRegister(1, 0), 9);
    // The two reads before the close get the empty chunks, the third brings the answer and the
    // fourth listens for a second one. No purge follows the reopening, as it would discard the
    // late answer being waited for.
    EXPECT_EQ(port->Events, (QStringList{"purge", "write", "read", "read", "close", "open", "read", "read"}));
    EXPECT_EQ(port->Writes.size(), 1);
}

TEST_F(BusFixture, AutoReconnectGivesUpAfterOneMoreSilentRead)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    // Ties the fake port to the test clock, so silent reads use up simulated time and the
    // durations can be checked exactly.
    port->Clock = &clock;
    bus->SetAutoReconnect(true);
    const qint64 before = clock.MonotonicMs();
    // The total is 20 + 2 * 1008 = 2036 ms. The short first read is part of the 20 ms pause and
    // adds nothing of its own.
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 0); }), metNoResponse);
    // The last 3 ms of the pause, then one read before and one after the reopen.
    EXPECT_EQ(port->ReadCounts.size(), 3u);
    // Each read: the timeout and the time of the echo and the answer on the line (15
    // characters at 19200 baud, 7.8 ms, counted as 8).
    EXPECT_EQ(clock.MonotonicMs() - before, 20 + 2 * (1000 + 8));
}

// The silent line triggers the reopening, and its failure replaces metNoResponse: the caller gets
// EComPort.
TEST_F(BusFixture, AutoReconnectFailedReopenLeavesThePortClosed)
{
    bus->SetAutoReconnect(true);
    port->OpenFailures = 1;
    EXPECT_THROW(bus->ReadInputRegister(1, 0), EComPort);
    EXPECT_FALSE(bus->Connected());
}

// The counterpart with the option off: one full read instead of two, so 20 + 1008 = 1028 ms, and
// the port is not closed.
TEST_F(BusFixture, WithoutAutoReconnectASilentBusFailsAtOnce)
{
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    const qint64 before = clock.MonotonicMs();
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 0); }), metNoResponse);
    EXPECT_EQ(port->ReadCounts.size(), 2u) << "the last 3 ms of the pause, and one after it";
    EXPECT_EQ(port->CloseCount, 0);
    EXPECT_EQ(clock.MonotonicMs() - before, 20 + 1000 + 8);
}

// Without the option the setter throws and leaves the flag false. A silent line then gets the two
// ordinary reads, with no third one after a reopening.
TEST_F(BusFixture, ToolMasterHasNoReconnectOption)
{
    Make(TReconnectOption::Unavailable);
    EXPECT_FALSE(bus->HasAutoReconnect());
    EXPECT_FALSE(bus->AutoReconnect());
    EXPECT_THROW(bus->SetAutoReconnect(true), std::logic_error);
    EXPECT_FALSE(bus->AutoReconnect());
    EXPECT_EQ(ErrorOf([&] { bus->ReadInputRegister(1, 0); }), metNoResponse);
    EXPECT_EQ(port->ReadCounts.size(), 2u);
}
