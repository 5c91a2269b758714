// The bus scanner and address changer against the meter simulator over a pseudo-terminal.
// The read total timeout is held short so that silent addresses cost little.

#include "tests/tool/ToolTestSupport.h"

#include "bus/ModbusStrConsts.h"
#include "tests/support/SimProcess.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int QuickReadTotalMs = 15;
// The simulator is started with this text, so an address change succeeds only if the connector is
// given the same one.
const QString AccessText = QStringLiteral("KLMNP");

class OXConnectorSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built in this tree";
        // The connector exists before the simulator runs, so tests can set the scan range or a
        // progress callback first; the port is named only at Connect.
        FOrvexa = MakeQuickSerialConnector(QuickReadTotalMs);
    }

    // Starts the simulator with the meters (and extra arguments), then connects and scans.
    TOrvexaErrorInfo StartAndScan(const QStringList& arguments)
    {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. A failed start is reported and the scan still runs.
        EXPECT_TRUE(FSim.Start(arguments)) << qPrintable(FSim.ErrorText());
        return ConnectAndScan();
    }
    TOrvexaErrorInfo ConnectAndScan()
    {
        EXPECT_EQ(FOrvexa->Connect(FSim.LinkPath()).ErrType, oxetOk);
        return FOrvexa->FindDevices();
    }

    // Declared before the connector, so the connector is destroyed first, while the simulator's
    // object still exists.
    TSimProcess FSim;
    std::unique_ptr<TOXConnector> FOrvexa;
};

TEST_F(OXConnectorSimTest, FullScanFindsTheMetersAt3And17)
{
    // The meters are passed with 17 before 3, so the order of the list checked below comes from
    // the scan and not from the arguments.
    const TOrvexaErrorInfo r = StartAndScan(TSimProcess::Meter(17, 2002, 1, 10) + TSimProcess::Meter(3, 1001, 1, 10));

    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_TRUE(r.Msg.isEmpty());
    EXPECT_EQ(Found(*FOrvexa), QStringLiteral("1001 at 3, 2002 at 17"));
    EXPECT_EQ(FOrvexa->AskedCount(), 255);
}

TEST_F(OXConnectorSimTest, BusWithoutMetersGivesNoAnswer)
{
    // Ten addresses instead of 255: at 15 ms of read timeout each, that is about 150 ms of silence
    // instead of almost 4 s.
    FOrvexa->SetScanRange(1, 10);
    const TOrvexaErrorInfo r = StartAndScan({});
    EXPECT_EQ(r.ErrType, oxetModbus);
    EXPECT_EQ(r.Msg, SModbusNoResponse());
    EXPECT_TRUE(FOrvexa->DeviceList().empty());
}

// The connection names the port's reason; a scan started anyway ends at once.
TEST_F(OXConnectorSimTest, PortThatCannotBeOpenedEndsTheScanAtOnce)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyNONE"));

    const TOrvexaErrorInfo connected = FOrvexa->Connect(missing);
    EXPECT_EQ(connected.ErrType, oxetCOM);
    EXPECT_EQ(connected.Msg, QString::fromUtf8("Не удалось открыть порт %1: порт не найден").arg(missing));
    const TOrvexaErrorInfo r = FOrvexa->FindDevices();

    EXPECT_EQ(r.ErrType, oxetCOM);
    EXPECT_EQ(r.Msg, QString::fromUtf8("Не удалось подключиться к %1").arg(missing));
    // The address at which the port failed counts as asked; the other 254 are not tried.
    EXPECT_EQ(FOrvexa->AskedCount(), 1);
}

TEST_F(OXConnectorSimTest, SimulatorEndingMidScanEndsItWithThePortFailure)
{
    ASSERT_TRUE(FSim.Start(TSimProcess::Meter(2, 222, 1, 10) + TSimProcess::Meter(5, 555, 1, 10)
                           + TSimProcess::Meter(12, 1212, 1, 10)))
        << qPrintable(FSim.ErrorText());
    FOrvexa->SetScanRange(1, 20);
    // The callback runs before the address is asked, so the simulator is gone by the time of the
    // request to 9. The meters at 2 and 5 are listed by then, and the one at 12 is never reached.
    FOrvexa->SetScanProgress([this](quint8 addr, int, bool) {
        if (addr == 9)
            FSim.Stop();
    });

    const TOrvexaErrorInfo r = ConnectAndScan();

    EXPECT_EQ(r.ErrType, oxetCOM);
    EXPECT_EQ(r.Msg, QString::fromUtf8("Не удалось подключиться к %1").arg(FSim.LinkPath()));
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{2, 5}));
    EXPECT_EQ(FOrvexa->AskedCount(), 9);
}

TEST_F(OXConnectorSimTest, MeterAnsweringSerialNumber0IsListed)
{
    FOrvexa->SetScanRange(1, 8);
    const TOrvexaErrorInfo r = StartAndScan(TSimProcess::Meter(4, 0, 1, 10));
    EXPECT_EQ(r.ErrType, oxetOk);
    // A serial number of 0 is an answer like any other and must not be taken for an empty address.
    EXPECT_EQ(Found(*FOrvexa), QStringLiteral("0 at 4"));
}

class OXConnectorSimAddrTest : public OXConnectorSimTest {
protected:
    void SetUp() override
    {
        OXConnectorSimTest::SetUp();
        // The skip in the base class only leaves the base SetUp. Without this check the code would
        // go on with a connector that was never made.
        if (IsSkipped())
            return;
        FOrvexa->SetScanRange(1, 20);
        ASSERT_EQ(StartAndScan(TSimProcess::Meter(3, 1001, 1, 10) + TSimProcess::Meter(17, 2002, 1, 10)
                               + QStringList{QStringLiteral("--access-text"), AccessText})
                      .ErrType,
                  oxetOk);
        // Fixes what the indexes mean in the tests below: 0 is meter 1001 at address 3, and 1 is
        // meter 2002 at 17.
        ASSERT_EQ(FoundAddrs(*FOrvexa), (QList<int>{3, 17}));
    }
};

TEST_F(OXConnectorSimAddrTest, ChangedAddressIsFoundByTheRescan)
{
    GiveAccessText(*FOrvexa, AccessText);

    const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(0, 9);
    ASSERT_EQ(r.ErrType, oxetOk) << qPrintable(r.Msg);

    // A new scan asks the simulator itself, so the new address is confirmed by the meter and not
    // just by the connector's list.
    ASSERT_EQ(ConnectAndScan().ErrType, oxetOk);
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{9, 17}));
    EXPECT_EQ(FOrvexa->DeviceList()[0].Serial, 1001u);
}

TEST_F(OXConnectorSimAddrTest, AddressAlreadyHeldIsRefusedAndNothingMoves)
{
    GiveAccessText(*FOrvexa, AccessText);
    EXPECT_FALSE(FOrvexa->AddrIsEmpty(0, 17));

    const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(0, 17);
    EXPECT_EQ(r.ErrType, oxetOrvexa);
    EXPECT_EQ(r.Msg, TOXConnector::AddrTakenMessage(17, TOXDeviceInfo{2002, 17}));

    // The rescan shows that the refusal left both meters where they were.
    ASSERT_EQ(ConnectAndScan().ErrType, oxetOk);
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{3, 17}));
}

TEST_F(OXConnectorSimAddrTest, MeterRefusesAnotherAccessTextAndKeepsItsAddress)
{
    // Differs from the text the simulator was started with; the connector cannot know that, so the
    // request does go out.
    GiveAccessText(*FOrvexa, QStringLiteral("WRONG"));

    const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(0, 9);
    // The simulated meter refuses the access record itself.
    EXPECT_EQ(r.ErrType, oxetModbus);
    EXPECT_TRUE(r.Msg.startsWith(QString::fromUtf8("Ответ-сообщение об ошибке с кодом"))) << qPrintable(r.Msg);

    ASSERT_EQ(ConnectAndScan().ErrType, oxetOk);
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{3, 17}));
}

} // namespace
