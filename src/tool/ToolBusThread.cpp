#include "ToolBusThread.h"

#include <QMetaObject>

TToolBusThread::TToolBusThread(const TFactory& MakeOrvexa, QObject* Parent) : QObject(Parent), FContext(new QObject)
{
    FThread.setObjectName(QStringLiteral("ToolBus"));
    FContext->moveToThread(&FThread);
    connect(&FThread, &QThread::finished, FContext, &QObject::deleteLater);
    FThread.start();
    QMetaObject::invokeMethod(FContext, [this, &MakeOrvexa] { FOrvexa = MakeOrvexa(); }, Qt::BlockingQueuedConnection);
}

TToolBusThread::~TToolBusThread()
{
    FOrvexa->StopScan();
    // Queued behind a running job; the port closes on the thread that used it.
    QMetaObject::invokeMethod(FContext, [this] { FOrvexa.reset(); }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
}

void TToolBusThread::Run(TJob Job, std::function<void()> Done)
{
    FBusy = true;
    QMetaObject::invokeMethod(FContext, [this, Job = std::move(Job), Done = std::move(Done)]() mutable {
        Job(*FOrvexa);
        // Dropped with this object if the owner goes first.
        QMetaObject::invokeMethod(this, [this, Done = std::move(Done)] {
            FBusy = false;
            if (Done)
                Done();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}
