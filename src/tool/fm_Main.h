#pragma once

#include "platform/Mailbox.h"
#include "tool/OXConnector.h"

#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class TBusTraceSink;
class TSerialDeviceWatcher;
class TToolBusThread;

// The address-setting tool's window.  Its own namespace keeps it apart from the monitoring
// program's main window of the same class name.
namespace NetAddrSetter {

namespace Ui {
class fmMain;
}

// Lets a service technician pick a port, scan the LIN bus for meters, pick a meter and
// write a new bus address into it; every step goes into the journal on the left.  The port
// list follows serial adapters being plugged in and unplugged.  A running scan shows the
// address being asked and the meters found so far and can be stopped.
//
// The bus traffic (connect, scan, address change) runs on a bus thread of its own
// (TToolBusThread), so the window stays live; while a bus command runs, neither command can be
// started again.
class TfmMain : public QWidget {
    Q_OBJECT

public:
    // Event code of the device-change notification that reports devices added or removed.
    static constexpr int DevNodesChanged = 0x0007;

    using TPortLister = std::function<QStringList()>;
    // Makes the scanner; runs on the window's bus thread, where the scanner and its port live.
    using TConnectorFactory = std::function<std::unique_ptr<TOXConnector>()>;

    // The tool's scanner on a real serial port and the system's port list with the virtual
    // ports of the folders named in the environment when the window is made (ToolPorts).
    explicit TfmMain(QWidget* parent = nullptr);
    // A scanner and a port list made by the caller (tests, benchmarks).
    TfmMain(TConnectorFactory MakeOrvexa, TPortLister ListPorts, QWidget* parent = nullptr);
    ~TfmMain() override;

    // Connect, scan and list the meters found ("Подключить"; also run after an address change).
    void actOXConnectExecute();
    // Write the new address into the selected meter, then scan again ("Установить").
    void actUpdateNetAddrExecute();
    // Ends a running scan before its next address ("Остановить").
    void actStopScanExecute();
    void btnClearJournalClick();
    // Devices were added or removed; only DevNodesChanged is acted upon.
    void WMDeviceChange(int EventCode);
    // Enables or disables the address field and "Установить" together.
    void SetDeviceControlsEnabled(bool Value);

    // The scanner, while no bus command runs.
    TOXConnector& Orvexa();
    // A bus command (a scan, an address change and its rescan) runs.
    bool BusCommandRunning() const { return FCommandRunning; }

signals:
    // A bus command has ended and the window shows its outcome.
    void BusCommandFinished();

public:
    // The question asked before writing an address that the last scan did not ask (it was
    // stopped, or narrowed): a meter there may have gone unseen.
    static QString UnaskedAddrQuestion(quint8 Addr);
    // The journal line of the line check: whether the scan's first request came back as its echo.
    static QString LineCheckText(bool Echoes);
    // The journal's last line after a scan that heard nothing at all on the line.
    static QString SilentLineText();
    // The journal line and message after a meter took a new address.
    static QString AddrChangedText(quint32 Serial, quint8 OldAddr, quint8 NewAddr);
    // The question before an address is written.
    static QString WriteAddrQuestion(quint32 Serial, quint8 OldAddr, quint8 NewAddr);
    // The box after an address change that was not confirmed: whether the address changed,
    // the likely cause and what to do.
    static QString AddrChangeFailedText(const TAddrChangeOutcome& Outcome, quint32 Serial, quint8 OldAddr,
                                        quint8 NewAddr);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(TConnectorFactory MakeOrvexa);
    void FormDestroy();
    void FillPorts();
    void AddJournal(const QString& Line);
    void ShowErrorBox(const QString& Message);
    void SetScanning(bool Value);
    void OnScanProgress(quint8 Addr, int Found, bool Again);
    struct TScanOutcome;
    // Connects to the selected port and scans on the bus thread, after PauseMs there.
    void StartScan(int PauseMs);
    void ShowScanOutcome(const TScanOutcome& Outcome);
    // Runs F on the window's thread (from the bus thread).
    template <class F>
    void Post(F&& f);
    bool AddrWasAsked(quint8 Addr) const;
    // Yes or No, No the default; true for Yes.
    bool ConfirmUnaskedAddr(quint8 Addr);
    bool Confirm(const QString& Question);
    // Tells how an address change went; scans again when the meter may have moved.
    void ShowAddrChangeOutcome(int Position, quint8 NewAddr, bool OwnAddr, const TAddrChangeOutcome& Outcome);

    std::unique_ptr<Ui::fmMain> ui;
    TMailbox FMailbox;                     // what the bus thread hands to the window; outlives the bus thread
    std::unique_ptr<TBusTraceSink> FTrace; // told of the bus thread's transactions
    std::unique_ptr<TToolBusThread> FBus;
    QStringList FVirtualPortFolders;
    TPortLister FListPorts;
    TSerialDeviceWatcher* FDeviceWatcher = nullptr;
    bool FJournalEmpty = false; // cleared: the next entry is the first line
    bool FConnectEnabledAfterScan = true;
    bool FCommandRunning = false;
    bool FScanShown = false;
    QCheckBox* FThoroughScan = nullptr;
    std::atomic<bool> FShowExchange{false};
    std::atomic<bool> FStopRequested{false}; // this command's stop, also before its scan began
    bool FPlaced = false;
};

} // namespace NetAddrSetter
