/*
 * Runs the bus half on its own thread: run() builds it, then one event loop serves the poll timer
 * and the posted work in turn until Stop ends it. Because that thread alone uses FBus and FPlan,
 * they need no lock, while FStop and FPaused are atomic and FContext is guarded, as other threads
 * reach them.
 */
#include "accounting/BusThread.h"

#include <QTimer>

TBusThread::TBusThread(const TPollMaker& Maker, TDelivery Deliver) : FMaker(Maker), FDeliver(std::move(Deliver))
{
    setObjectName(QStringLiteral("bus"));
    std::future<void> ready = FReady.get_future();
    start();
    ready.wait();
    if (FStartError) {
        // A throwing constructor skips ~TBusThread, and Qt aborts when a running QThread is
        // destroyed, so the thread is joined before the error goes on.
        wait();
        std::rethrow_exception(FStartError);
    }
}

TBusThread::~TBusThread()
{
    Stop();
}

void TBusThread::run()
{
    try {
        FBus = FMaker();
    } catch (...) {
        FBus.reset();
        FStartError = std::current_exception();
        FReady.set_value();
        return;
    }
    {
        TMailbox context;
        QTimer timer;
        FTimer = &timer;
        QObject::connect(&timer, &QTimer::timeout, &context, [this] { PollOnce(); });
        {
            std::lock_guard<std::mutex> lock(FContextLock);
            FContext = &context;
        }
        FReady.set_value();
        exec();
        {
            // Cleared under the lock before context is destroyed, so a Post from another thread
            // finds either a live mailbox or null.
            std::lock_guard<std::mutex> lock(FContextLock);
            FContext = nullptr;
        }
        FTimer = nullptr;
    }
    FBus.reset();
    // Taken by Stop after the join, so that what this thread did is seen to come before.
    std::lock_guard<std::mutex> lock(FStateLock);
}

void TBusThread::Post(TBusWork Work)
{
    std::lock_guard<std::mutex> lock(FContextLock);
    if (!FContext || FStop)
        return;
    FContext->Post([this, Work = std::move(Work)] {
        if (!FStop)
            Work(*FBus, FPlan);
    });
}

void TBusThread::StartPolling(int IntervalMs)
{
    Post([this, IntervalMs](TBusPoll&, TPollPlan&) {
        FTimer->start(IntervalMs);
        PollOnce();
    });
}

void TBusThread::PollNow()
{
    Post([this](TBusPoll&, TPollPlan&) { PollOnce(); });
}

void TBusThread::PollOnce()
{
    if (FStop || FPaused)
        return;
    const TPollReadings readings = FBus->Run(FPlan, &FStop);
    if (!readings.Stopped && FDeliver)
        FDeliver(readings);
}

void TBusThread::Stop()
{
    FStop = true;
    quit();
    wait();
    std::lock_guard<std::mutex> lock(FStateLock);
}
