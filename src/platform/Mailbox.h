#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Work handed to the thread a mailbox lives on, from any thread.  The work travels through a
// queue under a std::mutex, which the thread checker sees (it does not see inside Qt's event
// queue); a queued call of a slot without data only wakes the receiver.  Work still queued is
// dropped with the mailbox.
class TMailbox final : public QObject {
    Q_OBJECT

public:
    TMailbox() = default;
    ~TMailbox() override;

    // Queues Work to run on the mailbox's thread, after the work queued before it.
    void Post(std::function<void()> Work);
    // Runs Work on the mailbox's thread and waits for it; raises what it raised.  Never from the
    // mailbox's own thread.
    void Call(const std::function<void()>& Work);

private slots:
    void Drain();

private:
    std::mutex FLock;
    std::deque<std::function<void()>> FQueue;
};
