#include "IniFile.h"

#include "DurableFile.h"
#include "Regional.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Reads and writes of settings files are serialised within the process, so that two
// threads updating keys of the same file never lose each other's change.
QMutex& IniLock()
{
    static QMutex lock;
    return lock;
}

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

enum class TLineKind { Other, Comment, Section, Key };

struct TLineInfo {
    TLineKind Kind = TLineKind::Other;
    QString Name;
    QString Value;
    bool HasValue = false;
};

TLineInfo Classify(const QString& line)
{
    TLineInfo info;
    const QString t = line.trimmed();
    if (t.isEmpty())
        return info;
    if (t.startsWith(QLatin1Char(';'))) {
        info.Kind = TLineKind::Comment;
        return info;
    }
    if (t.startsWith(QLatin1Char('['))) {
        const int close = int(t.lastIndexOf(QLatin1Char(']')));
        if (close > 0) {
            info.Kind = TLineKind::Section;
            info.Name = t.mid(1, close - 1).trimmed();
        }
        return info;
    }
    info.Kind = TLineKind::Key;
    const int eq = int(t.indexOf(QLatin1Char('=')));
    if (eq < 0) {
        info.Name = t;
        return info;
    }
    info.Name = t.left(eq).trimmed();
    info.Value = t.mid(eq + 1).trimmed();
    info.HasValue = true;
    const int n = int(info.Value.size());
    if (n >= 2 && info.Value[0] == info.Value[n - 1]
        && (info.Value[0] == QLatin1Char('"') || info.Value[0] == QLatin1Char('\'')))
        info.Value = info.Value.mid(1, n - 2);
    return info;
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A line break inside a name or value would split the line and forge other keys.
QString OneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The file as lines, without line breaks.
class TIniText {
public:
    // forWrite: a file that exists but cannot be read raises instead of reading as empty,
    // so that a write never replaces content it could not see.
    TIniText(const QString& fileName, bool forWrite) : FFileName(fileName)
    {
        QFile f(fileName);
        if (!f.exists())
            return;
        FExists = true;
        if (!f.open(QIODevice::ReadOnly)) {
            if (forWrite)
                throw EFileError(FileWriteErrorText(fileName, f.errorString()));
            return;
        }
        FOriginal = f.readAll();
        QByteArray bytes = FOriginal;
        if (bytes.startsWith(kUtf8Bom)) {
            FBom = true;
            bytes.remove(0, kUtf8Bom.size());
        }
#ifdef Q_OS_WIN
        const QString text = QString::fromLocal8Bit(bytes);
#else
        const QString text = QString::fromUtf8(bytes);
#endif
        QString line;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                FLines << line;
                line.clear();
                if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                    ++i;
            } else {
                line += c;
            }
        }
        if (!line.isEmpty())
            FLines << line;
    }

    QStringList& Lines() { return FLines; }

    // Index of the first header of the section, or -1.
    int FindSection(const QString& section) const
    {
        for (int i = 0; i < FLines.size(); ++i) {
            const TLineInfo info = Classify(FLines[i]);
            if (info.Kind == TLineKind::Section && SameName(info.Name, section))
                return i;
        }
        return -1;
    }

    // One past the last line of the section whose header is at header.
    int SectionEnd(int header) const
    {
        for (int i = header + 1; i < FLines.size(); ++i)
            if (Classify(FLines[i]).Kind == TLineKind::Section)
                return i;
        return int(FLines.size());
    }

    int FindKey(const QString& section, const QString& key, TLineInfo* found = nullptr) const
    {
        const int header = FindSection(section);
        if (header < 0)
            return -1;
        const int end = SectionEnd(header);
        for (int i = header + 1; i < end; ++i) {
            const TLineInfo info = Classify(FLines[i]);
            if (info.Kind == TLineKind::Key && SameName(info.Name, key)) {
                if (found)
                    *found = info;
                return i;
            }
        }
        return -1;
    }

    // Writes the lines back, CRLF after each, unless the bytes would not change.
    void Save() const
    {
        QString text;
        for (const QString& line : FLines) {
            text += line;
            text += QLatin1String("\r\n");
        }
#ifdef Q_OS_WIN
        QByteArray bytes = text.toLocal8Bit();
#else
        QByteArray bytes = text.toUtf8();
#endif
        if (FBom)
            bytes.prepend(kUtf8Bom);
        if (FExists && bytes == FOriginal)
            return;
        WriteFileDurably(FFileName, bytes);
    }

private:
    QString FFileName;
    QStringList FLines;
    QByteArray FOriginal;
    bool FExists = false;
    bool FBom = false;
};

} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

// As the profile functions' callers always had it: a section without keys does not exist.
bool TIniFile::SectionExists(const QString& section) const
{
    return !ReadSection(section).isEmpty();
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    QMutexLocker lock(&IniLock());
    const TIniText ini(FFileName, false);
    return ini.FindKey(section.trimmed(), key.trimmed()) >= 0;
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QMutexLocker lock(&IniLock());
    TIniText ini(FFileName, false);
    QStringList keys;
    const int header = ini.FindSection(section.trimmed());
    if (header < 0)
        return keys;
    const int end = ini.SectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const TLineInfo info = Classify(ini.Lines()[i]);
        if (info.Kind == TLineKind::Key)
            keys << info.Name;
    }
    return keys;
}

QStringList TIniFile::ReadSections() const
{
    QMutexLocker lock(&IniLock());
    TIniText ini(FFileName, false);
    QStringList sections;
    for (const QString& line : ini.Lines()) {
        const TLineInfo info = Classify(line);
        if (info.Kind != TLineKind::Section)
            continue;
        bool seen = false;
        for (const QString& s : sections)
            seen = seen || SameName(s, info.Name);
        if (!seen)
            sections << info.Name;
    }
    return sections;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    QMutexLocker lock(&IniLock());
    const TIniText ini(FFileName, false);
    TLineInfo info;
    if (ini.FindKey(section.trimmed(), key.trimmed(), &info) < 0 || !info.HasValue)
        return def;
    return info.Value;
}

qint64 TIniFile::ReadInt64(const QString& section, const QString& key, qint64 def) const
{
    qint64 v = 0;
    return Regional::TryStrToInt64(ReadString(section, key, QString()), v) ? v : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    int v = 0;
    return Regional::TryStrToInt(ReadString(section, key, QString()), v) ? v : def;
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    double v = 0;
    return Regional::TryStrToFloat(ReadString(section, key, QString()), v) ? v : def;
}

QDate TIniFile::ReadDate(const QString& section, const QString& key, const QDate& def) const
{
    QDate v;
    return Regional::TryStrToDate(ReadString(section, key, QString()), v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

namespace {

// Sets one key in the lines: updated in place, or appended after the section's last key line,
// or with a new section at the end.  Names are already trimmed and on one line.
void SetValue(TIniText& ini, const QString& sec, const QString& name, const QString& val)
{
    QStringList& lines = ini.Lines();
    const int header = ini.FindSection(sec);
    if (header < 0) {
        lines << QLatin1Char('[') + sec + QLatin1Char(']');
        lines << name + QLatin1Char('=') + val;
        return;
    }
    TLineInfo info;
    const int at = ini.FindKey(sec, name, &info);
    if (at >= 0) {
        lines[at] = info.Name + QLatin1Char('=') + val;
        return;
    }
    const int end = ini.SectionEnd(header);
    int insertAt = header + 1;
    for (int i = header + 1; i < end; ++i)
        if (Classify(lines[i]).Kind == TLineKind::Key)
            insertAt = i + 1;
    lines.insert(insertAt, name + QLatin1Char('=') + val);
}

} // namespace

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    WriteValues(section, {qMakePair(key, value)});
}

void TIniFile::WriteValues(const QString& section, const QList<QPair<QString, QString>>& keyValues)
{
    if (keyValues.isEmpty())
        return;
    const QString sec = OneLine(section).trimmed();
    QMutexLocker lock(&IniLock());
    TIniText ini(FFileName, true);
    for (const auto& kv : keyValues)
        SetValue(ini, sec, OneLine(kv.first).trimmed(), OneLine(kv.second));
    ini.Save();
}

void TIniFile::WriteInt64(const QString& section, const QString& key, qint64 value)
{
    WriteString(section, key, IntegerText(value));
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, IntegerText(value));
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, FloatText(value));
}

void TIniFile::WriteDate(const QString& section, const QString& key, const QDate& value)
{
    WriteString(section, key, DateText(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, BoolText(value));
}

QString TIniFile::IntegerText(qint64 value)
{
    return QString::number(value);
}

QString TIniFile::FloatText(double value)
{
    return Regional::FloatToStr(value);
}

QString TIniFile::DateText(const QDate& value)
{
    return Regional::DateToStr(value);
}

QString TIniFile::BoolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    QMutexLocker lock(&IniLock());
    TIniText ini(FFileName, true);
    const int at = ini.FindKey(section.trimmed(), key.trimmed());
    if (at < 0)
        return;
    ini.Lines().removeAt(at);
    ini.Save();
}

void TIniFile::EraseSection(const QString& section)
{
    QMutexLocker lock(&IniLock());
    TIniText ini(FFileName, true);
    bool changed = false;
    for (int header = ini.FindSection(section.trimmed()); header >= 0; header = ini.FindSection(section.trimmed())) {
        const int end = ini.SectionEnd(header);
        ini.Lines().erase(ini.Lines().begin() + header, ini.Lines().begin() + end);
        changed = true;
    }
    if (changed)
        ini.Save();
}
