#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running copy of the monitoring program per settings file: two copies would fight for
// the bus port, send stale figures and write the day journal twice.
//
// The first copy holds a lock file beside the settings file ("TempVelmora.lock" beside
// "TempVelmora.ini") and listens on a local socket named after that file.  A later copy finds
// the lock taken, asks the first over the socket to bring its window to the front and ends
// before it touches the port, the settings, the data or the receiver.  Only a lock that a
// running copy holds keeps a start out: one that no running copy holds open (left empty or
// half-written by a power cut, unreadable, naming a process that is gone or another computer)
// is taken over.
class TSingleInstance : public QObject {
    Q_OBJECT

public:
    explicit TSingleInstance(const QString& SettingsFileName, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // The lock file beside the settings file: its extension replaced by ".lock".
    static QString LockFileNameOf(const QString& SettingsFileName);
    // The local socket's name: the program's name and a digest of the settings file's full path.
    static QString ServerNameOf(const QString& SettingsFileName);

    enum class TStart {
        First,   // this copy holds the lock and listens
        Running, // another copy that runs holds it
        NoLock   // the lock file cannot be made (a folder that cannot be written)
    };
    // Takes the lock and starts listening.
    TStart Acquire();

    // Asks the running copy to show its window; true when it said it did, within TimeoutMs.
    bool ActivateRunning(int TimeoutMs = 5000);

    // Why this start ends (after Acquire gave Running): the folder and the running copy's process.
    QString RunningText() const;
    // After Acquire gave First: what the lock file it took over held; empty when there was none.
    const QString& TakeoverText() const { return FTakeoverText; }

signals:
    // A later copy asked for the window (on the main thread).
    void ActivationRequested();

private:
    void Listen();

    QString FSettingsFileName;
    QString FTakeoverText;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer* FServer = nullptr;
};
