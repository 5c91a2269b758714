#include "platform/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// A folder may be written when a new file can be made in it.  Asked of the file system
// itself: the folder's attributes do not tell on Windows (Program Files carries no
// read-only flag) nor under access control lists.
bool CanCreateFileIn(const QString& Folder)
{
    QTemporaryFile probe(QDir(Folder).filePath(QStringLiteral(".write-probe-XXXXXX")));
    return probe.open();
}

} // namespace

TDataFolder ChooseDataFolder(const QString& ProgramFolder, const QString& SettingsFileName, const QString& UserFolder)
{
    const QString beside = QDir::cleanPath(QDir(ProgramFolder).absolutePath());
    if (QFileInfo::exists(QDir(beside).filePath(SettingsFileName)) || CanCreateFileIn(beside))
        return {beside, TDataFolderPlace::BesideProgram};
    const QString user = QDir::cleanPath(QDir(UserFolder).absolutePath());
    QDir().mkpath(user);
    return {user, TDataFolderPlace::UserData};
}

TDataFolder ProgramDataFolder(const QString& SettingsFileName)
{
    return ChooseDataFolder(QCoreApplication::applicationDirPath(), SettingsFileName,
                            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString UserDataFolderHint(const QString& ProgramName)
{
#ifdef Q_OS_WIN
    return QStringLiteral("%LOCALAPPDATA%\\") + ProgramName;
#else
    return QStringLiteral("~/.local/share/") + ProgramName;
#endif
}
