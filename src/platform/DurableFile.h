#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Replaces the file at path with bytes so that a crash or power cut at any moment
// leaves either the old or the new file, never an empty or torn one: the bytes go to
// a temporary file in the same folder, are flushed to the disk, the temporary file is
// renamed over the old one and the folder is flushed.  A missing file is created.
// Raises EFileError naming the path and the reason; the old file then stays intact.
void WriteFileDurably(const QString& path, const QByteArray& bytes);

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
