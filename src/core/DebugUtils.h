#pragma once

#include "platform/Clock.h"
#include "platform/DebugOutput.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Sink of the diagnostics log.
enum TDebugType : uint8_t {
    fdtNone,        // lines are counted and dropped
    fdtDebugString, // each line goes to the operating system's debug output
    fdtStringList   // each line is kept in the log, newest last, at most MaxLines
};

// The process-wide diagnostics log and the run modes chosen by the command-line switches
// "DEBUG", "EMULATE" and "CHANGEDATA" (given as -NAME or /NAME, any letter case, in full).
//
// Every submitted line receives the next index (from 0, in every sink); held lines carry
// their indices.  Lines are stamped "dd.mm.yy hh.nn.ss.zzz :" on the local clock, the last
// character being the regional time separator.  Safe to feed from any thread.
class TDebugLog {
public:
    static constexpr int MaxLines = 100;

    // Reads the switches from the application's command line (none without an application object).
    explicit TDebugLog(TDebugType CurrDebugType, IClock& Clock = SystemClock());
    // Reads the switches from Arguments, given as QCoreApplication::arguments() gives
    // them: the program path first, then the arguments.
    TDebugLog(TDebugType CurrDebugType, const QStringList& Arguments, IClock& Clock = SystemClock());

    TDebugLog(const TDebugLog&) = delete;
    TDebugLog& operator=(const TDebugLog&) = delete;

    // Submits one line.  Never raises: a line that fails is lost.
    void AddDebugStr(const QString& Data) noexcept;
    // All held lines, each followed by CR LF.
    QString GetDebugStrings() const;
    // The held line with index StartDebugStrIndex and all newer ones, joined by CR LF with
    // no break after the last.  When that index has scrolled out (not above the oldest held
    // index) all held lines as GetDebugStrings(); otherwise the empty text.
    QString GetDebugStrings(uint32_t StartDebugStrIndex) const;

    TDebugType DebugType() const;
    void SetDebugType(TDebugType Value);
    bool IsEmulate() const { return FIsEmulate; }
    bool NeedChangeData() const { return FNeedChangeData; }
    // Index of the newest held line; 0 when none is held.
    uint32_t LastDebugStrIndex() const;

    // The held lines, oldest first, and their count.
    QStringList Lines() const;
    int Count() const;

    // True when an argument other than the first (the program path) is -Name or /Name,
    // compared without regard to case and in full.
    static bool HasSwitch(const QStringList& Arguments, const QString& Name);

private:
    QString Stamped(const QString& Data) const;
    QString AllLines() const; // caller holds the lock

    IClock& FClock;
    TDebugType FDebugType;
    bool FIsEmulate;
    bool FNeedChangeData;
    mutable std::mutex FUpdateDataCS;
    uint32_t FDebugStrIndex = 0;
    std::vector<std::pair<QString, uint32_t>> FLines; // text and its index, oldest first
};

// The one log of the monitoring program: created by the main window first thing and freed
// by it last; null before and after.  Not owned through this pointer.
extern TDebugLog* DebugLog;

// True when DebugLog exists and the program runs with -EMULATE.
bool EmulateMode();
