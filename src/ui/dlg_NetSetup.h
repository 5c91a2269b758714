#pragma once

#include "ui_dlg_NetSetup.h"

#include "accounting/SetupDialogs.h"

#include <QDialog>
#include <QStringList>

// The connection settings dialog: the bus port, the meters' bus addresses and automatic
// reconnection, the receiver's device ID and multiplier, its host and TCP port.  It stores
// nothing; it refuses to close with OK while a field is invalid and shows why.  Escape
// cancels it, as every dialog.
//
// The port list holds the serial ports the system knows and the serial devices found in
// ExtraPortFolders() (such as the simulator's link beside the program), sorted as text.
class TdlgNetSetup : public QDialog, public Ui::dlg_NetSetup, public INetSetupDialog {
    Q_OBJECT

public:
    explicit TdlgNetSetup(QWidget* parent = nullptr);

    // Fills the port list afresh, selects LINPort (added as absent when it is not listed) and
    // shows the values.
    void Prepare(const QString& LINPort, quint8 Device1NetAddr, quint8 Device2NetAddr, bool AutoReconnect,
                 int QORADDeviceID, double QORADMultiplier, const QString& TCPHost, int TCPPort);

    // INetSetupDialog
    void Prepare(const TNetSetupValues& Current) override;
    bool Execute() override;
    TNetSetupValues Values() const override;

    // The folder of the program, then the folders named by VirtualPortsVariable (PortList.h).
    static QStringList ExtraPortFolders();

    // Closing with OK runs the checks first; a failure keeps the dialog open.
    void done(int r) override;

private:
    // The checks of a close with OK, in order; raises the first failure.
    void FormCloseQuery();
    // Widens the port box for a text longer than its design width.
    void FitPortBox();

    QRect FPortBoxDesign;
};
