#include "DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#ifdef Q_OS_WIN
#include <QThread>
#include <QUuid>
#include <io.h>
#include <windows.h>
#else
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

QString FileWriteErrorText(const QString& path, const QString& reason)
{
    return QStringLiteral("Не удалось записать файл \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
}

namespace {

QMutex& FaultLock()
{
    static QMutex lock;
    return lock;
}

TFileWriteFault& Fault()
{
    static TFileWriteFault fault;
    return fault;
}

void CheckWriteFault(const QString& path)
{
    TFileWriteFault fault;
    {
        QMutexLocker lock(&FaultLock());
        fault = Fault();
    }
    if (!fault)
        return;
    const QString reason = fault(path);
    if (!reason.isEmpty())
        throw EFileError(FileWriteErrorText(path, reason));
}

} // namespace

void SetFileWriteFault(TFileWriteFault fault)
{
    QMutexLocker lock(&FaultLock());
    Fault() = std::move(fault);
}

#ifdef Q_OS_WIN

namespace {

std::wstring NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

void WriteFileDurably(const QString& path, const QByteArray& bytes)
{
    CheckWriteFault(path);
    const QFileInfo info(path);
    const QString target = info.absoluteFilePath();
    const QString temp = info.absolutePath() + QLatin1Char('/') + info.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1String(".tmp");
    const std::wstring tempW = NativePath(temp);
    HANDLE h = CreateFileW(tempW.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw EFileError(FileWriteErrorText(path, qt_error_string(int(GetLastError()))));
    DWORD err = 0;
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0 && err == 0) {
        DWORD done = 0;
        const DWORD chunk = DWORD(qMin<qint64>(left, 1 << 20));
        if (!WriteFile(h, p, chunk, &done, nullptr))
            err = GetLastError();
        p += done;
        left -= done;
    }
    if (err == 0 && !FlushFileBuffers(h))
        err = GetLastError();
    CloseHandle(h);
    if (err == 0) {
        // Another process (a virus scanner, an editor) may hold the old file for a moment.
        const std::wstring targetW = NativePath(target);
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExW(tempW.c_str(), targetW.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                err = 0;
                break;
            }
            err = GetLastError();
            const bool busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
            if (!busy || attempt >= 20)
                break;
            QThread::msleep(50);
        }
    }
    if (err != 0) {
        DeleteFileW(tempW.c_str());
        throw EFileError(FileWriteErrorText(path, qt_error_string(int(err))));
    }
}

#else

namespace {

// Flushes the folder holding path (through a link, the target's), so that a file created or
// renamed there survives a power cut.
void SyncFolderOf(const QString& path)
{
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw EFileError(FileWriteErrorText(path, qt_error_string(errno)));
    const int rc = ::fsync(fd);
    const int syncErr = errno;
    ::close(fd);
    if (rc != 0 && syncErr != EINVAL)
        throw EFileError(FileWriteErrorText(path, qt_error_string(syncErr)));
}

} // namespace

void WriteFileDurably(const QString& path, const QByteArray& bytes)
{
    CheckWriteFault(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EFileError(FileWriteErrorText(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw EFileError(FileWriteErrorText(path, reason));
    }
    // QSaveFile syncs before the rename but ignores a failed sync; a failed sync must
    // not replace the old file.
    if (::fsync(file.handle()) != 0 && errno != EINVAL) {
        const QString reason = qt_error_string(errno);
        file.cancelWriting();
        throw EFileError(FileWriteErrorText(path, reason));
    }
    if (!file.commit())
        throw EFileError(FileWriteErrorText(path, file.errorString()));
    // The rename itself becomes durable only when the folder is flushed.
    SyncFolderOf(path);
}

#endif

void AppendFileDurably(const QString& path, const QByteArray& bytes)
{
    CheckWriteFault(path);
    QFile file(path);
#ifndef Q_OS_WIN
    const bool created = !file.exists();
#endif
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EFileError(FileWriteErrorText(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw EFileError(FileWriteErrorText(path, file.errorString()));
#ifdef Q_OS_WIN
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        throw EFileError(FileWriteErrorText(path, qt_error_string(int(GetLastError()))));
#else
    if (::fsync(file.handle()) != 0 && errno != EINVAL)
        throw EFileError(FileWriteErrorText(path, qt_error_string(errno)));
    if (created)
        SyncFolderOf(path);   // the new file's name, not only its bytes
#endif
}
