#include "ui/fm_Main.h"
#include "ui_fm_Main.h"

#include "controls/FormFont.h"
#include "controls/PortList.h"
#include "core/DebugUtils.h"
#include "platform/Autostart.h"
#include "platform/Exception.h"
#include "platform/SerialPort.h"
#include "ui/AppMessages.h"
#include "ui/SetupDialogFactory.h"
#include "ui/TrayStates.h"
#include "ui/ValueDisplay.h"
#include "ui/dlg_NetSetup.h"
#include "ui/fm_About.h"
#include "ui/fm_BusStatistics.h"
#include "ui/fm_History.h"
#include "ui/fr_OrvexaInfo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString TrayHint = QStringLiteral("Система учёта тех. воды на БУ Velmora");
const QString BalloonTitle = QStringLiteral("Velmora");
const QString BalloonText = QStringLiteral("Окно свёрнуто в область уведомлений; учёт и передача данных продолжаются.");
constexpr int BalloonTimeoutMs = 3000;
const QString SingleModeOnQuestion =
    QStringLiteral("Включить режим работы с одним устройством? Прибор №2 не будет опрашиваться.");
const QString SingleModeOffQuestion =
    QStringLiteral("Выключить режим работы с одним устройством? Прибор №2 снова будет опрашиваться.");
const QString ExitQuestion = QStringLiteral("Завершить работу? Учёт и передача данных прекратятся.");
// The three volumes are the window's large print: never smaller than the form's own font.
constexpr int VolumeMinPointSize = 8;

constexpr int FaultBalloonTimeoutMs = 10000;

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity PortNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PortNameCase = Qt::CaseSensitive;
#endif

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/main/AppIcon%1.png").arg(size), QSize(size, size));
    return icon;
}

// The program's icon with a red sign and a white "!" over its lower right quarter.
QIcon WarningIcon(const QIcon& Base)
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap = Base.pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF sign(size * 0.4, size * 0.4, size * 0.6 - 0.5, size * 0.6 - 0.5);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(clRed);
        painter.drawEllipse(sign);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(6, int(sign.height() * 0.8)));
        painter.setFont(font);
        painter.drawText(sign, Qt::AlignCenter, QStringLiteral("!"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// The pictures live in this static library's resources; register them before first use.
static void InitMainWindowResources()
{
    Q_INIT_RESOURCE(MainWindow);
}

const QString TfmMain::AutostartName = QStringLiteral("Velmora");

TfmMain::TfmMain(QWidget* parent, TfmMainEnvironment Environment)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                              | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::fm_Main>())
{
    InitMainWindowResources();
    ui->setupUi(this);
    ApplyFormFont(this);
    ShrinkFontToFit(ui->pnlVolumeDifference);
    ShrinkFontToFit(ui->pnlNetSettings);
    for (TfrOrvexaInfo* frame : {ui->frDevice1, ui->frDevice2})
        ShrinkFontToFit(frame->pnlData);
    setWindowIcon(ProgramIcon());
    ui->imgLogo->setPixmap(QPixmap(QStringLiteral(":/main/MainLogo.png")));
    ui->imgLogo->installEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    ui->btnClose->setText(ui->actExit->text());
    ui->btnClose->setToolTip(ui->actExit->toolTip());
    SetStateShapeColor(ui->shpLINState, false);
    SetStateShapeColor(ui->shpQORADState, false);
    PlaceRightOfCaption(ui->gbQORAD, ui->shpQORADState);
    ui->shpLINState->move(ui->gbLIN->width() - ui->shpLINState->width() - 6, ui->shpQORADState->y());
    // The port's name takes the rest of its box ("ttyORVEXA" was cut at the design's 47 px).
    ui->lbLINPort->resize(ui->gbLIN->width() - ui->lbLINPort->x() - 4, ui->lbLINPort->height());

    // The client area keeps its design size inside a border of its own; the window is the
    // menu bar plus that.
    ui->pnlClient->setFixedSize(518, 360);
    auto* border = new QWidget(this);
    border->setObjectName(QStringLiteral("pnlBorder"));
    auto* borderLayout = new QVBoxLayout(border);
    borderLayout->setContentsMargins(ClientBorderWidth, ClientBorderWidth, ClientBorderWidth, ClientBorderWidth);
    borderLayout->addWidget(takeCentralWidget());
    setCentralWidget(border);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

#ifndef Q_OS_WIN
    // The entry starts the program when the user logs in to the desktop.
    ui->actAutoStart->setText(QStringLiteral("&Автозапуск при входе в систему"));
#endif

    FClock = Environment.DeviceSet.Clock ? Environment.DeviceSet.Clock : &SystemClock();
    FFaults = std::make_unique<TFaultWatch>(*FClock);
    FNormalIcon = windowIcon();
    FWarningIcon = WarningIcon(FNormalIcon);
    FTrayTip = TrayHint;
    FTrayAvailable = Environment.TrayAvailable ? std::move(Environment.TrayAvailable)
                                               : std::function<bool()>(&QSystemTrayIcon::isSystemTrayAvailable);
    CreateTrayIcon();
    ConnectActions();

    // From here on the log exists; the global pointer must not outlive it.
    // A first start names a default port that this computer may not have (COM1 on Linux).
    const bool firstStart = !QFileInfo::exists(Environment.DeviceSet.IniSettingsFileName.isEmpty()
                                                   ? TOrvexaDeviceSet::DefaultIniSettingsFileName()
                                                   : Environment.DeviceSet.IniSettingsFileName);
    FDebugLog = Environment.Arguments ? std::make_unique<TDebugLog>(fdtNone, *Environment.Arguments)
                                      : std::make_unique<TDebugLog>(fdtNone);
    DebugLog = FDebugLog.get();
    try {
        ui->actAutoStart->setChecked(Autostart());
        FDevices = std::make_unique<TOrvexaDeviceSet>(
            [this](quint8 i, quint32 serial) { OnGetSerialNumber(i, serial); },
            [this](double f1, double v1, double f2, double v2, double day, double well, double group) {
                OnGetOrvexaData(f1, v1, f2, v2, day, well, group);
            },
            [this](quint8 i, const TOrvexaErrorInfo& state) { OnGetOrvexaState(i, state); },
            [this](bool lin, bool transmitter) { OnGetNetState(lin, transmitter); },
            std::make_unique<TSetupDialogFactory>(this), std::move(Environment.DeviceSet));
        AddBusStatisticsCommand(this, {ui->mnuHelp, pmTray}, ui->actAbout, FDevices->BusStatistics(),
                                [this] { return std::make_pair(FDevices->LINPort(), FDevices->LINConnected()); });
        // A reset carried out on the bus thread after its command returned.
        FDevices->SetCommandFailedCallback([](const QString& Message) { ShowException(Exception(Message)); });
        FDevices->SetClockWarningCallback([this](const QString& Warning) { ShowClockWarning(Warning); });
        ui->actDevice1Inversion->setChecked(FDevices->GetInversionAsNeeded(0));
        ui->actDevice2Inversion->setChecked(FDevices->GetInversionAsNeeded(1));
        ShowNetSettings();
        ShowDeviceCountMode();
        FDeviceFrames = {ui->frDevice1, ui->frDevice2};
        for (std::size_t i = 0; i < FDeviceFrames.size(); ++i)
            FDeviceFrames[i]->Prepare(static_cast<quint8>(i));
        ShowDeviceCountMode();
        FDevices->StartPoll();
        if (firstStart && !FDevices->LINPort().isEmpty()) {
            const QStringList ports = EnumSerialPorts(TdlgNetSetup::ExtraPortFolders());
            if (!ports.contains(FDevices->LINPort(), PortNameCase))
                QTimer::singleShot(0, this, [this] { GuardedCall([this] { OfferNetSetup(); }); });
        }
    } catch (...) {
        FDevices.reset();
        DebugLog = nullptr;
        throw;
    }
}

TfmMain::~TfmMain()
{
    QCoreApplication::instance()->removeEventFilter(this);
    FDevices.reset();
    FDeviceFrames.clear();
    DebugLog = nullptr;
    FDebugLog.reset();
}

void TfmMain::CreateTrayIcon()
{
    pmTray = new QMenu(this);
    pmTray->setObjectName(QStringLiteral("pmTray"));
    pmTray->addAction(ui->actMaximizeApp);
    pmTray->addAction(ui->actAutoStart);
    pmTray->addSeparator();
    pmTray->addAction(ui->actNetSetup);
    pmTray->addSeparator();
    pmTray->addAction(ui->actChangeDeviceCount);
    pmTray->addSeparator();
    pmTray->addAction(ui->actResetDeltaVDay);
    pmTray->addAction(ui->actResetDeltaVWell);
    pmTray->addAction(ui->actResetDeltaVWellGroup);
    pmTray->addSeparator();
    pmTray->addAction(ui->actAbout);
    pmTray->addSeparator();
    pmTray->addAction(ui->actExit);

    tricMain = MakeTrayIcon();
    // Without a notification area (a bare X server, the offscreen platform) there is
    // nothing to show the icon in; the window then stays the only way in.
    UpdateTrayIcon();
    auto* trayCheck = new QTimer(this);
    trayCheck->setObjectName(QStringLiteral("tmrTrayCheck"));
    connect(trayCheck, &QTimer::timeout, this, [this] { UpdateTrayIcon(); });
    trayCheck->start(TrayCheckIntervalMs);
}

QSystemTrayIcon* TfmMain::MakeTrayIcon()
{
    auto* icon = new QSystemTrayIcon(FTrayWarning ? FWarningIcon : FNormalIcon, this);
    icon->setObjectName(QStringLiteral("tricMain"));
    icon->setToolTip(FTrayTip);
    icon->setContextMenu(pmTray);
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single click restores too, as desktops on Linux expect; the menu is the right button's.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            ui->actMaximizeApp->trigger();
    });
    return icon;
}

void TfmMain::UpdateTrayIcon()
{
    const bool available = FTrayAvailable();
    if (available == FTrayShown)
        return;
    FTrayShown = available;
    if (!available) {
        tricMain->hide();
        // A window hidden in an area that went away comes back minimised on the taskbar.
        if (FHiddenInTray) {
            FHiddenInTray = false;
            showMinimized();
        }
        return;
    }
    // A new icon: the system picks the kind of notification area when an icon is made, so
    // an icon made before this area came up may not show in it.
    delete tricMain;
    tricMain = MakeTrayIcon();
    tricMain->show();
}

void TfmMain::ConnectActions()
{
    // Each handler runs through the default error display.
    auto guarded = [this](auto handler) {
        return [this, handler] { GuardedCall([this, handler] { (this->*handler)(); }); };
    };
    connect(ui->actNetSetup, &QAction::triggered, this, guarded(&TfmMain::actNetSetupExecute));
    connect(ui->actChangeDeviceCount, &QAction::triggered, this, guarded(&TfmMain::actChangeDeviceCountExecute));
    // The main menu's item carries out the same command without the tray's question.
    connect(ui->miIsSingleDeviceMode, &QAction::triggered, this, [this] {
        GuardedCall([this] { ChangeDeviceCount(); });
        ShowDeviceCountMode();
    });
    connect(ui->actDevice1Inversion, &QAction::triggered, this,
            [this](bool checked) { GuardedCall([&] { actDeviceInversionExecute(0, checked); }); });
    connect(ui->actDevice2Inversion, &QAction::triggered, this,
            [this](bool checked) { GuardedCall([&] { actDeviceInversionExecute(1, checked); }); });
    connect(ui->actUpdateVDeltas, &QAction::triggered, this, guarded(&TfmMain::actUpdateVDeltasExecute));
    connect(ui->actResetDeltaVDay, &QAction::triggered, this, guarded(&TfmMain::actResetDeltaVDayExecute));
    connect(ui->actResetDeltaVWell, &QAction::triggered, this, guarded(&TfmMain::actResetDeltaVWellExecute));
    connect(ui->actResetDeltaVWellGroup, &QAction::triggered, this, guarded(&TfmMain::actResetDeltaVWellGroupExecute));
    connect(ui->actAutoStart, &QAction::triggered, this,
            [this](bool checked) { GuardedCall([&] { actAutoStartExecute(checked); }); });
    connect(ui->actMaximizeApp, &QAction::triggered, this, guarded(&TfmMain::actMaximizeAppExecute));
    connect(ui->actAbout, &QAction::triggered, this, guarded(&TfmMain::actAboutExecute));
    connect(ui->actExit, &QAction::triggered, this, guarded(&TfmMain::actExitExecute));
    connect(ui->btnClose, &QPushButton::clicked, ui->actExit, &QAction::trigger);
    auto* actHistory = new QAction(QStringLiteral("&История по суткам..."), this);
    actHistory->setObjectName(QStringLiteral("actHistory"));
    ui->mnuFile->insertAction(ui->actAutoStart, actHistory);
    connect(actHistory, &QAction::triggered, this,
            [this] { GuardedCall([this] { TfmHistory(FDevices->JournalFileName(), this).exec(); }); });
}

bool TfmMain::Autostart() const
{
    return AutostartEnabled(AutostartName);
}

void TfmMain::SetAutostart(bool Value)
{
    ::SetAutostart(AutostartName, Value, QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

void TfmMain::OnGetSerialNumber(quint8 DeviceIndex, quint32 Serial)
{
    FDeviceFrames.at(DeviceIndex)->UpdateSerialNumber(Serial);
}

void TfmMain::OnGetOrvexaData(double Flow1, double V1, double Flow2, double V2, double DeltaVDay, double DeltaVWell,
                              double DeltaVWellGroup)
{
    FDeviceFrames.at(0)->UpdateData(Flow1, V1);
    FDeviceFrames.at(1)->UpdateData(Flow2, V2);
    FShownDeltaVDay = DeltaVDay;
    FShownDeltaVWell = DeltaVWell;
    FShownDeltaVWellGroup = DeltaVWellGroup;
    ShowValue(ui->lbDeltaVDay, DeltaVDay, VolumeMinPointSize);
    ShowValue(ui->lbDeltaVWell, DeltaVWell, VolumeMinPointSize);
    ShowValue(ui->lbDeltaVWellGroup, DeltaVWellGroup, VolumeMinPointSize);
}

void TfmMain::OnGetOrvexaState(quint8 DeviceIndex, const TOrvexaErrorInfo& State)
{
    // The frame's line is narrow: the bus port by its short name there, so the reason after it
    // stays in view (the tooltip keeps the full text).
    TOrvexaErrorInfo shown = State;
    const QString port = FDevices ? FDevices->LINPort() : QString();
    if (State.ErrType == oxetCOM && !port.isEmpty() && PortShortName(port) != port)
        shown.Msg.replace(port, PortShortName(port));
    FDeviceFrames.at(DeviceIndex)->UpdateStatus(shown, State.Msg);
    // Why the port cannot be used, for the tray's words on the closed port.
    if (State.ErrType == oxetCOM)
        FPortProblem = State.Msg;
    // Meter 2 is no fault while it is not polled.
    const bool polled = DeviceIndex == 0 || !FDevices || !FDevices->IsSingleDeviceMode();
    TellFaults(FFaults->Set(DeviceIndex == 0 ? TFault::Meter1 : TFault::Meter2, polled && State.ErrType != oxetOk));
}

void TfmMain::OnGetNetState(bool LINIsConnected, bool TransmitterIsConnected)
{
    SetStateShapeColor(ui->shpLINState, LINIsConnected);
    SetStateShapeColor(ui->shpQORADState, TransmitterIsConnected);
    // Reported after the meters' states on every poll: the tray follows all of them here.
    TellFaults(FFaults->Set(TFault::Bus, !LINIsConnected));
    TellFaults(FFaults->Set(TFault::Receiver, !TransmitterIsConnected));
    TellFaults(FFaults->Set(TFault::SameMeter, FDevices && FDevices->SameMeterSerial() != 0));
    TellFaults(FFaults->Tick());
    ShowTrayState();
}

bool TfmMain::TrayWarns() const
{
    return FTrayWarning;
}

QString TfmMain::TrayToolTip() const
{
    return FTrayTip;
}

void TfmMain::ShowClockWarning(const QString& Warning)
{
    if (!lbClockWarning) {
        lbClockWarning = new QLabel(ui->Panel1);
        lbClockWarning->setObjectName(QStringLiteral("lbClockWarning"));
        lbClockWarning->setGeometry(ui->Panel1->rect());
        lbClockWarning->setWordWrap(true);
        lbClockWarning->setAlignment(Qt::AlignCenter);
        lbClockWarning->setStyleSheet(QStringLiteral("background: #fff3b0; color: #b00000;"));
    }
    FClockWarning = Warning;
    lbClockWarning->setText(Warning);
    lbClockWarning->setToolTip(Warning);
    lbClockWarning->setVisible(!Warning.isEmpty());
    ShowTrayState();
    if (!Warning.isEmpty())
        ShowBalloon(Warning, QSystemTrayIcon::Warning, FaultBalloonTimeoutMs);
}

void TfmMain::ShowTrayState()
{
    QStringList lines{TrayHint};
    for (int i = 0; i < FaultCount; ++i)
        if (FFaults->Holds(static_cast<TFault>(i)))
            lines << FaultLine(static_cast<TFault>(i));
    if (!FClockWarning.isEmpty())
        lines << FClockWarning;
    const bool warning = lines.size() > 1;
    const QString tip = lines.join(QLatin1Char('\n'));
    if (warning != FTrayWarning) {
        FTrayWarning = warning;
        tricMain->setIcon(warning ? FWarningIcon : FNormalIcon);
    }
    if (tip != FTrayTip) {
        FTrayTip = tip;
        tricMain->setToolTip(tip);
    }
}

void TfmMain::TellFaults(const std::vector<TFaultWatch::TEvent>& Events)
{
    QStringList began;
    QStringList ended;
    for (const TFaultWatch::TEvent& e : Events) {
        TDayJournal::TFields fields{{QStringLiteral("what"), FaultJournalName(e.Fault)},
                                    {QStringLiteral("since"), e.Since.toString(Qt::ISODate)}};
        if (e.Began) {
            began << FaultLine(e.Fault);
        } else {
            ended << QStringLiteral("%1 (перерыв %2)").arg(FaultEndText(e.Fault), DurationText(e.Seconds));
            fields.append({QStringLiteral("seconds"), QString::number(e.Seconds)});
        }
        if (FDevices)
            FDevices->JournalEvent(e.Began ? JournalKindFault : JournalKindFaultEnd, fields);
    }
    if (!began.isEmpty())
        ShowBalloon(QStringLiteral("Неисправность длится более минуты:\n") + began.join(QLatin1Char('\n')),
                    QSystemTrayIcon::Warning, FaultBalloonTimeoutMs);
    if (!ended.isEmpty())
        ShowBalloon(QStringLiteral("Работа восстановлена:\n") + ended.join(QLatin1Char('\n')),
                    QSystemTrayIcon::Information, FaultBalloonTimeoutMs);
}

QString TfmMain::FaultLine(TFault Fault) const
{
    if (Fault == TFault::Bus && !FPortProblem.isEmpty())
        return FaultText(Fault) + QStringLiteral(" (") + FPortProblem + QLatin1Char(')');
    return FaultText(Fault);
}

void TfmMain::ShowBalloon(const QString& Text, QSystemTrayIcon::MessageIcon Icon, int TimeoutMs)
{
    if (tricMain->isVisible() && QSystemTrayIcon::supportsMessages())
        tricMain->showMessage(BalloonTitle, Text, Icon, TimeoutMs);
    emit BalloonShown(BalloonTitle, Text, TimeoutMs);
}

void TfmMain::ShowNetSettings()
{
    // The labels are narrow: the port by its short name, in the box's width and smaller where
    // it must, both in full in their tooltips.
    ShowFittedText(ui->lbLINPort, PortShortName(FDevices->LINPort()));
    ui->lbLINPort->setToolTip(FDevices->LINPort());
    ShowTextWithTip(ui->lbQORADHost, FDevices->TransmitHost());
    ui->lbQORADPort->setText(QString::number(FDevices->TransmitPort()));
    ui->lbQORAD_ID->setText(QString::number(FDevices->QORADDeviceID()));
}

void TfmMain::ShowDeviceCountMode()
{
    // Both menus tick the mode; meter 2's frame shows it is not polled.
    const bool single = FDevices->IsSingleDeviceMode();
    ui->miIsSingleDeviceMode->setChecked(single);
    ui->actChangeDeviceCount->setChecked(single);
    if (FDeviceFrames.size() > 1) // once prepared
        FDeviceFrames[1]->SetPolled(!single);
    if (single)
        TellFaults(FFaults->Set(TFault::Meter2, false));
}

void TfmMain::OfferNetSetup()
{
    if (Confirm(this, QStringLiteral("Порт шины данных \"%1\" из настроек на этом компьютере не найден: "
                                     "счётчики не опрашиваются.\n\nОткрыть настройку сетевых подключений?")
                          .arg(FDevices->LINPort())))
        actNetSetupExecute();
}

void TfmMain::actNetSetupExecute()
{
    if (FDevices->NetSetup())
        ShowNetSettings();
}

void TfmMain::actChangeDeviceCountExecute()
{
    // From the tray, one click away from the tick it changes: asked first.
    const bool ask =
        FDevices->IsSingleDeviceMode() ? Confirm(this, SingleModeOffQuestion) : Confirm(this, SingleModeOnQuestion);
    if (ask)
        ChangeDeviceCount();
    ShowDeviceCountMode();
}

void TfmMain::ChangeDeviceCount()
{
    FDevices->ChangeDeviceCount();
    ShowDeviceCountMode();
}

void TfmMain::actDeviceInversionExecute(int DeviceIndex, bool Checked)
{
    FDevices->SetInversionAsNeeded(DeviceIndex, Checked);
}

void TfmMain::actUpdateVDeltasExecute()
{
    FDevices->VDeltasSetup();
}

QString TfmMain::ResetQuestion(const QString& Question, const QList<QPair<QString, double>>& Zeroed)
{
    QStringList lines;
    for (const auto& [figure, value] : Zeroed) {
        const QString now = std::isnan(value) ? QStringLiteral("нет данных") : ValueText(value);
        lines << QStringLiteral("%1: %2 → %3 м3").arg(figure, now, ValueText(0));
    }
    return QStringLiteral("%1\n\nБудут обнулены:\n%2").arg(Question, lines.join(QLatin1Char('\n')));
}

void TfmMain::actResetDeltaVDayExecute()
{
    if (Confirm(this, ResetQuestion(QStringLiteral("Обнулить суммарный объём за сутки?"),
                                    {{QStringLiteral("Суммарный объём за сутки"), FShownDeltaVDay}})))
        FDevices->ResetDeltaVDay();
}

void TfmMain::actResetDeltaVWellExecute()
{
    if (Confirm(this, ResetQuestion(QStringLiteral("Обнулить суммарный объём за скважину? "
                                                   "Объём за сутки обнулится вместе с ним."),
                                    {{QStringLiteral("Суммарный объём за сутки"), FShownDeltaVDay},
                                     {QStringLiteral("Суммарный объём за скважину"), FShownDeltaVWell}})))
        FDevices->ResetDeltaVWell();
}

void TfmMain::actResetDeltaVWellGroupExecute()
{
    if (Confirm(this, ResetQuestion(QStringLiteral("Обнулить показания счётчика? "
                                                   "Объёмы за скважину и за сутки обнулятся вместе с ними."),
                                    {{QStringLiteral("Суммарный объём за сутки"), FShownDeltaVDay},
                                     {QStringLiteral("Суммарный объём за скважину"), FShownDeltaVWell},
                                     {QStringLiteral("Показания счётчика"), FShownDeltaVWellGroup}})))
        FDevices->ResetDeltaVWellGroup();
}

void TfmMain::actAutoStartExecute(bool Checked)
{
    SetAutostart(Checked);
}

void TfmMain::actMaximizeAppExecute()
{
    FHiddenInTray = false;
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TfmMain::BringToFront()
{
    ui->actMaximizeApp->trigger();
}

void TfmMain::actAboutExecute()
{
    TfmAbout box(this);
    box.exec();
}

void TfmMain::actExitExecute()
{
    // Accounting and sending stop with the program: only a Yes ends it.
    if (!Confirm(this, ExitQuestion))
        return;
    FEnding = true;
    QCoreApplication::quit();
}

void TfmMain::appevMainMinimize()
{
    if (QApplication::activeModalWidget())
        return;
    HideInTray();
}

bool TfmMain::HideInTray()
{
    UpdateTrayIcon();
    if (!FTrayShown)
        return false;
    hide();
    FHiddenInTray = true;
    // What holds now, so nobody reads "all is well" into the icon going away.
    QStringList faults;
    for (int i = 0; i < FaultCount; ++i)
        if (FFaults->Holds(static_cast<TFault>(i)))
            faults << FaultLine(static_cast<TFault>(i));
    const QString state = faults.isEmpty() ? QStringLiteral("Сейчас: приборы отвечают, данные передаются.")
                                           : QStringLiteral("Сейчас:\n") + faults.join(QLatin1Char('\n'));
    ShowBalloon(BalloonText + QLatin1Char('\n') + state,
                faults.isEmpty() ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning, BalloonTimeoutMs);
    return true;
}

void TfmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Hidden once the state change has been handled, so the platform sees a normal order.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && isVisible())
                GuardedCall([this] { appevMainMinimize(); });
        });
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    // The application is ending (a confirmed "Выход", the end of the session, a termination
    // signal): no question.
    if (FEnding) {
        event->accept();
        QCoreApplication::quit();
        return;
    }
    // The operator closes the window, not the site's accounting: hidden in the tray as by
    // minimising; without a notification area the window stays unless "Выход" is confirmed.
    event->ignore();
    // A modal dialog would vanish with its owner: the close waits until it is closed.
    if (QApplication::activeModalWidget())
        return;
    GuardedCall([this] {
        if (!HideInTray())
            actExitExecute();
    });
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Every end of the application passes here first: quit() (a termination signal, the
    // end of the session) closes the windows after it.
    if (watched == QCoreApplication::instance()) {
        if (event->type() == QEvent::Quit)
            FEnding = true;
        return false;
    }
    if (watched == ui->imgLogo && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && ui->imgLogo->rect().contains(mouse->position().toPoint())) {
            ui->actAbout->trigger();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
