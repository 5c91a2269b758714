/*
 * Runs TBusPoll over a fake port with two fake meters behind it and checks both what was sent and
 * what was reported. SetUp builds the poll with a factory that counts the meters it makes; each
 * test then edits a TPollPlan, calls Run and compares the readings with the recorded port state.
 * One poll object lives through all runs of a test, so later expectations build on earlier runs.
 */
#include "accounting/BusPoll.h"

#include "tests/accounting/TwoFakeMeters.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/FakePort.h"

#include <gtest/gtest.h>

#include <cmath>

// The bus half of a poll: one bus for the port, and the meters the plan names made on it.
namespace {

class BusPollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachTwoMeters(Meters, *Port);
        Port->Clock = &BusClock;
        // The fake port shares its state with the fixture, so writes and opens can still be
        // inspected after the bus has moved into the poll.
        auto bus =
            std::make_unique<TCOMLINProtocol>(QStringLiteral("COM1"), TBaudRate::br19200, TReconnectOption::Available,
                                              std::make_unique<TFakePort>(Port), BusClock);
        Poll = std::make_unique<TBusPoll>(
            std::move(bus),
            [this](const TMeterName& Name, TCOMLINProtocol& Bus) {
                ++Made;
                return MeterModels::Make(Name, Bus);
            },
            Clock, Statistics);
    }

    // The addresses the poll's requests went to.
    QList<int> AddressesAsked() const
    {
        QList<int> addrs;
        // The first byte of a request is the address; the cast keeps values above 127 positive.
        for (const QByteArray& w : Port->Writes)
            addrs << quint8(w[0]);
        return addrs;
    }

    std::shared_ptr<TFakePortState> Port = std::make_shared<TFakePortState>();
    TFakeMeterBus Meters;
    TFakeClock BusClock;
    TFakeClock Clock;
    TBusStatistics Statistics;
    std::unique_ptr<TBusPoll> Poll;
    int Made = 0;
};

} // namespace

TEST_F(BusPollTest, EachMeterIsAskedAtTheAddressItsNameCarriesAndMadeAgainOnlyWhenTheNameChanges)
{
    TPollPlan plan;
    TPollReadings r = Poll->Run(plan);
    EXPECT_EQ(AddressesAsked(), (QList<int>{1, 1, 2, 2}));
    EXPECT_EQ(r.Meters[0].Serial, 111u);
    EXPECT_EQ(r.Meters[1].Serial, 222u);
    Poll->Run(plan);
    EXPECT_EQ(Made, 2);

    Port->Writes.clear();
    // Swapping the addresses changes both names, so both meters are made again: 2 + 2 = 4.
    plan.Meters[0].Address = 2;
    plan.Meters[1].Address = 1;
    r = Poll->Run(plan);
    EXPECT_EQ(AddressesAsked(), (QList<int>{2, 2, 1, 1}));
    EXPECT_EQ(r.Meters[0].Serial, 222u);
    EXPECT_DOUBLE_EQ(r.Meters[1].Data.SumVolume, 1000);
    EXPECT_EQ(Made, 4);
}

TEST_F(BusPollTest, AMeterOfAnUnknownModelAnswersNothingWithTheReasonAndTheOtherIsStillRead)
{
    TPollPlan plan;
    plan.Meters[1].Model = QStringLiteral("Other");
    TPollReadings r = Poll->Run(plan);
    EXPECT_EQ(AddressesAsked(), (QList<int>{1, 1}));
    EXPECT_EQ(r.Meters[0].SerialResult.ErrType, oxetOk);
    EXPECT_TRUE(r.Meters[1].Asked);
    EXPECT_EQ(r.Meters[1].SerialResult.ErrType, oxetOrvexa);
    EXPECT_EQ(r.Meters[1].SerialResult.Msg, QString::fromUtf8("Неизвестная модель счётчика: Other"));
    EXPECT_FALSE(r.Meters[1].DataAsked);

    // With the data of all meters wanted, the failure shows in the data result too, and the volume
    // is NaN, not a figure.
    plan.DataOfAll = true;
    r = Poll->Run(plan);
    EXPECT_EQ(r.Meters[1].DataResult.ErrType, oxetOrvexa);
    EXPECT_TRUE(std::isnan(r.Meters[1].Data.SumVolume));

    plan.Meters[1].Model = MeterModels::Orvexa;
    plan.DataOfAll = false;
    r = Poll->Run(plan);
    EXPECT_EQ(r.Meters[1].Serial, 222u);
}

TEST_F(BusPollTest, WithNoMeterPolledThePortIsOnlyOpened)
{
    TPollPlan plan;
    plan.Polled = 0;
    plan.AutoReconnect = true;
    // Twice the threshold: if polls without a meter counted as silent, a reconnect would show up
    // within the loop.
    for (int i = 0; i < 2 * TBusPoll::ReconnectAfterSilentPolls; ++i) {
        const TPollReadings r = Poll->Run(plan);
        EXPECT_TRUE(r.Connected);
        EXPECT_FALSE(r.Meters[0].Asked);
    }
    EXPECT_TRUE(Port->Writes.isEmpty());
    EXPECT_EQ(Port->OpenCount, 1) << "no reconnect without a meter to judge the port by";
    EXPECT_EQ(Statistics.Reconnects(), 0);
}
