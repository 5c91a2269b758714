#pragma once

#include "core/Settings.h"

#include <QString>
#include <QtGlobal>

// Whether a meter's counter reading can be believed, judged against the last reading taken
// from the same meter: it must be a finite number, not negative, and it may not have moved
// further, either way, than the meter's largest credible flow over the time passed (reverse
// flow makes the counter fall).  A reading that fails starts an episode; when the readings
// that follow agree with it rather than with the last one taken, it is a new series of the
// same meter (its counter was reset, or it jumped for good), to be taken over like a new meter
// and never accounted as volume.
class TCounterCheck {
public:
    enum TVerdict {
        ccvTake,      // account it
        ccvReject,    // no data this time
        ccvNewSeries, // a new series confirmed: take the meter over at this reading
    };

    static constexpr double DefaultMaxFlow = DefaultMeterMaxFlow; // m3/h
    static constexpr int ConfirmingReadings = 3;                  // of a new series, the first included
    static constexpr double SlackM3 = 0.001;                      // rounding of the meter's figures
    static constexpr qint64 SlackMs = 2000;                       // the poll's own timing

    explicit TCounterCheck(double MaxFlow = DefaultMaxFlow) : FMaxFlow(MaxFlow) {}

    double MaxFlow() const { return FMaxFlow; }
    // The last reading taken, as the reference for the next ones.
    void Taken(double Counter, qint64 MonotonicMs);
    // No reference: the next finite, non-negative reading is taken (a new meter).
    void Forget();
    bool HasReference() const { return FHasLast; }

    // Judges a counter as the meter sent it (before any inversion).  Why: the operator's
    // reason when the verdict is not ccvTake.
    TVerdict Judge(double Counter, qint64 MonotonicMs, QString& Why);
    // Whether the last verdict was a rejection (an episode runs).
    bool Rejecting() const { return FCandidateCount > 0 || FRejectingAlone; }

private:
    bool Credible(double From, qint64 FromMs, double To, qint64 ToMs) const;

    double FMaxFlow;
    bool FHasLast = false;
    double FLast = 0;
    qint64 FLastMs = 0;
    int FCandidateCount = 0; // readings of a new series so far
    double FCandidate = 0;
    qint64 FCandidateMs = 0;
    bool FRejectingAlone = false;
};
