#pragma once

#include "Exception.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A settings file with the semantics of Windows profile files:
// - section and key names compare without regard to case; blanks around names and values are trimmed;
// - a value wrapped in matching quotes reads without them; lines starting with ';' are comments;
// - unknown sections, keys, comments and their order are kept; a key is updated in place,
//   a new key is appended to its section, a new section to the end of the file;
// - CRLF line endings; ANSI code page on Windows, UTF-8 elsewhere;
// - a missing file reads as defaults and is created by the first write.
// Every call reads the file afresh; every write replaces the whole file atomically and
// durably (temporary file in the same folder, flush, rename, flush the folder).
// A failed write raises EFileError naming the path and the reason; the old file stays intact.
//
// Numbers and dates use the user's regional formats (see Regional.h).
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
    // General form, up to 15 significant digits, the locale's decimal separator.
    double ReadFloat(const QString& section, const QString& key, double def) const;
    // Short date form of the locale.
    QDate ReadDate(const QString& section, const QString& key, const QDate& def) const;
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

    // The text forms of the typed writes, for building WriteValues lists.
    static QString IntegerText(qint64 value);
    static QString FloatText(double value);
    static QString DateText(const QDate& value);
    static QString BoolText(bool value);

    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);

private:
    QString FFileName;
};
