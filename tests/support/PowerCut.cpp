/*
 * Records the file steps taken in one folder and replays a prefix of them to tell what a power cut
 * would leave. The constructor snapshots the folder and then installs an observer that appends to
 * FSteps; the destructor removes it. StateAfter starts from the snapshot on each call and changes
 * no member, so cuts can be examined in any order, and BuildStateAfter writes its result out as
 * real files.
 */
#include "tests/support/PowerCut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TPowerCutRecorder::TPowerCutRecorder(const QString& Folder) : FFolder(QFileInfo(Folder).canonicalFilePath())
{
    const QDir dir(FFolder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            FInitial.insert(name, f.readAll());
    }
    SetFileOperationObserver([this](const TFileOperation& op) {
        const QFileInfo info(op.Path);
        // Both sides are canonical, so a folder reached through a symbolic link still matches.
        if (QFileInfo(info.absolutePath()).canonicalFilePath() != FFolder)
            return;
        FSteps.append(TStep{op.Kind, info.fileName(), QFileInfo(op.NewPath).fileName(), op.Bytes});
    });
}

TPowerCutRecorder::~TPowerCutRecorder()
{
    SetFileOperationObserver(nullptr);
}

QString TPowerCutRecorder::Describe(int Step) const
{
    // Indexed by the step's kind, so the order must follow TFileOperationKind.
    static const char* const kinds[] = {"create", "write", "sync", "rename", "folder sync"};
    const TStep& s = FSteps.at(Step);
    QString name = s.Name;
    // Drops the varying part of temporary names: a.ini.0123456789ab.tmp becomes a.ini.~ in
    // messages.
    name.replace(QRegularExpression(QStringLiteral("\\.[0-9a-f]{12}\\.tmp$")), QStringLiteral(".~"));
    return QStringLiteral("after step %1 (%2 %3)").arg(Step + 1).arg(QLatin1String(kinds[s.Kind]), name);
}

QMap<QString, QByteArray> TPowerCutRecorder::StateAfter(int Steps) const
{
    // Files as inodes: what the last sync put on the disk and what the programs see; names as
    // the disk has them and as the programs see them.
    struct TInode {
        QByteArray Synced;
        QByteArray Seen;
    };
    std::vector<std::shared_ptr<TInode>> inodes;
    QMap<QString, std::shared_ptr<TInode>> onDisk;
    for (auto it = FInitial.cbegin(); it != FInitial.cend(); ++it) {
        auto inode = std::make_shared<TInode>(TInode{it.value(), it.value()});
        onDisk.insert(it.key(), inode);
    }
    // Copies the names but shares the inodes, so syncing a file also updates what the disk holds
    // under its older name.
    QMap<QString, std::shared_ptr<TInode>> seen = onDisk;
    for (int i = 0; i < Steps && i < FSteps.size(); ++i) {
        const TStep& s = FSteps[i];
        switch (s.Kind) {
        // A fresh inode leaves the one that onDisk holds under this name untouched.
        case fokCreate: seen.insert(s.Name, std::make_shared<TInode>()); break;
        case fokWrite:
            if (seen.contains(s.Name))
                seen[s.Name]->Seen += s.Bytes;
            break;
        case fokSync:
            if (seen.contains(s.Name))
                seen[s.Name]->Synced = seen[s.Name]->Seen;
            break;
        // With a.ini holding "old", the steps create a.tmp, write "new", sync and rename still
        // leave "old" after 4 steps; the folder sync as step 5 brings "new". Without the file
        // sync, a.ini would then be empty.
        case fokRename:
            if (seen.contains(s.Name)) {
                seen.insert(s.NewName, seen.take(s.Name));
            }
            break;
        case fokSyncFolder: onDisk = seen; break;
        }
    }
    QMap<QString, QByteArray> files;
    for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it)
        files.insert(it.key(), it.value()->Synced);
    return files;
}

void TPowerCutRecorder::BuildStateAfter(int Steps, const QString& Target) const
{
    const QMap<QString, QByteArray> files = StateAfter(Steps);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f(QDir(Target).filePath(it.key()));
        // A failed assertion returns from this function only, so the caller has to check for it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << f.fileName().toStdString();
        ASSERT_EQ(f.write(it.value()), it.value().size());
    }
}
