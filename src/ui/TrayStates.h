#pragma once

#include "accounting/DayJournal.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

class IClock;

// What stops the site's accounting or reporting, as the tray icon tells it: a polled meter
// that is silent, the bus port closed, the receiver not connected, both points reading one
// meter.
enum class TFault { Meter1, Meter2, Bus, Receiver, SameMeter };
inline constexpr int FaultCount = 5;

// The fault in the operator's words ("Прибор №1 не отвечает") and in the journal ("meter1").
QString FaultText(TFault Fault);
// Its end: "Прибор №1 снова отвечает".
QString FaultEndText(TFault Fault);
QString FaultJournalName(TFault Fault);
// Text of the journal's name; false when it names no fault.
bool FaultOfJournalName(const QString& Name, TFault& Fault);

// Journal entries of an outage: it began (what=, since=), written once it has lasted
// TFaultWatch::AnnounceAfterMs, and it ended (what=, since=, seconds=).
inline const QString JournalKindFault = QStringLiteral("FAULT");
inline const QString JournalKindFaultEnd = QStringLiteral("FAULTEND");

// A duration in the operator's words: "1 ч 5 мин", "12 мин 5 с", "40 с".
QString DurationText(qint64 Seconds);

// Follows each fault as the poll reports it.  A fault is told of once it has held for a
// minute (a meter that misses one answer is no outage), and its end once, only after it was
// told of.  Times come from the clock: durations from its monotonic time, dates from its wall time.
class TFaultWatch {
public:
    static constexpr qint64 AnnounceAfterMs = 60000;

    struct TEvent {
        TFault Fault;
        bool Began = true;  // false: it ended
        QDateTime Since;    // when it began
        qint64 Seconds = 0; // how long it held (at its end; a minute at its beginning)
    };

    explicit TFaultWatch(IClock& Clock) : FClock(Clock) {}

    // Whether the fault holds now; a new fault starts its minute, an ended one that was told
    // of gives its end.
    std::vector<TEvent> Set(TFault Fault, bool Holds);
    // The faults that have now held for a minute, each once.
    std::vector<TEvent> Tick();

    bool Holds(TFault Fault) const { return At(Fault).Holds; }
    bool Any() const;

private:
    struct TState {
        bool Holds = false;
        bool Told = false;
        QDateTime Since;
        qint64 SinceMs = 0;
    };
    TState& At(TFault Fault) { return FStates[static_cast<std::size_t>(Fault)]; }
    const TState& At(TFault Fault) const { return FStates[static_cast<std::size_t>(Fault)]; }

    IClock& FClock;
    std::array<TState, FaultCount> FStates{};
};
