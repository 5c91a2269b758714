/*
 * Checks the lookup of a meter model by name and the meters that come out of it. A model found in
 * the registry makes a meter on a given bus, which is then read through the IMeter interface
 * against a fake port and fake meters; an unknown name must throw. The emulated meter is tested on
 * its own, since it needs no bus.
 */
#include "meter/MeterModels.h"
#include "meter/BusMeter.h"
#include "meter/EmulatedMeter.h"

#include "platform/Exception.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/FakePort.h"

#include <gtest/gtest.h>

#include <cmath>

// The registry of meter models, and the emulated meter.

TEST(MeterModels, TheOrvexaModelIsTheOneKnownAndMakesMetersOfItsMapAtTheNamedAddress)
{
    EXPECT_EQ(MeterModels::Names(), QStringList{MeterModels::Orvexa});
    const TMeterModel* model = MeterModels::Find(MeterModels::Orvexa);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Map, &OrvexaMap);
    EXPECT_EQ(MeterModels::Find(QStringLiteral("orvexa")), nullptr) << "names compare exactly";

    auto state = std::make_shared<TFakePortState>();
    TFakeMeterBus meters;
    meters.Meters[7] = TFakeMeter{777, 1.5f, 30, 10};
    meters.Attach(*state);
    TFakeClock clock;
    state->Clock = &clock;
    TCOMLINProtocol bus(QStringLiteral("COM1"), TBaudRate::br19200, TReconnectOption::Available,
                        std::make_unique<TFakePort>(state), clock);
    const std::unique_ptr<IMeter> meter = MeterModels::Make(TMeterName{MeterModels::Orvexa, 7}, bus);
    EXPECT_EQ(meter->Address(), 7);
    EXPECT_FALSE(meter->Emulated());
    quint32 serial = 0;
    EXPECT_EQ(meter->ReadSerial(serial).ErrType, oxetOk);
    EXPECT_EQ(serial, 777u);
    TOrvexaData d;
    EXPECT_EQ(meter->ReadData(d).ErrType, oxetOk);
    // The fake meter's counters are 30 and 10, and the volume is their difference.
    EXPECT_DOUBLE_EQ(d.SumVolume, 20);

    try {
        MeterModels::Make(TMeterName{QStringLiteral("Other"), 1}, bus);
        ADD_FAILURE() << "an unknown model made a meter";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Неизвестная модель счётчика: Other"));
    }
}

TEST(EmulatedMeter, AnswersAtOnceWithMadeUpFiguresThatClimbFromZero)
{
    TEmulatedMeter meter(3, 555);
    EXPECT_EQ(meter.Address(), 3);
    EXPECT_TRUE(meter.Emulated());
    quint32 serial = 0;
    EXPECT_EQ(meter.ReadSerial(serial).ErrType, oxetOk);
    EXPECT_EQ(serial, 555u);
    double last = 0;
    // Flow lies in [0, 10), and a reading adds less than 10 to the volume and never lowers it, so
    // after 20 readings it is below 200.
    for (int i = 0; i < 20; ++i) {
        TOrvexaData d;
        const TOrvexaErrorInfo r = meter.ReadData(d);
        EXPECT_EQ(r.ErrType, oxetOk);
        EXPECT_TRUE(r.Msg.isEmpty());
        EXPECT_GE(d.Flow, 0.0f);
        EXPECT_LT(d.Flow, 10.0f);
        EXPECT_GE(d.SumVolume, last);
        EXPECT_LT(d.SumVolume, last + 10);
        last = d.SumVolume;
    }
    // The emulated meter accepts an empty access text, where TBusMeter answers oxetOrvexa.
    EXPECT_EQ(meter.ChangeAddress(9, TAccessText{}).ErrType, oxetOk);
}
