#pragma once

#include "platform/Exception.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The text encoding of a settings file.  A file is written back in the encoding it was read
// in; a new file (or one of plain ASCII) is UTF-8 on every system.  Ansi is code page 1251.
enum class TIniEncoding { Utf8, Utf8Bom, Ansi };

// The lines of a settings file's bytes, with the rules of Windows profile files:
// - section and key names compare without regard to case; blanks around names and values are trimmed;
// - a value wrapped in matching quotes reads without them; lines starting with ';' are comments;
// - unknown sections, keys, comments and their order are kept; a key is updated in place,
//   a new key is appended to its section, a new section to the end of the file;
// - the encoding is recognised from the bytes: a UTF-8 byte order mark, else valid UTF-8, else the
//   code page 1251 on every system (a Russian site's files, whatever the system's code page);
// - Bytes() ends every line with CRLF; a line that was not changed keeps its bytes.
class TIniContent {
public:
    TIniContent() = default;
    explicit TIniContent(const QByteArray& bytes);

    TIniEncoding Encoding() const { return FEncoding; }
    QStringList Sections() const;
    // Key names of a section, in file order.
    QStringList Keys(const QString& section) const;
    bool HasKey(const QString& section, const QString& key) const;
    // False when the key is missing or has no "=".
    bool Value(const QString& section, const QString& key, QString& value) const;

    // Sets each key in the given order (in place, or appended to the section, or with a new
    // section at the end).  Line breaks in names and values become blanks.
    void SetValues(const QString& section, const QList<QPair<QString, QString>>& keyValues);
    // False when there was nothing to delete.
    bool DeleteKey(const QString& section, const QString& key);
    bool EraseSection(const QString& section);

    QByteArray Bytes() const;

private:
    enum class TKind { Other, Comment, Section, Key };
    struct TLine {
        QString Text;   // decoded, without the line break
        QByteArray Raw; // the bytes as read; empty with Changed
        bool Changed = false;
        // What the line is, worked out once: a section's or a key's name, a key's value.
        TKind Kind = TKind::Other;
        QString Name;
        QString Value;
        bool HasValue = false;
    };
    static TLine MakeLine(const QString& text, const QByteArray& raw, bool changed);
    int FindSection(const QString& section) const;
    int SectionEnd(int header) const;
    int FindKey(const QString& section, const QString& key) const;
    void SetValue(const QString& section, const QString& name, const QString& value);
    static TLine NewLine(const QString& text) { return MakeLine(text, QByteArray(), true); }

    std::vector<TLine> FLines;
    TIniEncoding FEncoding = TIniEncoding::Utf8;
};

// A settings file (see TIniContent for its rules); a missing file reads as defaults and is
// created by the first write.  Every call reads the file afresh; every write replaces the whole
// file atomically and durably (temporary file in the same folder, flush, rename, flush the
// folder).  A failed write raises EFileError naming the path and the reason; the old file stays
// intact.
//
// Numbers and dates are written in the user's regional formats (see Regional.h); reading also
// takes the forms other locales write ("," or "." as decimal separator, dd.MM.yyyy, yyyy-MM-dd),
// so a file keeps its figures when the program next runs under another locale.  A value that is
// present but cannot be read gives the default and is reported to the unreadable-value handler.
class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Key names of a section, in file order.
    QStringList ReadSection(const QString& section) const;
    QStringList ReadSections() const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "0x"/"0X"; text that is not an integer gives def.
    qint64 ReadInt64(const QString& section, const QString& key, qint64 def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // General form, "," or "." as the decimal separator.
    double ReadFloat(const QString& section, const QString& key, double def) const;
    // Short date form of the locale, dd.MM.yyyy or yyyy-MM-dd; Today's year completes a
    // date written without a year or with a short one.
    QDate ReadDate(const QString& section, const QString& key, const QDate& def, const QDate& Today) const;
    // "0" is false, any other integer is true; non-integers give def.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInt64(const QString& section, const QString& key, qint64 value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteFloat(const QString& section, const QString& key, double value);
    void WriteDate(const QString& section, const QString& key, const QDate& value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Writes several keys of one section in one replace of the file: either all of them
    // reach the file or none does.  The bytes are those of WriteString for each pair in
    // order (keys updated in place, new keys appended in the given order).  An empty list
    // writes nothing.
    void WriteValues(const QString& section, const QList<QPair<QString, QString>>& keyValues);
    // The same for several sections in one replace of the file, in the given order.
    void WriteSections(const QList<QPair<QString, QList<QPair<QString, QString>>>>& sections);

    // The text forms of the typed writes, for building WriteValues lists.
    static QString IntegerText(qint64 value);
    static QString FloatText(double value);
    static QString DateText(const QDate& value);
    static QString BoolText(bool value);

    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);

    // Told of every value that is present but cannot be read as asked (the reader then gives
    // its default).  One for the process; empty: nobody is told.  Callers outside the typed
    // readers (a value read but out of range) report through ReportUnreadableValue.
    using TUnreadableValueHandler =
        std::function<void(const QString& fileName, const QString& section, const QString& key, const QString& text)>;
    static void SetUnreadableValueHandler(TUnreadableValueHandler handler);
    void ReportUnreadableValue(const QString& section, const QString& key) const;

private:
    // Text of a present key, or false (missing key or no "=").
    bool ReadText(const QString& section, const QString& key, QString& text) const;
    template <class T, class TParse>
    T ReadTyped(const QString& section, const QString& key, T def, TParse parse) const;

    QString FFileName;
};
