/*
 * Finds the service access text, trying the environment first and the settings file second, and
 * pairs it with a message saying where to set it. Read passes one file name to both steps, so the
 * message names the file that is searched.
 */
#include "meter/ServiceAccess.h"

#include "platform/DataFolder.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QDir>

namespace ServiceAccess {

QString SettingsFileName()
{
    const QString name = QStringLiteral("OrvexaService.ini");
    // Without an application object the program's folder is not asked for, and the current
    // directory is used.
    if (!QCoreApplication::instance())
        return QDir::current().filePath(name);
    return QDir(ProgramDataFolder(name).Path).filePath(name);
}

QString ReadAccessText(const QString& settingsFileName)
{
    const QString fromEnv = qEnvironmentVariable(EnvironmentVariable).trimmed();
    // A variable holding only blanks counts as unset and falls through to the file.
    if (!fromEnv.isEmpty())
        return fromEnv;
    if (settingsFileName.isEmpty())
        return QString();
    // A file that is missing or unreadable reads as "not set".
    return TIniFile(settingsFileName)
        .ReadString(QStringLiteral("Service"), QStringLiteral("AccessText"), QString())
        .trimmed();
}

QString NotSetMessage(const QString& settingsFileName)
{
    return QString::fromUtf8("Не задан текст сервисного доступа: укажите его в файле %1 "
                             "(раздел [Service], ключ AccessText)")
        .arg(QDir::toNativeSeparators(settingsFileName));
}

TAccessText Read(const QString& settingsFileName)
{
    return TAccessText{ReadAccessText(settingsFileName), NotSetMessage(settingsFileName)};
}

} // namespace ServiceAccess
