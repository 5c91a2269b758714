// The device set with its bus thread, as the program runs it: the port is used on that thread
// only, the reports and the accounting stay on the set's thread, and a stop ends the bus
// traffic after the transaction under way.

#include "tests/accounting/DeviceSetTestSupport.h"

#include "platform/IniFile.h"
#include "tests/accounting/TwoFakeMeters.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/FakePort.h"
#include "tests/support/ThreadRecordingPort.h"
#include "tests/support/Wait.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace devset;

namespace {

constexpr int Soon = 10000;
const QString Device1 = QStringLiteral("Device 1");
const QString Device2 = QStringLiteral("Device 2");

class BusThread : public TDeviceSetFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        AttachTwoMeters(Bus, *Port);
        StoreStartSettings(QString(), 17235); // no receiver: an empty host sends nothing
        // Known meters with zeros below their counters (1000 and 300).
        TIniFile ini(IniPath());
        for (const auto& [section, addr, serial, zero] :
             {std::tuple{Device1, 1, 111, 900.0}, std::tuple{Device2, 2, 222, 290.0}}) {
            ini.WriteInteger(section, QStringLiteral("Addr"), addr);
            ini.WriteInteger(section, QStringLiteral("Serial"), serial);
            ini.WriteDate(section, QStringLiteral("LastDayVZeroDate"), Clock.Now().date());
            for (const char* key : {"VZeroDay", "VZeroWell", "VZeroWellGroup"})
                ini.WriteFloat(section, QLatin1String(key), zero);
        }
    }

    TOrvexaDeviceSet& Create()
    {
        TOrvexaDeviceSetEnvironment env = Environment();
        env.BusThread = true;
        env.BusFactory = [this](const TLINSettings& lin) {
            return std::make_unique<TCOMLINProtocol>(
                lin.Port, lin.BaudRate, TReconnectOption::Available,
                std::make_unique<TThreadRecordingPort>(std::make_unique<TFakePort>(Port), Calls), BusClock);
        };
        Reports.Hook = [this](const TReport&) { ReportThreads.insert(QThread::currentThread()); };
        return CreateSet(env);
    }

    bool DataReports(int Count)
    {
        return WaitUntil([&] { return Reports.CountOf(TReport::TKind::Data) >= Count; }, Soon);
    }

    std::shared_ptr<TFakePortState> Port = std::make_shared<TFakePortState>();
    TFakeMeterBus Bus;
    TFakeClock BusClock;
    std::shared_ptr<TPortCalls> Calls = std::make_shared<TPortCalls>();
    std::set<const QThread*> ReportThreads;
};

TEST_F(BusThread, PollsAndCommandsUseThePortOnlyOnTheBusThreadAndReportOnTheSetsThread)
{
    Create();
    Set().StartPoll();
    ASSERT_TRUE(DataReports(2));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 90, 90, 90});

    // A reset reads the meters on the bus thread and takes effect when that reading is in.
    Set().ResetDeltaVWellGroup();
    ASSERT_TRUE(WaitUntil([&] { return Set().Device(0).DeltaVs()[2].Zero == 1000; }, Soon));
    EXPECT_EQ(Set().Device(1).DeltaVs()[2].Zero, 300);
    Reports.Clear();
    ASSERT_TRUE(DataReports(1));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 0, 0, 0});

    // The connection dialog's port and addresses take effect from the next poll.
    Script.Outcome = TDialogOutcome::Confirm;
    Script.NetValues.LINPort = QStringLiteral("FAKE2");
    Script.NetValues.Device1NetAddr = 2;
    Script.NetValues.Device2NetAddr = 1;
    ASSERT_TRUE(Set().NetSetup());
    EXPECT_EQ(Set().LINPort(), QStringLiteral("FAKE2"));
    Reports.Clear();
    // Meter 222 now answers at point 1: taken over there, and 111 at point 2.
    ASSERT_TRUE(WaitUntil(
        [&] { return Set().Device(0).SerialNumber() == 222u && Set().Device(1).SerialNumber() == 111u; }, Soon));

    DeviceSet.reset();
    EXPECT_FALSE(Calls->CalledFrom(QThread::currentThread())) << "the port was used on the set's thread";
    EXPECT_EQ(Calls->ThreadCount(), 1u);
    EXPECT_EQ(ReportThreads, (std::set<const QThread*>{QThread::currentThread()}));
    EXPECT_EQ(Port->PortName, QStringLiteral("FAKE2"));
}

// The dialog's event loop takes the bus thread's readings: polls and documents go on while it
// is open, and the correction still gives the entered figures (nothing flowed meanwhile).
TEST_F(BusThread, CorrectionDialogLetsThePollsGoOnWhileItIsOpen)
{
    Create();
    Set().StartPoll();
    ASSERT_TRUE(DataReports(1));
    int polledWhileOpen = -1;
    Script.WhileOpen = [&] {
        const int before = Reports.CountOf(TReport::TKind::Data);
        WaitUntil([&] { return Reports.CountOf(TReport::TKind::Data) > before; }, Soon);
        polledWhileOpen = Reports.CountOf(TReport::TKind::Data) - before;
    };
    Script.Outcome = TDialogOutcome::Confirm;
    Script.Deltas[0] = 10;
    Script.Deltas[1] = 20;
    Script.Deltas[2] = 30;
    Reports.Clear();
    Set().VDeltasSetup();
    EXPECT_GE(polledWhileOpen, 1);
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 10, 20, 30});
    EXPECT_TRUE(Set().IsPolling());
    Reports.Clear();
    ASSERT_TRUE(DataReports(1));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 10, 20, 30});
}

// A poll made in single-meter mode and accounted after the switch to two meters says nothing
// about meter 2: it is neither shown as unreachable nor stripped of its figures.
TEST_F(BusThread, PollUnderWayWhenTheModeChangesLeavesTheMeterItDidNotAskAlone)
{
    TIniFile(IniPath()).WriteBool(QStringLiteral("Common"), QStringLiteral("SingleDeviceMode"), true);
    std::atomic<bool> gateClosed{false};
    std::atomic<bool> waiting{false};
    Port->BeforeRead = [&] {
        QDeadlineTimer bound(Soon);
        while (gateClosed && !bound.hasExpired()) {
            waiting = true;
            QThread::msleep(1);
        }
        waiting = false;
    };
    Create();
    Set().StartPoll();
    ASSERT_TRUE(DataReports(1));
    gateClosed = true;
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }, Soon)); // a single-meter poll under way
    Set().ChangeDeviceCount();
    Reports.Clear();
    gateClosed = false;

    ASSERT_TRUE(DataReports(2));
    for (const TReport& r : Reports.Reports) {
        if (r.Kind == TReport::TKind::State && r.Index == 1) {
            EXPECT_EQ(r.StateInfo.ErrType, oxetOk) << r.StateInfo.Msg.toStdString();
        }
    }
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 90, 90, 90});
}

TEST_F(BusThread, StopDuringAHangingReadEndsAfterItAndWritesTheDataFile)
{
    std::atomic<int> writesAtHang{-1};
    std::atomic<bool> hang{false};
    // Meter 2's answer takes long (a read that hangs in the adapter), from the second poll on.
    int writesSeen = 0;
    Port->BeforeRead = [&] {
        const bool answer = Port->Writes.size() != writesSeen; // the first read after a request
        writesSeen = Port->Writes.size();
        if (hang && answer && quint8(Port->Writes.back()[0]) == 2) {
            hang = false;
            writesAtHang = Port->Writes.size();
            QSemaphore never;
            never.tryAcquire(1, 2000);
        }
    };
    Create();
    Set().StartPoll();
    ASSERT_TRUE(DataReports(1));
    const double wellGroup = Set().Device(0).DeltaVWellGroup();
    hang = true;
    ASSERT_TRUE(WaitUntil([&] { return writesAtHang >= 0; }, Soon));
    const int writes = writesAtHang;

    DeviceSet.reset();

    EXPECT_EQ(Port->Writes.size(), writes) << "no request after the one under way";
    EXPECT_FALSE(Port->Open) << "the port is closed";
    EXPECT_EQ(TIniFile(DatPath()).ReadFloat(Device1, QStringLiteral("dVWellGroup"), -1), wellGroup);
}

} // namespace
