/*
 * Shows bus statistics in a table that refills itself while the window is visible, and provides
 * the menu command that opens it. Every path ends in Refresh(): the constructor, showing, the
 * timer and the reset button call it, and it reads the shared statistics object, asks the callback
 * for the port state and rewrites all cells and labels. It finishes with FitTable(), which widens
 * the window to the new column widths. The timer runs between showEvent() and hideEvent(). The
 * statistics object is held by reference, so it must outlive the window and the command.
 */
#include "ui/fm_BusStatistics.h"

#include "bus/BusStatistics.h"
#include "controls/FormFont.h"
#include "platform/Regional.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int RefreshMs = 1000;

QString Number(qint64 Value)
{
    return QLocale().toString(Value);
}

// A negative time stands for "no figure" and gives a dash, while 0 is a real time and prints as 0.
QString Ms(int Value)
{
    return Value < 0 ? QStringLiteral("-") : QLocale().toString(Value);
}

// The locale's short date and the time to the second: a meter that answers every second
// would show one unchanged minute.
QString LastGoodText(const QDateTime& Time)
{
    // The separator goes straight into the format string: with ":" the format becomes "hh:mm:ss".
    const QString sep = Regional::TimeSeparator();
    return Regional::DateToStr(Time.date()) + QLatin1Char(' ')
           + Time.time().toString(QStringLiteral("hh%1mm%1ss").arg(sep));
}

} // namespace

// The order must match the list of cells built in Refresh(); the number of columns in the table
// follows from this list's size.
QStringList TfmBusStatistics::ColumnCaptions()
{
    return {QStringLiteral("Адрес"),       QStringLiteral("Запросов"),  QStringLiteral("Ответов"),
            QStringLiteral("Нет ответа"),  QStringLiteral("Ошибка КС"), QStringLiteral("Исключений"),
            QStringLiteral("Два прибора"), QStringLiteral("Прочих"),    QStringLiteral("Мин., мс"),
            QStringLiteral("Медиана, мс"), QStringLiteral("95 %, мс"),  QStringLiteral("Последний ответ")};
}

TfmBusStatistics::TfmBusStatistics(TBusStatistics& Statistics, TPortState PortState, QWidget* Parent)
    : QDialog(Parent), FStatistics(Statistics), FPortState(std::move(PortState))
{
    setObjectName(QStringLiteral("fmBusStatistics"));
    setWindowTitle(QStringLiteral("Статистика обмена"));
    setModal(false);

    // The table starts without rows; Refresh() sets their number from the meters it gets.
    tblMeters = new QTableWidget(0, ColumnCaptions().size(), this);
    tblMeters->setObjectName(QStringLiteral("tblMeters"));
    tblMeters->setHorizontalHeaderLabels(ColumnCaptions());
    tblMeters->verticalHeader()->setVisible(false);
    tblMeters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblMeters->setSelectionMode(QAbstractItemView::NoSelection);
    // Sections follow their contents, so the header's total length is the width FitTable() has to
    // make room for.
    tblMeters->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    lbPort = new QLabel(this);
    lbPort->setObjectName(QStringLiteral("lbPort"));

    lbLineWarning = new QLabel(this);
    lbLineWarning->setObjectName(QStringLiteral("lbLineWarning"));
    lbLineWarning->setWordWrap(true);
    lbLineWarning->setToolTip(
        QStringLiteral("В Windows: Диспетчер устройств → Порты (COM и LPT) → порт адаптера → Свойства → "
                       "Параметры порта → Дополнительно (Advanced) → \"Таймер задержки\" (Latency Timer), мс: 1."));
    lbLineWarning->hide();

    btnReset = new QPushButton(QStringLiteral("Сбросить"), this);
    btnReset->setObjectName(QStringLiteral("btnReset"));
    connect(btnReset, &QPushButton::clicked, this, [this] {
        FStatistics.Reset();
        // Shows the cleared figures at once instead of at the next timer tick.
        Refresh();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbPort, 1);
    buttons->addWidget(btnReset);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tblMeters, 1);
    layout->addWidget(lbLineWarning);
    layout->addLayout(buttons);

    // Created stopped: showEvent() starts it, so a window that is built but not yet shown does no
    // periodic work.
    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(RefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, &TfmBusStatistics::Refresh);

    ApplyFormFont(this);
    resize(760, 200);
    // Comes last because Refresh() writes to the table and both labels, and FitTable() asks for
    // the layout; all of them must exist by now.
    Refresh();
}

void TfmBusStatistics::Refresh()
{
    const std::vector<TBusStatistics::TMeter> meters = FStatistics.Meters();
    // Adjusting the count drops surplus rows with their items when there are fewer meters than at
    // the previous refresh.
    tblMeters->setRowCount(static_cast<int>(meters.size()));
    for (int row = 0; row < static_cast<int>(meters.size()); ++row) {
        const TBusStatistics::TMeter& m = meters[static_cast<std::size_t>(row)];
        const TBusStatistics::TAnswerTimes t = FStatistics.AnswerTimes(m.Address);
        // Same order as ColumnCaptions(). The address is printed plainly, without the locale's
        // digit grouping, as it is a name and not a quantity.
        const QStringList cells{QString::number(m.Address),
                                Number(m.Requests),
                                Number(m.Good),
                                Number(m.NoAnswer),
                                Number(m.Checksum),
                                Number(m.Exceptions),
                                Number(m.TwoDevices),
                                Number(m.Other),
                                Ms(t.Min),
                                Ms(t.Median),
                                Ms(t.P95),
                                m.LastGood.isValid() ? LastGoodText(m.LastGood) : QStringLiteral("-")};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Figures are aligned right so their digits line up; the last column holds a date and
            // time, or a dash, and is aligned left.
            item->setTextAlignment(column == cells.size() - 1 ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                                              : Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            // The table takes ownership of the item and deletes the one it replaces, so refilling
            // every second does not pile up items.
            tblMeters->setItem(row, column, item);
        }
    }
    // An empty callback gives an empty port name and "not open" instead of a call that would
    // throw.
    const auto [port, open] = FPortState ? FPortState() : std::pair<QString, bool>{};
    // All values go in through one arg() call, which substitutes in a single pass: a percent sign
    // in the port name is not taken for a placeholder.
    lbPort->setText(QStringLiteral("Порт %1: %2; открытий %3, отказов %4, переоткрыт без ответов %5")
                        .arg(port, open ? QStringLiteral("подключён") : QStringLiteral("не подключён"),
                             Number(FStatistics.PortOpens()), Number(FStatistics.PortFailures()),
                             Number(FStatistics.Reconnects())));
    const int burstPause = FStatistics.BurstPause();
    if (burstPause > 0)
        lbLineWarning->setText(
            QStringLiteral("Ответы приходят пачками с паузами около %1 мс: вероятно, велик таймер задержки "
                           "USB-адаптера. Установите его равным 1 мс в свойствах порта (Дополнительно → "
                           "\"Таймер задержки\").")
                .arg(Number(burstPause)));
    // With a pause of zero or less the label is hidden and keeps its old text, which is rewritten
    // before it is shown again.
    lbLineWarning->setVisible(burstPause > 0);
    FitTable();
}

void TfmBusStatistics::FitTable()
{
    // Wider, never narrower, as the figures grow: no column is cut off at the right.
    const int scrollBar = tblMeters->verticalScrollBar()->isVisible() ? tblMeters->verticalScrollBar()->width() : 0;
    const QMargins margins = layout()->contentsMargins();
    // Header, both frame edges, scroll bar and layout margins: columns of 900, a frame of 1, no
    // scroll bar and margins of 9 give 900 + 2 + 0 + 18 = 920, so a window 760 wide grows to 920
    // and one of 1000 stays.
    const int wanted = tblMeters->horizontalHeader()->length() + 2 * tblMeters->frameWidth() + scrollBar
                       + margins.left() + margins.right();
    if (width() < wanted)
        resize(wanted, height());
}

QAction* AddBusStatisticsCommand(QWidget* Owner, const QList<QMenu*>& Menus, QAction* Before,
                                 TBusStatistics& Statistics, TfmBusStatistics::TPortState PortState)
{
    auto* action = new QAction(QStringLiteral("&Статистика обмена"), Owner);
    action->setObjectName(QStringLiteral("actBusStatistics"));
    for (QMenu* menu : Menus) {
        // Null menus are skipped, and a null Before means appending. The same action object goes
        // into every menu.
        if (menu && Before && menu->actions().contains(Before))
            menu->insertAction(Before, action);
        else if (menu)
            menu->addAction(action);
    }
    // Owner is the connection's context, so the handler goes away with it. The statistics are
    // captured by reference, the callback by copy.
    QObject::connect(action, &QAction::triggered, Owner, [Owner, &Statistics, PortState] {
        // The constructor sets this object name, which is how a later call finds the window made
        // earlier; closing it just hides it.
        auto* window = Owner->findChild<TfmBusStatistics*>(QStringLiteral("fmBusStatistics"));
        if (!window)
            window = new TfmBusStatistics(Statistics, PortState, Owner);
        window->show();
        window->raise();
        window->activateWindow();
    });
    return action;
}

void TfmBusStatistics::showEvent(QShowEvent* Event)
{
    // Figures may have moved on while the timer was stopped, so they are renewed before the window
    // appears.
    Refresh();
    FRefreshTimer->start();
    QDialog::showEvent(Event);
}

void TfmBusStatistics::hideEvent(QHideEvent* Event)
{
    FRefreshTimer->stop();
    QDialog::hideEvent(Event);
}
