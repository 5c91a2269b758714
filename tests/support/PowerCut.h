#pragma once

#include "platform/DurableFile.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

// A model of a power cut under the durable writers: while it lives it records every step they
// take in one folder (create, write, sync, rename, folder sync), and it can build the folder as
// a cut after any number of those steps leaves it on the disk: a file's bytes only as far as
// they were synced, a name (a new file's, a rename's) only once its folder was synced.  What
// the folder held when recording began counts as on the disk.
class TPowerCutRecorder {
public:
    explicit TPowerCutRecorder(const QString& Folder);
    ~TPowerCutRecorder();
    TPowerCutRecorder(const TPowerCutRecorder&) = delete;
    TPowerCutRecorder& operator=(const TPowerCutRecorder&) = delete;

    // Steps recorded so far.
    int Count() const { return FSteps.size(); }
    // "create TempVelmora.ini.~", "rename ...", for messages.
    QString Describe(int Step) const;
    // The files a cut after the first Steps steps leaves, by name.
    QMap<QString, QByteArray> StateAfter(int Steps) const;
    // Writes that state into the empty folder Target.
    void BuildStateAfter(int Steps, const QString& Target) const;

private:
    struct TStep {
        TFileOperationKind Kind;
        QString Name; // within the folder
        QString NewName;
        QByteArray Bytes;
    };
    QString FFolder;
    QMap<QString, QByteArray> FInitial;
    QVector<TStep> FSteps;
};
