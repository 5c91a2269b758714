#pragma once

#include "platform/Exception.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Replaces the file at path with bytes so that a crash or power cut at any moment
// leaves either the old or the new file, never an empty or torn one: the bytes go to
// a temporary file in the same folder ("<name>.<12 hex digits>.tmp"), are flushed to the
// disk, the temporary file is renamed over the old one and the folder is flushed.  A missing
// file is created; through a link the link's target is replaced.  Raises EFileError naming
// the path and the reason; the old file then stays intact.
void WriteFileDurably(const QString& path, const QByteArray& bytes);

// Removes the temporary files of WriteFileDurably for path that a crash or a power cut left
// between their creation and their rename.  Returns how many were removed; never raises.
int RemoveStaleTemporaryFiles(const QString& path);

// Appends bytes to the file at path (created when missing) and flushes them to the disk
// before returning.  Raises EFileError naming the path and the reason; a failure may leave
// part of the bytes at the end of the file.
void AppendFileDurably(const QString& path, const QByteArray& bytes);

// The message of EFileError for a failed write of path.
QString FileWriteErrorText(const QString& path, const QString& reason);

// Makes writes fail on purpose (tests of a full disk, a read-only folder, a locked file):
// while set, WriteFileDurably and AppendFileDurably ask it first, and a non-empty answer fails
// that write with the answer as the reason, before anything is written.  Empty: writes go to
// the disk.
using TFileWriteFault = std::function<QString(const QString& path)>;
void SetFileWriteFault(TFileWriteFault fault);

// The steps the two writers take on the disk, in order, for a model of a power cut: a file
// created (empty), bytes added at its end, its bytes flushed, renamed, its folder flushed.
// Paths are absolute; through a link they name the target.
enum TFileOperationKind { fokCreate, fokWrite, fokSync, fokRename, fokSyncFolder };
struct TFileOperation {
    TFileOperationKind Kind;
    QString Path;
    QString NewPath;  // fokRename: the new name
    QByteArray Bytes; // fokWrite: the bytes added
};
// While set, told of every step after it succeeded (tests only).  Empty: nobody is told.
using TFileOperationObserver = std::function<void(const TFileOperation& operation)>;
void SetFileOperationObserver(TFileOperationObserver observer);
