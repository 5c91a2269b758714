#pragma once

#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <mutex>

// A clock that moves only when told to: Sleep advances both times instead of waiting.
class TFakeClock final : public IClock {
public:
    explicit TFakeClock(QDateTime start = QDateTime(QDate(2023, 12, 14), QTime(9, 5, 7, 42))) : FNow(std::move(start))
    {
    }

    QDateTime Now() const override
    {
        std::lock_guard<std::mutex> l(FLock);
        return FNow;
    }
    qint64 MonotonicMs() const override
    {
        std::lock_guard<std::mutex> l(FLock);
        return FMono;
    }
    void Sleep(int ms) override
    {
        Advance(ms);
        FSlept += ms;
    }

    void Advance(qint64 ms)
    {
        std::lock_guard<std::mutex> l(FLock);
        FNow = FNow.addMSecs(ms);
        FMono += ms;
    }
    // The wall clock is set: the monotonic clock does not move (a clock changed by hand).
    void SetNow(const QDateTime& now)
    {
        std::lock_guard<std::mutex> l(FLock);
        FNow = now;
    }
    // Time passes until the wall clock shows the given moment: both clocks move.
    void RunTo(const QDateTime& now)
    {
        std::lock_guard<std::mutex> l(FLock);
        FMono += QDateTime(FNow.date(), FNow.time(), Qt::UTC).msecsTo(QDateTime(now.date(), now.time(), Qt::UTC));
        FNow = now;
    }
    // Total of all Sleep calls so far.
    qint64 Slept() const { return FSlept; }

private:
    mutable std::mutex FLock;
    QDateTime FNow;
    qint64 FMono = 1000000;
    std::atomic<qint64> FSlept{0};
};

// A clock that runs at the real pace from a wall-clock moment the test chooses, so that
// midnight can fall inside a poll while the bus traffic takes its real time.
class TRunningClock final : public IClock {
public:
    explicit TRunningClock(const QDateTime& start) { SetNow(start); }

    QDateTime Now() const override
    {
        std::lock_guard<std::mutex> l(FLock);
        return FStart.addMSecs(FTimer.elapsed());
    }
    qint64 MonotonicMs() const override { return FMonotonic.elapsed() + 1000000; }
    void Sleep(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }

    // From now on the wall clock runs from the given moment; the monotonic clock runs on.
    void SetNow(const QDateTime& now)
    {
        std::lock_guard<std::mutex> l(FLock);
        FStart = now;
        FTimer.start();
    }

private:
    mutable std::mutex FLock;
    QDateTime FStart;
    QElapsedTimer FTimer;
    QElapsedTimer FMonotonic = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};
