/*
 * Writes files so that their content survives a power cut. WriteFileDurably fills a temporary file
 * beside the target, flushes it and renames it over the target, so a failure before the rename
 * leaves the old file as it was; AppendFileDurably adds to the file in place and flushes it. Both
 * ask the fault hook before touching the disk and report the steps they finish to the observer.
 * The two hooks are process-wide and share one mutex.
 */
#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#ifdef Q_OS_WIN
#include <QThread>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QRandomGenerator>
#include <QRegularExpression>

QString FileWriteErrorText(const QString& path, const QString& reason)
{
    return QStringLiteral("Не удалось записать файл \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
}

namespace {

// Guards both the fault and the observer. Like those two, it is a function-local static, so it
// exists at first use even when called during static initialisation.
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

TFileOperationObserver& Observer()
{
    static TFileOperationObserver observer;
    return observer;
}

// The observer is copied under the lock and called after its release: the mutex is not recursive,
// so an observer that sets a new observer would otherwise deadlock.
void Notify(TFileOperationKind kind, const QString& path, const QString& newPath = QString(),
            const QByteArray& bytes = QByteArray())
{
    TFileOperationObserver observer;
    {
        QMutexLocker lock(&FaultLock());
        observer = Observer();
    }
    if (observer)
        observer(TFileOperation{kind, path, newPath, bytes});
}

// The file a write of path replaces: through a link, the link's target.
QString TargetOf(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        // A link whose target does not exist has an empty canonical path; the link's own path is
        // used then.
        if (!target.isEmpty())
            return target;
    }
    return info.absoluteFilePath();
}

const QLatin1String TemporarySuffix(".tmp");
// Used for the name and for the pattern in RemoveStaleTemporaryFiles, which must agree.
constexpr int TemporaryIdDigits = 12;

// Twelve hex digits hold 48 bits, so the mask keeps the low 48 and shorter numbers are padded: id
// 0x1a2b for "a.ini" gives "a.ini.000000001a2b.tmp". The name stays in the target's folder because
// the final rename must not cross file systems.
QString TemporaryNameFor(const QString& target)
{
    const quint64 id = QRandomGenerator::system()->generate64() & ((quint64(1) << (4 * TemporaryIdDigits)) - 1);
    return target + QLatin1Char('.') + QString::number(id, 16).rightJustified(TemporaryIdDigits, QLatin1Char('0'))
           + TemporarySuffix;
}

// Raises when the hook returns a reason; an empty reason lets the write go on. The hook runs
// outside the lock, as in Notify.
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

void SetFileOperationObserver(TFileOperationObserver observer)
{
    QMutexLocker lock(&FaultLock());
    Observer() = std::move(observer);
}

// The wildcard only narrows the listing and the pattern decides: "a.ini.old.tmp" is listed but
// kept. The temporary file of a write in progress matches too, so call this when no write of path
// is running. Files that cannot be removed are not counted.
int RemoveStaleTemporaryFiles(const QString& path)
{
    const QFileInfo target(TargetOf(path));
    QDir folder = target.absoluteDir();
    const QRegularExpression own(QLatin1Char('^') + QRegularExpression::escape(target.fileName())
                                 + QStringLiteral("\\.[0-9a-f]{%1}\\.tmp$").arg(TemporaryIdDigits));
    int removed = 0;
    const QStringList candidates =
        folder.entryList({target.fileName() + QStringLiteral(".*") + TemporarySuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : candidates)
        if (own.match(name).hasMatch() && folder.remove(name))
            ++removed;
    return removed;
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
    const QString target = TargetOf(path);
    const QString temp = TemporaryNameFor(target);
    const std::wstring tempW = NativePath(temp);
    // CREATE_NEW fails if the name exists instead of overwriting that file, and share mode 0 keeps
    // other processes out until the handle is closed.
    HANDLE h = CreateFileW(tempW.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw EFileError(FileWriteErrorText(path, qt_error_string(int(GetLastError()))));
    Notify(fokCreate, temp);
    DWORD err = 0;
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0 && err == 0) {
        DWORD done = 0;
        // WriteFile takes a 32-bit count while the size is 64-bit, so at most 1 MiB goes per call:
        // 2.5 MiB takes three calls if each is written in full.
        const DWORD chunk = DWORD(qMin<qint64>(left, 1 << 20));
        if (!WriteFile(h, p, chunk, &done, nullptr))
            err = GetLastError();
        p += done;
        left -= done;
    }
    if (err == 0)
        Notify(fokWrite, temp, QString(), bytes);
    if (err == 0 && !FlushFileBuffers(h))
        err = GetLastError();
    if (err == 0)
        Notify(fokSync, temp);
    // The handle allows no sharing, so the move below would fail while it is open.
    CloseHandle(h);
    if (err == 0) {
        // Another process (a virus scanner, an editor) may hold the old file for a moment.
        const std::wstring targetW = NativePath(target);
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExW(tempW.c_str(), targetW.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                err = 0;
                // A write-through move is on the disk with its folder entry.
                Notify(fokRename, temp, target);
                Notify(fokSyncFolder, target);
                break;
            }
            err = GetLastError();
            const bool busy =
                err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
            // Attempts run from 0 to 20, which makes 21 tries with 20 pauses of 50 ms, about a
            // second in all. Other errors end the loop at once.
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
    // Saved at once, because close may change errno.
    const int syncErr = errno;
    ::close(fd);
    // EINVAL means the file system cannot flush a folder, which is not counted as a failure.
    if (rc != 0 && syncErr != EINVAL)
        throw EFileError(FileWriteErrorText(path, qt_error_string(syncErr)));
    Notify(fokSyncFolder, target);
}

// Closes the descriptor and removes the temporary file of a write that failed; raises.
[[noreturn]] void AbandonTemporary(int fd, const QString& temp, const QString& path, int err)
{
    // A negative fd means the descriptor is already closed. The error comes in as err because
    // close and unlink may change errno.
    if (fd >= 0)
        ::close(fd);
    ::unlink(QFile::encodeName(temp).constData());
    throw EFileError(FileWriteErrorText(path, qt_error_string(err)));
}

} // namespace

void WriteFileDurably(const QString& path, const QByteArray& bytes)
{
    CheckWriteFault(path);
    const QString target = TargetOf(path);
    const QString temp = TemporaryNameFor(target);
    const QByteArray tempName = QFile::encodeName(temp);
    // The new file keeps the old one's permissions; a new one gets the usual ones.
    struct stat old {};
    // The mask drops the file type bits: 0100640 gives 0640.
    const mode_t mode = ::stat(QFile::encodeName(target).constData(), &old) == 0 ? (old.st_mode & 07777) : 0666;
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw EFileError(FileWriteErrorText(path, qt_error_string(errno)));
    Notify(fokCreate, temp);
    // open takes the umask off the mode, so 0664 under umask 022 would end as 0644; fchmod puts
    // the bits back. A new file skips this and keeps the umask's effect.
    if (mode != 0666 && ::fchmod(fd, mode) != 0)
        AbandonTemporary(fd, temp, path, errno);
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, p, size_t(left));
        // Interrupted before a byte was written, so the same piece is tried again.
        if (done < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk; looping on it might
        // never end.
        if (done <= 0)
            AbandonTemporary(fd, temp, path, done < 0 ? errno : ENOSPC);
        p += done;
        left -= done;
    }
    Notify(fokWrite, temp, QString(), bytes);
    // A failed flush must not replace the old file.
    if (::fsync(fd) != 0 && errno != EINVAL)
        AbandonTemporary(fd, temp, path, errno);
    Notify(fokSync, temp);
    // close can report a late write error, so it is checked before the rename. The -1 prevents a
    // second close.
    if (::close(fd) != 0)
        AbandonTemporary(-1, temp, path, errno);
    // The rename is atomic: a reader sees either the old file or the complete new one.
    if (::rename(tempName.constData(), QFile::encodeName(target).constData()) != 0)
        AbandonTemporary(-1, temp, path, errno);
    // The new content is in place from here on; a failing folder flush still raises, but the old
    // file is gone.
    Notify(fokRename, temp, target);
    // The rename itself becomes durable only when the folder is flushed.
    SyncFolderOf(target);
}

#endif

// There is no temporary file here, so a failure midway can leave part of bytes at the end of the
// file.
void AppendFileDurably(const QString& path, const QByteArray& bytes)
{
    CheckWriteFault(path);
    QFile file(path);
    // Asked before open, which creates the file.
    const bool isNew = !file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EFileError(FileWriteErrorText(path, file.errorString()));
    const QString target = TargetOf(path);
    if (isNew)
        Notify(fokCreate, target);
    // flush hands Qt's own buffer to the system; without it the system flush below would miss
    // those bytes.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw EFileError(FileWriteErrorText(path, file.errorString()));
    Notify(fokWrite, target, QString(), bytes);
#ifdef Q_OS_WIN
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        throw EFileError(FileWriteErrorText(path, qt_error_string(int(GetLastError()))));
    Notify(fokSync, target);
    if (isNew)
        Notify(fokSyncFolder, target);
#else
    if (::fsync(file.handle()) != 0 && errno != EINVAL)
        throw EFileError(FileWriteErrorText(path, qt_error_string(errno)));
    Notify(fokSync, target);
    if (isNew)
        SyncFolderOf(path); // the new file's name, not only its bytes
#endif
}
