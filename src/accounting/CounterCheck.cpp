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

void TCounterCheck::Taken(double Counter, qint64 MonotonicMs)
{
    FHasLast = true;
    FLast = Counter;
    FLastMs = MonotonicMs;
    FCandidateCount = 0;
    FRejectingAlone = false;
}

void TCounterCheck::Forget()
{
    FHasLast = false;
    FCandidateCount = 0;
    FRejectingAlone = false;
}

bool TCounterCheck::Credible(double From, qint64 FromMs, double To, qint64 ToMs) const
{
    const double hours = double(std::max<qint64>(0, ToMs - FromMs) + SlackMs) / 3600000.0;
    return std::fabs(To - From) <= FMaxFlow * hours + SlackM3;
}

TCounterCheck::TVerdict TCounterCheck::Judge(double Counter, qint64 MonotonicMs, QString& Why)
{
    if (!std::isfinite(Counter) || Counter < 0) {
        Why = QStringLiteral("показание счётчика %1 м³ недопустимо, отброшено").arg(Figure(Counter));
        FRejectingAlone = true;
        return ccvReject;
    }
    if (!FHasLast || Credible(FLast, FLastMs, Counter, MonotonicMs)) {
        Taken(Counter, MonotonicMs);
        return ccvTake;
    }
    // Off the last series: does it carry on a new one?
    if (FCandidateCount > 0 && Credible(FCandidate, FCandidateMs, Counter, MonotonicMs))
        ++FCandidateCount;
    else
        FCandidateCount = 1;
    FCandidate = Counter;
    FCandidateMs = MonotonicMs;
    if (FCandidateCount >= ConfirmingReadings) {
        Why = Counter < FLast ? QStringLiteral("счётчик сброшен") : QStringLiteral("скачок показаний счётчика");
        Taken(Counter, MonotonicMs);
        return ccvNewSeries;
    }
    Why =
        QStringLiteral("показание счётчика %1 м³ после %2 м³ неправдоподобно (%3), отброшено")
            .arg(Figure(Counter), Figure(FLast), Counter < FLast ? QStringLiteral("назад") : QStringLiteral("скачок"));
    return ccvReject;
}
