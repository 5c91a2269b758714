#pragma once

#include "core/Settings.h"

#include <QString>
#include <QtGlobal>

// Whether a meter's counter reading can be believed.  The counter is the truth: a reading may
// be delayed, never lost.
//
// A reading is taken when it is a finite number, not negative, not absurd (AbsurdLimit) and
// moved no further, either way, than the meter's largest credible flow could move it since
// the counter last moved: the time since the last reading that still showed the previous
// value, up to MovedSpanMs (reverse flow makes the counter fall); after a silence, at least
// the time since the last reading taken.  So a counter the meter publishes every few seconds
// or every minute, or in whole cubic metres, is taken in full at each step, while a counter
// that stood still for hours cannot jump by hours of flow.
//
// A reading off the series is held: not taken, and not yet a series of its own.  A held
// reading that becomes credible against the series as time goes on is taken (a coarse step
// that came early), and readings that return to the series make the held ones a glitch.  Held
// readings that agree among themselves for SeriesHoldMs and at least ConfirmingReadings are a
// new series of the same meter (its counter was reset by service, or jumped for good); it
// starts at its first held reading (SeriesStart), so what was counted meanwhile is not lost.
class TCounterCheck {
public:
    enum TVerdict {
        ccvTake,      // account it
        ccvReject,    // no data this time (held, or not a counter at all)
        ccvNewSeries, // a new series is confirmed: take it over from SeriesStart, then AcceptSeries
    };

    static constexpr double DefaultMaxFlow = DefaultMeterMaxFlow; // m3/h
    static constexpr int ConfirmingReadings = 3;                  // of a new series, the first included
    // A glitch of a meter (a restart, a sentinel while it initialises, a register read half
    // written) is over within seconds; a minute of readings that agree is a new series.
    static constexpr qint64 SeriesHoldMs = 60 * 1000;
    static constexpr double SlackM3 = 0.001; // rounding of the meter's figures
    static constexpr qint64 SlackMs = 2000;  // the poll's own timing
    // Twice the slowest publishing of a counter register met (a minute); at the default
    // credible flow it allows a step of 13 m3, more than any register's resolution.
    static constexpr qint64 MovedSpanMs = 2 * 60 * 1000;
    // The largest counter a double holds to better than a litre (its step is 2^-12 m3 below
    // 2^40 m3), with room for zeros placed a volume away from it.
    static constexpr double LitreExactLimit = 1099511627776.0; // 2^40 m3
    // What the credible flow could add over a meter's life, generously.
    static constexpr double MeterLifeHours = 50 * 8766.0;

    explicit TCounterCheck(double MaxFlow = DefaultMaxFlow) : FMaxFlow(MaxFlow) {}

    double MaxFlow() const { return FMaxFlow; }
    // A counter above this is absurd: never taken, never a series.  The smaller of the credible
    // flow over a meter's life and the litre-exact limit of a double.
    double AbsurdLimit() const;
    // Whether a zero or a counter can be kept to a litre.
    static bool LitreExact(double Value);

    // The last reading taken, as the reference for the next ones; the counter counts as moved
    // at that moment (no earlier reading is known).
    void Taken(double Counter, qint64 MonotonicMs);
    // No reference: the next finite, non-negative reading that is not absurd is taken (a new
    // meter).
    void Forget();
    bool HasReference() const { return FHasLast; }

    // Judges a counter as the meter sent it (before any inversion).  Why: the operator's
    // reason when the verdict is not ccvTake.
    TVerdict Judge(double Counter, qint64 MonotonicMs, QString& Why);
    // After ccvNewSeries: the first held reading of the new series.
    double SeriesStart() const { return FFirstHeld; }
    // The confirmed new series becomes the reference (once its takeover is durable).  Until
    // then the next readings of it are judged ccvNewSeries again.
    void AcceptSeries();
    // Whether the last verdict was a rejection (an episode runs).
    bool Rejecting() const { return FHeldCount > 0 || FRejectingAlone; }

private:
    // One series: its last value, when it was read, and the last reading of the value before.
    struct TSeries {
        double Last = 0;
        qint64 LastMs = 0;
        qint64 MovedFromMs = 0;
        void Start(double Counter, qint64 Ms) { Last = Counter, LastMs = Ms, MovedFromMs = Ms; }
        void Add(double Counter, qint64 Ms);
    };
    bool Credible(const TSeries& Series, double To, qint64 ToMs) const;

    double FMaxFlow;
    bool FHasLast = false;
    TSeries FSeries;
    int FHeldCount = 0; // agreeing held readings so far
    TSeries FHeld;
    double FFirstHeld = 0;
    qint64 FFirstHeldMs = 0;
    bool FRejectingAlone = false;
};

// Whether a counter has stopped while the flow says it should move: longer than a step of its
// resolution would take at that flow.  The resolution is the smallest step seen (a coarse
// register of whole cubic metres until one is seen); a counter published every minute or so
// never counts as stopped within MinStoppedMs.
class TStuckCounter {
public:
    static constexpr double AssumedResolutionM3 = 1;
    static constexpr double FinestResolutionM3 = 0.001; // steps below are the figures' rounding
    static constexpr double StepsMissed = 2;            // of the resolution's volume, by the flow, before the warning
    static constexpr qint64 MinStoppedMs = 2 * 60 * 1000;
    static constexpr qint64 LongestGapMs = 10 * 1000; // a gap between readings longer: no flow assumed over it

    // A reading taken: its counter and flow (m3/h; NaN: unknown).  True when the episode state
    // changed (Stuck() tells which way).
    bool Observe(double Counter, double Flow, qint64 MonotonicMs);
    // No reading for a while, or another meter: the watch starts afresh (no episode).
    void Reset();
    bool Stuck() const { return FStuck; }
    double Resolution() const { return FResolution; }
    // The counter's value and when it was last seen to move (its first reading at the value).
    double Counter() const { return FCounter; }
    qint64 StoppedSinceMs() const { return FSinceMs; }
    // What the flow added since then, m3.
    double FlowVolume() const { return FVolume; }

private:
    bool FHas = false;
    double FCounter = 0;
    qint64 FSinceMs = 0;
    qint64 FLastMs = 0;
    double FLastFlow = 0;
    double FVolume = 0;
    double FResolution = AssumedResolutionM3;
    bool FStuck = false;
};
