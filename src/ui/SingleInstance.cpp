#include "ui/SingleInstance.h"

#include "accounting/FilePaths.h"
#include "platform/Foreground.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>

namespace {

// What a later copy asks and what the first answers, one line each.
const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray ActivateAnswer = QByteArrayLiteral("shown\n");
// Pause between attempts to reach a copy whose socket is not up yet.
constexpr unsigned long ConnectRetryMs = 50;
// How long a lock file without a process in it may be a starting copy's, and how often it is
// read meanwhile.
constexpr int StartingCopyMs = 200;
constexpr int StartingCopyRetryMs = 50;

// Whether the lock file names a process of this computer that Qt left as running; otherwise
// Why tells what it holds.
bool NamesARunningCopy(QLockFile& Lock, const QString& FileName, QString& Why)
{
    // A copy that is starting makes its lock file and writes its process into it at once.
    for (int attempt = 0;; ++attempt) {
        qint64 pid = 0;
        QString host;
        QString app;
        const bool read = Lock.getLockInfo(&pid, &host, &app) && !host.isEmpty() && !app.isEmpty();
        // Qt takes over a lock of this computer whose process is gone: one it left names a
        // process that runs.
        if (read && host == QSysInfo::machineHostName())
            return true;
        if (read) {
            Why = QStringLiteral("процесс %1 другого компьютера, %2").arg(pid).arg(host);
            return false;
        }
        if (attempt * StartingCopyRetryMs >= StartingCopyMs) {
            Why = QFileInfo(FileName).size() == 0 ? QStringLiteral("пустой") : QStringLiteral("не читается");
            return false;
        }
        QThread::msleep(StartingCopyRetryMs);
    }
}

} // namespace

TSingleInstance::TSingleInstance(const QString& SettingsFileName, QObject* parent)
    : QObject(parent), FSettingsFileName(QFileInfo(SettingsFileName).absoluteFilePath())
{
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::LockFileNameOf(const QString& SettingsFileName)
{
    return PathWithExtension(SettingsFileName, QStringLiteral(".lock"));
}

QString TSingleInstance::ServerNameOf(const QString& SettingsFileName)
{
    QString path = QFileInfo(SettingsFileName).absoluteFilePath();
#ifdef Q_OS_WIN
    path = path.toLower(); // one file however its name is spelt
#endif
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("TempVelmora-") + QString::fromLatin1(digest);
}

TSingleInstance::TStart TSingleInstance::Acquire()
{
    const QString fileName = LockFileNameOf(FSettingsFileName);
    auto lock = std::make_unique<QLockFile>(fileName);
    // Never stale by age: a copy may run for years.  Qt takes over a lock naming a process of
    // this computer that is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError)
            return TStart::NoLock;
        QString why;
        if (NamesARunningCopy(*lock, fileName, why))
            return TStart::Running;
        // The running copy keeps its lock file locked (open, on Windows) from the moment it
        // made it: only a file no one holds is removed.
        const bool removed =
            lock->removeStaleLockFile() || (!QFile(fileName).open(QIODevice::ReadOnly) && QFile::remove(fileName));
        if (!removed || !lock->tryLock(0))
            return lock->error() == QLockFile::LockFailedError ? TStart::Running : TStart::NoLock;
        FTakeoverText = QStringLiteral("Файл блокировки \"%1\" (%2) никем не удерживался и занят этой копией")
                            .arg(QDir::toNativeSeparators(fileName), why);
    }
    FLock = std::move(lock);
    Listen();
    return TStart::First;
}

QString TSingleInstance::RunningText() const
{
    qint64 pid = 0;
    QString host;
    QString app;
    QLockFile(LockFileNameOf(FSettingsFileName)).getLockInfo(&pid, &host, &app);
    return QStringLiteral("Программа уже запущена с файлами папки \"%1\" (процесс %2), эта копия завершается")
        .arg(QDir::toNativeSeparators(QFileInfo(FSettingsFileName).absolutePath()))
        .arg(pid);
}

void TSingleInstance::Listen()
{
    const QString name = ServerNameOf(FSettingsFileName);
    // The lock is ours: a socket left by a copy that crashed is no one's.
    QLocalServer::removeServer(name);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(name))
        return; // the window cannot be called up by a later copy; the lock still keeps it out
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = FServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine())
                    return;
                if (peer->readLine() == ActivateRequest) {
                    emit ActivationRequested();
                    peer->write(ActivateAnswer);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool TSingleInstance::ActivateRunning(int TimeoutMs)
{
    // The running copy may take the foreground only by this copy's leave.
    qint64 pid = 0;
    QString host;
    QString app;
    if (QLockFile(LockFileNameOf(FSettingsFileName)).getLockInfo(&pid, &host, &app))
        AllowForegroundOf(pid);

    const QDeadlineTimer deadline(TimeoutMs);
    QLocalSocket socket;
    // The first copy may be starting: its socket comes up just after its lock.
    for (;;) {
        socket.connectToServer(ServerNameOf(FSettingsFileName));
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(ConnectRetryMs);
    }
    socket.write(ActivateRequest);
    if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return socket.readLine() == ActivateAnswer;
}
