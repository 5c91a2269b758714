#pragma once

#include "platform/Clock.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePort.h"

#include <QString>

// A clock that notes each Sleep in the port's event list, so tests see pauses between writes.
class TEventClock final : public IClock {
public:
    TEventClock(TFakeClock& clock, TFakePortState& state) : FClock(clock), FState(state) {}
    QDateTime Now() const override { return FClock.Now(); }
    qint64 MonotonicMs() const override { return FClock.MonotonicMs(); }
    void Sleep(int ms) override
    {
        FState.Events << QStringLiteral("sleep %1").arg(ms);
        FClock.Sleep(ms);
    }

private:
    TFakeClock& FClock;
    TFakePortState& FState;
};
