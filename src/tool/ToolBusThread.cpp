#include "tool/ToolBusThread.h"

#include <mutex>

TToolBusThread::TToolBusThread(const TFactory& MakeOrvexa, QObject* Parent) : QObject(Parent), FContext(new TMailbox)
{
    FThread.setObjectName(QStringLiteral("ToolBus"));
    FContext->moveToThread(&FThread);
    FThread.start();
    FContext->Call([this, &MakeOrvexa] { FOrvexa = MakeOrvexa(); });
}

TToolBusThread::~TToolBusThread()
{
    FOrvexa->StopScan();
    // Queued behind a running job; the port closes on the thread that used it.
    FContext->Call([this] { FOrvexa.reset(); });
    FThread.quit();
    FThread.wait();
    // Freed here, after the join: its last post from this thread is then known to come first.
    delete FContext;
}

void TToolBusThread::Run(TJob Job, std::function<void()> Done)
{
    FBusy = true;
    FContext->Post([this, Job = std::move(Job), Done = std::move(Done)]() mutable {
        Job(*FOrvexa);
        // Dropped with this object if the owner goes first.
        FDone.Post([this, Done = std::move(Done)] {
            FBusy = false;
            if (Done)
                Done();
        });
    });
}
