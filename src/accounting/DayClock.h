#pragma once

#include <QDate>
#include <QDateTime>
#include <QtGlobal>

// The calendar the accounts follow, whatever the computer's clock does.  The accounts' days
// only move forward: a moment belongs to the day the wall clock shows, unless the clock is
// behind: it shows a day before the open day (set back, or started from a dead battery), or a
// day before the one the time carried on from its last right moment along the monotonic clock
// has reached.  Then the moment is that carried-on time, so that a day still ends after its
// hours of running time and no day is reopened or closed twice; once the clock shows that day
// again, its own time rules as before (a clock set back by minutes across midnight keeps its
// midnights).  A clock set forward moves the accounts forward at once (a sleeping computer
// wakes that way).
//
// Wall-clock arithmetic is that of the clock's face (date and time as shown), so a day is
// always 24 hours.  A value object: it decides, its owner journals and tells.
class TDayClock {
public:
    // A wall clock that moved further than this against the monotonic clock was changed.
    static constexpr qint64 NoticedChangeMs = 5000;
    // A clock behind the accounts by more than this is worth the operator's attention; less
    // is what a time service's correction across midnight leaves for a while.
    static constexpr qint64 FarBehindMs = 60 * 60 * 1000;

    struct TMoment {
        QDateTime Accounting;   // the moment the accounts use: never on a day before the open day
        bool Behind = false;    // the wall clock is behind the accounts' day (see above)
        bool FarBehind = false; // ... by more than FarBehindMs
        bool Changed = false;   // the wall clock was changed since the last moment taken
        QDateTime Expected;     // where the wall clock would be without the change
    };

    // The moment of a wall-clock reading and the monotonic reading taken with it.  OpenDay:
    // the day the accounts are open for (invalid: none yet).
    TMoment Take(const QDateTime& Wall, qint64 MonotonicMs, const QDate& OpenDay);
    // A moment the accounts are known to have reached (the journal's last line at a start);
    // a clock behind from the start carries on from it.
    void Anchor(const QDateTime& Wall, qint64 MonotonicMs);

    // Milliseconds between two wall-clock readings as the clock's face shows them.
    static qint64 FaceMsBetween(const QDateTime& From, const QDateTime& To);
    static QDateTime FacePlusMs(const QDateTime& From, qint64 Ms);

private:
    bool FHasLast = false;
    QDateTime FLastWall;
    qint64 FLastMonotonicMs = 0;
    bool FHasAnchor = false;
    QDateTime FAnchorWall;
    qint64 FAnchorMonotonicMs = 0;
};
