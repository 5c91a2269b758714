/*
 * Runs posted work in order on the mailbox's own thread. Post fills a locked queue, then schedules
 * Drain to empty it. Call also waits and rethrows the work's exception, so it must come from
 * another thread.
 */
#include "platform/Mailbox.h"

#include <exception>
#include <future>

TMailbox::~TMailbox()
{
    // A poster that saw the queue before this must not be cut off in the middle.
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.clear();
}

void TMailbox::Post(std::function<void()> Work)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQueue.push_back(std::move(Work));
    }
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void TMailbox::Call(const std::function<void()>& Work)
{
    std::promise<void> done;
    Post([&Work, &done] {
        try {
            Work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void TMailbox::Drain()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FQueue.empty())
                return;
            work = std::move(FQueue.front());
            FQueue.pop_front();
        }
        // The lock is released first, so work may itself call Post.
        work();
    }
}
