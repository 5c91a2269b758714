/*
 * Keeps a journal as a text file with one entry per line, each closed by a checksum of its own.
 * Append formats a line into the waiting list, and Flush writes the whole list durably in one go;
 * after a file error the lines stay waiting for the next Append or Flush. Read takes the file back
 * line by line and passes over what ParseLine refuses, so one damaged line does not cost the
 * entries after it.
 */
#include "accounting/DayJournal.h"

#include "accounting/FilePaths.h"
#include "platform/DurableFile.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

const QString TDayJournal::KindDay = QStringLiteral("DAY");
const QString TDayJournal::KindReset = QStringLiteral("RESET");
const QString TDayJournal::KindCorrection = QStringLiteral("CORRECTION");
const QString TDayJournal::KindTakeover = QStringLiteral("TAKEOVER");
const QString TDayJournal::KindMode = QStringLiteral("MODE");
const QString TDayJournal::KindInversion = QStringLiteral("INVERSION");
const QString TDayJournal::KindCounter = QStringLiteral("COUNTER");
const QString TDayJournal::KindClock = QStringLiteral("CLOCK");
const QString TDayJournal::KindStuck = QStringLiteral("STUCK");

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
const QByteArray CheckMark(" *");
const QByteArray Utf8Bom("\xEF\xBB\xBF");

QByteArray CheckText(const QByteArray& Body)
{
    // Padded to four digits (3f becomes 003F) because ParseLine accepts only a mark followed by
    // exactly four characters, compared in upper case.
    return QByteArray::number(qChecksum(QByteArrayView(Body)), 16).rightJustified(4, '0').toUpper();
}

// Names and values are single words: blanks and "=" would split them.
QString Word(QString Text)
{
    // Line breaks count as blanks too, so an entry always stays on one line: "a b=c" is written as
    // "a_b_c".
    for (QChar& c : Text)
        if (c.isSpace() || c == QLatin1Char('='))
            c = QLatin1Char('_');
    // An empty kind would vanish when ParseLine skips empty parts, and an empty name would leave
    // "=" first in its word, which makes the line unreadable.
    return Text.isEmpty() ? QStringLiteral("-") : Text;
}

} // namespace

QString TDayJournal::TEntry::Field(const QString& Name) const
{
    for (const auto& f : Fields)
        if (f.first == Name)
            return f.second;
    return {};
}

double TDayJournal::TEntry::Number(const QString& Name) const
{
    bool ok = false;
    const double v = QLocale::c().toDouble(Field(Name), &ok);
    // A missing field and the "-" that NumberText writes for a non-finite value both come back as
    // NaN, so neither can be mistaken for zero.
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

TDayJournal::TDayJournal(QString FileName) : FFileName(std::move(FileName)) {}

QString TDayJournal::FileNameOf(const QString& IniSettingsFileName)
{
    return PathWithExtension(IniSettingsFileName, QStringLiteral(".journal"));
}

QString TDayJournal::NumberText(double Value)
{
    return std::isfinite(Value) ? QLocale::c().toString(Value, 'g', 15) : QStringLiteral("-");
}

QString TDayJournal::DateText(const QDate& Value)
{
    return Value.toString(Qt::ISODate);
}

QByteArray TDayJournal::FormatLine(const QDateTime& Time, const QString& Kind, const TFields& Fields)
{
    QString text = Time.toString(TimeFormat) + QLatin1Char(' ') + Word(Kind);
    for (const auto& f : Fields)
        text += QLatin1Char(' ') + Word(f.first) + QLatin1Char('=') + Word(f.second);
    const QByteArray body = text.toUtf8();
    return body + CheckMark + CheckText(body);
}

bool TDayJournal::ParseLine(const QByteArray& Line, TEntry& Entry)
{
    QByteArray line = Line;
    if (line.endsWith('\r'))
        line.chop(1);
    // Searched from the end, since only the last mark belongs to the checksum; a line torn inside
    // its last digits fails the length test.
    const int mark = int(line.lastIndexOf(CheckMark));
    if (mark < 0 || line.size() - mark != CheckMark.size() + 4)
        return false;
    const QByteArray body = line.left(mark);
    if (line.mid(mark + CheckMark.size()) != CheckText(body))
        return false;
    const QStringList words = QString::fromUtf8(body).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return false;
    TEntry e;
    const QString& stamp = words[0];
    if (stamp.size() != 19 || stamp[10] != QLatin1Char('T'))
        return false;
    e.Date = QDate::fromString(stamp.left(10), Qt::ISODate);
    e.Time = QTime::fromString(stamp.mid(11), Qt::ISODate);
    if (!e.Date.isValid() || !e.Time.isValid())
        return false;
    e.Kind = words[1];
    for (int i = 2; i < words.size(); ++i) {
        const int eq = int(words[i].indexOf(QLatin1Char('=')));
        // A word without "=" or with nothing before it spoils the whole line; "A=1" has eq = 1 and
        // gives the name "A" and the value "1".
        if (eq <= 0)
            return false;
        e.Fields.append({words[i].left(eq), words[i].mid(eq + 1)});
    }
    // Assigned only after every check, so a refused line leaves the caller's entry untouched.
    Entry = e;
    return true;
}

QVector<TDayJournal::TEntry> TDayJournal::Read(const QString& FileName)
{
    QVector<TEntry> entries;
    QFile f(FileName);
    // A file that cannot be opened gives the same empty result as one without entries.
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray bytes = f.readAll();
    entries.reserve(int(bytes.count('\n')) + 1);
    // A Windows editor may have saved the file with a byte order mark ahead of the first line.
    int start = bytes.startsWith(Utf8Bom) ? int(Utf8Bom.size()) : 0;
    while (start < bytes.size()) {
        int end = int(bytes.indexOf('\n', start));
        if (end < 0)
            end = int(bytes.size());
        TEntry e;
        if (ParseLine(bytes.mid(start, end - start), e))
            entries.append(e);
        start = end + 1;
    }
    return entries;
}

bool TDayJournal::Append(const QDateTime& Time, const QString& Kind, const TFields& Fields)
{
    // Queued before writing, so on false the entry is kept with its own time and goes out later,
    // in order, with the others.
    FWaiting.append(FormatLine(Time, Kind, Fields));
    return Flush();
}

void TDayJournal::DropLastWaiting()
{
    if (!FWaiting.isEmpty())
        FWaiting.removeLast();
    if (FWaiting.isEmpty())
        FError.clear();
}

bool TDayJournal::Flush()
{
    if (FWaiting.isEmpty())
        return true;
    QFile f(FFileName);
    // Taken before anything is written: it is the length the file is cut back to if the append
    // fails.
    const qint64 sizeBefore = f.exists() ? f.size() : 0;
    try {
        // A line torn by a power cut ends without a line break: the next entry starts afresh.
        QByteArray bytes;
        if (f.open(QIODevice::ReadOnly) && sizeBefore > 0 && f.seek(sizeBefore - 1)) {
            char last = '\n';
            f.getChar(&last);
            // The missing line break goes out in the same append as the entries; without it the
            // first of them would join the torn line and fail its checksum with it.
            if (last != '\n')
                bytes += '\n';
        }
        f.close();
        for (const QByteArray& line : FWaiting)
            bytes += line + '\n';
        AppendFileDurably(FFileName, bytes);
    } catch (const EFileError& e) {
        FError = e.Message();
        // Part of the lines may have reached the file: cut them off, so that the retry does not
        // write them twice (if that fails too, the torn rest is skipped when reading).
        if (QFile(FFileName).size() > sizeBefore)
            QFile::resize(FFileName, sizeBefore);
        return false;
    }
    // Emptied only once the append has returned without an error, so no line is dropped before it
    // is written.
    FWaiting.clear();
    FError.clear();
    return true;
}
