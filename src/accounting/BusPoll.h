#pragma once

#include "accounting/MeterReading.h"
#include "bus/BusStatistics.h"
#include "bus/COMLIN.h"
#include "meter/Meter.h"
#include "meter/MeterModels.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

// The meters of the device set, in bus order.
constexpr int PollMeters = 2;

// What a poll asks of the bus.
struct TPollPlan {
    // The meters the points name, in bus order.
    std::array<TMeterName, PollMeters> Meters{{{MeterModels::Orvexa, 1}, {MeterModels::Orvexa, 2}}};
    // Meters 1 .. Polled get their serial number asked, then their data when it came; with
    // none the port is only opened.
    int Polled = PollMeters;
    // Instead: the data of every meter, no serial numbers (the reading a reset is made at).
    bool DataOfAll = false;
    bool AutoReconnect = false;
};

// Makes the meter a point names over the poll's bus (the models' registry, or the emulated
// meter); raises when it cannot.
using TMeterFactory = std::function<std::unique_ptr<IMeter>(const TMeterName& Name, TCOMLINProtocol& Bus)>;

// One poll's bus traffic and its outcome, in one piece.
struct TPollReadings {
    QDateTime Moment; // the poll's start: it decides the day the poll belongs to
    qint64 MonotonicMs = 0;
    std::array<TMeterReading, PollMeters> Meters{};
    QString Port;
    bool Connected = false; // the port open at the poll's end
    bool Stopped = false;   // cut short by a stop: not to be accounted
};

// The bus half of the poll: every request of one poll, on the thread that owns the port.
// Meter 1's serial number and data, then meter 2's, one request at a time; a closed port is
// opened first.  With AutoReconnect, a port on which no polled meter answered for
// ReconnectAfterSilentPolls polls in a row is closed and opened again.
//
// Owns the one bus of the port and the meters on it, made (with MakeMeter) as the plan names
// them and made again when a name changes; all of them are used and freed where the poll runs.
// The bus reports to the statistics.
class TBusPoll {
public:
    static constexpr int ReconnectAfterSilentPolls = 5;

    TBusPoll(std::unique_ptr<TCOMLINProtocol> Bus, TMeterFactory MakeMeter, IClock& Clock, TBusStatistics& Statistics);

    TBusPoll(const TBusPoll&) = delete;
    TBusPoll& operator=(const TBusPoll&) = delete;

    // Runs one poll.  Never raises.  Stop, when given and set, ends it before its next request.
    TPollReadings Run(const TPollPlan& Plan, const std::atomic<bool>* Stop = nullptr);

    TCOMLINProtocol& Bus() { return *FBus; }

private:
    // The meter of slot Index as Name names it.
    IMeter& Meter(int Index, const TMeterName& Name);
    void ReconnectWhenAllSilent(bool AutoReconnect, int Answered);

    std::unique_ptr<TCOMLINProtocol> FBus;
    TMeterFactory FMakeMeter;
    std::array<std::unique_ptr<IMeter>, PollMeters> FMeters; // freed before the bus
    std::array<TMeterName, PollMeters> FMeterNames;
    IClock& FClock;
    TBusStatistics& FStatistics;
    int FSilentPolls = 0; // polls in a row in which no meter answered
};

// Work where the bus is, run between polls: it may use the bus and change the plan of the
// polls that follow.
using TBusWork = std::function<void(TBusPoll& Bus, TPollPlan& Plan)>;
