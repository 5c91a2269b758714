// The bus master over a real pseudo-terminal against the simulator's line model: echo or none,
// reply delays around the timeout, late answers, noise, slow rates and delivery in pieces,
// collisions, trailing bytes, meters that frame by silence, babble, damaged echoes and two
// meters at one address, with two meters on the line of which one misbehaves.

#include "bus/COMLIN.h"
#include "bus/ModbusTypes.h"
#include "platform/SerialPort.h"
#include "tests/support/FakePort.h"
#include "tests/support/SimProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int TimeoutMs = 400;

// Meter 1: serial 123456, meter 2: serial 7; their data blocks as the registers carry them.
const std::vector<uint16_t> Serial1{0xE240, 0x0001};
const std::vector<uint16_t> Serial2{7, 0};
const std::vector<uint16_t> Data1{0x0000, 0x4070, 0, 0, 0x0000, 0x0000, 0x4A00, 0x4093, 0x0000, 0x0000, 0x0000, 0x4029};
const std::vector<uint16_t> Data2{0x0000, 0xBFC0, 0, 0, 0x0000, 0x0000, 0x0000, 0x4024, 0x0000, 0x0000, 0x0000, 0x4002};

struct TRead {
    TModbusErrorType Error = metOk;
    std::vector<uint16_t> Regs;
};

class LineConditions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built";
        ASSERT_TRUE(
            Sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + TSimProcess::Meter(2, 7, -1.5, 10, 2.25)))
            << Sim.ErrorText().toStdString();
    }

    // A master fresh to the line (it learns whether the line echoes), at the given rate, with
    // the given read timeout (0: the one the rate sets).
    std::unique_ptr<TCOMLINProtocol> Master(TBaudRate Rate, int Timeout = TimeoutMs)
    {
        auto bus = std::make_unique<TCOMLINProtocol>(TReconnectOption::Available, CreateSerialPort());
        bus->SetPort(Sim.LinkPath());
        bus->SetModbusBaudrate(Rate);
        if (Timeout > 0)
            bus->SetReadTotalTimeout(Timeout);
        bus->SetConnected(true);
        return bus;
    }

    static TRead Read(TCOMLINProtocol& Bus, uint8_t Addr, uint16_t Reg, uint16_t Count)
    {
        TRead r;
        std::vector<uint16_t> regs(Count, 0xEEEE);
        try {
            regs.resize(size_t(Bus.ReadInputRegisters(Addr, Reg, Count, regs.data())));
            r.Regs = regs;
        } catch (const EModbus& e) {
            r.Error = e.ErrType();
        }
        return r;
    }

    TSimProcess Sim;
};

struct TCondition {
    const char* What;
    QStringList Commands;     // to the simulator before the poll
    TBaudRate Rate;           // of the master, as the line's
    TModbusErrorType Serial1; // outcome of meter 1's serial number read
    TModbusErrorType Data1;   // outcome of meter 1's data read
    int Timeout = TimeoutMs;  // the master's read timeout; 0: the default of the rate
};

} // namespace

TEST_F(LineConditions, PollOfTwoMetersUnderEachCondition)
{
    const TBaudRate r19200 = TBaudRate::br19200;
    const TCondition conditions[] = {
        {"healthy line with echo", {}, r19200, metOk, metOk},
        {"line without echo", {"echo off"}, r19200, metOk, metOk},
        {"reply delay just under the timeout", {"delay 1 250"}, r19200, metOk, metOk},
        {"late answer landing in the next transaction", {"late 1 450"}, r19200, metNoResponse, metOk},
        {"noise before the echo", {"noise 1 echo"}, r19200, metOk, metOk},
        {"noise equal to the address before the echo", {"noise 1 echo 1"}, r19200, metOk, metOk},
        {"noise before the answer", {"noise 1 answer"}, r19200, metOk, metOk},
        {"noise equal to the address before the answer", {"noise 1 answer 1"}, r19200, metOk, metOk},
        {"noise before the answer, no echo", {"echo off", "noise 1 answer 1"}, r19200, metOk, metOk},
        {"1200 baud", {"baud 1200"}, TBaudRate::br1200, metOk, metOk},
        {"2400 baud", {"baud 2400"}, TBaudRate::br2400, metOk, metOk},
        {"9600 baud", {"baud 9600"}, TBaudRate::br9600, metOk, metOk},
        {"19200 baud", {"baud 19200"}, r19200, metOk, metOk},
        {"pieces of 4 bytes 5 ms apart", {"chunk 4 5"}, r19200, metOk, metOk},
        {"pieces of 8 bytes 16 ms apart at 2400 baud", {"baud 2400", "chunk 8 16"}, TBaudRate::br2400, metOk, metOk},
        {"meter 1 answers with a bad checksum", {"badcrc 1"}, r19200, metWrongCRC, metWrongCRC},
        {"meter 1 answers noise", {"garbage 1"}, r19200, metWrongCRC, metWrongCRC},
        {"meter 1 silent", {"silent 1"}, r19200, metNoResponse, metNoResponse},
        // Meter 1 leaves bytes on the line after each answer; on a line where transmissions
        // collide they would spoil the next request if it came too soon.
        {"trailing bytes after meter 1's answers, colliding line",
         {"baud 19200", "collide on", "trail 1 3"},
         r19200,
         metOk,
         metOk},
        {"meters that frame by silence", {"baud 19200", "framegap 1 on", "framegap 2 on"}, r19200, metOk, metOk},
        {"meters that frame by silence behind trailing bytes, colliding line",
         {"baud 19200", "collide on", "trail 1 2 255", "trail 2 2", "framegap 1 on", "framegap 2 on"},
         r19200,
         metOk,
         metOk},
        {"babbling line", {"baud 19200", "babble 30"}, r19200, metOk, metOk},
        // Meter 2's: the master has learned from meter 1 that the line echoes.
        {"echo of requests to meter 2 damaged by a collision", {"baud 19200", "echoflip 2 on"}, r19200, metOk, metOk},
        {"echo of requests to meter 2 damaged, without pacing", {"echoflip 2 on"}, r19200, metOk, metOk},
        {"two meters at address 1, 21 ms apart", {"baud 19200", "twin 1 999 21"}, r19200, metTwoDevices, metTwoDevices},
        {"two meters at address 1, one right behind the other",
         {"baud 19200", "twin 1 999 0"},
         r19200,
         metTwoDevices,
         metTwoDevices},
        {"300 baud with the default timeout", {"baud 300"}, TBaudRate::br300, metOk, metOk, 0},
        {"600 baud with the default timeout", {"baud 600"}, TBaudRate::br600, metOk, metOk, 0},
        // Last: its late answers come after the poll.
        {"reply delay just over the timeout", {"delay 1 550"}, r19200, metNoResponse, metNoResponse},
    };
    for (const auto& c : conditions) {
        SCOPED_TRACE(c.What);
        for (const QString& command : c.Commands)
            ASSERT_TRUE(Sim.Command(command)) << Sim.ErrorText().toStdString();
        auto bus = Master(c.Rate, c.Timeout);
        const TRead serial1 = Read(*bus, 1, 570, 2);
        const TRead data1 = Read(*bus, 1, 100, 12);
        const TRead serial2 = Read(*bus, 2, 570, 2);
        const TRead data2 = Read(*bus, 2, 100, 12);
        EXPECT_EQ(int(serial1.Error), int(c.Serial1));
        EXPECT_EQ(int(data1.Error), int(c.Data1));
        if (c.Serial1 == metOk) {
            EXPECT_EQ(serial1.Regs, Serial1);
        }
        if (c.Data1 == metOk) {
            EXPECT_EQ(data1.Regs, Data1);
        }
        // The other meter: always its own figures.
        EXPECT_EQ(serial2.Error, metOk);
        EXPECT_EQ(serial2.Regs, Serial2);
        EXPECT_EQ(data2.Error, metOk);
        EXPECT_EQ(data2.Regs, Data2);
        bus.reset();
        for (const char* reset : {"ok 1", "ok 2", "echo on", "baud 0", "chunk off", "collide off", "babble off"})
            ASSERT_TRUE(Sim.Command(QString::fromLatin1(reset))) << Sim.ErrorText().toStdString();
    }
}

TEST_F(LineConditions, AddressChangeIsConfirmedOnALineWithoutEcho)
{
    Sim.Stop();
    ASSERT_TRUE(
        Sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5)
                  + QStringList{QStringLiteral("--no-echo"), QStringLiteral("--access-text"), QStringLiteral("KLMNO")}))
        << Sim.ErrorText().toStdString();
    auto bus = Master(TBaudRate::br19200);
    const uint16_t record[10] = {'K' | 'L' << 8, 'M' | 'N' << 8, 'O', 0, 0, 0, 0, 0, 0x5180, 0x0001};
    bus->WriteHoldingRegisters(1, 201, 10, record);
    EXPECT_NO_THROW(bus->WriteHoldingRegister(1, 440, 9)) << "the confirmation repeats the request";
    EXPECT_EQ(Read(*bus, 9, 570, 2).Regs, Serial1);
}

// An adapter that holds received bytes 16 ms (its latency timer) hands an answer over in
// bursts that one read of the port takes in whole; the port tells the bursts apart.
TEST_F(LineConditions, PortTellsTheBurstsOfAnAdapterInsideOneRead)
{
    for (const char* command : {"baud 19200", "chunk 8 16"})
        ASSERT_TRUE(Sim.Command(QString::fromLatin1(command))) << Sim.ErrorText().toStdString();
    auto port = CreateSerialPort();
    port->SetPortName(Sim.LinkPath());
    port->SetBaudRate(TBaudRate::br19200);
    TPortTimeouts timeouts;
    timeouts.ReadInterval = 200; // longer than any burst's pause: one read takes the answer
    timeouts.ReadTotalConstant = 5000;
    port->SetTimeouts(timeouts);
    port->Open();
    const QByteArray request = WithCRC(HexBytes("01 04 00 64 00 0C")); // meter 1's data block
    ASSERT_EQ(port->Write(reinterpret_cast<const uint8_t*>(request.constData()), int(request.size())), 8);
    const int expected = 8 + 29; // the echo and the answer with twelve registers
    std::vector<uint8_t> rx(size_t(expected), 0);
    ASSERT_EQ(port->Read(rx.data(), expected), expected);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rx.data()), 8), request);

    const TReadPieces pieces = port->LastReadPieces();
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.back().Received, expected);
    qint64 longest = 0;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_GT(pieces[i].Received, pieces[i - 1].Received);
        longest = std::max(longest, pieces[i].AtMs - pieces[i - 1].AtMs);
    }
    EXPECT_GE(longest, 10) << "bursts at least 16 ms apart";
}

// A second meter comes to meter 1's address (a new one at its factory address) and answers
// every request some time after meter 1's answer has ended: right behind it, or later than a
// frame's gap, up to the 50 to 100 ms meters commonly take.  Its answers land in later reads,
// before later requests or after the poll; none of its figures is ever taken for meter 1's,
// meter 2 keeps answering with its own, and within a check period of the master the address
// is told as two meters on every poll, until the second meter goes.
TEST_F(LineConditions, SecondMeterAtAnAddressIsFoundWhenItsAnswersComeLate)
{
    struct TTwinCase {
        const char* Line; // the simulator's line command
        TBaudRate Rate;
        int GapMs;
        bool Collide;
    };
    std::vector<TTwinCase> cases;
    for (const auto& [line, rate] : {std::pair{"baud 19200", TBaudRate::br19200}, {"baud 9600", TBaudRate::br9600}})
        for (int gap : {0, 20, 60, 100})
            cases.push_back({line, rate, gap, false});
    // Transmissions that overlap collide: once the address is known, nothing of the second
    // meter falls on a later request.
    cases.push_back({"baud 19200", TBaudRate::br19200, 60, true});
    cases.push_back({"baud 9600", TBaudRate::br9600, 100, true});
    constexpr int CheckPeriodMs = 1000;
    constexpr int PollsAfter = 3;
    for (const TTwinCase& c : cases) {
        SCOPED_TRACE(std::string(c.Line) + ", second meter " + std::to_string(c.GapMs) + " ms behind"
                     + (c.Collide ? ", colliding line" : ""));
        for (const char* command : {"ok 1", "ok 2", "collide off"})
            ASSERT_TRUE(Sim.Command(QString::fromLatin1(command))) << Sim.ErrorText().toStdString();
        ASSERT_TRUE(Sim.Command(QString::fromLatin1(c.Line))) << Sim.ErrorText().toStdString();
        if (c.Collide) {
            ASSERT_TRUE(Sim.Command(QStringLiteral("collide on"))) << Sim.ErrorText().toStdString();
        }
        auto bus = Master(c.Rate);
        bus->SetTwinCheckPeriod(CheckPeriodMs);
        // One poll as the device set makes it: the data of a meter are asked after its serial number.
        bool meter1Told = false;
        const auto poll = [&](bool collisionsPossible) {
            meter1Told = false;
            const TRead serial1 = Read(*bus, 1, 570, 2);
            if (serial1.Error == metOk) {
                EXPECT_EQ(serial1.Regs, Serial1) << "never the second meter's serial number";
                const TRead data1 = Read(*bus, 1, 100, 12);
                if (data1.Error == metOk) {
                    EXPECT_EQ(data1.Regs, Data1) << "never the second meter's figures";
                }
                meter1Told = data1.Error == metTwoDevices;
            } else {
                meter1Told = serial1.Error == metTwoDevices;
            }
            const TRead serial2 = Read(*bus, 2, 570, 2);
            const TRead data2 = Read(*bus, 2, 100, 12);
            if (!collisionsPossible) {
                EXPECT_EQ(serial2.Error, metOk);
                EXPECT_EQ(serial2.Regs, Serial2);
                EXPECT_EQ(data2.Error, metOk);
                EXPECT_EQ(data2.Regs, Data2);
            }
        };
        poll(false); // alone at the address: the first checks of both
        EXPECT_FALSE(meter1Told);
        ASSERT_TRUE(Sim.Command(QStringLiteral("twin 1 999 %1").arg(c.GapMs))) << Sim.ErrorText().toStdString();
        QElapsedTimer since;
        since.start();
        // Until it is known, its late answers may fall on meter 2's (and spoil them).
        while (!meter1Told && since.elapsed() < 2 * CheckPeriodMs)
            poll(true);
        EXPECT_TRUE(meter1Told) << "found within a check period and a poll";
        for (int i = 0; i < PollsAfter; ++i) {
            poll(false);
            EXPECT_TRUE(meter1Told) << "on every poll while it answers";
        }
        ASSERT_TRUE(Sim.Command(QStringLiteral("twin 1 off"))) << Sim.ErrorText().toStdString();
        poll(false);
        EXPECT_FALSE(meter1Told) << "meter 1 alone again";
        EXPECT_FALSE(bus->TwoDevicesAt(1));
    }
}
