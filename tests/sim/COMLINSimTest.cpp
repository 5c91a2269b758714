// The bus master over a real pseudo-terminal against the running meter simulator.

#include "bus/COMLIN.h"
#include "bus/ModbusTypes.h"
#include "platform/SerialPort.h"
#include "sim/meter/MeterModel.h"
#include "tests/support/SimProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Where a silent meter would cost the full second, a shorter bound keeps the tests quick.
constexpr int ShortTotalTimeoutMs = 200;

// Starts a simulator with two meters at addresses 1 and 2 and connects the bus master to it
// through the simulator's link. Tests steer the simulator with text commands and observe the
// result through bus reads.
class COMLINOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built";
        ASSERT_TRUE(Sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5)
                              + TSimProcess::Meter(2, 7, -1.5, 10, 2.25)
                              + QStringList{QStringLiteral("--access-text"), QStringLiteral("KLMNO")}))
            << Sim.ErrorText().toStdString();
        Bus.SetPort(Sim.LinkPath());
        Bus.SetModbusBaudrate(TBaudRate::br19200);
        Bus.SetReadTotalTimeout(ShortTotalTimeoutMs);
        Bus.SetConnected(true);
    }

    void Command(const char* line)
    {
        ASSERT_TRUE(Sim.Command(QString::fromLatin1(line))) << Sim.ErrorText().toStdString();
    }

    // The error a read of the data block raises; metOk when it succeeds.
    TModbusErrorType DataReadError(uint8_t* modbusCode = nullptr)
    {
        uint16_t regs[12] = {};
        try {
            Bus.ReadInputRegisters(Addr, 100, 12, regs);
            return metOk;
        } catch (const EModbus& e) {
            // Written only when a read raises, so callers set their variable to 0 beforehand.
            if (modbusCode)
                *modbusCode = e.ModbusCode();
            return e.ErrType();
        }
    }

    std::vector<uint16_t> ReadInput(uint16_t reg, uint16_t count)
    {
        std::vector<uint16_t> regs(count);
        const int n = Bus.ReadInputRegisters(Addr, reg, count, regs.data());
        // Cut to the number of registers delivered, so a short answer fails the comparison with
        // the expected list.
        regs.resize(size_t(n));
        return regs;
    }

    // Declared before Bus, so the bus lets go of its port before the simulator is ended.
    TSimProcess Sim;
    TCOMLINProtocol Bus{TReconnectOption::Available, CreateSerialPort()};
    uint8_t Addr = 1; // the meter the helpers and the test ask
};

TEST_F(COMLINOverPty, HealthyMeterDeliversSerialNumberAndDataBlock)
{
    // Serial number 123456 is 0x1E240; the low word comes first, giving 0xE240 and 0x0001.
    EXPECT_EQ(ReadInput(570, 2), (std::vector<uint16_t>{0xE240, 0x0001}));
    // Registers 100 and 101 hold 3.75 as a float, 0x40700000, low word first. 104 to 107 hold
    // 1234.5 as a double, 0x40934A0000000000, and 108 to 111 hold 12.5, 0x4029000000000000.
    EXPECT_EQ(ReadInput(100, 12), (std::vector<uint16_t>{0x0000, 0x4070, 0, 0, 0x0000, 0x0000, 0x4A00, 0x4093, 0x0000,
                                                         0x0000, 0x0000, 0x4029}));
    EXPECT_EQ(Bus.ReadDouble(Addr, 108, mrlInput), 12.5);
    // Register 440 holds the meter's own address; writing it moves the meter, as a later test
    // does.
    EXPECT_EQ(Bus.ReadInputRegister(Addr, 440), 1);
    // The answer, echo stripped, is the meter's frame.
    EXPECT_EQ(Bus.ResponseBuffer().DeviceAddr(), 1);
    EXPECT_EQ(Bus.ResponseBuffer().FunctionCode(), 4);
}

TEST_F(COMLINOverPty, EachMeterAnswersAtItsOwnAddress)
{
    Addr = 2;
    EXPECT_EQ(ReadInput(570, 2), (std::vector<uint16_t>{7, 0}));
    EXPECT_EQ(Bus.ReadDouble(Addr, 108, mrlInput), 2.25);
}

TEST_F(COMLINOverPty, FaultsRaiseTheirBusErrorsAndClearWithOk)
{
    struct TCase {
        const char* Command;
        TModbusErrorType Error;
        uint8_t Code;
    };
    // Code is the number carried by an exception answer. The faults that bring no such answer must
    // report 0.
    const TCase cases[] = {
        {"silent 1", metNoResponse, 0},
        {"badcrc 1", metWrongCRC, 0},
        {"exception 1 2", metErrorFunctionCode, 2},
        {"exception 1 17", metErrorFunctionCode, 17},
        {"garbage 1", metWrongCRC, 0},
        // The first half is waiting when the read starts; the rest comes far past the interval.
        {"split 1 150", metWrongCRC, 0},
    };
    for (const auto& c : cases) {
        Command(c.Command);
        uint8_t code = 0;
        EXPECT_EQ(DataReadError(&code), c.Error) << c.Command;
        EXPECT_EQ(code, c.Code) << c.Command;
        // A bus error must not drop the connection, since the read after "ok 1" uses it without
        // reconnecting.
        EXPECT_TRUE(Bus.Connected()) << c.Command;
        Command("ok 1");
        EXPECT_EQ(DataReadError(), metOk) << "after " << c.Command;
    }
}

TEST_F(COMLINOverPty, ExceptionAnswerCarriesItsCodeInTheMessage)
{
    Command("exception 1 2");
    try {
        ReadInput(570, 2);
        FAIL() << "no exception raised";
    } catch (const EModbus& e) {
        // The Russian text means "Error reply message with code 2".
        EXPECT_EQ(e.Message(), QStringLiteral("Ответ-сообщение об ошибке с кодом 2"));
    }
}

TEST_F(COMLINOverPty, AnswerSplitByAPauseShorterThanTheReadIntervalIsWhole)
{
    // A pause of 1 here, against 150 in the table of faults, stays within the read interval, so
    // both halves form one frame.
    Command("split 1 1");
    EXPECT_EQ(DataReadError(), metOk);
    EXPECT_EQ(ReadInput(570, 2), (std::vector<uint16_t>{0xE240, 0x0001}));
}

TEST_F(COMLINOverPty, SilentMeterDoesNotDisturbTheOtherOne)
{
    Command("silent 1");
    EXPECT_EQ(DataReadError(), metNoResponse);
    Addr = 2;
    EXPECT_EQ(DataReadError(), metOk);
}

TEST_F(COMLINOverPty, AddressWithoutMeterStaysSilent)
{
    Addr = 3;
    EXPECT_EQ(DataReadError(), metNoResponse);
}

TEST_F(COMLINOverPty, AutoReconnectReopensThePortOnSilenceAndStaysUsable)
{
    Bus.SetAutoReconnect(true);
    Command("silent 1");
    // The silence is still reported to the caller even though the port is reopened; the connection
    // must stand again by the time the exception arrives.
    EXPECT_EQ(DataReadError(), metNoResponse);
    EXPECT_TRUE(Bus.Connected());
    Command("ok 1");
    EXPECT_EQ(DataReadError(), metOk);
}

TEST_F(COMLINOverPty, PortClosedAndReopenedByTheClientStillReachesTheMeters)
{
    // Each pass reads after reopening, so a simulator that lost its terminal when the client
    // closed it would fail at once.
    for (int i = 0; i < 3; ++i) {
        Bus.SetConnected(false);
        Bus.SetConnected(true);
        EXPECT_EQ(ReadInput(570, 2), (std::vector<uint16_t>{0xE240, 0x0001})) << i;
    }
}

TEST_F(COMLINOverPty, ValuesSetWhileRunningAreRead)
{
    Command("set 1 -2.5 100 40");
    EXPECT_EQ(Bus.ReadDouble(Addr, 104, mrlInput), 100.0);
    EXPECT_EQ(Bus.ReadDouble(Addr, 108, mrlInput), 40.0);
    const std::vector<uint16_t> flow = ReadInput(100, 2);
    ASSERT_EQ(flow.size(), 2u);
    // The low word comes first: -2.5 is 0xC0200000, so the words are 0x0000 and 0xC020. The bits
    // are then copied into the float, because a pointer cast would break the aliasing rules.
    const uint32_t bits = uint32_t(flow[0]) | uint32_t(flow[1]) << 16;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    EXPECT_EQ(value, -2.5f);
}

TEST_F(COMLINOverPty, AccessRecordThenAddressWriteMovesTheMeter)
{
    // "KLMNO", zero padding, seconds 86400; word k = byte 2k + 256 * byte 2k+1.
    const uint16_t record[10] = {'K' | 'L' << 8, 'M' | 'N' << 8, 'O', 0, 0, 0, 0, 0, 0x5180, 0x0001};
    // The text fills words 0 to 7 (16 bytes) and the seconds words 8 and 9: 86400 is 0x15180, so
    // 0x5180 and then 0x0001. 'K' and 'L' make the word 0x4C4B.
    Bus.WriteHoldingRegisters(Addr, 201, 10, record);
    // Must follow the access record; without it the meter refuses this write, as the next test
    // shows.
    Bus.WriteHoldingRegister(Addr, 440, 9);
    Addr = 9;
    EXPECT_EQ(ReadInput(570, 2), (std::vector<uint16_t>{0xE240, 0x0001}));
    Addr = 1;
    // The meter has moved and was not doubled: its old address no longer answers.
    EXPECT_EQ(DataReadError(), metNoResponse);
}

TEST_F(COMLINOverPty, AddressWriteWithoutAccessRecordIsRefused)
{
    // Stays 0 if the write is accepted, so the comparison after the catch block fails in that case
    // too.
    uint8_t code = 0;
    try {
        Bus.WriteHoldingRegister(Addr, 440, 9);
    } catch (const EModbus& e) {
        EXPECT_EQ(e.ErrType(), metErrorFunctionCode);
        code = e.ModbusCode();
    }
    EXPECT_EQ(code, MeterException::AccessDenied);
    // The meter still answers at address 1 and reports it, so the refused write changed nothing.
    EXPECT_EQ(ReadInput(440, 1), (std::vector<uint16_t>{1}));
}

} // namespace
