/*
 * Watches for serial devices that come and go and emits DevicesChanged. A folder change goes
 * through ScheduleCheck and the FDebounce timer to Check, while FPoll calls Check directly; Check
 * emits only when a new Snapshot differs from FLast. On Windows the native filter also emits the
 * signal on a device message, without any comparison.
 */
#include "platform/SerialDeviceWatcher.h"

#include "platform/SerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <dbt.h>

class TSerialDeviceWatcher::TNativeFilter final : public QAbstractNativeEventFilter {
public:
    explicit TNativeFilter(TSerialDeviceWatcher* owner) : FOwner(owner) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType == "windows_generic_MSG") {
            const MSG* msg = static_cast<const MSG*>(message);
            // Queued, so receivers run later from the event loop and not inside the handling of
            // this message.
            if (msg->message == WM_DEVICECHANGE && msg->wParam == DBT_DEVNODES_CHANGED)
                QMetaObject::invokeMethod(FOwner, &TSerialDeviceWatcher::DevicesChanged, Qt::QueuedConnection);
        }
        return false;
    }

private:
    TSerialDeviceWatcher* FOwner;
};
#else
class TSerialDeviceWatcher::TNativeFilter {};
#endif

namespace {

// Changes in /dev come in bursts while a device settles.
constexpr int kDebounceMs = 200;
// Catches changes the folder watches miss, and lets Check start watching folders that have
// appeared since.
constexpr int kPollMs = 2000;

} // namespace

TSerialDeviceWatcher::TSerialDeviceWatcher(QObject* parent)
    : QObject(parent), FWatcher(new QFileSystemWatcher(this)), FDebounce(new QTimer(this)), FPoll(new QTimer(this))
{
    FDebounce->setSingleShot(true);
    FDebounce->setInterval(kDebounceMs);
    connect(FDebounce, &QTimer::timeout, this, &TSerialDeviceWatcher::Check);
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, &TSerialDeviceWatcher::ScheduleCheck);
#ifdef Q_OS_WIN
    FNativeFilter = std::make_unique<TNativeFilter>(this);
    QCoreApplication::instance()->installNativeEventFilter(FNativeFilter.get());
#else
    FSystemFolders << QStringLiteral("/dev") << QStringLiteral("/dev/serial/by-id");
#endif
    FPoll->setInterval(kPollMs);
    connect(FPoll, &QTimer::timeout, this, &TSerialDeviceWatcher::Check);
    // Watches come before the first snapshot, so a change between the two still starts a check.
    ArmWatches();
    FLast = Snapshot();
    FPoll->start();
}

TSerialDeviceWatcher::~TSerialDeviceWatcher()
{
#ifdef Q_OS_WIN
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(FNativeFilter.get());
#endif
}

void TSerialDeviceWatcher::AddWatchedFolder(const QString& folder)
{
    // One spelling for each path, so "ports" and "ports/" count as the same folder.
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (FFolders.contains(path))
        return;
    FFolders << path;
    ArmWatches();
    FLast = Snapshot();
}

void TSerialDeviceWatcher::ScheduleCheck()
{
    // Restarts a running timer: changes at 0, 150 and 300 ms lead to one Check at about 500 ms.
    FDebounce->start();
}

void TSerialDeviceWatcher::ArmWatches()
{
    // A watched folder that is deleted drops out of this list, so it is added again once it is
    // back.
    const QStringList watched = FWatcher->directories();
    for (const QString& folder : FSystemFolders + FFolders)
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            FWatcher->addPath(folder);
}

void TSerialDeviceWatcher::Check()
{
    ArmWatches();
    const QStringList now = Snapshot();
    if (now == FLast)
        return;
    // Stored before the signal, so a receiver that leads back here compares with the new list.
    FLast = now;
    emit DevicesChanged();
}

// The known ports and, for the extra folders, each entry with the target of a link.
QStringList TSerialDeviceWatcher::Snapshot() const
{
    QStringList items;
#ifndef Q_OS_WIN
    items = EnumSerialPorts();
#endif
    for (const QString& folder : FFolders) {
        const QDir dir(folder);
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        // The link target is part of the item, so a link pointed at another device counts as a
        // change even under the same name.
        for (const QFileInfo& e : entries)
            items << e.absoluteFilePath() + QLatin1String(" -> ") + e.symLinkTarget();
        // Tells a missing folder from an empty one, so creating an empty folder is reported too.
        if (!dir.exists())
            items << folder + QLatin1String(" (missing)");
    }
    return items;
}
