/*
 * Runs TBusMeter and TCOMLINProtocol over a pseudo-terminal against the orvexa-sim process, so
 * real port reads, timeouts and reopening are exercised. StartSim launches the simulator with one
 * meter at address 1 and builds the bus and the meter on its link. Tests then change the simulated
 * line with text commands and look at the values and error records that come back. The whole set
 * is skipped where the simulator has not been built.
 */
#include "meter/BusMeter.h"

#include "tests/meter/MeterTestSupport.h"
#include "tests/support/SimProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

// A meter on the bus over a real serial port (a pseudo-terminal) against the meter simulator.
namespace {

// The meter keeps using the bus it was made with, so bus is declared before meter: members are
// destroyed in reverse order, and the meter goes first.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built in this tree";
        ASSERT_TRUE(dir.isValid());
        accessFile = dir.filePath(QStringLiteral("access.txt"));
        QFile f(accessFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The simulator takes its access text from this file. The line break does not count as
        // part of the text, as the address change with plain "ABCDE" shows.
        f.write("ABCDE\n");
    }

    // Not part of SetUp, because the test for a missing port needs no simulator. The access file
    // must exist before the start, since its path is passed on the command line.
    void StartSim()
    {
        ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5)
                              + QStringList{QStringLiteral("--access-text-file"), accessFile}))
            << sim.ErrorText().toStdString();
        bus = MakeBus(sim.LinkPath());
        // A silent meter then costs 100 ms, not 1000 ms.
        bus->SetReadTotalTimeout(100);
        meter = std::make_unique<TBusMeter>(*bus, OrvexaMap, 1);
    }
    static std::unique_ptr<TCOMLINProtocol> MakeBus(const QString& port)
    {
        return std::make_unique<TCOMLINProtocol>(port, TBaudRate::br19200, TReconnectOption::Available);
    }
    // Returns the number and keeps the outcome in last, so a test can check both from one request.
    // A failed read gives 0. The overload with a parameter serves tests that talk to a meter other
    // than the fixture's.
    quint32 Serial(TBusMeter& m)
    {
        quint32 serial = 0;
        last = m.ReadSerial(serial);
        return serial;
    }
    quint32 Serial() { return Serial(*meter); }

    QTemporaryDir dir;
    QString accessFile;
    TSimProcess sim;
    std::unique_ptr<TCOMLINProtocol> bus;
    std::unique_ptr<TBusMeter> meter;
    TOrvexaErrorInfo last; // the outcome of the last Serial
};

} // namespace

TEST_F(SimTest, WorkedExampleMeterGivesItsSerialFlowVolumeAndAddress)
{
    StartSim();
    EXPECT_EQ(Serial(), 123456u);
    EXPECT_EQ(last.ErrType, oxetOk);
    TOrvexaData d;
    EXPECT_EQ(meter->ReadData(d).ErrType, oxetOk);
    EXPECT_FLOAT_EQ(d.Flow, 3.75f);
    // The simulated counters are 1234.5 and 12.5, and the volume is their difference.
    EXPECT_DOUBLE_EQ(d.SumVolume, 1222.0);
    quint8 addr = 0;
    meter->ReadAddress(addr);
    EXPECT_EQ(addr, 1);
    EXPECT_TRUE(bus->Connected());
}

// A new meter still at its factory address answers 21 ms after the installed one: neither
// meter's figures are taken, and the operator is told why.
TEST_F(SimTest, TwoMetersAtOneAddressGiveNoFiguresAndSayWhy)
{
    StartSim();
    ASSERT_TRUE(sim.Command(QStringLiteral("twin 1 999 21"))) << sim.ErrorText().toStdString();
    const QString why = QString::fromUtf8("На адресе 1 отвечают два прибора");
    EXPECT_EQ(Serial(), 0u);
    EXPECT_EQ(last.ErrType, oxetTwoDevices);
    EXPECT_EQ(last.Msg, why);
    TOrvexaData d;
    EXPECT_EQ(meter->ReadData(d).ErrType, oxetTwoDevices);
    EXPECT_TRUE(std::isnan(d.Flow));
    EXPECT_TRUE(std::isnan(d.SumVolume));

    // With the second meter gone, the next request succeeds on the same open port; the conflict
    // leaves no lasting state behind.
    ASSERT_TRUE(sim.Command(QStringLiteral("twin 1 off"))) << sim.ErrorText().toStdString();
    EXPECT_EQ(Serial(), 123456u);
    EXPECT_EQ(last.ErrType, oxetOk);
}

TEST_F(SimTest, EachMeterFaultBecomesABusErrorAndTheNextGoodAnswerIsOkWithTheTextKept)
{
    StartSim();
    struct Case {
        const char* command;
        QString msg; // empty: any text
    } cases[] = {
        {"silent 1", QString::fromUtf8("Устройство не отвечает")},
        {"badcrc 1", QString::fromUtf8("Ошибка контрольной суммы")},
        {"exception 1 2", QString::fromUtf8("Ответ-сообщение об ошибке с кодом 2")},
        {"garbage 1", QString()},
    };
    // Each pass ends with "ok 1", so the next fault starts from a working meter. The good answer
    // in between must reset the type to oxetOk but keep the failure's text. For garbage only the
    // error type is fixed, as the empty msg skips the text comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(sim.Command(QString::fromLatin1(c.command))) << sim.ErrorText().toStdString();
        EXPECT_EQ(Serial(), 0u);
        EXPECT_EQ(last.ErrType, oxetModbus);
        if (!c.msg.isEmpty()) {
            EXPECT_EQ(last.Msg, c.msg);
        }
        const QString failure = last.Msg;

        ASSERT_TRUE(sim.Command(QStringLiteral("ok 1"))) << sim.ErrorText().toStdString();
        EXPECT_EQ(Serial(), 123456u);
        EXPECT_EQ(last.ErrType, oxetOk);
        EXPECT_EQ(last.Msg, failure);
    }
}

TEST_F(SimTest, PortThatCannotBeOpenedIsAPortErrorNamingIt)
{
    const QString missing = dir.filePath(QStringLiteral("no-such-tty"));
    // Making the bus on a missing device raises nothing; the error appears with the first request.
    // A direct Connect answers false.
    auto b = MakeBus(missing);
    TBusMeter m(*b, OrvexaMap, 1);
    EXPECT_EQ(Serial(m), 0u);
    EXPECT_EQ(last.ErrType, oxetCOM);
    EXPECT_EQ(last.Msg, QString::fromUtf8("Не удалось подключиться к %1").arg(missing));
    EXPECT_FALSE(b->Connect());
}

TEST_F(SimTest, AddressChangeMovesTheMeterWhenTheAccessTextMatches)
{
    StartSim();
    const TOrvexaErrorInfo r = meter->ChangeAddress(5, TAccessText{QStringLiteral("ABCDE")});
    ASSERT_EQ(r.ErrType, oxetOk) << r.Msg.toStdString();
    // The meter object keeps its old address after a successful change and so finds nobody there.
    // A second TBusMeter at address 5 on the same bus reaches the moved device.
    EXPECT_EQ(meter->Address(), 1);
    EXPECT_EQ(Serial(), 0u); // nobody at the old address
    TBusMeter moved(*bus, OrvexaMap, 5);
    EXPECT_EQ(Serial(moved), 123456u);
    quint8 addr = 0;
    moved.ReadAddress(addr);
    EXPECT_EQ(addr, 5);
}

TEST_F(SimTest, AddressChangeWithAWrongOrMissingAccessTextLeavesTheMeterWhereItIs)
{
    StartSim();
    // A wrong text is refused by the meter, so it comes back as a bus error. A missing one is
    // refused on this side with oxetOrvexa and its own message.
    EXPECT_EQ(meter->ChangeAddress(5, TAccessText{QStringLiteral("WRONG")}).ErrType, oxetModbus);

    const TOrvexaErrorInfo r = meter->ChangeAddress(5, TAccessText{});
    EXPECT_EQ(r.ErrType, oxetOrvexa);
    EXPECT_EQ(r.Msg, TAccessText{}.NotSetMessage);
    EXPECT_EQ(Serial(), 123456u);
}

TEST_F(SimTest, VanishedPortIsClosedAndReopensOnceTheDeviceIsBack)
{
    StartSim();
    ASSERT_EQ(Serial(), 123456u);
    ASSERT_TRUE(sim.Unplug()) << sim.ErrorText().toStdString();

    // The dead handle fails once, is closed, and every later call tries one open.
    EXPECT_EQ(Serial(), 0u);
    EXPECT_EQ(last.ErrType, oxetCOM);
    EXPECT_EQ(last.Msg, TBusMeter::NotConnectedMessage(sim.LinkPath()));
    EXPECT_FALSE(bus->Connected());
    // Starts at a value that is neither 0 nor the real address, to prove that a failed read
    // overwrites the output with 0.
    quint8 addr = 42;
    EXPECT_EQ(meter->ReadAddress(addr).ErrType, oxetCOM);
    EXPECT_EQ(addr, 0);
    EXPECT_FALSE(bus->Connect());

    ASSERT_TRUE(sim.PlugBackIn()) << sim.ErrorText().toStdString();
    // The same bus object opens the port again once the device is back; neither it nor the meter
    // has to be rebuilt.
    EXPECT_TRUE(bus->Connect());
    EXPECT_EQ(Serial(), 123456u);
    EXPECT_EQ(last.ErrType, oxetOk);
}
