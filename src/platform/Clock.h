#pragma once

#include <QDateTime>
#include <QtGlobal>

// Source of time for everything that measures or waits, so tests can drive it.
class IClock {
public:
    virtual ~IClock() = default;
    // Local wall-clock time.
    virtual QDateTime Now() const = 0;
    // Milliseconds on a monotonic clock; only differences are meaningful.
    virtual qint64 MonotonicMs() const = 0;
    // Blocks the calling thread for the given number of milliseconds.
    virtual void Sleep(int ms) = 0;
};

// The process-wide real clock.
IClock& SystemClock();
