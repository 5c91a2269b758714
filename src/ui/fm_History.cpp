/*
 * Shows the day journal in a window: day lines as a bar chart and a table, all other entries as a
 * list of event sentences, with period totals and a CSV export. The constructor reads the file
 * once and splits the entries into two lists, last entry first; the chart, the models, the totals
 * and the export all work from these lists. DayColumns defines the day table and the export alike.
 * The table models refer to the lists without copying them, so the lists must be filled before the
 * models are made and must outlive them.
 */
#include "ui/fm_History.h"

#include "platform/DurableFile.h"
#include "platform/Regional.h"
#include "ui/AppMessages.h"
#include "ui/TrayStates.h"
#include "ui/ValueDisplay.h"

#include <QAbstractTableModel>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The columns of a day line: caption and field ("" for the dates).
struct TDayColumn {
    const char* Caption;
    const char* Field;
};
// The table and the CSV export both walk this array in order. The two dates must stay in front:
// the table model aligns columns from index 2 on to the right.
const TDayColumn DayColumns[] = {
    {"Сутки с", "from"},
    {"по", "to"},
    {"За сутки, м³", "day"},
    {"За скважину, м³", "well"},
    {"За куст, м³", "group"},
    {"Счётчик 1, №", "m1.serial"},
    {"Показания 1, м³", "m1.counter"},
    {"За сутки 1, м³", "m1.day"},
    {"Счётчик 2, №", "m2.serial"},
    {"Показания 2, м³", "m2.counter"},
    {"За сутки 2, м³", "m2.day"},
};
// Taken from the array itself, so a column added above appears in the table without another
// change.
constexpr int DayColumnCount = int(sizeof DayColumns / sizeof DayColumns[0]);

bool IsDateField(const char* Field)
{
    return qstrcmp(Field, "from") == 0 || qstrcmp(Field, "to") == 0;
}
// Matches "m1.serial" and "m2.serial". Serial numbers are handled as text, so number formatting
// cannot alter them.
bool IsSerialField(const char* Field)
{
    return QByteArray(Field).endsWith(".serial");
}

// A missing or unreadable field gives an invalid QDate, not an error.
QDate DateOf(const TDayJournal::TEntry& Day, const char* Field)
{
    return QDate::fromString(Day.Field(QLatin1String(Field)), Qt::ISODate);
}

// A day line's cell as the window shows it; a meter that was not polled shows nothing.
QString DayCellText(const TDayJournal::TEntry& Day, const char* Field)
{
    if (IsDateField(Field))
        return Regional::DateToStr(DateOf(Day, Field));
    const QString text = Day.Field(QLatin1String(Field));
    // Tested before the conversion to a number, so that an absent figure stays blank.
    if (text.isEmpty())
        return {};
    if (IsSerialField(Field))
        return text;
    return ValueText(Day.Number(QLatin1String(Field)));
}

// A figure of the export: rounded to the meters' resolution of a litre, so that the sums the
// journal carries show no binary noise (85.3500000000001 is 85.35); empty for none.
QString CsvNumber(double Value)
{
    return std::isfinite(Value) ? Regional::FormatFloat(QStringLiteral("0.###"), Value) : QString();
}

QString VolumeText(const TDayJournal::TEntry& E, const QString& Field)
{
    return ValueText(E.Number(Field));
}

QString OnOff(const TDayJournal::TEntry& E, const QString& Field, const char* On, const char* Off)
{
    // Exactly "1" means on; another value, or none, gives the "off" text.
    return QString::fromUtf8(E.Field(Field) == QLatin1String("1") ? On : Off);
}

} // namespace

// Turns an entry into one sentence, with a branch for each known kind. Both the event table and
// the measuring of its column width use it, so the two agree on the text.
QString TfmHistory::EventText(const TDayJournal::TEntry& E)
{
    if (E.Kind == TDayJournal::KindReset) {
        QStringList volumes;
        // Names other than these three are left out: "day,group" becomes "за сутки, за куст".
        for (const QString& v : E.Field(QStringLiteral("volumes")).split(QLatin1Char(','))) {
            if (v == QLatin1String("day"))
                volumes << QStringLiteral("за сутки");
            else if (v == QLatin1String("well"))
                volumes << QStringLiteral("за скважину");
            else if (v == QLatin1String("group"))
                volumes << QStringLiteral("за куст");
        }
        return QStringLiteral("Сброс объёмов (%1), счётчики %2")
            .arg(volumes.join(QStringLiteral(", ")),
                 E.Field(QStringLiteral("meters")).replace(QLatin1Char(','), QStringLiteral(", ")));
    }
    if (E.Kind == TDayJournal::KindCorrection)
        return QStringLiteral(
                   "Корректировка объёмов: за сутки %1 → %2, за скважину %3 → %4, показания счётчика %5 → %6")
            .arg(VolumeText(E, QStringLiteral("old.day")), VolumeText(E, QStringLiteral("new.day")),
                 VolumeText(E, QStringLiteral("old.well")), VolumeText(E, QStringLiteral("new.well")),
                 VolumeText(E, QStringLiteral("old.group")), VolumeText(E, QStringLiteral("new.group")));
    if (E.Kind == TDayJournal::KindTakeover)
        return QStringLiteral("Замена счётчика %1: № %2 → № %3, показания %4")
            .arg(E.Field(QStringLiteral("meter")), E.Field(QStringLiteral("old")), E.Field(QStringLiteral("new")),
                 VolumeText(E, QStringLiteral("counter")));
    if (E.Kind == TDayJournal::KindCounter)
        return QStringLiteral("Счётчик %1 (№ %2): %3, учёт продолжен с показания %4 (было %5)")
            .arg(E.Field(QStringLiteral("meter")), E.Field(QStringLiteral("serial")),
                 E.Field(QStringLiteral("change")) == QLatin1String("reset") ? QStringLiteral("показания сброшены")
                                                                             : QStringLiteral("скачок показаний"),
                 VolumeText(E, QStringLiteral("new")), VolumeText(E, QStringLiteral("old")));
    if (E.Kind == TDayJournal::KindClock) {
        const auto timeText = [&E](const QString& Field) {
            // A time that does not parse is shown as it stands in the journal, so the line keeps
            // its information.
            const QDateTime t = QDateTime::fromString(E.Field(Field), Qt::ISODate);
            return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : E.Field(Field);
        };
        return QStringLiteral("Часы компьютера переведены: %1 → %2")
            .arg(timeText(QStringLiteral("old")), timeText(QStringLiteral("new")));
    }
    if (E.Kind == TDayJournal::KindStuck)
        return QStringLiteral("Счётчик %1 (№ %2): показания не меняются (%3) при расходе %4 м³/ч")
            .arg(E.Field(QStringLiteral("meter")), E.Field(QStringLiteral("serial")),
                 VolumeText(E, QStringLiteral("counter")), VolumeText(E, QStringLiteral("flow")));
    if (E.Kind == TDayJournal::KindMode)
        return OnOff(E, QStringLiteral("single"), "Включён режим работы с одним устройством",
                     "Выключен режим работы с одним устройством");
    if (E.Kind == TDayJournal::KindInversion)
        return QStringLiteral("Инверсия счётчика %1 ").arg(E.Field(QStringLiteral("meter")))
               + OnOff(E, QStringLiteral("on"), "включена", "выключена");
    // The start and the end of a fault share the name and the starting time; the end adds how long
    // it lasted.
    if (E.Kind == JournalKindFault || E.Kind == JournalKindFaultEnd) {
        TFault fault;
        // A name that FaultOfJournalName() does not know is shown raw, and the fault variable is
        // then not used.
        const QString what = FaultOfJournalName(E.Field(QStringLiteral("what")), fault)
                                 ? FaultText(fault)
                                 : E.Field(QStringLiteral("what"));
        const QDateTime since = QDateTime::fromString(E.Field(QStringLiteral("since")), Qt::ISODate);
        const QString sinceText =
            since.isValid() ? since.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : E.Field(QStringLiteral("since"));
        if (E.Kind == JournalKindFault)
            return QStringLiteral("Неисправность: %1 с %2").arg(what, sinceText);
        return QStringLiteral("Устранено: %1 с %2, длилось %3")
            .arg(what, sinceText, DurationText(E.Field(QStringLiteral("seconds")).toLongLong()));
    }
    // An entry of a kind not handled above still gets a line, showing the kind's own name.
    return E.Kind;
}

// ---------------------------------------------------------------- table model

class TJournalTableModel final : public QAbstractTableModel {
public:
    // Keeps a reference to the list, not a copy. The model sends no change signals, so the list
    // must be complete before a view uses it and must stay unchanged afterwards. Days chooses
    // between the day columns and the two event columns.
    TJournalTableModel(const QVector<TDayJournal::TEntry>& Entries, bool Days, QObject* Parent)
        : QAbstractTableModel(Parent), FEntries(Entries), FDays(Days)
    {
    }

    // Under a valid parent there are no rows, as Qt expects of a flat table.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(FEntries.size()); }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : (FDays ? DayColumnCount : 2);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        // In the day table the two dates stay left and everything after them goes right; the event
        // table is all left.
        if (role == Qt::TextAlignmentRole)
            return int((FDays && index.column() >= 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        // The tooltip repeats a cell whole, whatever the column's width.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        return Text(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        if (FDays)
            return QString::fromUtf8(DayColumns[section].Caption);
        return section == 0 ? QStringLiteral("Время") : QStringLiteral("Событие");
    }

    // The one source of cell text: display, tooltip and FitColumns() all go through it, so the
    // measured text is the shown text.
    QString Text(int Row, int Column) const
    {
        const TDayJournal::TEntry& e = FEntries[Row];
        if (FDays)
            return DayCellText(e, DayColumns[Column].Field);
        if (Column == 0)
            return Regional::DateToStr(e.Date) + QLatin1Char(' ') + QLocale().toString(e.Time, QLocale::ShortFormat);
        return TfmHistory::EventText(e);
    }

    // The width each column needs for its widest text, so that no figure is cut.  Formatting
    // and measuring ten years of cells would take longer than the window may: the texts
    // measured are those of the rows with the most characters (digits are of one width).
    void FitColumns(QTableView* View) const
    {
        const QFontMetrics fm(View->font());
        const QFontMetrics hm(View->horizontalHeader()->font());
        const int padding = 2 * View->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 12;
        const int rows = rowCount({});
        for (int c = 0; c < columnCount({}); ++c) {
            // The caption sets the least width, which also serves an empty table.
            int width = hm.horizontalAdvance(headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            // The first, the last and the longest row are measured; an empty table adds none, as
            // Text() would index past the list.
            QVector<int> candidates;
            if (rows > 0)
                candidates << 0 << rows - 1 << LongestRow(c);
            for (int r : candidates)
                width = std::max(width, fm.horizontalAdvance(Text(r, c)));
            // LongestRow() does not compare dates, so a sample date with two-digit day and month
            // and a four-digit year stands in for the widest one.
            if (FDays && IsDateField(DayColumns[c].Field))
                width = std::max(width, fm.horizontalAdvance(Regional::DateToStr(QDate(2000, 12, 28))));
            View->horizontalHeader()->resizeSection(c, width + padding);
        }
    }

private:
    // The row whose text in the column has the most characters, found without formatting
    // the figures: their length follows from their magnitude and sign.
    int LongestRow(int Column) const
    {
        int best = 0;
        // Starting below zero lets row 0 win even with length 0; on a tie the earlier row stays.
        int bestLength = -1;
        for (int r = 0; r < rowCount({}); ++r) {
            const TDayJournal::TEntry& e = FEntries[r];
            int length = 0;
            if (!FDays) {
                length = Column == 0 ? 0 : int(TfmHistory::EventText(e).size());
            } else if (IsDateField(DayColumns[Column].Field)) {
                length = 0;
            } else if (IsSerialField(DayColumns[Column].Field)) {
                length = int(e.Field(QLatin1String(DayColumns[Column].Field)).size());
            } else {
                const double v = e.Number(QLatin1String(DayColumns[Column].Field));
                // Estimates the characters with two decimals: 1234.5 gives int(3.09) + 4 = 7, as
                // in "1234.50". Adding 0.005 allows for rounding up: 9.996 becomes 10.001 and
                // counts 5, as in "10.00". The floor of 1.0 keeps the logarithm from going
                // negative for small values, and a minus sign adds one.
                length = std::isfinite(v) ? int(std::log10(std::max(1.0, std::fabs(v) + 0.005))) + 4 + (v < 0) : 1;
            }
            if (length > bestLength) {
                best = r;
                bestLength = length;
            }
        }
        return best;
    }

private:
    const QVector<TDayJournal::TEntry>& FEntries;
    bool FDays;
};

// ---------------------------------------------------------------- chart

// Bars of the site's day volume over the 31 days up to the newest day line; a line that covers
// several days (the program did not run) is drawn at its last day in a lighter colour, and the
// days it covers before that, like the days without any line, are hatched: the program did not
// run then.  A day of no use is a flat mark on the zero line, so it is told apart from them.
class TDayChart final : public QWidget {
public:
    // Also sets the length of the period that the window offers at first.
    static constexpr int Days = 31;

    // Takes all it needs from the list here and keeps no reference to it. The list must be newest
    // first: the first line fixes the right edge of the chart, and the scan stops at the first
    // line that is too old.
    TDayChart(const QVector<TDayJournal::TEntry>& DaysNewestFirst, QWidget* Parent) : QWidget(Parent)
    {
        setMinimumHeight(140);
        if (DaysNewestFirst.isEmpty())
            return;
        FLast = DateOf(DaysNewestFirst.first(), "to");
        for (const TDayJournal::TEntry& d : DaysNewestFirst) {
            const QDate to = DateOf(d, "to");
            // Days before the newest line: 0 is the bar at the right edge, 30 the one at the left.
            const qint64 back = to.daysTo(FLast);
            if (back >= Days)
                break;
            // Lines ending after the first one are skipped, and of two lines ending on the same
            // day the one met first, nearer the end of the journal, is kept.
            if (back < 0 || FBars.contains(to))
                continue;
            const QDate from = DateOf(d, "from");
            FBars.insert(to, {d.Number(QStringLiteral("day")), from != to});
            // A line from the 1st to the 3rd marks the 1st and 2nd as covered and has its bar on
            // the 3rd. An invalid start marks nothing.
            for (QDate day = from; day.isValid() && day < to; day = day.addDays(1))
                FCovered.insert(day);
        }
    }

    // The program did not run on the day: no line of its own.
    bool Off(const QDate& Day) const { return !FBars.contains(Day) || FCovered.contains(Day); }

protected:
    // Paints from back to front: hatching first, then the zero line and the caption, then the
    // bars, so that hatching does not hide a bar.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        const QFontMetrics fm(font());
        // Leaves a text line above for the caption and one below for the dates.
        const QRect area = rect().adjusted(8, fm.height() + 6, -8, -(fm.height() + 6));
        if (FBars.isEmpty() || area.width() <= 0 || area.height() <= 0) {
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Нет данных за последние %1 сут.").arg(Days));
            return;
        }
        // Both limits start at zero, so the zero line lies inside the chart even when all volumes
        // have the same sign.
        double top = 0, bottom = 0;
        for (const TBar& b : FBars) {
            if (std::isfinite(b.Volume)) {
                top = std::max(top, b.Volume);
                bottom = std::min(bottom, b.Volume);
            }
        }
        // Equal limits mean that both are zero; a range of 1 avoids dividing by zero in the scale.
        if (top == bottom)
            top = bottom + 1;
        const double scale = area.height() / (top - bottom);
        // With a height of 100, a top of 80 and a bottom of -20 the scale is 1 pixel per m³ and
        // the zero line lies 80 pixels below the upper edge.
        const int zeroY = area.top() + int(std::lround(top * scale));
        // Kept fractional so that rounding does not add up: at a width of 500 a slot is 16.13, and
        // the last one starts at 483, where whole slots of 16 would put it at 480.
        const double slot = double(area.width()) / Days;
        const QBrush offBrush(HistoryOffDayColor, Qt::BDiagPattern);
        for (int i = 0; i < Days; ++i) {
            // Index 0 is 30 days before the newest line, index 30 is its own day.
            const QDate day = FLast.addDays(i - (Days - 1));
            // A day covered by a longer line counts as off even if it also has a bar. The right
            // edge is the next slot's start minus one, so neighbouring hatched days meet without
            // gap or overlap.
            if (Off(day))
                p.fillRect(QRect(QPoint(area.left() + int(i * slot), area.top()),
                                 QPoint(area.left() + int((i + 1) * slot) - 1, area.bottom())),
                           offBrush);
        }
        p.setPen(palette().text().color());
        p.drawLine(area.left(), zeroY, area.right(), zeroY);
        const QRect caption(area.left(), 0, area.width(), fm.height() + 4);
        p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("За сутки, м³ (наибольшее %1)").arg(ValueText(top)));
        const QString legend = QStringLiteral("программа не работала");
        const int legendWidth = fm.horizontalAdvance(legend);
        // Placed back from the right edge by the measured width of the legend text, which is drawn
        // just after it.
        const QRect swatch(caption.right() - legendWidth - fm.height() - 4, caption.top() + 2, fm.height(),
                           fm.height() - 2);
        p.fillRect(swatch, offBrush);
        p.drawRect(swatch);
        p.drawText(QRect(swatch.right() + 4, caption.top(), legendWidth + 2, caption.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, legend);
        for (int i = 0; i < Days; ++i) {
            const QDate day = FLast.addDays(i - (Days - 1));
            const int x = area.left() + int(i * slot);
            const auto it = FBars.constFind(day);
            // A line without a finite volume gets no bar, though its day is not hatched for that
            // reason.
            if (it != FBars.constEnd() && std::isfinite(it->Volume)) {
                const int y = zeroY - int(std::lround(it->Volume * scale));
                const QColor colour = it->Covers ? HistoryCoverBarColor : HistoryBarColor;
                // Leaves a gap between bars: a slot of 16.1 gives a bar 14 pixels wide. The
                // minimum of 1 keeps a bar visible in a very narrow window.
                const int right = x + std::max(1, int(slot) - 2);
                if (y == zeroY) // no use: a flat mark on the line
                    p.fillRect(QRect(QPoint(x + 1, zeroY - 2), QPoint(right, zeroY)), colour);
                else
                    p.fillRect(QRect(QPoint(x + 1, std::min(y, zeroY)), QPoint(right, std::max(y, zeroY))), colour);
            }
            // Every fifth day is labelled to keep the dates apart. With 31 days the last index,
            // 30, is a multiple of 5 already; the second test keeps the newest day labelled for
            // other lengths.
            if (i % 5 == 0 || i == Days - 1)
                p.drawText(QRect(x - 20, area.bottom() + 4, int(slot) + 40, fm.height()), Qt::AlignHCenter,
                           QLocale().toString(day, QStringLiteral("dd.MM")));
        }
    }

private:
    struct TBar {
        // May be non-finite when the line carries no figure; painting tests for that.
        double Volume = 0;
        bool Covers = false; // the line covers several days
    };
    // The last day of the newest line, not today's date: the chart's right edge.
    QDate FLast;
    // Keyed by the last day of each line.
    QMap<QDate, TBar> FBars;
    QSet<QDate> FCovered; // days before the last of a line of several days
};

// ---------------------------------------------------------------- window

TfmHistory::TfmHistory(const QString& JournalFileName, QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("fmHistory"));
    setWindowTitle(QStringLiteral("История по суткам"));
    // Read once, so entries written while the window is open appear when it is opened anew.
    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(JournalFileName);
    // Walking backwards puts the journal's last entries first, the order that the chart and the
    // first() and last() calls below rely on. Whatever is not a day line becomes an event.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        (it->Kind == TDayJournal::KindDay ? FDays : FEvents).append(*it);

    tabHistory = new QTabWidget(this);
    tabHistory->setObjectName(QStringLiteral("tabHistory"));

    auto* daysPage = new QSplitter(Qt::Vertical, tabHistory);
    chtDays = new TDayChart(FDays, daysPage);
    chtDays->setObjectName(QStringLiteral("chtDays"));
    auto* tablePane = new QWidget(daysPage);
    tblDays = new QTableView(tablePane);
    tblDays->setObjectName(QStringLiteral("tblDays"));
    // The period's totals under the table.
    lbTotals = new QLabel(tablePane);
    lbTotals->setObjectName(QStringLiteral("lbTotals"));
    auto* tableLayout = new QVBoxLayout(tablePane);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->addWidget(tblDays, 1);
    tableLayout->addWidget(lbTotals);
    FDayModel = new TJournalTableModel(FDays, true, this);
    tblDays->setModel(FDayModel);
    tabHistory->addTab(daysPage, QStringLiteral("Сутки"));

    tblEvents = new QTableView(tabHistory);
    tblEvents->setObjectName(QStringLiteral("tblEvents"));
    FEventModel = new TJournalTableModel(FEvents, false, this);
    tblEvents->setModel(FEventModel);
    tabHistory->addTab(tblEvents, QStringLiteral("События"));

    for (QTableView* view : {tblDays, tblEvents}) {
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->verticalHeader()->setVisible(false);
        // A fixed height for all rows spares the view from measuring each one in a journal of many
        // years.
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    }
    // Called after setModel(), when the headers have their sections.
    FDayModel->FitColumns(tblDays);
    FEventModel->FitColumns(tblEvents);
    // The event column keeps the width of its longest text, a scroll bar showing the rest: a
    // column stretched to the view could be narrower than its text and cut events off.
    tblEvents->horizontalHeader()->setStretchLastSection(false);

    // Without day lines both ends of the period fall on today.
    const QDate newest = FDays.isEmpty() ? QDate::currentDate() : DateOf(FDays.first(), "to");
    const QDate oldest = FDays.isEmpty() ? newest : DateOf(FDays.last(), "from");
    // The later of the journal's start and 30 days before its newest day: with the newest on 31
    // March the period starts on 1 March, unless the journal begins later.
    deFrom = new QDateEdit(std::max(oldest, newest.addDays(1 - TDayChart::Days)), this);
    deFrom->setObjectName(QStringLiteral("deFrom"));
    deTo = new QDateEdit(newest, this);
    deTo->setObjectName(QStringLiteral("deTo"));
    for (QDateEdit* edit : {deFrom, deTo}) {
        edit->setCalendarPopup(true);
        // Widens a two-digit year to four: "dd.MM.yy" becomes "dd.MM.yyyy". The test comes first
        // because replacing "yy" in a format that already has "yyyy" would double it to eight
        // letters.
        edit->setDisplayFormat(
            QLocale().dateFormat(QLocale::ShortFormat).contains(QLatin1String("yyyy"))
                ? QLocale().dateFormat(QLocale::ShortFormat)
                : QLocale().dateFormat(QLocale::ShortFormat).replace(QLatin1String("yy"), QLatin1String("yyyy")));
    }
    btnExport = new QPushButton(QStringLiteral("Экспорт в CSV..."), this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnExport, &QPushButton::clicked, this, [this] { GuardedCall([this] { btnExportClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(deFrom, &QDateEdit::dateChanged, this, &TfmHistory::ShowTotals);
    connect(deTo, &QDateEdit::dateChanged, this, &TfmHistory::ShowTotals);
    // The dates were set before the signals were connected, so the first totals have to be asked
    // for here.
    ShowTotals();

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Период с"), this));
    bottom->addWidget(deFrom);
    bottom->addWidget(new QLabel(QStringLiteral("по"), this));
    bottom->addWidget(deTo);
    bottom->addWidget(btnExport);
    bottom->addStretch();
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabHistory);
    layout->addLayout(bottom);
    resize(900, 560);
}

// The views and models read the entries: they go before the entries do.
TfmHistory::~TfmHistory()
{
    // Left to QDialog's base destructor, these children would be deleted after the entry lists,
    // which are members and go first. The tab widget takes the views with it, so they are gone
    // before their models.
    delete tabHistory;
    delete FDayModel;
    delete FEventModel;
}

QByteArray TfmHistory::CsvBytes(const QVector<TDayJournal::TEntry>& Days, const QDate& From, const QDate& To)
{
    // Where the decimal separator is a comma, fields are split by semicolons; otherwise a figure
    // such as 12,5 would clash with the field separator.
    const QChar sep = Regional::DecimalSeparator() == QLatin1Char(',') ? QLatin1Char(';') : QLatin1Char(',');
    const auto field = [sep](QString text) {
        if (text.contains(sep) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))) {
            // Inner quotes are doubled before the outer ones are added: a"b becomes "a""b". Fields
            // without a separator, quote or line feed stay bare.
            text.replace(QLatin1String("\""), QLatin1String("\"\""));
            text = QLatin1Char('"') + text + QLatin1Char('"');
        }
        return text;
    };
    QString text;
    QStringList header;
    for (const TDayColumn& c : DayColumns)
        header << field(QString::fromUtf8(c.Caption));
    text += header.join(sep) + QStringLiteral("\r\n");
    // Oldest first, as a spreadsheet reads a period.
    QVector<TDayJournal::TEntry> days = Days;
    // Sorts a copy by the last day; the window's own list stays newest first.
    std::sort(days.begin(), days.end(), [](const TDayJournal::TEntry& a, const TDayJournal::TEntry& b) {
        return DateOf(a, "to") < DateOf(b, "to");
    });
    for (const TDayJournal::TEntry& d : days) {
        // A line that merely overlaps the period is exported whole: one from 28 February to 3
        // March belongs to a period starting on 1 March. PeriodTotalsText() applies the same test,
        // and the two must change together for totals and file to agree.
        if (DateOf(d, "to") < From || DateOf(d, "from") > To)
            continue;
        QStringList cells;
        for (const TDayColumn& c : DayColumns) {
            const QString raw = d.Field(QLatin1String(c.Field));
            if (IsDateField(c.Field))
                cells << field(Regional::DateToStr(DateOf(d, c.Field)));
            else if (IsSerialField(c.Field) || raw.isEmpty())
                cells << field(raw);
            else
                cells << field(CsvNumber(d.Number(QLatin1String(c.Field))));
        }
        text += cells.join(sep) + QStringLiteral("\r\n");
    }
    // The UTF-8 byte order mark lets a spreadsheet recognise the encoding of the Cyrillic
    // captions.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString TfmHistory::PeriodTotalsText(const QVector<TDayJournal::TEntry>& Days, const QDate& From, const QDate& To)
{
    // The day lines the export takes, whole: a line of several days counts them all.
    double site = 0, meter1 = 0, meter2 = 0;
    // Tell a meter without a single figure, shown as a dash, from one whose volumes add up to
    // zero.
    bool any1 = false, any2 = false;
    qint64 days = 0;
    int lines = 0;
    for (const TDayJournal::TEntry& d : Days) {
        const QDate from = DateOf(d, "from");
        const QDate to = DateOf(d, "to");
        if (to < From || from > To)
            continue;
        ++lines;
        // Both ends count: from the 1st to the 3rd is 3 days. As lines are taken whole, the sum
        // can exceed the length of the chosen period.
        days += from.daysTo(to) + 1;
        const auto add = [&d](const char* Field, double& Sum, bool* Any) {
            const double v = d.Number(QLatin1String(Field));
            // Non-finite values are passed over, since one NaN would turn the whole sum into NaN.
            if (std::isfinite(v)) {
                Sum += v;
                if (Any)
                    *Any = true;
            }
        };
        add("day", site, nullptr);
        add("m1.day", meter1, &any1);
        add("m2.day", meter2, &any2);
    }
    if (lines == 0)
        return QStringLiteral("За период с %1 по %2 записей нет")
            .arg(Regional::DateToStr(From), Regional::DateToStr(To));
    const auto volume = [](double Sum, bool Any) {
        return Any ? ValueText(Sum) + QStringLiteral(" м³") : QStringLiteral("-");
    };
    // The site volume is passed as present, so it prints a number even when no line had a figure;
    // the meters depend on their flags.
    return QStringLiteral("Итого с %1 по %2 (%3 сут.): за сутки %4; счётчик 1: %5; счётчик 2: %6")
        .arg(Regional::DateToStr(From), Regional::DateToStr(To), QString::number(days), volume(site, true),
             volume(meter1, any1), volume(meter2, any2));
}

// Runs at each change of either date and once from the constructor, after the label and both date
// fields exist.
void TfmHistory::ShowTotals()
{
    lbTotals->setText(PeriodTotalsText(FDays, deFrom->date(), deTo->date()));
}

void TfmHistory::ExportCsv(const QString& FileName) const
{
    // Uses the same list and dates as ShowTotals(), so the file holds the lines that the totals on
    // screen are made of.
    WriteFileDurably(FileName, CsvBytes(FDays, deFrom->date(), deTo->date()));
}

void TfmHistory::btnExportClick()
{
    // The suggested name has ISO dates: they sort by time and contain no slashes, which a local
    // date format might bring into a file name.
    const QString name =
        QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт в CSV"),
                                     QStringLiteral("История %1 - %2.csv")
                                         .arg(deFrom->date().toString(Qt::ISODate), deTo->date().toString(Qt::ISODate)),
                                     QStringLiteral("Файлы CSV (*.csv)"));
    // The name is empty when the user cancels the dialog; nothing is written then.
    if (!name.isEmpty())
        ExportCsv(name);
}
