#include "OrvexaCOMLINProtocol.h"

#include "MeterTestSupport.h"
#include "SimProcess.h"

#include <QFile>
#include <cmath>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The protocol over a real serial port (a pseudo-terminal) against the meter simulator.
namespace {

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
        f.write("ABCDE\n");
    }

    void StartSim()
    {
        ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5)
                              + QStringList{QStringLiteral("--access-text-file"), accessFile}))
            << sim.ErrorText().toStdString();
        protocol = std::make_unique<TOrvexaCOMLINProtocol>(QString());
        protocol->SetPort(sim.LinkPath());
        // A silent meter then costs 100 ms, not 1000 ms.
        protocol->UpdateReadTimeout(false);
        protocol->SetDeviceAddr(1);
    }

    QTemporaryDir dir;
    QString accessFile;
    TSimProcess sim;
    std::unique_ptr<TOrvexaCOMLINProtocol> protocol;
};

} // namespace

TEST_F(SimTest, WorkedExampleMeterGivesItsSerialFlowVolumeAndAddress)
{
    StartSim();
    EXPECT_EQ(protocol->GetSerialNumber(), 123456u);
    EXPECT_EQ(protocol->LastError().ErrType, oxetOk);
    const TOrvexaData d = protocol->GetData();
    EXPECT_EQ(protocol->LastError().ErrType, oxetOk);
    EXPECT_FLOAT_EQ(d.Flow, 3.75f);
    EXPECT_DOUBLE_EQ(d.SumVolume, 1222.0);
    EXPECT_EQ(protocol->ReadDeviceAddrFromDevice(), 1);
    EXPECT_TRUE(protocol->Connected());
}

// A new meter still at its factory address answers 21 ms after the installed one: neither
// meter's figures are taken, and the operator is told why.
TEST_F(SimTest, TwoMetersAtOneAddressGiveNoFiguresAndSayWhy)
{
    StartSim();
    ASSERT_TRUE(sim.Command(QStringLiteral("twin 1 999 21"))) << sim.ErrorText().toStdString();
    const QString why = QString::fromUtf8("На адресе 1 отвечают два прибора");
    EXPECT_EQ(protocol->GetSerialNumber(), 0u);
    EXPECT_EQ(protocol->LastError().ErrType, oxetTwoDevices);
    EXPECT_EQ(protocol->LastError().Msg, why);
    const TOrvexaData d = protocol->GetData();
    EXPECT_TRUE(std::isnan(d.Flow));
    EXPECT_TRUE(std::isnan(d.SumVolume));
    EXPECT_EQ(protocol->LastError().ErrType, oxetTwoDevices);

    ASSERT_TRUE(sim.Command(QStringLiteral("twin 1 off"))) << sim.ErrorText().toStdString();
    EXPECT_EQ(protocol->GetSerialNumber(), 123456u);
    EXPECT_EQ(protocol->LastError().ErrType, oxetOk);
}

TEST_F(SimTest, EachMeterFaultBecomesABusErrorAndTheNextGoodAnswerIsOkWithTheTextKept)
{
    StartSim();
    struct Case {
        const char* command;
        QString msg;   // empty: any text
    } cases[] = {
        {"silent 1", QString::fromUtf8("Устройство не отвечает")},
        {"badcrc 1", QString::fromUtf8("Ошибка контрольной суммы")},
        {"exception 1 2", QString::fromUtf8("Ответ-сообщение об ошибке с кодом 2")},
        {"garbage 1", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(sim.Command(QString::fromLatin1(c.command))) << sim.ErrorText().toStdString();
        EXPECT_EQ(protocol->GetSerialNumber(), 0u);
        EXPECT_EQ(protocol->LastError().ErrType, oxetModbus);
        if (!c.msg.isEmpty()) {
            EXPECT_EQ(protocol->LastError().Msg, c.msg);
        }
        const QString failure = protocol->LastError().Msg;

        ASSERT_TRUE(sim.Command(QStringLiteral("ok 1"))) << sim.ErrorText().toStdString();
        EXPECT_EQ(protocol->GetSerialNumber(), 123456u);
        EXPECT_EQ(protocol->LastError().ErrType, oxetOk);
        EXPECT_EQ(protocol->LastError().Msg, failure);
    }
}

TEST_F(SimTest, PortThatCannotBeOpenedIsAPortErrorNamingIt)
{
    auto p = std::make_unique<TOrvexaCOMLINProtocol>(QString());
    const QString missing = dir.filePath(QStringLiteral("no-such-tty"));
    p->SetPort(missing);
    p->SetDeviceAddr(1);
    EXPECT_EQ(p->GetSerialNumber(), 0u);
    EXPECT_EQ(p->LastError().ErrType, oxetCOM);
    EXPECT_EQ(p->LastError().Msg, QString::fromUtf8("Не удалось подключиться к %1").arg(missing));
    EXPECT_FALSE(p->Connect());
}

TEST_F(SimTest, AddressChangeMovesTheMeterWhenTheAccessTextMatches)
{
    StartSim();
    protocol->SetAccessTextSource(AccessTextIs(QStringLiteral("ABCDE")));
    ASSERT_TRUE(protocol->UpdateDeviceAddrOnDevice(5)) << protocol->LastError().Msg.toStdString();
    EXPECT_EQ(protocol->DeviceAddr(), 1);
    EXPECT_EQ(protocol->GetSerialNumber(), 0u);   // nobody at the old address
    protocol->SetDeviceAddr(5);
    EXPECT_EQ(protocol->GetSerialNumber(), 123456u);
    EXPECT_EQ(protocol->ReadDeviceAddrFromDevice(), 5);
}

TEST_F(SimTest, AddressChangeWithAWrongOrMissingAccessTextLeavesTheMeterWhereItIs)
{
    StartSim();
    protocol->SetAccessTextSource(AccessTextIs(QStringLiteral("WRONG")));
    EXPECT_FALSE(protocol->UpdateDeviceAddrOnDevice(5));
    EXPECT_EQ(protocol->LastError().ErrType, oxetModbus);

    protocol->SetAccessTextSource(AccessTextIs(QString()));
    EXPECT_FALSE(protocol->UpdateDeviceAddrOnDevice(5));
    EXPECT_EQ(protocol->LastError().ErrType, oxetOrvexa);
    EXPECT_EQ(protocol->LastError().Msg, TAccessText{}.NotSetMessage);
    EXPECT_EQ(protocol->GetSerialNumber(), 123456u);
}

TEST_F(SimTest, VanishedPortIsClosedAndReopensOnceTheDeviceIsBack)
{
    StartSim();
    ASSERT_EQ(protocol->GetSerialNumber(), 123456u);
    ASSERT_TRUE(sim.Unplug()) << sim.ErrorText().toStdString();

    // The dead handle fails once, is closed, and every later call tries one open.
    EXPECT_EQ(protocol->GetSerialNumber(), 0u);
    EXPECT_EQ(protocol->LastError().ErrType, oxetCOM);
    EXPECT_EQ(protocol->LastError().Msg, TOrvexaCOMLINProtocol::NotConnectedMessage(sim.LinkPath()));
    EXPECT_FALSE(protocol->Connected());
    EXPECT_EQ(protocol->ReadDeviceAddrFromDevice(), 0);
    EXPECT_EQ(protocol->LastError().ErrType, oxetCOM);
    EXPECT_FALSE(protocol->Connect());

    ASSERT_TRUE(sim.PlugBackIn()) << sim.ErrorText().toStdString();
    EXPECT_TRUE(protocol->Connect());
    EXPECT_EQ(protocol->GetSerialNumber(), 123456u);
    EXPECT_EQ(protocol->LastError().ErrType, oxetOk);
}
