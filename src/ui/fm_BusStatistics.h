#pragma once

#include <QDialog>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QTimer;
class TBusStatistics;

// "Статистика обмена": a small non-modal window with the bus figures of each polled meter
// since start or the last reset, the bus port's opens, failures and state, and a warning while
// the adapter hands answers over in bursts.  Refreshed once
// a second while shown; "Сбросить" clears the figures.
class TfmBusStatistics final : public QDialog {
public:
    // The port's name and whether it is open, asked at each refresh.
    using TPortState = std::function<std::pair<QString, bool>()>;

    TfmBusStatistics(TBusStatistics& Statistics, TPortState PortState, QWidget* Parent = nullptr);

    // Fills the window from the figures now (also done once a second while shown).
    void Refresh();

    // Column headers of the meters' table, in order.
    static QStringList ColumnCaptions();

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    // Widens the window to show every column whole.
    void FitTable();

    TBusStatistics& FStatistics;
    TPortState FPortState;
    QTableWidget* tblMeters = nullptr;
    QLabel* lbPort = nullptr;
    QLabel* lbLineWarning = nullptr; // shown only while the line hands answers over in bursts
    QPushButton* btnReset = nullptr;
    QTimer* FRefreshTimer = nullptr;
};

// The command "Статистика обмена" (object name actBusStatistics), put into each menu given
// before the action Before (appended when Before is not in it); it shows the one window,
// made on first use as a child of Owner, and brings it to the front.
QAction* AddBusStatisticsCommand(QWidget* Owner, const QList<QMenu*>& Menus, QAction* Before,
                                 TBusStatistics& Statistics, TfmBusStatistics::TPortState PortState);
