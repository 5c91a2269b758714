#include "BusThread.h"

#include <QTimer>

TBusThread::TBusThread(const TProtocolMaker& Maker, IClock& Clock, TBusStatistics& Statistics, TDelivery Deliver)
    : FMaker(Maker), FClock(Clock), FStatistics(Statistics), FDeliver(std::move(Deliver))
{
    setObjectName(QStringLiteral("bus"));
    start();
    FReady.acquire();
    if (FStartError) {
        wait();
        std::rethrow_exception(FStartError);
    }
}

TBusThread::~TBusThread() { Stop(); }

void TBusThread::run()
{
    try {
        FProtocol = FMaker();
        FBus = std::make_unique<TBusPoll>(*FProtocol, FClock, FStatistics);
        FInitialPort = FProtocol->Port();
        FInitialBaudRate = FProtocol->ModbusBaudrate();
    } catch (...) {
        FStartError = std::current_exception();
        FProtocol.reset();
        FReady.release();
        return;
    }
    {
        QObject context;
        QTimer timer;
        FTimer = &timer;
        QObject::connect(&timer, &QTimer::timeout, &context, [this] { PollOnce(); });
        {
            std::lock_guard<std::mutex> lock(FContextLock);
            FContext = &context;
        }
        FReady.release();
        exec();
        {
            std::lock_guard<std::mutex> lock(FContextLock);
            FContext = nullptr;
            FWork.clear();
        }
        FTimer = nullptr;
    }
    FBus.reset();
    FProtocol.reset();
}

void TBusThread::Post(TBusWork Work)
{
    // The work itself goes through the queue under the lock; the event only wakes the thread.
    std::lock_guard<std::mutex> lock(FContextLock);
    if (!FContext || FStop)
        return;
    FWork.push_back(std::move(Work));
    QMetaObject::invokeMethod(FContext, [this] { RunWork(); }, Qt::QueuedConnection);
}

void TBusThread::RunWork()
{
    for (;;) {
        TBusWork work;
        {
            std::lock_guard<std::mutex> lock(FContextLock);
            if (FWork.empty() || FStop)
                return;
            work = std::move(FWork.front());
            FWork.pop_front();
        }
        work(*FBus, FPlan);
    }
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
}
