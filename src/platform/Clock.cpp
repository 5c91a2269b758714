/*
 * Provides one shared real clock, built at the first SystemClock call, from which MonotonicMs
 * counts.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

class TSystemClock final : public IClock {
public:
    TSystemClock() { FTimer.start(); }
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    qint64 MonotonicMs() const override { return FTimer.elapsed(); }
    void Sleep(int ms) override
    {
        // Cast to unsigned, a negative ms would become a huge wait.
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
    }

private:
    QElapsedTimer FTimer;
};

} // namespace

IClock& SystemClock()
{
    static TSystemClock clock;
    return clock;
}
