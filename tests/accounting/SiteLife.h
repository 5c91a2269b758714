#pragma once

// A site's life, simulated: the real device set with its files, journal and restore, on a disk
// that the power-cut model can cut at any operation, a fake clock and two scripted meters,
// driven by a seeded random life (flows changing, silent meters, replacements while running and
// while stopped, counter resets by service, absurd readings, operator resets and corrections,
// midnights, clean stops, power cuts at random operations, also during the start that repairs
// the files, each followed by a start).  Alongside it keeps the truth: what each meter counted
// and what the documented rules account of it (a meter's counting before its first reading and
// after its last one, and the readings that confirm a new series, are no one's volume).  After
// every start, after every poll and at the end it checks the program against that truth.
//
// Left out for now: clock changes and changes of the regional formats between starts (their
// rules are being reworked; a start is where they would be drawn), two meters at one address,
// single-meter mode, and files that cannot be written.

#include <QString>
#include <QtGlobal>

#include <memory>

struct TSiteLifeFigures {
    qint64 Days = 0; // simulated
    qint64 Events = 0;
    qint64 Polls = 0;
    qint64 PowerCuts = 0;
    qint64 CutsDuringRestart = 0; // of the start after a cut
    qint64 Restarts = 0;
    qint64 Checks = 0; // invariants checked
};

class TSiteLife {
public:
    // The disks of the life are folders made under Folder.
    TSiteLife(quint64 Seed, const QString& Folder);
    ~TSiteLife();
    TSiteLife(const TSiteLife&) = delete;
    TSiteLife& operator=(const TSiteLife&) = delete;

    // Lives on for Days simulated days; false at the first broken invariant.
    bool Live(int Days);
    // The broken invariant with the seed and the step that replays it; empty while none broke.
    const QString& Failure() const;
    const TSiteLifeFigures& Figures() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};
