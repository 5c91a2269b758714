#pragma once

#include "accounting/BusPoll.h"
#include "platform/Mailbox.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

class QTimer;

// The thread that owns the port: the bus half of the polls (TBusPoll, with the bus of the port
// and the meters on it) is built, used and freed on it, so the window's thread never waits for
// the bus.  Polls run on its timer, never two at once; a poll that runs long delays the next
// one.  Each poll's readings go to Deliver, called on this thread.
class TBusThread final : public QThread {
public:
    using TPollMaker = std::function<std::unique_ptr<TBusPoll>()>;
    using TDelivery = std::function<void(const TPollReadings&)>;

    // Starts the thread and builds the bus half on it; raises what building raised.  Idle
    // until StartPolling.
    TBusThread(const TPollMaker& Maker, TDelivery Deliver);
    // Stop.
    ~TBusThread() override;

    TBusThread(const TBusThread&) = delete;
    TBusThread& operator=(const TBusThread&) = delete;

    // Polls every IntervalMs, the first at once.
    void StartPolling(int IntervalMs);
    // While paused no poll starts; one under way ends as usual.
    void SetPaused(bool Paused) { FPaused = Paused; }
    // Queues work for the bus thread; it runs before the next poll.  Dropped once stopped.
    void Post(TBusWork Work);
    // Set while the thread is stopping; work that runs long checks it between requests.
    const std::atomic<bool>& Stopping() const { return FStop; }
    // Ends the thread promptly: a poll under way ends before its next request, queued work is
    // dropped, the bus half (closing the port) is freed on the thread.  Idempotent.
    void Stop();

    // Asks for a poll at once (between polls).
    void PollNow();

protected:
    void run() override;

private:
    void PollOnce();

    TPollMaker FMaker;
    TDelivery FDeliver;
    // The thread's start (built or failed) and end, as the other threads see them.
    std::promise<void> FReady;
    std::exception_ptr FStartError;
    std::mutex FStateLock;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FPaused{false};
    // Bus thread only.
    std::unique_ptr<TBusPoll> FBus;
    TPollPlan FPlan;
    QTimer* FTimer = nullptr;
    // The thread's mailbox for the work queued to it; null outside the thread's run.
    std::mutex FContextLock;
    TMailbox* FContext = nullptr;
};
