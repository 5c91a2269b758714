#include "accounting/DayClock.h"

#include <cstdlib>

namespace {

qint64 FaceMs(const QDateTime& T)
{
    return QDateTime(T.date(), T.time(), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

qint64 TDayClock::FaceMsBetween(const QDateTime& From, const QDateTime& To)
{
    return FaceMs(To) - FaceMs(From);
}

QDateTime TDayClock::FacePlusMs(const QDateTime& From, qint64 Ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(FaceMs(From) + Ms, Qt::UTC);
    return QDateTime(t.date(), t.time());
}

void TDayClock::Anchor(const QDateTime& Wall, qint64 MonotonicMs)
{
    if (!Wall.isValid())
        return;
    FHasAnchor = true;
    FAnchorWall = Wall;
    FAnchorMonotonicMs = MonotonicMs;
}

TDayClock::TMoment TDayClock::Take(const QDateTime& Wall, qint64 MonotonicMs, const QDate& OpenDay)
{
    TMoment m;
    if (FHasLast) {
        m.Expected = FacePlusMs(FLastWall, MonotonicMs - FLastMonotonicMs);
        m.Changed = std::llabs(FaceMsBetween(m.Expected, Wall)) > NoticedChangeMs;
    }
    FHasLast = true;
    FLastWall = Wall;
    FLastMonotonicMs = MonotonicMs;

    const bool beforeOpenDay = OpenDay.isValid() && Wall.date() < OpenDay;
    // Behind from the start with nothing known of the time: the open day from its beginning.
    if (beforeOpenDay && (!FHasAnchor || FAnchorWall.date() < OpenDay.addDays(-1)))
        Anchor(QDateTime(OpenDay, QTime(0, 0)), MonotonicMs);
    const QDateTime carried = FHasAnchor ? FacePlusMs(FAnchorWall, MonotonicMs - FAnchorMonotonicMs) : Wall;
    // Behind: the clock shows a day the accounts have left, or one the time carried on from
    // its last right moment has left (a clock set back stays behind until it shows that day).
    m.Behind = beforeOpenDay || Wall.date() < carried.date();
    if (!m.Behind) {
        Anchor(Wall, MonotonicMs);
        m.Accounting = Wall;
        return m;
    }
    m.Accounting = carried;
    if (m.Accounting.date() < OpenDay)
        m.Accounting = QDateTime(OpenDay, QTime(0, 0));
    m.FarBehind = FaceMsBetween(Wall, m.Accounting) > FarBehindMs;
    return m;
}
