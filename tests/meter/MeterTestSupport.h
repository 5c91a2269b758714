#pragma once

#include "Clock.h"
#include "FakeClock.h"
#include "FakePort.h"
#include "ServiceAccess.h"

#include <QByteArray>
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

// Sets (or clears) the service access text in the environment for the guard's lifetime.
class TAccessTextGuard {
public:
    explicit TAccessTextGuard(const QString& text)
        : FHad(qEnvironmentVariableIsSet(ServiceAccess::EnvironmentVariable)),
          FOld(qgetenv(ServiceAccess::EnvironmentVariable))
    {
        if (text.isEmpty())
            qunsetenv(ServiceAccess::EnvironmentVariable);
        else
            qputenv(ServiceAccess::EnvironmentVariable, text.toUtf8());
    }
    ~TAccessTextGuard()
    {
        if (FHad)
            qputenv(ServiceAccess::EnvironmentVariable, FOld);
        else
            qunsetenv(ServiceAccess::EnvironmentVariable);
    }
    TAccessTextGuard(const TAccessTextGuard&) = delete;
    TAccessTextGuard& operator=(const TAccessTextGuard&) = delete;

private:
    bool FHad;
    QByteArray FOld;
};
