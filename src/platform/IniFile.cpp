/*
 * Turns the bytes of a settings file into classified lines, looks up and edits those lines, and
 * puts the file back as a whole. A read or write loads the file anew under one process-wide lock,
 * and a writer holds that lock from load to Save. Typed reads go through ReadText and a parser,
 * typed writes through their text form and WriteString. The lock is not recursive, so a method
 * holding it must not call another that takes it. The unreadable-value handler has its own lock
 * and runs with neither held.
 */
#include "platform/IniFile.h"

#include "platform/CP1251.h"
#include "platform/DurableFile.h"
#include "platform/Regional.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

namespace {

// Reads and writes of settings files are serialised within the process, so that two
// threads updating keys of the same file never lose each other's change.
QMutex& IniLock()
{
    static QMutex lock;
    return lock;
}

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// A file of plain ASCII has not chosen its encoding yet: it takes UTF-8 like a new file, so
// that text the ANSI code page lacks is not lost on its first write.
constexpr TIniEncoding kNewFileEncoding = TIniEncoding::Utf8;

bool IsAscii(const QByteArray& bytes)
{
    // The cast matters where char is signed: byte 0xC0 would otherwise be negative and pass as
    // ASCII.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool IsValidUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error. decode() works lazily, so
    // its result must be turned into a QString before hasError() means anything.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString Decode(const QByteArray& bytes, TIniEncoding encoding)
{
    return encoding == TIniEncoding::Ansi ? DecodeCP1251(bytes) : QString::fromUtf8(bytes);
}

QByteArray Encode(const QString& text, TIniEncoding encoding)
{
    return encoding == TIniEncoding::Ansi ? EncodeCP1251Exact(text) : text.toUtf8();
}

// ---------------------------------------------------------------- lines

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

} // namespace

// ---------------------------------------------------------------- TIniContent

TIniContent::TLine TIniContent::MakeLine(const QString& text, const QByteArray& raw, bool changed)
{
    // The kind is judged on the trimmed text while Text and Raw keep the blanks, so an indented
    // line still counts and is written back as it was.
    TLine line;
    line.Text = text;
    line.Raw = raw;
    line.Changed = changed;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return line;
    if (t.startsWith(QLatin1Char(';'))) {
        line.Kind = TKind::Comment;
        return line;
    }
    if (t.startsWith(QLatin1Char('['))) {
        // The last bracket closes the name: "[a]b]" is section "a]b", and "[x] note" is section
        // "x". With no closing bracket the line stays Other, which no lookup matches.
        const int close = int(t.lastIndexOf(QLatin1Char(']')));
        if (close > 0) {
            line.Kind = TKind::Section;
            line.Name = t.mid(1, close - 1).trimmed();
        }
        return line;
    }
    line.Kind = TKind::Key;
    // Only the first "=" splits, so "a=b=c" is key "a" with value "b=c". Without one the whole
    // text is the name and HasValue stays false.
    const int eq = int(t.indexOf(QLatin1Char('=')));
    if (eq < 0) {
        line.Name = t;
        return line;
    }
    line.Name = t.left(eq).trimmed();
    line.Value = t.mid(eq + 1).trimmed();
    line.HasValue = true;
    const int n = int(line.Value.size());
    // At least two characters are needed, or a lone quote would match itself. Trimming came first,
    // so blanks inside the quotes survive, and only one pair is taken off.
    if (n >= 2 && line.Value[0] == line.Value[n - 1]
        && (line.Value[0] == QLatin1Char('"') || line.Value[0] == QLatin1Char('\'')))
        line.Value = line.Value.mid(1, n - 2);
    return line;
}

TIniContent::TIniContent(const QByteArray& bytes)
{
    QByteArray body = bytes;
    if (body.startsWith(kUtf8Bom)) {
        FEncoding = TIniEncoding::Utf8Bom;
        body.remove(0, kUtf8Bom.size());
    } else if (IsAscii(body)) {
        FEncoding = kNewFileEncoding;
    } else {
        // One invalid sequence anywhere makes the whole file Ansi, because its lines are all
        // decoded and later encoded alike.
        FEncoding = IsValidUtf8(body) ? TIniEncoding::Utf8 : TIniEncoding::Ansi;
    }
    // CR and LF are single bytes in every encoding read here.
    FLines.reserve(std::size_t(body.count('\n') + 1));
    int start = 0;
    const int n = int(body.size());
    // i runs up to n so that a last line without a break is still stored: for "a\r\nb" (n = 4) the
    // line "a" ends at i = 1, the pair is skipped, start becomes 3, and "b" is stored at i = 4.
    for (int i = 0; i <= n; ++i) {
        const bool end = i == n;
        if (!end && body[i] != '\r' && body[i] != '\n')
            continue;
        // A break ends a line even when it is empty, but the end of the bytes adds one only if
        // something follows the last break: "a\n" gives one line, not two.
        if (!end || i > start) {
            const QByteArray raw = body.mid(start, i - start);
            FLines.push_back(MakeLine(Decode(raw, FEncoding), raw, false));
        }
        if (!end && body[i] == '\r' && i + 1 < n && body[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
}

int TIniContent::FindSection(const QString& section) const
{
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].Kind == TKind::Section && SameName(FLines[i].Name, section))
            return int(i);
    return -1;
}

int TIniContent::SectionEnd(int header) const
{
    // header must be the index of a section line; the result is one past the section's last line,
    // or the line count for the last section.
    for (std::size_t i = std::size_t(header) + 1; i < FLines.size(); ++i)
        if (FLines[i].Kind == TKind::Section)
            return int(i);
    return int(FLines.size());
}

int TIniContent::FindKey(const QString& section, const QString& key) const
{
    const int header = FindSection(section);
    if (header < 0)
        return -1;
    for (std::size_t i = std::size_t(header) + 1; i < FLines.size() && FLines[i].Kind != TKind::Section; ++i)
        if (FLines[i].Kind == TKind::Key && SameName(FLines[i].Name, key))
            return int(i);
    return -1;
}

QStringList TIniContent::Sections() const
{
    QStringList sections;
    for (const TLine& line : FLines) {
        if (line.Kind != TKind::Section)
            continue;
        bool seen = false;
        for (const QString& s : sections)
            seen = seen || SameName(s, line.Name);
        if (!seen)
            sections << line.Name;
    }
    return sections;
}

QStringList TIniContent::Keys(const QString& section) const
{
    QStringList keys;
    const int header = FindSection(section.trimmed());
    if (header < 0)
        return keys;
    const int end = SectionEnd(header);
    for (int i = header + 1; i < end; ++i)
        if (FLines[std::size_t(i)].Kind == TKind::Key)
            keys << FLines[std::size_t(i)].Name;
    return keys;
}

bool TIniContent::HasKey(const QString& section, const QString& key) const
{
    return FindKey(section.trimmed(), key.trimmed()) >= 0;
}

bool TIniContent::Value(const QString& section, const QString& key, QString& value) const
{
    const int at = FindKey(section.trimmed(), key.trimmed());
    if (at < 0)
        return false;
    const TLine& line = FLines[std::size_t(at)];
    if (!line.HasValue)
        return false;
    value = line.Value;
    return true;
}

// Expects names already trimmed and free of line breaks, as SetValues passes them. Indexes are
// looked up anew on each call, since an insertion shifts the lines behind it.
void TIniContent::SetValue(const QString& sec, const QString& name, const QString& val)
{
    const int header = FindSection(sec);
    if (header < 0) {
        FLines.push_back(NewLine(QLatin1Char('[') + sec + QLatin1Char(']')));
        FLines.push_back(NewLine(name + QLatin1Char('=') + val));
        return;
    }
    const int at = FindKey(sec, name);
    if (at >= 0) {
        TLine& line = FLines[std::size_t(at)];
        // The file's own spelling of the name is kept. A line that already reads the same keeps
        // its raw bytes, while "Key = 5" set to 5 becomes "Key=5" and is marked changed.
        const QString text = line.Name + QLatin1Char('=') + val;
        if (text != line.Text)
            line = NewLine(text);
        return;
    }
    const int end = SectionEnd(header);
    // A new key goes behind the section's last key, ahead of trailing blanks and comments: header
    // at 0, key at 1, blank at 2 and next header at 3 give insertAt = 2. Without keys it goes
    // right under the header.
    int insertAt = header + 1;
    for (int i = header + 1; i < end; ++i)
        if (FLines[std::size_t(i)].Kind == TKind::Key)
            insertAt = i + 1;
    FLines.insert(FLines.begin() + insertAt, NewLine(name + QLatin1Char('=') + val));
}

void TIniContent::SetValues(const QString& section, const QList<QPair<QString, QString>>& keyValues)
{
    const QString sec = OneLine(section).trimmed();
    for (const auto& kv : keyValues)
        SetValue(sec, OneLine(kv.first).trimmed(), OneLine(kv.second));
}

bool TIniContent::DeleteKey(const QString& section, const QString& key)
{
    const int at = FindKey(section.trimmed(), key.trimmed());
    if (at < 0)
        return false;
    FLines.erase(FLines.begin() + at);
    return true;
}

bool TIniContent::EraseSection(const QString& section)
{
    bool changed = false;
    // The same name may head several sections, so the search repeats until none is left; it must
    // start over because erasing shifts the lines. Comments inside the section go with it.
    for (int header = FindSection(section.trimmed()); header >= 0; header = FindSection(section.trimmed())) {
        FLines.erase(FLines.begin() + header, FLines.begin() + SectionEnd(header));
        changed = true;
    }
    return changed;
}

QByteArray TIniContent::Bytes() const
{
    QByteArray bytes;
    if (FEncoding == TIniEncoding::Utf8Bom)
        bytes = kUtf8Bom;
    for (const TLine& line : FLines) {
        // Raw bytes skip the round trip through decoding, so even undecodable ones survive. The
        // last line gets a CRLF too, and a file with bare LF breaks comes out different even
        // without an edit.
        bytes += line.Changed ? Encode(line.Text, FEncoding) : line.Raw;
        bytes += "\r\n";
    }
    return bytes;
}

// ---------------------------------------------------------------- TIniFile

namespace {

// The file's content.  forWrite: a file that exists but cannot be read raises instead of
// reading as empty, so that a write never replaces content it could not see.
struct TIniFileContent {
    TIniContent Content;
    QByteArray Original;
    bool Exists = false;

    TIniFileContent(const QString& fileName, bool forWrite)
    {
        QFile f(fileName);
        if (!f.exists())
            return;
        Exists = true;
        if (!f.open(QIODevice::ReadOnly)) {
            if (forWrite)
                throw EFileError(FileWriteErrorText(fileName, f.errorString()));
            return;
        }
        Original = f.readAll();
        Content = TIniContent(Original);
    }

    // Writes the content back unless the bytes would not change.
    void Save(const QString& fileName) const
    {
        const QByteArray bytes = Content.Bytes();
        // Exists is checked because a missing file has an empty Original, which would equal empty
        // output.
        if (Exists && bytes == Original)
            return;
        WriteFileDurably(fileName, bytes);
    }
};

QMutex& HandlerLock()
{
    static QMutex lock;
    return lock;
}

TIniFile::TUnreadableValueHandler& UnreadableValueHandler()
{
    static TIniFile::TUnreadableValueHandler handler;
    return handler;
}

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
    return TIniFileContent(FFileName, false).Content.HasKey(section, key);
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QMutexLocker lock(&IniLock());
    return TIniFileContent(FFileName, false).Content.Keys(section);
}

QStringList TIniFile::ReadSections() const
{
    QMutexLocker lock(&IniLock());
    return TIniFileContent(FFileName, false).Content.Sections();
}

bool TIniFile::ReadText(const QString& section, const QString& key, QString& text) const
{
    QMutexLocker lock(&IniLock());
    return TIniFileContent(FFileName, false).Content.Value(section, key, text);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    QString text;
    return ReadText(section, key, text) ? text : def;
}

// A missing key, or one without "=", gives def silently; text that parse refuses is reported
// before def is returned. The lock is free again once ReadText returns, which
// ReportUnreadableValue needs because it reads the file itself.
template <class T, class TParse>
T TIniFile::ReadTyped(const QString& section, const QString& key, T def, TParse parse) const
{
    QString text;
    if (!ReadText(section, key, text))
        return def;
    T value{};
    if (parse(text, value))
        return value;
    ReportUnreadableValue(section, key);
    return def;
}

qint64 TIniFile::ReadInt64(const QString& section, const QString& key, qint64 def) const
{
    return ReadTyped<qint64>(section, key, def, Regional::TryStrToInt64);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    return ReadTyped<int>(section, key, def, Regional::TryStrToInt);
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    return ReadTyped<double>(section, key, def, Regional::TryStrToFloatAnySeparator);
}

QDate TIniFile::ReadDate(const QString& section, const QString& key, const QDate& def, const QDate& Today) const
{
    const int year = Today.year();
    return ReadTyped<QDate>(section, key, def, [year](const QString& text, QDate& date) {
        return Regional::TryStrToDate(text, date, year);
    });
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    // The default passes through as 1 or 0, so it comes back unchanged when the key is missing or
    // unreadable.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::SetUnreadableValueHandler(TUnreadableValueHandler handler)
{
    QMutexLocker lock(&HandlerLock());
    UnreadableValueHandler() = std::move(handler);
}

void TIniFile::ReportUnreadableValue(const QString& section, const QString& key) const
{
    // The handler is copied under its lock and called after release, so it may read settings or
    // set another handler without a deadlock. The text is read again for the report and is empty
    // if the key has gone meanwhile.
    TUnreadableValueHandler handler;
    {
        QMutexLocker lock(&HandlerLock());
        handler = UnreadableValueHandler();
    }
    if (handler)
        handler(FFileName, section, key, ReadString(section, key, QString()));
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    WriteValues(section, {qMakePair(key, value)});
}

// The pairs change the content in memory first and one Save follows, so an exception before it
// leaves the file untouched.
void TIniFile::WriteValues(const QString& section, const QList<QPair<QString, QString>>& keyValues)
{
    if (keyValues.isEmpty())
        return;
    QMutexLocker lock(&IniLock());
    TIniFileContent ini(FFileName, true);
    ini.Content.SetValues(section, keyValues);
    ini.Save(FFileName);
}

void TIniFile::WriteSections(const QList<QPair<QString, QList<QPair<QString, QString>>>>& sections)
{
    QMutexLocker lock(&IniLock());
    TIniFileContent ini(FFileName, true);
    // Save would rewrite a file with bare LF breaks even without an edit, so it is skipped when
    // every list is empty.
    bool any = false;
    for (const auto& section : sections) {
        if (section.second.isEmpty())
            continue;
        ini.Content.SetValues(section.first, section.second);
        any = true;
    }
    if (any)
        ini.Save(FFileName);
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
    TIniFileContent ini(FFileName, true);
    // Saving only after a deletion also keeps a missing file from being created.
    if (ini.Content.DeleteKey(section, key))
        ini.Save(FFileName);
}

void TIniFile::EraseSection(const QString& section)
{
    QMutexLocker lock(&IniLock());
    TIniFileContent ini(FFileName, true);
    if (ini.Content.EraseSection(section))
        ini.Save(FFileName);
}
