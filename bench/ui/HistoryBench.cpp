// History window figures.  Prints figures; asserts nothing.
//
// Opening "История по суткам" over a journal of ten years of day lines with an event every
// other day: the time from creating the window (which reads the journal) to the first paint
// of its day table, best and median of several openings.
//
// Usage: bench_ui_history [openings] (default 7); run with QT_QPA_PLATFORM=offscreen when there
// is no display.

#include "accounting/DayJournal.h"
#include "ui/fm_History.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Watches a widget for its first paint event and passes each event on, so the widget still draws
// itself.
class TFirstPaint : public QObject {
public:
    bool Painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter runs before the widget handles the event, but the waiting loop looks at the
        // flag only once processEvents returns, so the drawing itself still falls within the
        // measured time.
        if (event->type() == QEvent::Paint)
            Painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// Writes years * 365 consecutive days with no leap days added: ten years give 3650 day lines,
// 2016-01-01 to 2025-12-28. Returns an empty path when the file cannot be opened.
QString WriteJournal(const QString& dir, int years)
{
    const QString path = dir + QStringLiteral("/TempVelmora.journal");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QDate day(2016, 1, 1);
    for (int i = 0; i < years * 365; ++i, day = day.addDays(1)) {
        const QString date = TDayJournal::DateText(day);
        // The line is stamped two seconds past midnight of the following day, when the day it
        // covers is over.
        f.write(TDayJournal::FormatLine(QDateTime(day.addDays(1), QTime(0, 0, 2)), TDayJournal::KindDay,
                                        {{"from", date},
                                         {"to", date},
                                         {"m1.serial", "111"},
                                         {"m1.counter", TDayJournal::NumberText(5000000.25 + 120 * i)},
                                         {"m1.day", "121.5"},
                                         {"m2.serial", "222"},
                                         {"m2.counter", TDayJournal::NumberText(300 + i * 1.5)},
                                         {"m2.day", "1.5"},
                                         {"day", "120"},
                                         {"well", TDayJournal::NumberText(120.0 * (i % 400))},
                                         {"group", TDayJournal::NumberText(120.0 * i)}})
                + '\n');
        // Even i only, so 3650 days give the 1825 events that main prints.
        if (i % 2 == 0)
            f.write(TDayJournal::FormatLine(QDateTime(day, QTime(10, 0)), TDayJournal::KindReset,
                                            {{"volumes", "day"}, {"meters", "1,2"}})
                    + '\n');
    }
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and becomes 1, so ms has at least one figure for
    // front() and the median.
    const int openings = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    const QString path = WriteJournal(dir.path(), 10);
    std::printf("journal: %lld bytes, %d day lines and %d events\n", static_cast<long long>(QFile(path).size()),
                10 * 365, 10 * 365 / 2);

    {
        QElapsedTimer timer;
        timer.start();
        const auto entries = TDayJournal::Read(path);
        std::printf("reading the journal alone: %.1f ms (%d entries)\n", timer.nsecsElapsed() / 1e6,
                    int(entries.size()));
    }
    std::vector<double> ms;
    for (int i = 0; i < openings; ++i) {
        QElapsedTimer timer;
        timer.start();
        TfmHistory window(path);
        TFirstPaint probe;
        // An item view paints on its viewport, so the filter goes there, and before show() so that
        // the first paint is not missed.
        window.findChild<QTableView*>(QStringLiteral("tblDays"))->viewport()->installEventFilter(&probe);
        window.show();
        // Gives up after 10 s; such an opening still counts, with about 10000 ms.
        while (!probe.Painted && timer.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // With 7 openings the median is element 3; with an even number it is the upper of the two
    // middle ones, element 2 of 4.
    std::printf("history window, open to first paint: best %.1f ms, median %.1f ms (%d openings, target < 200 ms)\n",
                ms.front(), ms[ms.size() / 2], openings);
    return 0;
}
