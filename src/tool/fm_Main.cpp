#include "tool/fm_Main.h"
#include "ui_fm_Main.h"

#include "bus/BusTrace.h"
#include "controls/FormFont.h"
#include "controls/MessageBoxes.h"
#include "controls/PortList.h"
#include "platform/Exception.h"
#include "platform/SerialDeviceWatcher.h"
#include "tool/ToolBusThread.h"
#include "tool/ToolPorts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMetaObject>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

// The icon lives in this static library's resources; registered before first use, outside
// any namespace as Qt's resource functions are.
static void InitToolResources()
{
    Q_INIT_RESOURCE(ToolIcon);
}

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

// What a scan command brought, filled on the bus thread.
struct TfmMain::TScanOutcome {
    TOrvexaErrorInfo Connected;
    bool Scanned = false;      // FindDevices ran
    bool StoppedEarly = false; // stopped before the scan's first address
    TOrvexaErrorInfo Result;
};

template <class F>
void TfmMain::Post(F&& f)
{
    // Dropped when the window is gone.
    FMailbox.Post(std::forward<F>(f));
}

TfmMain::TfmMain(QWidget* parent) : TfmMain(nullptr, nullptr, parent) {}

TfmMain::TfmMain(TConnectorFactory MakeOrvexa, TPortLister ListPorts, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::fmMain>()),
      FVirtualPortFolders(ToolPorts::VirtualPortFolders()),
      FListPorts(std::move(ListPorts))
{
    if (!FListPorts)
        FListPorts = [folders = FVirtualPortFolders] { return ToolPorts::ListPorts(folders); };
    ui->setupUi(this);
    ApplyFormFont(this);
    setFixedSize(492, 311);
    InitToolResources();
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/tool/AppIcon%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    LinkButton(ui->btnConnect, ui->actOXConnect);
    LinkButton(ui->btnSetAddr, ui->actUpdateNetAddr);
    LinkButton(ui->btnStopScan, ui->actStopScan);
    LinkButton(ui->btnClose, ui->actExit);
    connect(ui->actOXConnect, &QAction::triggered, this, &TfmMain::actOXConnectExecute);
    connect(ui->actUpdateNetAddr, &QAction::triggered, this, &TfmMain::actUpdateNetAddrExecute);
    connect(ui->actStopScan, &QAction::triggered, this, &TfmMain::actStopScanExecute);
    connect(ui->actExit, &QAction::triggered, this, &QWidget::close);
    connect(ui->btnClearJournal, &QPushButton::clicked, this, &TfmMain::btnClearJournalClick);

    FormCreate(std::move(MakeOrvexa));
}

TfmMain::~TfmMain()
{
    FormDestroy();
}

void TfmMain::FormCreate(TConnectorFactory MakeOrvexa)
{
    if (!MakeOrvexa)
        MakeOrvexa = [] { return std::make_unique<TOXConnector>(); };
    FTrace = std::make_unique<TBusTraceSink>([this](const QString& Line) {
        if (FShowExchange)
            Post([this, Line] { AddJournal(Line); });
    });
    // Made on the bus thread; its callbacks run there and hand over to the window.
    FBus = std::make_unique<TToolBusThread>([this, &MakeOrvexa] {
        std::unique_ptr<TOXConnector> orvexa = MakeOrvexa();
        orvexa->SetScanProgress([this](quint8 Addr, int Found, bool Again) {
            Post([this, Addr, Found, Again] { OnScanProgress(Addr, Found, Again); });
        });
        orvexa->SetLineCheck([this](bool Echoes) { Post([this, Echoes] { AddJournal(LineCheckText(Echoes)); }); });
        orvexa->SetBusObserver(FTrace.get());
        return orvexa;
    });

    FillPorts();
    SetDeviceControlsEnabled(false);
    SetScanning(false);

    // Adapters plugged in or unplugged, and virtual ports coming and going.
    FDeviceWatcher = new TSerialDeviceWatcher(this);
    for (const QString& folder : FVirtualPortFolders)
        FDeviceWatcher->AddWatchedFolder(folder);
    connect(FDeviceWatcher, &TSerialDeviceWatcher::DevicesChanged, this, [this] { WMDeviceChange(DevNodesChanged); });

    // "Показывать обмен" (off): every bus transaction also goes into the journal as a trace line.
    auto* cbShowExchange = new QCheckBox(QStringLiteral("Показывать о&бмен"), ui->pnlControls);
    cbShowExchange->setObjectName(QStringLiteral("cbShowExchange"));
    cbShowExchange->setGeometry(6, 150, 204, 17);
    connect(cbShowExchange, &QCheckBox::toggled, this, [this](bool On) { FShowExchange = On; });

    // "Тщательный поиск" (off): every address waits the full read timeout, for lines where even
    // the stray answers of late meters cannot be trusted.
    auto* cbThoroughScan = new QCheckBox(QString::fromUtf8("&Тщательный поиск"), ui->pnlControls);
    cbThoroughScan->setObjectName(QStringLiteral("cbThoroughScan"));
    cbThoroughScan->setGeometry(6, 170, 204, 17);
    FThoroughScan = cbThoroughScan;

    // Tab goes down the controls, then along the bottom strip, the journal last.
    const QList<QWidget*> order{ui->cbPort,      ui->btnConnect, ui->cbCurrDevice, ui->neNetAddr,
                                ui->btnSetAddr,  cbShowExchange, cbThoroughScan,   ui->btnClearJournal,
                                ui->btnStopScan, ui->btnClose,   ui->memJournal};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TfmMain::FormDestroy()
{
    // Ends a running command within one transaction; the scanner goes on the bus thread,
    // before the trace it reports to.
    FStopRequested = true;
    FBus.reset();
    FTrace.reset();
}

TOXConnector& TfmMain::Orvexa()
{
    return FBus->Orvexa();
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
    FScanShown = Value;
    ui->pbScan->setRange(Orvexa().ScanFirst(), Orvexa().ScanLast());
    ui->pbScan->setValue(Orvexa().ScanFirst());
    ui->pbScan->setFormat(QString());
    ui->pbScan->setVisible(Value);
    ui->btnStopScan->setVisible(Value);
    ui->actStopScan->setEnabled(Value);
}

void TfmMain::OnScanProgress(quint8 Addr, int Found, bool Again)
{
    // Shown from the scan's first address on, when a stop reaches the scan for sure.
    if (!FScanShown)
        SetScanning(true);
    if (Again) {
        ui->pbScan->setValue(ui->pbScan->maximum());
        ui->pbScan->setFormat(QString::fromUtf8("Повторно: адрес %1, найдено: %2").arg(Addr).arg(Found));
        return;
    }
    ui->pbScan->setValue(Addr);
    ui->pbScan->setFormat(QString::fromUtf8("Адрес %1, найдено: %2").arg(Addr).arg(Found));
}

QString TfmMain::LineCheckText(bool Echoes)
{
    return Echoes ? QString::fromUtf8("Проверка линии: эхо запроса получено")
                  : QString::fromUtf8("Проверка линии: эхо запроса не получено");
}

QString TfmMain::SilentLineText()
{
    return QString::fromUtf8("Ни эха, ни ответа на запросы не получено: проверьте адаптер, "
                             "его подключение к линии и выбор порта");
}

void TfmMain::actStopScanExecute()
{
    FStopRequested = true;
    FBus->StopScan();
}

void TfmMain::actOXConnectExecute()
{
    // A second bus command must not start inside a running one.
    if (FCommandRunning)
        return;
    FCommandRunning = true;
    StartScan(0);
}

void TfmMain::StartScan(int PauseMs)
{
    const QString port = SelectedPort(ui->cbPort);

    ui->actOXConnect->setEnabled(false);
    ui->cbCurrDevice->clear();
    SetDeviceControlsEnabled(false);
    FConnectEnabledAfterScan = true;
    FStopRequested = false;
    Orvexa().SetScanMode(FThoroughScan->isChecked() ? smThorough : smQuick);

    AddJournal(QString::fromUtf8("Подключение к ") + port);
    auto outcome = std::make_shared<TScanOutcome>();
    FBus->Run(
        [this, port, PauseMs, outcome](TOXConnector& Orvexa) {
            if (PauseMs > 0)
                Orvexa.Bus().Clock().Sleep(PauseMs);
            outcome->Connected = Orvexa.Connect(port);
            if (outcome->Connected.ErrType != oxetOk)
                return;
            Post([this, port] {
                AddJournal(port + QString::fromUtf8(" подключён"));
                AddJournal(QString::fromUtf8("Поиск на ") + port + QStringLiteral("..."));
            });
            // The window closing, or a stop before the scan could see it.
            if (FStopRequested) {
                outcome->StoppedEarly = true;
                return;
            }
            outcome->Result = Orvexa.FindDevices();
            outcome->Scanned = true;
        },
        [this, outcome] { ShowScanOutcome(*outcome); });
}

void TfmMain::ShowScanOutcome(const TScanOutcome& Outcome)
{
    SetScanning(false);
    TOXConnector& orvexa = Orvexa();
    if (Outcome.Connected.ErrType != oxetOk) {
        // Said where the engineer looks: the port's reason, in the journal and in a box.
        AddJournal(Outcome.Connected.Msg);
        ShowErrorBox(Outcome.Connected.Msg);
    } else {
        const int asked = Outcome.Scanned ? orvexa.AskedCount() : 0;
        if (Outcome.StoppedEarly || orvexa.ScanStopped())
            AddJournal(QString::fromUtf8("Поиск остановлен, опрошено адресов: %1 из %2")
                           .arg(asked)
                           .arg(orvexa.ScanLast() - orvexa.ScanFirst() + 1));
        static const std::vector<TOXDeviceInfo> none;
        const auto& devices = Outcome.Scanned ? orvexa.DeviceList() : none;
        if (Outcome.Scanned && Outcome.Result.ErrType != oxetOk) {
            // Meters that answered before a port failure are not offered.
            AddJournal(Outcome.Result.Msg);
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
        // Not even an echo came back: more likely the adapter or the line than no meters.
        if (Outcome.Scanned && orvexa.LineSilent())
            AddJournal(SilentLineText());
    }
    // A port list that emptied during the scan leaves "Подключить" disabled.
    ui->actOXConnect->setEnabled(FConnectEnabledAfterScan);
    FCommandRunning = false;
    emit BusCommandFinished();
}

void TfmMain::actUpdateNetAddrExecute()
{
    if (FCommandRunning)
        return;
    const TOXConnector& orvexa = Orvexa();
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
    if (!orvexa.AddrIsEmpty(position, addr)) {
        const int holder = orvexa.IndexOfAddr(position, addr);
        ShowErrorBox(TOXConnector::AddrTakenMessage(addr, orvexa.DeviceList()[static_cast<std::size_t>(holder)]));
        return;
    }
    // An address the last scan did not ask may belong to a meter nobody has seen: only the
    // engineer can vouch for it.
    const bool ownAddr = position >= 0 && position < static_cast<int>(orvexa.DeviceList().size())
                         && orvexa.DeviceList()[static_cast<std::size_t>(position)].NetAddr == addr;
    if (!ownAddr) {
        const bool asked = AddrWasAsked(addr);
        if (!asked && !ConfirmUnaskedAddr(addr))
            return;
        // Writing an address is the one command that changes a meter: asked first, unless the
        // question of an unasked address has just been answered.
        if (asked && position >= 0 && position < static_cast<int>(orvexa.DeviceList().size())) {
            const TOXDeviceInfo& d = orvexa.DeviceList()[static_cast<std::size_t>(position)];
            if (!Confirm(WriteAddrQuestion(d.Serial, d.NetAddr, addr)))
                return;
        }
    }

    FCommandRunning = true;
    ui->actOXConnect->setEnabled(false);
    SetDeviceControlsEnabled(false);
    auto outcome = std::make_shared<TAddrChangeOutcome>();
    FBus->Run([position, addr, outcome](TOXConnector& Orvexa) { *outcome = Orvexa.ChangeNetAddr(position, addr); },
              [this, position, addr, ownAddr, outcome] { ShowAddrChangeOutcome(position, addr, ownAddr, *outcome); });
}

void TfmMain::ShowAddrChangeOutcome(int Position, quint8 NewAddr, bool OwnAddr, const TAddrChangeOutcome& Outcome)
{
    const std::vector<TOXDeviceInfo>& devices = Orvexa().DeviceList();
    const TOXDeviceInfo moved = Position >= 0 && Position < static_cast<int>(devices.size())
                                    ? devices[static_cast<std::size_t>(Position)]
                                    : TOXDeviceInfo{};
    if (Outcome.Result.ErrType == oxetOk) {
        if (!OwnAddr) {
            // Said before the rescan.
            const QString done = AddrChangedText(moved.Serial, moved.NetAddr, NewAddr);
            AddJournal(done);
            ShowMessageBox({this, QMessageBox::Information, windowTitle(), done, QMessageBox::Ok});
        }
    } else {
        // The bus's own words, unless the meter was found at its new address after all.
        if (Outcome.Change != TAddrChange::Changed)
            AddJournal(Outcome.Result.Msg);
        const QString told = AddrChangeFailedText(Outcome, moved.Serial, moved.NetAddr, NewAddr);
        AddJournal(told);
        ShowMessageBox({this, Outcome.Change == TAddrChange::Changed ? QMessageBox::Warning : QMessageBox::Critical,
                        windowTitle(), told, QMessageBox::Ok});
    }
    // The list is only stale when the meter may have moved: a change never sent, or refused,
    // leaves it as it is.
    if (Outcome.Result.ErrType == oxetOk || Outcome.Change != TAddrChange::NotChanged) {
        StartScan(RescanPauseMs);
        return;
    }
    SetDeviceControlsEnabled(!devices.empty());
    ui->actOXConnect->setEnabled(ui->cbPort->count() > 0);
    FCommandRunning = false;
    emit BusCommandFinished();
}

QString TfmMain::WriteAddrQuestion(quint32 Serial, quint8 OldAddr, quint8 NewAddr)
{
    return QString::fromUtf8("Записать в устройство с серийным номером %1 новый сетевой адрес?\n\nАдрес: %2 → %3")
        .arg(Serial)
        .arg(OldAddr)
        .arg(NewAddr);
}

QString TfmMain::AddrChangeFailedText(const TAddrChangeOutcome& Outcome, quint32 Serial, quint8 OldAddr, quint8 NewAddr)
{
    const QString device = QString::fromUtf8("устройства с серийным номером %1").arg(Serial);
    const QString line = QString::fromUtf8("Проверьте подключение адаптера к линии, согласование и помехи на линии");
    switch (Outcome.Cause) {
    case TAddrChangeCause::NoAccessText:
        return QString::fromUtf8("Адрес %1 не изменён: в устройство ничего не записано. %2. "
                                 "Задайте текст сервисного доступа и повторите.")
            .arg(device, Outcome.Result.Msg);
    case TAddrChangeCause::Refused:
        return QString::fromUtf8("Адрес %1 не изменён (остался %2): устройство отказало в записи. "
                                 "Вероятная причина: устройство не принимает заданный текст сервисного доступа. "
                                 "Проверьте текст сервисного доступа и повторите.")
            .arg(device)
            .arg(OldAddr);
    case TAddrChangeCause::Port:
        return QString::fromUtf8("Запись адреса %1 прервана: %2. Проверьте порт и выполните поиск заново: "
                                 "адрес мог измениться.")
            .arg(device, Outcome.Result.Msg);
    case TAddrChangeCause::NoAnswer:
    case TAddrChangeCause::Damaged: {
        const QString why = Outcome.Cause == TAddrChangeCause::NoAnswer
                                ? QString::fromUtf8("подтверждение записи не получено")
                                : QString::fromUtf8("подтверждение записи пришло искажённым");
        switch (Outcome.Change) {
        case TAddrChange::Changed:
            return QString::fromUtf8("Адрес %1 изменён: %2 → %3. Устройство отвечает по новому адресу, хотя %4. %5.")
                .arg(device)
                .arg(OldAddr)
                .arg(NewAddr)
                .arg(why, line);
        case TAddrChange::NotChanged:
            return QString::fromUtf8("Адрес %1 не изменён (остался %2): %3, устройство отвечает по прежнему адресу. "
                                     "%4 и повторите.")
                .arg(device)
                .arg(OldAddr)
                .arg(why, line);
        case TAddrChange::Unknown: break;
        }
        return QString::fromUtf8("Неизвестно, изменён ли адрес %1 (%2 → %3): %4, и устройство не отвечает ни по "
                                 "новому, ни по прежнему адресу. %5 и выполните поиск заново.")
            .arg(device)
            .arg(OldAddr)
            .arg(NewAddr)
            .arg(why, line);
    }
    case TAddrChangeCause::None:
    case TAddrChangeCause::Invalid: break;
    }
    return Outcome.Result.Msg;
}

bool TfmMain::Confirm(const QString& Question)
{
    const TMessageBoxRequest request{
        this, QMessageBox::Question, windowTitle(), Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    return ShowMessageBox(request) == QMessageBox::Yes;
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
    const TOXConnector& orvexa = FBus->Orvexa();
    return Addr >= orvexa.ScanFirst() && Addr < orvexa.ScanFirst() + orvexa.AskedCount();
}

QString TfmMain::UnaskedAddrQuestion(quint8 Addr)
{
    return QString::fromUtf8("Адрес %1 не был опрошен при поиске: на нём может быть ненайденное устройство, "
                             "а два прибора с одним адресом мешают друг другу.\nВсё равно установить адрес %1?")
        .arg(Addr);
}

bool TfmMain::ConfirmUnaskedAddr(quint8 Addr)
{
    const TMessageBoxRequest request{this,
                                     QMessageBox::Question,
                                     windowTitle(),
                                     UnaskedAddrQuestion(Addr),
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No};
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
            AddJournal(QString::fromUtf8("Порт %1 отключён").arg(remembered));
        ui->cbCurrDevice->clear();
        SetDeviceControlsEnabled(false);
    }
    // The port that the scanner holds open stays open.
    const bool anyPort = ui->cbPort->count() > 0;
    if (FCommandRunning)
        FConnectEnabledAfterScan = anyPort;
    else
        ui->actOXConnect->setEnabled(anyPort);
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    // A running scan ends before its next address so the tool can quit.
    FStopRequested = true;
    FBus->StopScan();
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
