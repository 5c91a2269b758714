#pragma once

#include "BusStatistics.h"
#include "Clock.h"
#include "MeterReading.h"
#include "OrvexaCOMLINProtocol.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <atomic>
#include <functional>

// The meters of the device set, in bus order.
constexpr int PollMeters = 2;

// What a poll asks of the bus.
struct TPollPlan {
    std::array<quint8, PollMeters> Addresses{{1, 2}};
    // Meters 1 .. Polled get their serial number asked, then their data when it came.
    int Polled = PollMeters;
    // Instead: the data of every meter, no serial numbers (the reading a reset is made at).
    bool DataOfAll = false;
    // Without meters: the port is opened, nothing is sent.
    bool Emulate = false;
    bool AutoReconnect = false;
};

// One poll's bus traffic and its outcome, in one piece.
struct TPollReadings {
    QDateTime Moment;          // the poll's start: it decides the day the poll belongs to
    qint64 MonotonicMs = 0;
    std::array<TMeterReading, PollMeters> Meters{};
    QString Port;
    bool Connected = false;    // the port open at the poll's end
    bool Stopped = false;      // cut short by a stop: not to be accounted
};

// The bus half of the poll: every request of one poll, on the thread that owns the port.
// Meter 1's serial number and data, then meter 2's, one request at a time; a closed port is
// opened first.  With AutoReconnect, a port on which no meter answered for
// ReconnectAfterSilentPolls polls in a row is closed and opened again.
class TBusPoll {
public:
    static constexpr int ReconnectAfterSilentPolls = 5;

    TBusPoll(TOrvexaCOMLINProtocol& Protocol, IClock& Clock, TBusStatistics& Statistics);

    // Runs one poll.  Never raises.  Stop, when given and set, ends it before its next request.
    TPollReadings Run(const TPollPlan& Plan, const std::atomic<bool>* Stop = nullptr);

    TOrvexaCOMLINProtocol& Protocol() { return FProtocol; }

private:
    void ReconnectWhenAllSilent(bool AutoReconnect, int Answered);

    TOrvexaCOMLINProtocol& FProtocol;
    IClock& FClock;
    TBusStatistics& FStatistics;
    int FSilentPolls = 0;   // polls in a row in which no meter answered
};

// Work where the bus is, run between polls: it may use the bus and change the plan of the
// polls that follow.
using TBusWork = std::function<void(TBusPoll& Bus, TPollPlan& Plan)>;
