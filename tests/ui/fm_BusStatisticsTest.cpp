// The window "Статистика обмена" by its objects' names, under the form font's fallback.

#include "ui/fm_BusStatistics.h"
#include "bus/BusStatistics.h"
#include "bus/COMLIN.h"
#include "platform/Regional.h"
#include "platform/SerialPort.h"
#include "tests/support/SimProcess.h"
#include "tests/ui/UiTestSupport.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Start is fixed so that the time column can be compared exactly. The one time given is used for
// both the first and the last byte. The default of -1 means that no bytes were timed: a meter with
// nothing but such transactions shows dashes in its time columns.
TBusTransaction Transaction(uint8_t Address, TBusOutcome Outcome, int LastByteMs = -1)
{
    TBusTransaction t;
    t.Start = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    t.Address = Address;
    t.Outcome = Outcome;
    t.FirstByteMs = LastByteMs;
    t.LastByteMs = LastByteMs;
    return t;
}

} // namespace

TEST(BusStatisticsWindow, ShowsEachMetersFiguresAndThePortAndResets)
{
    TBusStatistics statistics;
    statistics.OnBusPortOpen(true);
    // The times run 21, 22, 23, 21 and so on. 1234 is 3 * 411 + 1, so 21 occurs 412 times and the
    // others 411 times each. The mean is therefore a little under 22 and is shown as 22, between
    // the smallest, 21, and the largest, 23.
    for (int i = 0; i < 1234; ++i)
        statistics.OnBusTransaction(Transaction(1, TBusOutcome::Good, 21 + i % 3));
    // Makes 1235 requests with 1234 good answers for meter 1, so the total and the good count
    // differ in the row.
    statistics.OnBusTransaction(Transaction(1, TBusOutcome::NoAnswer));
    statistics.OnBusTransaction(Transaction(2, TBusOutcome::Checksum));
    statistics.OnBusTransaction(Transaction(2, TBusOutcome::Exception));
    statistics.OnBusTransaction(Transaction(2, TBusOutcome::PortFailure));
    statistics.OnBusTransaction(Transaction(2, TBusOutcome::TwoDevices));
    // Takes the meter's address and is counted apart from transactions: row 2 still shows 4
    // requests, while its two-devices figure becomes 2, one from the outcome above and one from
    // here.
    statistics.CountTwoDevices(2);
    statistics.CountReconnect();

    // The window asks this function for the port's name and whether it is connected. The false
    // here gives "не подключён" in the port line.
    TfmBusStatistics window(statistics, [] { return std::make_pair(QStringLiteral("COM3"), false); });
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Статистика обмена"));
    EXPECT_FALSE(window.isModal());
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("tblMeters"));
    auto* port = window.findChild<QLabel*>(QStringLiteral("lbPort"));
    auto* reset = window.findChild<QPushButton*>(QStringLiteral("btnReset"));
    ASSERT_TRUE(table && port && reset);
    EXPECT_EQ(reset->text(), QStringLiteral("Сбросить"));

    ASSERT_EQ(table->rowCount(), 2);
    QStringList row1, row2;
    for (int c = 0; c < table->columnCount(); ++c) {
        row1 << table->item(0, c)->text();
        row2 << table->item(1, c)->text();
    }
    // Figures above 999 are written with the locale's group separator, so the expected texts are
    // made with the same locale and not spelled out.
    const QLocale locale;
    // The last column, the time of the latest exchange, is left out here and compared on its own
    // below.
    EXPECT_EQ(row1.mid(0, 11), (QStringList{"1", locale.toString(1235), locale.toString(1234), "1", "0", "0", "0", "0",
                                            "21", "22", "23"}));
    // To the second: a meter answering every second would show one unchanged minute.
    const QStringList hms{QStringLiteral("14"), QStringLiteral("07"), QStringLiteral("09")};
    EXPECT_EQ(row1[11],
              Regional::DateToStr(QDate(2024, 3, 5)) + QLatin1Char(' ') + hms.join(Regional::TimeSeparator()));
    EXPECT_EQ(row2, (QStringList{"2", "4", "0", "0", "1", "1", "2", "1", "-", "-", "-", "-"}));
    // The one opening comes from OnBusPortOpen(true), the failure from the PortFailure
    // transaction, and the reopening from CountReconnect().
    EXPECT_EQ(port->text(), QStringLiteral("Порт COM3: не подключён; открытий 1, отказов 1, переоткрыт без ответов 1"));

    // Every figure and caption is visible whole, the last column too, at the window's first size.
    EXPECT_TRUE(CutOffLabels(window).isEmpty()) << CutOffLabels(window).join(QLatin1Char(' ')).toStdString();
    // The columns together fit the viewport, so no horizontal scrolling is needed to see the last
    // one.
    EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width());
    for (int c = 0; c < table->columnCount(); ++c) {
        const int width = table->columnWidth(c);
        for (int r = 0; r < table->rowCount(); ++r)
            EXPECT_LE(table->fontMetrics().horizontalAdvance(table->item(r, c)->text()), width) << r << " " << c;
    }

    reset->click();
    // The click alone must clear both the statistics and what is on screen, as the test makes no
    // Refresh call. The port counters are reset along with the meters' rows.
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(port->text(), QStringLiteral("Порт COM3: не подключён; открытий 0, отказов 0, переоткрыт без ответов 0"));
}

TEST(BusStatisticsWindow, CommandInTheMenusShowsOneWindow)
{
    TBusStatistics statistics;
    QWidget owner;
    QMenu help, tray;
    QAction* about = help.addAction(QStringLiteral("О программе"));
    tray.addAction(about);
    // One action goes into both menus, placed in front of the given about action. That action was
    // first in each menu, so the new one is now at index 0.
    QAction* command = AddBusStatisticsCommand(&owner, {&help, &tray}, about, statistics,
                                               [] { return std::make_pair(QStringLiteral("COM1"), true); });
    EXPECT_EQ(command->text(), QStringLiteral("&Статистика обмена"));
    EXPECT_EQ(help.actions().indexOf(command), 0) << "before the about box";
    EXPECT_EQ(tray.actions().indexOf(command), 0);
    command->trigger();
    command->trigger();
    // The window is created as a child of the owner, which is how it is found here. A second
    // trigger has to reuse it, or the search would return two.
    const auto windows = owner.findChildren<TfmBusStatistics*>();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
}

TEST(BusStatisticsWindow, WarnsOfABurstyLineOnlyWhileItLasts)
{
    TBusStatistics statistics;
    // Feeds a run of good answers from one meter that differ only in their longest pause. Each run
    // below is BurstWindow answers long, enough for it to outweigh the run before it and switch
    // the warning on or off.
    const auto answers = [&statistics](int count, int pauseMs) {
        for (int i = 0; i < count; ++i) {
            TBusTransaction t = Transaction(1, TBusOutcome::Good, 40);
            t.LongestPauseMs = pauseMs;
            statistics.OnBusTransaction(t);
        }
    };
    answers(TBusStatistics::BurstWindow, 0);
    // Created while the line is still healthy, so the warning has to appear later in an existing
    // window.
    TfmBusStatistics window(statistics, [] { return std::make_pair(QStringLiteral("COM3"), true); });
    window.show();
    auto* warning = window.findChild<QLabel*>(QStringLiteral("lbLineWarning"));
    ASSERT_TRUE(warning);
    EXPECT_FALSE(warning->isVisible()) << "a healthy line";

    answers(TBusStatistics::BurstWindow, 16);
    // Makes the window read the statistics now, so the test does not depend on when it would
    // update by itself.
    window.Refresh();
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(),
              QStringLiteral("Ответы приходят пачками с паузами около 16 мс: вероятно, велик таймер задержки "
                             "USB-адаптера. Установите его равным 1 мс в свойствах порта (Дополнительно → "
                             "\"Таймер задержки\")."));
    EXPECT_TRUE(warning->toolTip().contains(QStringLiteral("Latency Timer")));
    // The wrapped text fits whole in its place.
    QApplication::processEvents();
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    EXPECT_TRUE(CutOffLabels(window).isEmpty()) << CutOffLabels(window).join(QLatin1Char(' ')).toStdString();

    answers(TBusStatistics::BurstWindow, 0);
    window.Refresh();
    EXPECT_FALSE(warning->isVisible()) << "the adapter was set right";

    answers(TBusStatistics::BurstWindow, 16);
    // The click comes right after a full run of bursty answers, so a reset that kept the pauses
    // would bring the warning up.
    window.findChild<QPushButton*>(QStringLiteral("btnReset"))->click();
    EXPECT_FALSE(warning->isVisible()) << "reset";
}

// End to end: a meter behind an adapter that hands bytes over in pieces 16 ms apart at
// 19200 baud (the simulator on a pseudo-terminal), polled by a bus master; the frame gap
// takes each answer in one read, and still the window warns.
TEST(BusStatisticsWindow, WarnsOfTheBurstsOfAnAdapterOnTheLine)
{
    if (!TSimProcess::Available())
        GTEST_SKIP() << "orvexa-sim is not built";
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5)
                          + QStringList{QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--chunk"),
                                        QStringLiteral("8:16")}))
        << sim.ErrorText().toStdString();
    // Declared before the bus, which holds a pointer to it as its observer. Locals are destroyed
    // in reverse order, so the bus goes first and never reports to a dead object.
    TBusStatistics statistics;
    TCOMLINProtocol bus(TReconnectOption::Available, CreateSerialPort());
    bus.SetObserver(&statistics);
    bus.SetPort(sim.LinkPath());
    bus.SetModbusBaudrate(TBaudRate::br19200);
    // Comes after the observer, port and speed are set, so the connection is opened with these
    // settings and is already observed.
    bus.SetConnected(true);
    // Has room for the 12 registers requested from address 100 below. The two numbers must change
    // together.
    uint16_t regs[12];
    // Polls just as many times as the warning needs as a minimum. A failed read throws, and the
    // test stops there with the number of the poll.
    for (int i = 0; i < TBusStatistics::BurstMinAnswers; ++i)
        ASSERT_NO_THROW(bus.ReadInputRegisters(1, 100, 12, regs)) << i;

    TfmBusStatistics window(statistics, [&sim] { return std::make_pair(sim.LinkPath(), true); });
    window.show();
    auto* warning = window.findChild<QLabel*>(QStringLiteral("lbLineWarning"));
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->isVisible());
    // Checks the measured pause as well as the label, so a warning shown for some other reason
    // does not pass.
    EXPECT_GE(statistics.BurstPause(), TBusStatistics::BurstPauseMs);
}
