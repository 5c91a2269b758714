#pragma once

#include "accounting/OrvexaDeviceSet.h"
#include "ui/TrayStates.h"

#include <QIcon>
#include <QSystemTrayIcon>

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class fm_Main;
}
class IClock;
class QMenu;
class TDebugLog;
class TfrOrvexaInfo;

// What the window takes from its surroundings; tests replace it.
struct TfmMainEnvironment {
    // Settings file, clock and meters' bus of the device set.
    TOrvexaDeviceSetEnvironment DeviceSet;
    // The command line the switches are read from, program path first; unset: the
    // application's own.
    std::optional<QStringList> Arguments;
    // Whether the desktop has a notification area now; unset: the system's answer.  Asked
    // every TrayCheckIntervalMs (an area may come up after the program, as with autostart at
    // login) and at every minimise: without one the window stays minimised on the taskbar,
    // or it could not be brought back.
    std::function<bool()> TrayAvailable;
};

// The monitoring program's main window and the owner of the running system: it creates the
// diagnostics log and the device set, shows what the device set reports, offers the operator
// commands in its menus and the tray icon's menu, and hides in the notification area when
// minimised.  Every command runs through the default error display (GuardedCall).
class QLabel;

class TfmMain : public QMainWindow {
    Q_OBJECT

public:
    // The autostart entry's name.
    static const QString AutostartName;
    // How often the window looks whether a notification area has come or gone.
    static constexpr int TrayCheckIntervalMs = 1000;
    // Space between the window's frame and its client area.
    static constexpr int ClientBorderWidth = 3;

    // A reset's question: the fixed Question, then every volume the command zeroes (its
    // caption and what it shows now) with what it will show.  NaN is told as no data.
    static QString ResetQuestion(const QString& Question, const QList<QPair<QString, double>>& Zeroed);

    // Creates the log, the device set and the frames, then starts polling.  Raises what the
    // device set's creation raises (a settings file that cannot be written).
    explicit TfmMain(QWidget* parent = nullptr, TfmMainEnvironment Environment = {});
    // Frees the device set (polling and sending stop), the frame list, then the log.
    ~TfmMain() override;

    // Whether the current user's autostart entry "Velmora" exists; setting it writes the
    // entry for this executable or removes it, and writes nothing when it already matches.
    bool Autostart() const;
    void SetAutostart(bool Value);

    // The device set's reports (DeviceIndex 0 or 1; others raise std::out_of_range).
    void OnGetSerialNumber(quint8 DeviceIndex, quint32 Serial);
    void OnGetOrvexaData(double Flow1, double V1, double Flow2, double V2, double DeltaVDay, double DeltaVWell,
                         double DeltaVWellGroup);
    void OnGetOrvexaState(quint8 DeviceIndex, const TOrvexaErrorInfo& State);
    void OnGetNetState(bool LINIsConnected, bool TransmitterIsConnected);

    // Shows the window, also from the tray, restored and in the foreground ("Восстановить окно").
    void BringToFront();

    TOrvexaDeviceSet& Devices() { return *FDevices; }
    QSystemTrayIcon* TrayIcon() const { return tricMain; }
    // The tray icon's warning form is shown: a polled meter is silent, the bus port is
    // closed or the receiver is not connected; the tooltip names which, one per line.
    bool TrayWarns() const;
    QString TrayToolTip() const;
    QMenu* TrayMenu() const { return pmTray; }

signals:
    // The tray balloon was asked for (also where the desktop has no notification area).
    void BalloonShown(const QString& Title, const QString& Text, int TimeoutMs);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConnectActions();
    void CreateTrayIcon();
    QSystemTrayIcon* MakeTrayIcon();
    // Shows the tray icon while a notification area exists, and takes it away while none does.
    void UpdateTrayIcon();
    // The icon's form and tooltip as the faults are now.
    void ShowTrayState();
    // The clock warning of the device set on the window's top strip, in the tray's tip and
    // once as a balloon; an empty text takes it away.
    void ShowClockWarning(const QString& Warning);
    // A fault held for a minute, or one told of ended: a balloon and a journal event.
    void TellFaults(const std::vector<TFaultWatch::TEvent>& Events);
    // The fault in the tray's words; the closed port with the reason the meters were given.
    QString FaultLine(TFault Fault) const;
    // The tray's balloon (also where the desktop has no notification area: BalloonShown).
    void ShowBalloon(const QString& Text, QSystemTrayIcon::MessageIcon Icon, int TimeoutMs);
    void ShowNetSettings();
    void ShowDeviceCountMode();
    // Hides the window in the notification area and shows the balloon; stays minimised on
    // the taskbar instead while a modal dialog is open (it would vanish with its owner and
    // block the tray icon) or while there is no notification area.
    void appevMainMinimize();
    // Hides the window in the notification area with the balloon; false, and the window
    // stays, while there is no notification area.
    bool HideInTray();

    // At a first start whose port this computer does not have: says so and offers the
    // connection settings.
    void OfferNetSetup();
    void actNetSetupExecute();
    // The tray's entry: asks, then switches.
    void actChangeDeviceCountExecute();
    // Switches the mode and shows it.
    void ChangeDeviceCount();
    void actDeviceInversionExecute(int DeviceIndex, bool Checked);
    void actUpdateVDeltasExecute();
    void actResetDeltaVDayExecute();
    void actResetDeltaVWellExecute();
    void actResetDeltaVWellGroupExecute();
    void actAutoStartExecute(bool Checked);
    void actMaximizeAppExecute();
    void actAboutExecute();
    void actExitExecute();

    std::unique_ptr<Ui::fm_Main> ui;
    std::unique_ptr<TDebugLog> FDebugLog;
    std::unique_ptr<TOrvexaDeviceSet> FDevices;
    // frDevice1 and frDevice2; owned by the form.
    std::vector<TfrOrvexaInfo*> FDeviceFrames;
    QSystemTrayIcon* tricMain = nullptr;
    QMenu* pmTray = nullptr;
    std::function<bool()> FTrayAvailable;
    bool FTrayShown = false;
    bool FHiddenInTray = false;
    IClock* FClock = nullptr;
    std::unique_ptr<TFaultWatch> FFaults;
    QIcon FNormalIcon;
    QIcon FWarningIcon;
    bool FTrayWarning = false;
    QString FTrayTip;
    QString FClockWarning;
    QLabel* lbClockWarning = nullptr;
    QString FPortProblem; // the last reason the bus port could not be used
    // The application is ending: closing the window no longer asks or hides.
    bool FEnding = false;
    // The three volumes as last shown, named by the reset questions.
    double FShownDeltaVDay = std::numeric_limits<double>::quiet_NaN();
    double FShownDeltaVWell = std::numeric_limits<double>::quiet_NaN();
    double FShownDeltaVWellGroup = std::numeric_limits<double>::quiet_NaN();
};
