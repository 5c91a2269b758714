#include "ui/SingleInstance.h"

#include "accounting/FilePaths.h"
#include "platform/Foreground.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <algorithm>

namespace {

// What a later copy asks and what the first answers, one line each.
const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray ActivateAnswer = QByteArrayLiteral("shown\n");
// Pause between attempts to reach a copy whose socket is not up yet.
constexpr unsigned long ConnectRetryMs = 50;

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
    auto lock = std::make_unique<QLockFile>(LockFileNameOf(FSettingsFileName));
    // Never stale by age: only a holder that no longer runs gives the lock up.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return lock->error() == QLockFile::LockFailedError ? TStart::Running : TStart::NoLock;
    FLock = std::move(lock);
    Listen();
    return TStart::First;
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
