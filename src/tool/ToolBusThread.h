#pragma once

#include "OXConnector.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// The thread that owns the address-setting tool's bus traffic.  Once handed over, the scanner
// (and its port) is used only on this thread, one job at a time, and freed on it, so that the
// window never waits for the bus.  A job reports back through Done on the owner's thread.
class TToolBusThread final : public QObject {
    Q_OBJECT

public:
    using TJob = std::function<void(TOXConnector&)>;

    explicit TToolBusThread(std::unique_ptr<TOXConnector> Orvexa, QObject* Parent = nullptr);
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
    QObject* FContext;   // lives on FThread; jobs run as its events
    std::unique_ptr<TOXConnector> FOrvexa;
    bool FBusy = false;
};
