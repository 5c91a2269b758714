/*
 * Writes day journals or builds their entries in memory, then checks how the history window
 * presents them in tables, event texts, CSV export, period totals and a chart. Window tests go
 * through a file: lines made by TDayJournal::FormatLine are written to a temporary folder and the
 * window is opened on that path. Event text, export bytes and totals come from static functions of
 * TfmHistory, so they are tested on entries without any window. Dates and numbers follow the
 * current locale, so a locale guard has to be in force before texts are compared.
 */
#include "ui/fm_History.h"

#include "tests/support/LocaleGuard.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/UiTestSupport.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QImage>
#include <QTabWidget>
#include <QTableView>

namespace {

using TFields = TDayJournal::TFields;

// Ten years of day lines with an event every ten days, one gap of three days.
QString WriteTenYears(const QString& Dir)
{
    const QString path = Dir + QStringLiteral("/TempVelmora.journal");
    QByteArray bytes;
    QDate day(2016, 12, 15);
    // Each pass writes one day line. The line at i = 100 covers three days, so 3650 lines span
    // 3652 days, from 15.12.2016 to 14.12.2026. The tests rely on both ends.
    for (int i = 0; i < 3650; ++i, day = day.addDays(1)) {
        // Day 100 after 15.12.2016 is 25.03.2017, so this line runs to 27.03.2017.
        const QDate to = i == 100 ? day.addDays(2) : day;
        // The fraction 0.125 is exact in binary, so it adds no rounding noise. The remainder by 37
        // makes the figures vary from day to day.
        const double used = 100 + i % 37 + 0.125;
        // A day line is stamped one second past midnight after the last day it covers, not with
        // that day's own date.
        bytes += TDayJournal::FormatLine(QDateTime(to.addDays(1), QTime(0, 0, 1)), TDayJournal::KindDay,
                                         TFields{{"from", TDayJournal::DateText(day)},
                                                 {"to", TDayJournal::DateText(to)},
                                                 {"m1.serial", "111"},
                                                 {"m1.counter", TDayJournal::NumberText(123456789.5 + i)},
                                                 {"m1.day", TDayJournal::NumberText(used + 2)},
                                                 {"m2.serial", "222"},
                                                 {"m2.counter", "-"},
                                                 {"m2.day", "2"},
                                                 {"day", TDayJournal::NumberText(used)},
                                                 {"well", TDayJournal::NumberText(used * 30)},
                                                 {"group", TDayJournal::NumberText(used * 365)}})
                 + '\n';
        // True for i = 0, 10 and so on up to 3640, which gives the 365 events the test counts. The
        // event is stamped 9:30 on the covered day, so it stands in the file after a line with a
        // later time.
        if (i % 10 == 0)
            bytes +=
                TDayJournal::FormatLine(QDateTime(to, QTime(9, 30)), TDayJournal::KindTakeover,
                                        TFields{{"meter", "2"}, {"old", "222"}, {"new", "333"}, {"counter", "5.5"}})
                + '\n';
        // The loop adds one day to this, so the next line starts right after the covered days.
        // Without it, the two extra days at i = 100 would be written twice.
        day = to;
    }
    WriteFileBytes(path, bytes);
    return path;
}

class HistoryWindow : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no test writes to a
    // folder that could not be created.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QTemporaryDir Dir;
    // A member and not a local, so the Russian locale is in force through the whole test,
    // including while the window is built.
    TLocaleGuard Locale{QStringLiteral("ru_RU")};
};

TEST_F(HistoryWindow, ShowsTenYearsNewestFirstWithEventsAndNoFigureCut)
{
    TfmHistory window(WriteTenYears(Dir.path()));
    window.show();
    auto* days = window.findChild<QTableView*>(QStringLiteral("tblDays"));
    auto* events = window.findChild<QTableView*>(QStringLiteral("tblEvents"));
    ASSERT_TRUE(days && events && window.findChild<QWidget*>(QStringLiteral("chtDays")));
    ASSERT_TRUE(window.findChild<QTabWidget*>(QStringLiteral("tabHistory")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("История по суткам"));

    QAbstractItemModel* m = days->model();
    // One row for each day line, not for each day: the line of three days takes a single row.
    ASSERT_EQ(m->rowCount(), 3650);
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("За сутки, м³"));
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("14.12.2026")); // the newest first
    // The newest line has i = 3649, and 123456789.5 + 3649 = 123460438.5. It is shown with
    // no-break spaces between groups and two decimals.
    EXPECT_EQ(m->index(0, 6).data().toString(), QStringLiteral("123\u00A0460\u00A0438,50"));
    // The second meter's counter is "-" in the journal, and the dash is passed on instead of
    // becoming a zero.
    EXPECT_EQ(m->index(0, 9).data().toString(), QStringLiteral("-"));
    // The line that covers three days.
    const QModelIndexList gap =
        m->match(m->index(0, 0), Qt::DisplayRole, QStringLiteral("25.03.2017"), 1, Qt::MatchExactly);
    // Exactly one row begins on this date; the next line asks that row for the end of its period.
    ASSERT_EQ(gap.size(), 1);
    EXPECT_EQ(m->index(gap[0].row(), 1).data().toString(), QStringLiteral("27.03.2017"));

    // Widths are checked against the text as drawn in the table's own font. Of the 3650 rows, the
    // first two and the last are sampled.
    const QFontMetrics fm(days->font());
    for (int c = 0; c < m->columnCount(); ++c)
        for (int r : {0, 1, m->rowCount() - 1})
            EXPECT_GE(days->horizontalHeader()->sectionSize(c), fm.horizontalAdvance(m->index(r, c).data().toString()))
                << "column " << c << " row " << r;

    ASSERT_EQ(events->model()->rowCount(), 365);
    EXPECT_EQ(events->model()->index(0, 1).data().toString(),
              QStringLiteral("Замена счётчика 2: № 222 → № 333, показания 5,50"));
    // No event is cut: its column is as wide as its longest text, and a tooltip repeats it.
    events->resize(300, events->height());
    const QFontMetrics efm(events->font());
    for (int r = 0; r < events->model()->rowCount(); ++r)
        ASSERT_GE(events->horizontalHeader()->sectionSize(1),
                  efm.horizontalAdvance(events->model()->index(r, 1).data().toString()))
            << r;
    EXPECT_EQ(events->model()->index(0, 1).data(Qt::ToolTipRole), events->model()->index(0, 1).data());
    EXPECT_EQ(window.findChild<QDateEdit*>(QStringLiteral("deTo"))->date(), QDate(2026, 12, 14));
    // By default the period ends on the last day in the journal and starts 30 days before it, so
    // it holds 31 days with both ends counted.
    EXPECT_EQ(window.findChild<QDateEdit*>(QStringLiteral("deFrom"))->date(), QDate(2026, 11, 14));
}

// EventText turns a journal entry's kind and raw fields into a Russian sentence. Volumes get two
// decimals and the locale's separators, so "1222.5" becomes "1 222,50", while a "-" stays a dash.
// Durations drop the seconds: 3725 s is 1 h 2 min 5 s and reads "1 ч 2 мин". A field may be left
// out of the sentence, as the volume of STUCK is.
TEST(HistoryEvents, ReadAsTheOperatorsTexts)
{
    TLocaleGuard ru{QStringLiteral("ru_RU")};
    const struct {
        const char* Kind;
        TFields Fields;
        const char* Text;
    } cases[] = {
        {"RESET", {{"volumes", "day,well"}, {"meters", "1,2"}}, "Сброс объёмов (за сутки, за скважину), счётчики 1, 2"},
        {"CORRECTION",
         {{"old.day", "1.5"},
          {"old.well", "2"},
          {"old.group", "3"},
          {"new.day", "10"},
          {"new.well", "20"},
          {"new.group", "-"}},
         "Корректировка объёмов: за сутки 1,50 → 10,00, за скважину 2,00 → 20,00, показания счётчика 3,00 → -"},
        {"MODE", {{"single", "1"}}, "Включён режим работы с одним устройством"},
        {"INVERSION", {{"meter", "2"}, {"on", "0"}}, "Инверсия счётчика 2 выключена"},
        {"COUNTER",
         {{"meter", "1"}, {"serial", "111"}, {"change", "reset"}, {"old", "1222.5"}, {"new", "0.2"}},
         "Счётчик 1 (№ 111): показания сброшены, учёт продолжен с показания 0,20 (было 1\u00A0222,50)"},
        {"CLOCK",
         {{"old", "2026-12-21T00:01:00"}, {"new", "2026-12-20T23:31:00"}},
         "Часы компьютера переведены: 21.12.2026 00:01:00 → 20.12.2026 23:31:00"},
        {"STUCK",
         {{"meter", "2"}, {"serial", "222"}, {"counter", "1500"}, {"flow", "12.5"}, {"volume", "2.1"}},
         "Счётчик 2 (№ 222): показания не меняются (1\u00A0500,00) при расходе 12,50 м³/ч"},
        {"FAULT",
         {{"what", "bus"}, {"since", "2026-12-14T09:05:07"}},
         "Неисправность: Порт шины данных закрыт с 14.12.2026 09:05:07"},
        {"FAULTEND",
         {{"what", "meter2"}, {"since", "2026-12-14T09:05:07"}, {"seconds", "3725"}},
         "Устранено: Прибор №2 не отвечает с 14.12.2026 09:05:07, длилось 1 ч 2 мин"},
    };
    // Each case needs just a kind and fields. The entry's own date and time are left unset, since
    // the sentence does not use them.
    for (const auto& c : cases) {
        TDayJournal::TEntry e;
        e.Kind = QString::fromLatin1(c.Kind);
        e.Fields = c.Fields;
        EXPECT_EQ(TfmHistory::EventText(e), QString::fromUtf8(c.Text)) << c.Kind;
    }
}

// Day lines newest first, from journal lines without their check sums.
QVector<TDayJournal::TEntry> DayLines(std::initializer_list<const char*> Lines)
{
    QVector<TDayJournal::TEntry> days;
    for (const char* text : Lines) {
        TDayJournal::TEntry e;
        // Words are split at single spaces: first the time stamp, then the kind, then key=value
        // pairs. A value in these lines therefore cannot contain a space.
        const QStringList words = QString::fromUtf8(text).split(QLatin1Char(' '));
        e.Date = QDate::fromString(words[0].left(10), Qt::ISODate);
        // Position 11 skips the ten characters of the date and the "T" after them.
        e.Time = QTime::fromString(words[0].mid(11), Qt::ISODate);
        e.Kind = words[1];
        for (int i = 2; i < words.size(); ++i)
            e.Fields.append({words[i].section(QLatin1Char('='), 0, 0), words[i].section(QLatin1Char('='), 1)});
        // The lines are listed oldest first, while the functions under test are given the newest
        // first, so each one is put in front.
        days.prepend(e);
    }
    return days;
}

// Shared by the export and totals tests. The first line has a second meter with a dash for its
// counter, the later ones have no second meter at all, and the third covers three days. Changing a
// figure here changes the expected texts of both tests.
const std::initializer_list<const char*> ExportLines = {
    "2026-12-14T00:00:01 DAY from=2026-12-13 to=2026-12-13 m1.serial=111 m1.counter=1000.5 m1.day=12.25 "
    "m2.serial=222 m2.counter=- m2.day=2 day=10.25 well=100 group=-3.5",
    "2026-12-15T00:00:01 DAY from=2026-12-14 to=2026-12-14 m1.serial=111 m1.counter=1010 m1.day=9.5 day=9.5 well=109.5 "
    "group=6",
    "2026-12-18T08:00:01 DAY from=2026-12-15 to=2026-12-17 m1.serial=111 m1.counter=1020 m1.day=10 day=10 well=119.5 "
    "group=16",
    // Sums with binary noise come out at the meters' resolution of a litre.
    "2026-12-19T00:00:01 DAY from=2026-12-18 to=2026-12-18 m1.serial=111 m1.counter=1105.3500000000001 "
    "m1.day=85.3500000000001 day=85.3500000000001 well=204.8499999999 group=101.3505",
};

// The exported bytes of a period, in the conventions of a Russian and an English user.
TEST(HistoryExport, GivesTheUsersConventionsByteForByte)
{
    const QVector<TDayJournal::TEntry> days = DayLines(ExportLines);
    // Every %1 stands for the list separator; a single arg() call replaces them all.
    const QByteArray header = "Сутки с%1по%1За сутки, м³%1За скважину, м³%1За куст, м³%1Счётчик 1, №%1Показания 1, м³%1"
                              "За сутки 1, м³%1Счётчик 2, №%1Показания 2, м³%1За сутки 2, м³\r\n";
    {
        TLocaleGuard ru{QStringLiteral("ru_RU")};
        // The file starts with the UTF-8 byte order mark. Numbers have no group separators and no
        // padding zeros, so 1010 stays "1010", and noise is rounded off to three decimals:
        // 204.8499999999 gives 204,85. The missing second meter leaves three empty cells. Rows run
        // oldest first, the reverse of the list passed in.
        const QByteArray expected = QByteArray("\xEF\xBB\xBF")
                                    + QString::fromUtf8(header).arg(QLatin1Char(';')).toUtf8()
                                    + "14.12.2026;14.12.2026;9,5;109,5;6;111;1010;9,5;;;\r\n"
                                      "15.12.2026;17.12.2026;10;119,5;16;111;1020;10;;;\r\n"
                                      "18.12.2026;18.12.2026;85,35;204,85;101,351;111;1105,35;85,35;;;\r\n";
        // The period starts on the 14th, so the line of the 13th is left out.
        EXPECT_EQ(TfmHistory::CsvBytes(days, QDate(2026, 12, 14), QDate(2026, 12, 31)), expected);
    }
    {
        // The English locale separates cells with a comma and uses a decimal point and month-first
        // dates. Serial 222 is followed by an empty cell, because the "-" of the counter is
        // exported as nothing.
        TLocaleGuard en{QStringLiteral("en_US")};
        // Captions holding the separator are quoted.
        const QByteArray enHeader = "Сутки с,по,\"За сутки, м³\",\"За скважину, м³\",\"За куст, м³\",\"Счётчик 1, №\","
                                    "\"Показания 1, м³\",\"За сутки 1, м³\",\"Счётчик 2, №\",\"Показания 2, м³\","
                                    "\"За сутки 2, м³\"\r\n";
        const QByteArray expected =
            QByteArray("\xEF\xBB\xBF") + enHeader + "12/13/2026,12/13/2026,10.25,100,-3.5,111,1000.5,12.25,222,,2\r\n";
        // Both ends of the period count: the line of the 13th is taken although the period ends
        // that day.
        EXPECT_EQ(TfmHistory::CsvBytes(days, QDate(2026, 12, 1), QDate(2026, 12, 13)), expected);
    }
}

// The totals under the table: the lines the export of the period takes, a line of several
// days with all its days.
TEST(HistoryTotals, SumThePeriodsDayLines)
{
    TLocaleGuard ru{QStringLiteral("ru_RU")};
    const QVector<TDayJournal::TEntry> days = DayLines(ExportLines);
    // The first period adds 9.5 + 10 + 85.35 = 104.85 over 1 + 3 + 1 = 5 days. A meter without
    // figures in the period gets a dash and not 0,00, and a period without lines gets a sentence
    // of its own.
    const struct {
        QDate From, To;
        const char* Text;
    } cases[] = {
        {QDate(2026, 12, 14), QDate(2026, 12, 31),
         "Итого с 14.12.2026 по 31.12.2026 (5 сут.): за сутки 104,85 м³; счётчик 1: 104,85 м³; счётчик 2: -"},
        {QDate(2026, 12, 1), QDate(2026, 12, 13),
         "Итого с 01.12.2026 по 13.12.2026 (1 сут.): за сутки 10,25 м³; счётчик 1: 12,25 м³; счётчик 2: 2,00 м³"},
        {QDate(2026, 11, 1), QDate(2026, 11, 30), "За период с 01.11.2026 по 30.11.2026 записей нет"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TfmHistory::PeriodTotalsText(days, c.From, c.To), QString::fromUtf8(c.Text)) << c.Text;
}

// The chart tells days the program did not run (hatched: inside a line of several days, or
// without a line) from days of no use (a flat mark on the zero line).
TEST_F(HistoryWindow, TheChartHatchesTheDaysTheProgramWasOffAndMarksDaysOfNoUse)
{
    const QDate last(2026, 12, 14);
    QByteArray bytes;
    // Writes one day line with the same volume for the first meter and for the day's total, so the
    // bar's height does not depend on which of the two is drawn.
    const auto line = [&bytes](const QDate& From, const QDate& To, const char* Day) {
        bytes += TDayJournal::FormatLine(QDateTime(To.addDays(1), QTime(0, 0, 1)), TDayJournal::KindDay,
                                         TFields{{"from", TDayJournal::DateText(From)},
                                                 {"to", TDayJournal::DateText(To)},
                                                 {"m1.serial", "111"},
                                                 {"m1.day", Day},
                                                 {"day", Day}})
                 + '\n';
    };
    // Fills days -30 to -6 with an ordinary volume of 5, so together with the lines below the
    // chart covers 31 days.
    for (int back = 30; back >= 6; --back)
        line(last.addDays(-back), last.addDays(-back), "5");
    // Day -5 has no line; days -4 and -3 are covered by the line that ends on day -2.
    line(last.addDays(-4), last.addDays(-2), "6");
    line(last.addDays(-1), last.addDays(-1), "0");
    line(last, last, "10");
    const QString path = Dir.filePath(QStringLiteral("TempVelmora.journal"));
    WriteFileBytes(path, bytes);

    TfmHistory window(path);
    window.show();
    auto* chart = window.findChild<QWidget*>(QStringLiteral("chtDays"));
    ASSERT_NE(chart, nullptr);
    const QImage image = chart->grab().toImage();
    const QFontMetrics fm(chart->font());
    // Repeats the chart's own margins: 8 pixels at the sides, and the font's height plus 6 above
    // and below. If the chart's layout changes, this has to follow, or the columns sampled below
    // will miss the bars.
    const QRect area = chart->rect().adjusted(8, fm.height() + 6, -8, -(fm.height() + 6));
    // One slot for each of the 31 days of the default period.
    const double slot = double(area.width()) / 31;
    // How many pixels of a colour the middle column of a day's slot holds.
    const auto count = [&](int back, const QColor& colour) {
        // The newest day is at the right: back = 0 falls in slot 30 and back = 30 in slot 0. Half
        // a slot is added to reach the middle of the bar.
        const int x = area.left() + int((30 - back) * slot + slot / 2);
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            n += image.pixelColor(x, y) == colour ? 1 : 0;
        return n;
    };
    // Days -4 to -2 share one line, whose volume is drawn as a bar on its last day, in a colour of
    // its own, while the two days before it are hatched. Day -5 is hatched for want of a line. An
    // invalid colour means that no bar is checked.
    const struct {
        int Back;
        bool Hatched;
        QColor Bar;
    } cases[] = {
        {0, false, HistoryBarColor},      {1, false, HistoryBarColor}, // a day of no use is marked
        {2, false, HistoryCoverBarColor}, {3, true, QColor()},         {4, true, QColor()}, {5, true, QColor()},
        {6, false, HistoryBarColor},
    };
    for (const auto& c : cases) {
        // Checked in both directions: a day with a line of its own must not hold a single hatch
        // pixel.
        EXPECT_EQ(count(c.Back, HistoryOffDayColor) > 0, c.Hatched) << "day -" << c.Back;
        if (c.Bar.isValid()) {
            EXPECT_GT(count(c.Back, c.Bar), 0) << "day -" << c.Back;
        }
    }
    // Day -1 used 0 and day -6 used 5, so the mark has to be visible and yet lower than an
    // ordinary bar.
    EXPECT_LT(count(1, HistoryBarColor), count(6, HistoryBarColor)) << "no use is a flat mark";
}

TEST_F(HistoryWindow, ExportWritesThePeriodChosenInTheWindow)
{
    TfmHistory window(WriteTenYears(Dir.path()));
    // Only the start is moved; the end stays at its default, 14.12.2026, so the period is two days
    // long.
    window.findChild<QDateEdit*>(QStringLiteral("deFrom"))->setDate(QDate(2026, 12, 13));
    const QString csv = Dir.filePath(QStringLiteral("out.csv"));
    window.ExportCsv(csv);
    const QByteArray bytes = ReadFileBytes(csv);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Three line ends: the header and the lines of the 13th and the 14th.
    EXPECT_EQ(bytes.count("\r\n"), 3) << bytes.constData();
    EXPECT_TRUE(bytes.contains("13.12.2026;13.12.2026;")) << bytes.constData();
}

} // namespace
