#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The day journal: what each day used and every change an operator made to the accounted
// volumes, one line per entry in a text file beside the settings file (its extension
// ".journal").  UTF-8, locale-independent (ISO dates and times, "." decimals, "-" for no
// figure), so it reads the same on any computer:
//
//   2026-12-15T00:00:03 DAY from=2026-12-14 to=2026-12-14 m1.serial=111 m1.counter=1234.5
//       m1.day=20.5 m2.serial=222 m2.counter=300 m2.day=3 day=17.5 well=100 group=200 *3F1A
//   2026-12-15T09:12:00 RESET volumes=day,well meters=1,2 *0B77
//
// (one line each).  A line of a change of the accounts also carries the full new state of each
// meter it changed and the change's generation ("gen=", "s1.serial=", "s1.date=", "s1.zero=d,w,g",
// "s1.delta=d,w,g"), so that a start can finish a change a power cut interrupted.  Every line ends with " *" and the CRC-16 of what precedes it in four
// hexadecimal digits; a line without a valid one (torn by a power cut, edited) is skipped when
// reading.  Lines are appended and flushed to the disk one by one; a line that cannot be
// written waits and is appended, in order, before the next one.
class TDayJournal {
public:
    // Entry kinds, as written.
    static const QString KindDay;        // a closed day
    static const QString KindReset;      // volumes=day[,well[,group]] meters=1[,2]
    static const QString KindCorrection; // old.day old.well old.group new.day new.well new.group
    static const QString KindTakeover;   // meter old new counter
    static const QString KindMode;       // single=0|1
    static const QString KindInversion;  // meter on=0|1
    static const QString KindCounter;    // meter serial change=reset|jump old new: a meter's new series
    static const QString KindClock;      // old new: the computer's clock was changed (ISO times)
    static const QString KindStuck;      // meter serial counter flow: a counter stopped while the flow goes on

    using TFields = QList<QPair<QString, QString>>;

    // Date and time as written (the local wall clock), kept apart: no time zone is consulted
    // when reading years of lines.
    struct TEntry {
        QDate Date;
        QTime Time;
        QDateTime LocalTime() const { return QDateTime(Date, Time); }
        QString Kind;
        TFields Fields;
        QString Field(const QString& Name) const;
        // A number field; NaN when missing or "-".
        double Number(const QString& Name) const;
    };

    explicit TDayJournal(QString FileName);

    const QString& FileName() const { return FFileName; }
    // The settings file's path with its extension replaced by ".journal".
    static QString FileNameOf(const QString& IniSettingsFileName);

    // Appends the entry (after any that still wait); true when every waiting line is on the disk.
    bool Append(const QDateTime& Time, const QString& Kind, const TFields& Fields);
    // Tries the waiting lines again; true when none waits.
    bool Flush();
    // Takes back the last entry while it still waits (a change that did not take effect).
    void DropLastWaiting();
    // Why the last append failed; empty once every line is written.
    const QString& Error() const { return FError; }

    // The entries of the file in file order; missing file: none.
    static QVector<TEntry> Read(const QString& FileName);
    // The text forms of the fields.
    static QString NumberText(double Value);
    static QString DateText(const QDate& Value);
    // One line without its line break; false when it is no complete entry.
    static bool ParseLine(const QByteArray& Line, TEntry& Entry);
    static QByteArray FormatLine(const QDateTime& Time, const QString& Kind, const TFields& Fields);

private:
    QString FFileName;
    QByteArrayList FWaiting;
    QString FError;
};
