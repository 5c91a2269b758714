/*
 * Turns a program's start at login on or off for the current user, through one registry value on
 * Windows and one desktop entry file elsewhere. In both builds SetAutostart first asks
 * AutostartEnabled and returns when the state already matches, so an existing entry keeps the path
 * it has. No state is held between calls; the registry or the file is the record.
 */
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include "platform/DurableFile.h"
#endif

QString AutostartCommand(const QString& executablePath)
{
    QString quoted = executablePath;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString AutostartFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an empty one, since it would depend on the
    // working directory.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QLatin1String("/.config");
    return config + QLatin1String("/autostart");
}

#ifdef Q_OS_WIN

namespace {

const char* const kRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

} // namespace

bool AutostartEnabled(const QString& name)
{
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    return run.contains(name);
}

void SetAutostart(const QString& name, bool enabled, const QString& executablePath)
{
    const QString command = AutostartCommand(executablePath);
    if (enabled == AutostartEnabled(name))
        return;
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    if (enabled)
        run.setValue(name, command);
    else
        run.remove(name);
    // Sync comes before the status check so that a failed write raises here.
    run.sync();
    if (run.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Не удалось изменить параметр автозапуска \"%1\" в реестре").arg(name));
}

#else

namespace {

// A "/" in the name would point into another folder, so "a/b" gives "a_b.desktop".
QString EntryPath(const QString& name)
{
    QString file = name;
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    return AutostartFolder() + QLatin1Char('/') + file + QLatin1String(".desktop");
}

// One argument of an Exec line: quoted with its reserved characters escaped, then the
// field-code and string escapes of the entry file applied.
QString ExecArgument(const QString& arg)
{
    QString quoted;
    for (QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    QString out;
    // This second pass works on the already quoted text, so the escapes add up: "$" becomes "\$"
    // and then "\\$", and one backslash ends as four. Swapping the passes would give other text.
    for (QChar c : quoted) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%%");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

} // namespace

// An entry marked Hidden=true is a removed one.
bool AutostartEnabled(const QString& name)
{
    QFile f(EntryPath(name));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Trimming lets a line ending in a carriage return match too.
    for (const QByteArray& line : lines)
        if (line.trimmed() == "Hidden=true")
            return false;
    return true;
}

void SetAutostart(const QString& name, bool enabled, const QString& executablePath)
{
    // A hidden entry counts as absent, so enabling goes on and replaces the whole file, which
    // drops its Hidden line.
    if (enabled == AutostartEnabled(name))
        return;
    const QString path = EntryPath(name);
    if (!enabled) {
        QFile f(path);
        if (!f.remove())
            throw EFileError(FileWriteErrorText(path, f.errorString()));
        return;
    }
    // WriteFileDurably makes its temporary file in this folder, so the folder must exist first.
    if (!QDir().mkpath(AutostartFolder()))
        throw EFileError(FileWriteErrorText(
            path, QStringLiteral("не удалось создать папку %1").arg(QDir::toNativeSeparators(AutostartFolder()))));
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\n");
    entry += QLatin1String("Name=") + name + QLatin1Char('\n');
    entry += QLatin1String("Exec=") + ExecArgument(executablePath) + QLatin1Char('\n');
    entry += QLatin1String("X-GNOME-Autostart-enabled=true\n");
    WriteFileDurably(path, entry.toUtf8());
}

#endif
