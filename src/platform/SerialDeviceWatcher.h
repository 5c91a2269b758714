#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QFileSystemWatcher;
class QTimer;

// Reports that serial devices may have been added or removed.
// Windows: WM_DEVICECHANGE with DBT_DEVNODES_CHANGED reaching any window of the program.
// Elsewhere: the serial port list (EnumSerialPorts) and the entries of the watched folders
// are compared after every change seen in /dev, /dev/serial/by-id or a watched folder,
// and every 2 s; DevicesChanged fires when they differ from the last comparison.
// Extra folders (on every platform) let virtual ports, such as links to pseudo-terminals
// made by a simulator, be followed; a folder that does not exist yet is picked up once
// it appears.  Signals arrive through the event loop of the creating thread.
class TSerialDeviceWatcher : public QObject {
    Q_OBJECT
public:
    explicit TSerialDeviceWatcher(QObject* parent = nullptr);
    ~TSerialDeviceWatcher() override;

    void AddWatchedFolder(const QString& folder);

signals:
    void DevicesChanged();

private:
    void ScheduleCheck();
    void Check();
    QStringList Snapshot() const;
    void ArmWatches();

    class TNativeFilter;
    std::unique_ptr<TNativeFilter> FNativeFilter;
    QFileSystemWatcher* FWatcher = nullptr;
    QTimer* FDebounce = nullptr;
    QTimer* FPoll = nullptr;
    QStringList FSystemFolders; // changes here only start a comparison
    QStringList FFolders;       // extra folders, whose entries are compared
    QStringList FLast;
};
