/*
 * Filters a meter's counter in two independent ways: whether a reading may be taken, and whether
 * the counter stands still while flow goes on. Judge tries each reading against the reference
 * series first and then against a second, held one, which grows until it is confirmed and
 * AcceptSeries makes it the reference. The stuck watch adds up the flow's volume since the value
 * last changed and compares it with the smallest step seen.
 */
#include "accounting/CounterCheck.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

QString Figure(double Value)
{
    return QLocale().toString(Value, 'g', 12);
}

} // namespace

double TCounterCheck::AbsurdLimit() const
{
    // At 100 m3/h the limit is 100 * 438300 = 43830000 m3; the litre-exact limit is the smaller
    // one only above about 2.5 million m3/h.
    return std::min(LitreExactLimit, FMaxFlow * MeterLifeHours);
}

bool TCounterCheck::LitreExact(double Value)
{
    return std::isfinite(Value) && std::fabs(Value) <= LitreExactLimit;
}

void TCounterCheck::TSeries::Add(double Counter, qint64 Ms)
{
    // LastMs still holds the last reading of the old value here: 5 read at 0 s and 1 s, then 6 at
    // 2 s, gives MovedFromMs = 1 s.
    if (Counter != Last) {
        MovedFromMs = LastMs;
        Last = Counter;
    }
    LastMs = Ms;
}

void TCounterCheck::Taken(double Counter, qint64 MonotonicMs)
{
    FHasLast = true;
    FSeries.Start(Counter, MonotonicMs);
    FHeldCount = 0;
    FRejectingAlone = false;
}

void TCounterCheck::Forget()
{
    FHasLast = false;
    FHeldCount = 0;
    FRejectingAlone = false;
}

void TCounterCheck::AcceptSeries()
{
    if (FHeldCount == 0)
        return;
    FHasLast = true;
    FSeries = FHeld;
    FHeldCount = 0;
    FRejectingAlone = false;
}

bool TCounterCheck::Credible(const TSeries& Series, double To, qint64 ToMs) const
{
    // At 360 m3/h, a value read 1 s ago that last moved 100 s ago has a span of 100 s; with the
    // slack, 102 s allow 10.2 m3 (plus SlackM3). Standing still for an hour under steady readings,
    // it is capped at 120 s, so 12.2 m3; after an hour without readings the full hour counts.
    const qint64 span = std::max(ToMs - Series.LastMs, std::min(ToMs - Series.MovedFromMs, MovedSpanMs));
    const double hours = double(std::max<qint64>(0, span) + SlackMs) / 3600000.0;
    return std::fabs(To - Series.Last) <= FMaxFlow * hours + SlackM3;
}

TCounterCheck::TVerdict TCounterCheck::Judge(double Counter, qint64 MonotonicMs, QString& Why)
{
    if (!std::isfinite(Counter) || Counter < 0 || Counter > AbsurdLimit()) {
        // Not a counter at all: no series is made of it, and a held one is not broken.
        Why = QStringLiteral("показание счётчика %1 м³ недопустимо, отброшено").arg(Figure(Counter));
        FRejectingAlone = true;
        return ccvReject;
    }
    if (!FHasLast) {
        Taken(Counter, MonotonicMs);
        return ccvTake;
    }
    if (Credible(FSeries, Counter, MonotonicMs)) {
        // The series goes on (held readings, if any, were a glitch or a step that came early).
        FSeries.Add(Counter, MonotonicMs);
        FHeldCount = 0;
        FRejectingAlone = false;
        return ccvTake;
    }
    // Off the series: held; does it carry on the readings held before?
    if (FHeldCount > 0 && Credible(FHeld, Counter, MonotonicMs)) {
        ++FHeldCount;
        FHeld.Add(Counter, MonotonicMs);
    } else {
        // A reading that fits neither series replaces the held one, so the count and the hold time
        // start again from it.
        FHeldCount = 1;
        FHeld.Start(Counter, MonotonicMs);
        FFirstHeld = Counter;
        FFirstHeldMs = MonotonicMs;
    }
    const bool backwards = Counter < FSeries.Last;
    if (FHeldCount >= ConfirmingReadings && MonotonicMs - FFirstHeldMs >= SeriesHoldMs) {
        Why = backwards ? QStringLiteral("счётчик сброшен") : QStringLiteral("скачок показаний счётчика");
        return ccvNewSeries;
    }
    Why =
        QStringLiteral("показание счётчика %1 м³ после %2 м³ неправдоподобно (%3), отложено")
            .arg(Figure(Counter), Figure(FSeries.Last), backwards ? QStringLiteral("назад") : QStringLiteral("скачок"));
    return ccvReject;
}

// ---------------------------------------------------------------- a counter that stopped

void TStuckCounter::Reset()
{
    FHas = false;
    FVolume = 0;
    FStuck = false;
}

bool TStuckCounter::Observe(double Counter, double Flow, qint64 MonotonicMs)
{
    if (!std::isfinite(Counter))
        return false;
    if (!FHas || Counter != FCounter) {
        if (FHas)
            FResolution = std::max(FinestResolutionM3, std::min(FResolution, std::fabs(Counter - FCounter)));
        FHas = true;
        FCounter = Counter;
        FSinceMs = MonotonicMs;
        FLastMs = MonotonicMs;
        FLastFlow = std::isfinite(Flow) ? std::fabs(Flow) : 0;
        FVolume = 0;
        const bool changed = FStuck;
        FStuck = false;
        return changed;
    }
    // The flow of the last reading over the time since it; no flow is assumed across a gap.
    const qint64 gap = MonotonicMs - FLastMs;
    if (gap > 0 && gap <= LongestGapMs)
        FVolume += FLastFlow * double(gap) / 3600000.0;
    FLastMs = MonotonicMs;
    FLastFlow = std::isfinite(Flow) ? std::fabs(Flow) : 0;
    // At 36 m3/h and a resolution of 1 m3 the volume passes 2 m3 after 200 s; at 0.1 m3 it would
    // pass after 20 s, and MinStoppedMs decides instead.
    const bool stuck = FVolume > StepsMissed * FResolution && MonotonicMs - FSinceMs > MinStoppedMs;
    if (stuck == FStuck)
        return false;
    FStuck = stuck;
    return true;
}
