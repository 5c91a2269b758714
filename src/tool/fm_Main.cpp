#include "fm_Main.h"
#include "ui_fm_Main.h"

#include "BusTrace.h"
#include "Exception.h"
#include "FormFont.h"
#include "MessageBoxes.h"
#include "PortList.h"
#include "SerialDeviceWatcher.h"
#include "ToolPorts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace NetAddrSetter {

namespace {

// Pause between writing an address and scanning again, so the meter is listening at its
// new address.
constexpr int RescanPauseMs = 100;

QString DeviceText(const TOXDeviceInfo& Info)
{
    return QString::fromUtf8("№ %1, адрес %2").arg(Info.Serial).arg(Info.NetAddr);
}

// A button that runs an action and follows its caption and enabled state.
void LinkButton(QAbstractButton* Button, QAction* Action)
{
    auto sync = [Button, Action] {
        Button->setText(Action->text());
        Button->setEnabled(Action->isEnabled());
    };
    sync();
    QObject::connect(Action, &QAction::changed, Button, sync);
    QObject::connect(Button, &QAbstractButton::clicked, Action, &QAction::trigger);
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : TfmMain(nullptr, nullptr, parent) {}

TfmMain::TfmMain(std::unique_ptr<TOXConnector> Orvexa, TPortLister ListPorts, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::fmMain>()),
      FOrvexa(std::move(Orvexa)),
      FVirtualPortFolders(ToolPorts::VirtualPortFolders()),
      FListPorts(std::move(ListPorts))
{
    if (!FListPorts)
        FListPorts = [folders = FVirtualPortFolders] { return ToolPorts::ListPorts(folders); };
    ui->setupUi(this);
    ApplyFormFont(this);
    setFixedSize(492, 311);

    LinkButton(ui->btnConnect, ui->actOXConnect);
    LinkButton(ui->btnSetAddr, ui->actUpdateNetAddr);
    LinkButton(ui->btnStopScan, ui->actStopScan);
    LinkButton(ui->btnClose, ui->actExit);
    connect(ui->actOXConnect, &QAction::triggered, this, &TfmMain::actOXConnectExecute);
    connect(ui->actUpdateNetAddr, &QAction::triggered, this, &TfmMain::actUpdateNetAddrExecute);
    connect(ui->actStopScan, &QAction::triggered, this, &TfmMain::actStopScanExecute);
    connect(ui->actExit, &QAction::triggered, this, &QWidget::close);
    connect(ui->btnClearJournal, &QPushButton::clicked, this, &TfmMain::btnClearJournalClick);

    FormCreate();
}

TfmMain::~TfmMain()
{
    FormDestroy();
}

void TfmMain::FormCreate()
{
    if (!FOrvexa)
        FOrvexa = std::make_unique<TOXConnector>();
    FOrvexa->SetScanProgress([this](quint8 Addr, int Found) { OnScanProgress(Addr, Found); });

    FillPorts();
    SetDeviceControlsEnabled(false);
    SetScanning(false);

    // Adapters plugged in or unplugged, and virtual ports coming and going.
    FDeviceWatcher = new TSerialDeviceWatcher(this);
    for (const QString& folder : FVirtualPortFolders)
        FDeviceWatcher->AddWatchedFolder(folder);
    connect(FDeviceWatcher, &TSerialDeviceWatcher::DevicesChanged, this, [this] { WMDeviceChange(DevNodesChanged); });

    // "Показывать обмен" (off): every bus transaction also goes into the journal as a trace line.
    auto* cbShowExchange = new QCheckBox(QStringLiteral("Показывать обмен"), ui->pnlControls);
    cbShowExchange->setObjectName(QStringLiteral("cbShowExchange"));
    cbShowExchange->setGeometry(6, 150, 204, 17);
    auto trace = std::make_shared<TBusTraceSink>([this](const QString& Line) { AddJournal(Line); });
    connect(cbShowExchange, &QCheckBox::toggled, this,
            [this, trace](bool On) { FOrvexa->Protocol().SetBusObserver(On ? trace.get() : nullptr); });
}

void TfmMain::FormDestroy()
{
    FOrvexa.reset();
}

void TfmMain::FillPorts()
{
    // The list is narrow: ports by their short names, in full in the tooltips.
    FillPortList(ui->cbPort, FListPorts());
    ui->cbPort->setCurrentIndex(ui->cbPort->count() > 0 ? 0 : -1);
}

void TfmMain::AddJournal(const QString& Line)
{
    QTextCursor cursor(ui->memJournal->document());
    cursor.movePosition(QTextCursor::End);
    if (!FJournalEmpty)
        cursor.insertBlock();
    cursor.insertText(Line);
    FJournalEmpty = false;
    QScrollBar* bar = ui->memJournal->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TfmMain::btnClearJournalClick()
{
    ui->memJournal->clear();
    FJournalEmpty = true;
}

void TfmMain::ShowErrorBox(const QString& Message)
{
    ShowMessageBox({this, QMessageBox::Critical, windowTitle(), Message, QMessageBox::Ok});
}

void TfmMain::SetDeviceControlsEnabled(bool Value)
{
    ui->neNetAddr->setEnabled(Value);
    ui->actUpdateNetAddr->setEnabled(Value);
}

void TfmMain::SetScanning(bool Value)
{
    ui->pbScan->setRange(FOrvexa->ScanFirst(), FOrvexa->ScanLast());
    ui->pbScan->setValue(FOrvexa->ScanFirst());
    ui->pbScan->setFormat(QString());
    ui->pbScan->setVisible(Value);
    ui->btnStopScan->setVisible(Value);
    ui->actStopScan->setEnabled(Value);
}

void TfmMain::OnScanProgress(quint8 Addr, int Found)
{
    ui->pbScan->setValue(Addr);
    ui->pbScan->setFormat(QString::fromUtf8("Адрес %1, найдено: %2").arg(Addr).arg(Found));
}

void TfmMain::actStopScanExecute()
{
    FOrvexa->StopScan();
}

void TfmMain::actOXConnectExecute()
{
    // Events are handled during a scan; a second one must not start inside it.
    if (FOrvexa->Scanning())
        return;
    const QString port = SelectedPort(ui->cbPort);

    ui->actOXConnect->setEnabled(false);
    ui->cbCurrDevice->clear();
    SetDeviceControlsEnabled(false);
    FConnectEnabledAfterScan = true;

    AddJournal(QString::fromUtf8("Подключение к ") + port);
    TOrvexaErrorInfo result = FOrvexa->Connect(port);
    if (result.ErrType != oxetOk) {
        AddJournal(result.Msg);
    } else {
        AddJournal(port + QString::fromUtf8(" подключён"));
        AddJournal(QString::fromUtf8("Поиск на ") + port + QStringLiteral("..."));
        SetScanning(true);
        result = FOrvexa->FindDevices();
        SetScanning(false);
        if (FOrvexa->ScanStopped())
            AddJournal(QString::fromUtf8("Поиск остановлен, опрошено адресов: %1 из %2")
                           .arg(FOrvexa->AskedCount())
                           .arg(FOrvexa->ScanLast() - FOrvexa->ScanFirst() + 1));
        const auto& devices = FOrvexa->DeviceList();
        if (result.ErrType != oxetOk) {
            // Meters that answered before a port failure are not offered.
            AddJournal(result.Msg);
            AddJournal(QString::fromUtf8("Устройств не найдено"));
        } else if (devices.empty()) {
            AddJournal(QString::fromUtf8("Устройств не найдено"));
        } else {
            for (const TOXDeviceInfo& d : devices) {
                AddJournal(QString::fromUtf8("Найдено устройство с серийным номером %1 по адресу %2")
                               .arg(d.Serial)
                               .arg(d.NetAddr));
                ui->cbCurrDevice->addItem(DeviceText(d));
            }
            ui->cbCurrDevice->setCurrentIndex(0);
            SetDeviceControlsEnabled(true);
            ui->neNetAddr->SetValue(devices.front().NetAddr);
        }
    }
    // A port list that emptied during the scan leaves "Подключить" disabled.
    ui->actOXConnect->setEnabled(FConnectEnabledAfterScan);
}

void TfmMain::actUpdateNetAddrExecute()
{
    if (FOrvexa->Scanning())
        return;
    const int position = ui->cbCurrDevice->currentIndex();
    int newAddr = 0;
    try {
        // The field's limits refuse anything outside 1..255 with its own message.
        newAddr = ui->neNetAddr->CheckIntValue();
    } catch (const Exception& e) {
        ShowErrorBox(e.Message());
        return;
    }
    if (newAddr < TOXConnector::FirstBusAddr || newAddr > TOXConnector::LastBusAddr) {
        ShowErrorBox(TOXConnector::AddrOutOfRangeMessage());
        return;
    }
    const auto addr = static_cast<quint8>(newAddr);
    // Two meters at one address would answer over each other: refused before anything is sent.
    if (!FOrvexa->AddrIsEmpty(position, addr)) {
        const int holder = FOrvexa->IndexOfAddr(position, addr);
        ShowErrorBox(TOXConnector::AddrTakenMessage(addr, FOrvexa->DeviceList()[static_cast<std::size_t>(holder)]));
        return;
    }
    // An address the last scan did not ask may belong to a meter nobody has seen: only the
    // engineer can vouch for it.
    const bool ownAddr = position >= 0 && position < static_cast<int>(FOrvexa->DeviceList().size())
                         && FOrvexa->DeviceList()[static_cast<std::size_t>(position)].NetAddr == addr;
    if (!ownAddr && !AddrWasAsked(addr) && !ConfirmUnaskedAddr(addr))
        return;

    ui->actOXConnect->setEnabled(false);
    SetDeviceControlsEnabled(false);
    const TOrvexaErrorInfo result = FOrvexa->UpdateNetAddr(position, addr);
    if (result.ErrType != oxetOk) {
        AddJournal(result.Msg);
    } else if (!ownAddr) {
        // Said before the rescan, which takes minutes on a bus with few meters.
        const TOXDeviceInfo& moved = FOrvexa->DeviceList()[static_cast<std::size_t>(position)];
        const QString done = AddrChangedText(moved.Serial, moved.NetAddr, addr);
        AddJournal(done);
        ShowMessageBox({this, QMessageBox::Information, windowTitle(), done, QMessageBox::Ok});
    }
    FOrvexa->Protocol().Clock().Sleep(RescanPauseMs);
    actOXConnectExecute();
}

QString TfmMain::AddrChangedText(quint32 Serial, quint8 OldAddr, quint8 NewAddr)
{
    return QString::fromUtf8("Устройству с серийным номером %1 установлен сетевой адрес %2 (был %3)")
        .arg(Serial)
        .arg(NewAddr)
        .arg(OldAddr);
}

bool TfmMain::AddrWasAsked(quint8 Addr) const
{
    return Addr >= FOrvexa->ScanFirst() && Addr < FOrvexa->ScanFirst() + FOrvexa->AskedCount();
}

QString TfmMain::UnaskedAddrQuestion(quint8 Addr)
{
    return QString::fromUtf8("Адрес %1 не был опрошен при поиске: на нём может быть ненайденное устройство, "
                             "а два прибора с одним адресом мешают друг другу.\nВсё равно установить адрес %1?")
        .arg(Addr);
}

bool TfmMain::ConfirmUnaskedAddr(quint8 Addr)
{
    const TMessageBoxRequest request{this, QMessageBox::Question, windowTitle(),
                                     UnaskedAddrQuestion(Addr), QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    return ShowMessageBox(request) == QMessageBox::Yes;
}

void TfmMain::WMDeviceChange(int EventCode)
{
    if (EventCode != DevNodesChanged)
        return;
    const QString remembered = SelectedPort(ui->cbPort);
    FillPorts();
    const int index = remembered.isEmpty() ? -1 : FindPort(ui->cbPort, remembered);
    if (index >= 0) {
        ui->cbPort->setCurrentIndex(index);
    } else {
        if (!remembered.isEmpty())
            AddJournal(QString::fromUtf8("Устройство удалено!"));
        ui->cbCurrDevice->clear();
        SetDeviceControlsEnabled(false);
    }
    // The port that the scanner holds open stays open.
    const bool anyPort = ui->cbPort->count() > 0;
    if (FOrvexa->Scanning())
        FConnectEnabledAfterScan = anyPort;
    else
        ui->actOXConnect->setEnabled(anyPort);
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    // A scan runs inside an event handler; it ends before its next address so the tool can quit.
    FOrvexa->StopScan();
    QWidget::closeEvent(event);
}

void TfmMain::showEvent(QShowEvent* event)
{
    if (!FPlaced) {
        FPlaced = true;
        if (const QScreen* s = screen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
    }
    QWidget::showEvent(event);
}

} // namespace NetAddrSetter
