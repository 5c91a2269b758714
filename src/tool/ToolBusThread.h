#pragma once

#include "platform/Mailbox.h"
#include "tool/OXConnector.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// The thread that owns the address-setting tool's bus traffic.  The scanner and its port are
// made on this thread, used only on it, one job at a time, and freed on it (a port that is an
// object of the thread it was made on, as the system's serial port is, stays on its thread), so
// that the window never waits for the bus.  A job reports back through Done on the owner's thread.
class TToolBusThread final : public QObject {
    Q_OBJECT

public:
    using TJob = std::function<void(TOXConnector&)>;
    using TFactory = std::function<std::unique_ptr<TOXConnector>()>;

    // Starts the thread and makes the scanner there with MakeOrvexa (waiting for it).
    explicit TToolBusThread(const TFactory& MakeOrvexa, QObject* Parent = nullptr);
    // Stops a running scan, waits for the job to end (within one bus transaction), frees the
    // scanner on the bus thread and ends the thread.
    ~TToolBusThread() override;

    TToolBusThread(const TToolBusThread&) = delete;
    TToolBusThread& operator=(const TToolBusThread&) = delete;

    // Runs Job on the bus thread, then Done on the owner's thread.  Call on the owner's thread
    // while no job runs.
    void Run(TJob Job, std::function<void()> Done);
    // From Run until its Done has run.  Owner's thread.
    bool Busy() const { return FBusy; }
    // Ends a running scan before its next address.  Any thread.
    void StopScan() { FOrvexa->StopScan(); }

    // The scanner, for the owner's thread while no job runs (lists, settings made before a job).
    TOXConnector& Orvexa() { return *FOrvexa; }
    QThread* Thread() { return &FThread; }

private:
    QThread FThread;
    TMailbox* FContext; // lives on FThread; jobs run from it
    TMailbox FDone;     // lives on the owner's thread; a job's Done runs from it
    std::unique_ptr<TOXConnector> FOrvexa;
    bool FBusy = false;
};
