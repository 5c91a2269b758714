#pragma once

#include "accounting/DayJournal.h"

#include <QColor>
#include <QDialog>
#include <QVector>

// The chart's colours: a day's bar, the bar of a line of several days, the hatching of the days
// the program did not run.
inline const QColor HistoryBarColor(40, 90, 170);
inline const QColor HistoryCoverBarColor(150, 180, 220);
inline const QColor HistoryOffDayColor(150, 150, 150);

class QDateEdit;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class TDayChart;
class TJournalTableModel;

// "История по суткам": the day journal's day lines as a table, newest first, with a bar chart
// of the site's day volume over the last 31 days, and its events on a second tab.  The selected
// period of day lines is exported as CSV in the user's conventions.
//
// Object names: tabHistory, tblDays, lbTotals, chtDays, tblEvents, deFrom, deTo, btnExport, btnClose.
class TfmHistory : public QDialog {
    Q_OBJECT

public:
    explicit TfmHistory(const QString& JournalFileName, QWidget* Parent = nullptr);
    ~TfmHistory() override;

    // Writes the day lines of the period deFrom..deTo to the file; raises EFileError.
    void ExportCsv(const QString& FileName) const;

    // The CSV text of the day lines whose days meet From..To, in the user's conventions: with a
    // decimal comma ";" between fields, otherwise ","; dates in the short form, UTF-8 with a
    // byte order mark, CRLF line breaks.
    static QByteArray CsvBytes(const QVector<TDayJournal::TEntry>& Days, const QDate& From, const QDate& To);
    // The totals of the day lines the export of From..To takes: days covered, the site's day
    // volume and each meter's; "-" for a meter without figures.
    static QString PeriodTotalsText(const QVector<TDayJournal::TEntry>& Days, const QDate& From, const QDate& To);
    // The operator's text of an event line.
    static QString EventText(const TDayJournal::TEntry& Event);

private:
    void btnExportClick();
    void ShowTotals();

    QVector<TDayJournal::TEntry> FDays;   // newest first
    QVector<TDayJournal::TEntry> FEvents; // newest first
    QTabWidget* tabHistory = nullptr;
    QTableView* tblDays = nullptr;
    QTableView* tblEvents = nullptr;
    TDayChart* chtDays = nullptr;
    QDateEdit* deFrom = nullptr;
    QDateEdit* deTo = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* lbTotals = nullptr;
    TJournalTableModel* FDayModel = nullptr;
    TJournalTableModel* FEventModel = nullptr;
};
