#include "accounting/OrvexaDeviceSet.h"

#include "accounting/BusThread.h"
#include "accounting/FilePaths.h"
#include "core/DebugUtils.h"
#include "meter/BusMeter.h"
#include "meter/EmulatedMeter.h"
#include "meter/MeterModels.h"
#include "platform/DataFolder.h"
#include "platform/DurableFile.h"
#include "platform/ExceptionText.h"
#include "platform/IniFile.h"
#include "telemetry/QORAD_TCPClientTransmitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

const QString TOrvexaDeviceSet::DeviceName = QStringLiteral("PC devices");

namespace {

const QString UnknownExceptionText = QStringLiteral("Unknown exception");

QString UnreadableValueText(const QString& FileName, const QString& Section, const QString& Key, const QString& Text)
{
    return QStringLiteral(
               "Файл \"%1\", секция [%2], ключ \"%3\": значение \"%4\" не прочитано, взято значение по умолчанию")
        .arg(QDir::toNativeSeparators(FileName), Section, Key, Text);
}

QString WriteFailureStartText(const QString& Message)
{
    return Message + QStringLiteral("; опрос и передача продолжаются, запись будет повторена");
}

QString WriteFailureEndText(const QString& FileName)
{
    return QStringLiteral("Файл \"%1\" снова записывается").arg(QDir::toNativeSeparators(FileName));
}

QString CorrectionWithoutCounterText()
{
    return QStringLiteral("Нет показаний счётчика 1: объёмы нельзя скорректировать. "
                          "Проверьте связь со счётчиком и повторите.");
}

QString CorrectionOutOfRangeText(double Value, double Limit)
{
    return QStringLiteral("Объём %1 м3 не принят: допустимы значения от %2 до %3 м3.")
        .arg(QLocale().toString(Value, 'f', 2), QLocale().toString(-Limit, 'f', 2), QLocale().toString(Limit, 'f', 2));
}

QString CorrectionOvertakenText()
{
    return QStringLiteral("Пока было открыто окно корректировки, учёт изменился (новые сутки, замена счётчика, "
                          "сброс или смена режима): объёмы не изменены. Откройте корректировку снова.");
}

QString NoSerialNumberText(quint8 Addr)
{
    return QStringLiteral("Счётчик на адресе %1 отвечает, но не сообщает заводской номер: показания не учитываются")
        .arg(Addr);
}

QString TakeoverWithoutCounterText(quint32 Serial)
{
    return QStringLiteral("Счётчик № %1 не передал показания счётчика, замена счётчика отложена").arg(Serial);
}

QString OtherMeterHeldText(quint8 Addr, quint32 Serial, quint32 Own)
{
    return QStringLiteral("На адресе %1 отвечает счётчик № %2 вместо № %3: показания не учитываются; замена "
                          "будет принята, если № %3 не ответит %4 мин")
        .arg(Addr)
        .arg(Serial)
        .arg(Own)
        .arg(TOrvexaDeviceSet::TakeoverHoldMs / 60000);
}

QString NotLitreExactText(quint32 Serial)
{
    return QStringLiteral("Счётчик № %1: объёмы при таких показаниях не хранятся с точностью до литра, показания "
                          "не учитываются")
        .arg(Serial);
}

QString StuckText(double Counter, double Flow)
{
    return QStringLiteral("показания счётчика не меняются (%1 м³) при расходе %2 м³/ч, проверьте прибор")
        .arg(QLocale().toString(Counter, 'g', 12), QLocale().toString(Flow, 'g', 6));
}

// Whether every zero of the account can be kept to a litre.
bool AccountLitreExact(const TMeterAccount& Account)
{
    for (const TDeltaV& d : Account.DeltaVs)
        if (!TCounterCheck::LitreExact(d.Zero))
            return false;
    return true;
}

QString RestoredText(int Meter, qint64 Generation)
{
    return QStringLiteral("Учёт счётчика %1 восстановлен по журналу (изменение %2 не было полностью записано в файлы)")
        .arg(Meter)
        .arg(Generation);
}

QString StopWriteFailureText(const QString& Message)
{
    return Message + QStringLiteral("; объёмы при остановке не записаны");
}

const double NoFigure = std::numeric_limits<double>::quiet_NaN();

// ---- the state of a meter as a journal line of a change carries it

const QString FieldGeneration = QStringLiteral("gen");

QString StatePrefix(int Meter)
{
    return QStringLiteral("s%1.").arg(Meter);
}

QString NumbersText(double A, double B, double C)
{
    return TDayJournal::NumberText(A) + QLatin1Char(',') + TDayJournal::NumberText(B) + QLatin1Char(',')
           + TDayJournal::NumberText(C);
}

void AppendState(TDayJournal::TFields& Fields, int Meter, const TMeterAccount& A)
{
    const QString s = StatePrefix(Meter);
    const auto& d = A.DeltaVs;
    Fields.append({s + QStringLiteral("serial"), QString::number(A.Serial)});
    Fields.append({s + QStringLiteral("date"), TDayJournal::DateText(A.Day.date())});
    Fields.append({s + QStringLiteral("zero"), NumbersText(d[0].Zero, d[1].Zero, d[2].Zero)});
    Fields.append({s + QStringLiteral("delta"), NumbersText(d[0].Delta, d[1].Delta, d[2].Delta)});
}

// Three finite numbers of a state field.
bool ParseNumbers(const QString& Text, double (&Out)[3])
{
    const QStringList parts = Text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    for (int k = 0; k < 3; ++k) {
        bool ok = false;
        Out[k] = QLocale::c().toDouble(parts[k], &ok);
        if (!ok || !std::isfinite(Out[k]))
            return false;
    }
    return true;
}

// The state of the meter in the entry; false when the entry carries none (or a damaged one).
bool StateOf(const TDayJournal::TEntry& Entry, int Meter, TMeterAccount& A)
{
    const QString s = StatePrefix(Meter);
    bool serialOk = false;
    const quint32 serial = Entry.Field(s + QStringLiteral("serial")).toUInt(&serialOk);
    const QDate day = QDate::fromString(Entry.Field(s + QStringLiteral("date")), Qt::ISODate);
    double zeros[3];
    double deltas[3];
    if (!serialOk || !day.isValid() || !ParseNumbers(Entry.Field(s + QStringLiteral("zero")), zeros)
        || !ParseNumbers(Entry.Field(s + QStringLiteral("delta")), deltas))
        return false;
    A.Serial = serial;
    A.Day = QDateTime(day, QTime(0, 0));
    for (std::size_t k = 0; k < 3; ++k)
        A.DeltaVs[k] = TDeltaV{deltas[k], zeros[k]};
    return true;
}

// Whether a change of this kind places its meters' zeros at a reading made for it, so that
// its line's time is when their counters were read.
bool ReadsItsMeters(const QString& Kind)
{
    return Kind == TDayJournal::KindTakeover || Kind == TDayJournal::KindCounter || Kind == TDayJournal::KindReset;
}

bool NeedChangeData()
{
    return DebugLog && DebugLog->NeedChangeData();
}

// Accounted volumes of day, well and well group.
struct TVolumeDeltas {
    double Day;
    double Well;
    double WellGroup;
};

// The figures of two meters: meter 1's volumes minus meter 2's.
TVolumeDeltas MeterDifference(const TOrvexaDevice& P0, const TOrvexaDevice& P1)
{
    return {P0.DeltaVDay() - P1.DeltaVDay(), P0.DeltaVWell() - P1.DeltaVWell(),
            P0.DeltaVWellGroup() - P1.DeltaVWellGroup()};
}

QString DayText(const QDate& Day)
{
    return Day.toString(QStringLiteral("dd.MM.yyyy"));
}

QString ClockBehindText(const QDateTime& Wall, const QDate& OpenDay)
{
    return QStringLiteral("Часы компьютера отстают: они показывают %1, а учёт уже ведётся за %2. "
                          "Сутки не закрываются повторно; проверьте дату и время компьютера.")
        .arg(Wall.toString(QStringLiteral("dd.MM.yyyy hh:mm")), DayText(OpenDay));
}

QString ClockRightText()
{
    return QStringLiteral("Часы компьютера снова показывают дни учёта");
}

QString DayFromJournalText(int Meter, const QDate& Stored, const QDate& Taken)
{
    return QStringLiteral("Счётчик %1: дата суток в файле настроек (%2) расходится с журналом, взята %3")
        .arg(Meter)
        .arg(Stored.isValid() ? DayText(Stored) : QStringLiteral("не прочитана"), DayText(Taken));
}

} // namespace

QString TOrvexaDeviceSet::SameMeterText(quint32 Serial)
{
    return QStringLiteral("Приборы №1 и №2 показывают один и тот же счётчик (серийный номер %1): "
                          "проверьте сетевые адреса")
        .arg(Serial);
}

QString TOrvexaDeviceSet::DefaultIniSettingsFileName()
{
    // The executable's name with ".ini", in the folder of the program's files.
    const QString name =
        PathWithExtension(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), QStringLiteral(".ini"));
    return QDir(ProgramDataFolder(name).Path).filePath(name);
}

TOrvexaDeviceSet::TOrvexaDeviceSet(TGetSerialNumberCallback OnGetSerialNumber, TGetOrvexaDataCallback OnGetData,
                                   TGetOrvexaStateCallback OnGetDeviceState, TGetNetStateCallback OnGetNetState,
                                   std::unique_ptr<ISetupDialogFactory> DialogFactory,
                                   TOrvexaDeviceSetEnvironment Environment)
    : FClock(Environment.Clock ? *Environment.Clock : SystemClock()),
      FEmulate(EmulateMode()),
      FDialogFactory(std::move(DialogFactory))
{
    FRandom.seed(static_cast<quint32>(FClock.Now().toMSecsSinceEpoch() ^ FClock.MonotonicMs()));

    FOnGetSerialNumber = std::move(OnGetSerialNumber);
    FOnGetData = std::move(OnGetData);
    FOnGetDeviceState = std::move(OnGetDeviceState);
    FOnGetNetState = std::move(OnGetNetState);

    TIniFile::SetUnreadableValueHandler(
        [this](const QString& FileName, const QString& Section, const QString& Key, const QString& Text) {
            AddDebugStr(UnreadableValueText(FileName, Section, Key, Text));
        });

    if (Environment.TakeoverHoldMs)
        FTakeoverHoldMs = *Environment.TakeoverHoldMs;
    FIniSettingsFileName =
        Environment.IniSettingsFileName.isEmpty() ? DefaultIniSettingsFileName() : Environment.IniSettingsFileName;
    FSettings = std::make_unique<TSettings>(FIniSettingsFileName, FClock);
    if (Environment.MaxFlow)
        FSettings->SetDefault(skMeterMaxFlow, *Environment.MaxFlow);

    // With the switch "DEBUG" (lines to the debug output) every bus transaction is traced there.
    if (DebugLog && DebugLog->DebugType() == fdtDebugString)
        FBusStatistics.SetTraceSink([this](const QString& Line) { AddDebugStr(Line); });
    const TLINSettings lin = FSettings->LoadLIN();
    FLINPort = lin.Port;
    FLINBaudRate = lin.BaudRate;
    // The bus and the meters on it are made, used and freed where the polls run.
    const auto makePoll = [this, factory = Environment.BusFactory, lin] {
        std::unique_ptr<TCOMLINProtocol> bus =
            factory ? factory(lin)
                    : std::make_unique<TCOMLINProtocol>(lin.Port, lin.BaudRate, TReconnectOption::Available);
        TMeterFactory makeMeter = [](const TMeterName& Name, TCOMLINProtocol& Bus) {
            return MeterModels::Make(Name, Bus);
        };
        if (FEmulate)
            makeMeter = [](const TMeterName& Name, TCOMLINProtocol&) -> std::unique_ptr<IMeter> {
                return std::make_unique<TEmulatedMeter>(Name.Address);
            };
        return std::make_unique<TBusPoll>(std::move(bus), std::move(makeMeter), FClock, FBusStatistics);
    };
    if (Environment.BusThread) {
        FContext = std::make_unique<TMailbox>();
        FBusThread = std::make_unique<TBusThread>(
            makePoll, [this](const TPollReadings& r) { Deliver([this, r] { ApplyPoll(r); }); });
    } else {
        FBus = makePoll();
    }

    FDeviceList.reserve(DeviceCount);
    // What a power cut left of a replace between its temporary file and the rename.
    for (const QString& path : {FIniSettingsFileName, TOrvexaDevice::DatFileNameOf(FIniSettingsFileName)})
        RemoveStaleTemporaryFiles(path);

    FTransmitter = std::make_unique<TQORADTCPClientTransmitter>(FSettings->LoadTelemetry(), FClock);
    FTransmitter->SetDebugCallback([this](const QString& DebugStr) { AddDebugStr(DebugStr); });
    FTransmitter->SetQORADDeviceName(DeviceName);

    LoadIniSettings();

    for (int number = 1; number <= DeviceCount; ++number)
        FDeviceList.push_back(
            std::make_unique<TOrvexaDevice>(*FSettings, number, FSettings->LoadMeter(number), true, FClock));

    FJournal = std::make_unique<TDayJournal>(TDayJournal::FileNameOf(FIniSettingsFileName));
    RestoreFromJournal();
    UpdatePlan();

    FPollTimer = std::make_unique<QTimer>();
    FPollTimer->setInterval(PollIntervalMs());
    QObject::connect(FPollTimer.get(), &QTimer::timeout, FPollTimer.get(), [this] { OnPollTimer(); });
}

TOrvexaDeviceSet::~TOrvexaDeviceSet()
{
    // No bus traffic and no poll after this; readings not yet accounted are dropped.
    if (FBusThread)
        FBusThread->Stop();
    FBusThread.reset();
    FContext.reset();
    FPollTimer.reset();
    // A clean stop keeps everything accounted: the data file follows the polls only every few
    // seconds, and a meter replaced while the program is off is taken over from it.
    for (const auto& p : FDeviceList)
        if (!p->FlushDeltaVs())
            AddDebugStr(StopWriteFailureText(p->WriteErrorText()));
    FDeviceList.clear();
    FBus.reset();
    FTransmitter.reset();
    TIniFile::SetUnreadableValueHandler(nullptr);
}

void TOrvexaDeviceSet::AddDebugStr(const QString& DebugStr)
{
    if (DebugLog)
        DebugLog->AddDebugStr(DebugStr);
}

// ---------------------------------------------------------------- section "Common"

void TOrvexaDeviceSet::LoadIniSettings()
{
    const TCommonSettings common = FSettings->LoadCommon();
    FIsSingleDeviceMode = common.SingleDeviceMode;
    FAutoReconnect = common.AutoReconnect;
}

void TOrvexaDeviceSet::SaveIniSettings()
{
    FSettings->SaveCommon({FIsSingleDeviceMode, FAutoReconnect});
}

QString TOrvexaDeviceSet::TransmitHost() const
{
    return FTransmitter->TCPHost();
}
int TOrvexaDeviceSet::TransmitPort() const
{
    return FTransmitter->TCPPort();
}
int TOrvexaDeviceSet::QORADDeviceID() const
{
    return FTransmitter->QORADDeviceID();
}
quint8 TOrvexaDeviceSet::Device1NetAddr() const
{
    return Device(0).DeviceAddr();
}
quint8 TOrvexaDeviceSet::Device2NetAddr() const
{
    return Device(1).DeviceAddr();
}

bool TOrvexaDeviceSet::IsPolling() const
{
    return FBusThread ? FPolling && !FPaused : FPollTimer->isActive();
}

TCOMLINProtocol& TOrvexaDeviceSet::Bus()
{
    if (!FBus)
        throw std::logic_error("the bus belongs to the bus thread");
    return FBus->Bus();
}

void TOrvexaDeviceSet::SetIsSingleDeviceMode(bool Value)
{
    FIsSingleDeviceMode = Value;
    UpdatePlan();
}

void TOrvexaDeviceSet::SetAutoReconnect(bool Value)
{
    FAutoReconnect = Value;
    UpdatePlan();
}

// ---------------------------------------------------------------- the bus and this thread

TPollPlan TOrvexaDeviceSet::Plan() const
{
    TPollPlan plan;
    for (int i = 0; i < DeviceCount; ++i)
        plan.Meters[static_cast<std::size_t>(i)] = Device(i).MeterName();
    // Emulated polls account no meter: the port is only opened.
    plan.Polled = FEmulate ? 0 : FIsSingleDeviceMode ? 1 : DeviceCount;
    plan.AutoReconnect = FAutoReconnect;
    return plan;
}

void TOrvexaDeviceSet::UpdatePlan()
{
    RunOnBus([plan = Plan()](TBusPoll&, TPollPlan& Plan) { Plan = plan; });
}

void TOrvexaDeviceSet::RunOnBus(TBusWork Work)
{
    if (FBusThread)
        FBusThread->Post(std::move(Work));
    else
        Work(*FBus, FPlan);
}

void TOrvexaDeviceSet::Deliver(std::function<void()> Work)
{
    if (!FBusThread) {
        Work();
        return;
    }
    // Called on the bus thread; the mailbox lives on this set's thread.
    FContext->Post([this, Work = std::move(Work)] { RunOrHold(Work); });
}

void TOrvexaDeviceSet::RunOrHold(const std::function<void()>& Work)
{
    // A report's callback that runs an event loop (a message box), or a dialog that pauses the
    // polls, must not see the figures move under it: what comes meanwhile waits its turn.
    FHeld.push_back(Work);
    ReleaseHeld();
}

void TOrvexaDeviceSet::ReleaseHeld()
{
    // One loop takes the queue in order; what comes while an item runs waits for it.
    if (FReleasing)
        return;
    FReleasing = true;
    while (!FHeld.empty() && !FPaused && !FInPoll) {
        const std::function<void()> work = std::move(FHeld.front());
        FHeld.pop_front();
        try {
            work();
        } catch (...) {
            const QString message = ExceptionText(std::current_exception(), UnknownExceptionText);
            AddDebugStr(message);
            if (FOnCommandFailed)
                FOnCommandFailed(message);
        }
    }
    FReleasing = false;
}

void TOrvexaDeviceSet::StartTimer()
{
    if (FBusThread) {
        if (!FPolling)
            FBusThread->StartPolling(PollIntervalMs());
        FPolling = true;
    } else {
        FPollTimer->start();
    }
}

void TOrvexaDeviceSet::SetPaused(bool Paused)
{
    FPaused = Paused;
    if (FBusThread)
        FBusThread->SetPaused(Paused);
    else if (Paused)
        FPollTimer->stop();
    if (!Paused) {
        StartTimer();
        ReleaseHeld();
    }
}
int TOrvexaDeviceSet::PollIntervalMs() const
{
    return FEmulate ? PollIntervalEmulateMs : PollIntervalNormalMs;
}

// ---------------------------------------------------------------- poll cycle

void TOrvexaDeviceSet::StartPoll()
{
    if (!FBusThread)
        FPollTimer->start();
    for (int i = 0; i < DeviceCount; ++i)
        ReportSerialNumber(i);
    if (FBusThread)
        StartTimer();
    else
        OnPollTimer();
}

void TOrvexaDeviceSet::OnPollTimer()
{
    if (FBusThread) {
        FBusThread->PollNow();
        return;
    }
    // A callback that runs an event loop (a message box) must not start a poll inside this one.
    if (FInPoll)
        return;
    ApplyPoll(FBus->Run(FPlan));
}

void TOrvexaDeviceSet::ApplyPoll(const TPollReadings& Readings)
{
    FInPoll = true;
    TakeMoment(Readings.Moment, Readings.MonotonicMs);
    FLINConnected = Readings.Connected;
    try {
        for (const auto& p : FDeviceList)
            p->WriteDue();
        if (FEmulate)
            PollEmulated();
        else if (FIsSingleDeviceMode)
            PollSingleDevice(Readings);
        else
            PollTwoDevices(Readings);
    } catch (...) {
        AddDebugStr(ExceptionText(std::current_exception(), UnknownExceptionText));
    }
    LogWriteFailureChanges();
    ++FAccountedPolls;
    FInPoll = false;
}

void TOrvexaDeviceSet::LogWriteFailureChanges()
{
    QMap<QString, QString> failing;
    for (const auto& p : FDeviceList) {
        const QMap<QString, QString> errors = p->WriteErrors();
        for (auto it = errors.cbegin(); it != errors.cend(); ++it)
            if (!failing.contains(it.key()))
                failing.insert(it.key(), it.value());
    }
    for (auto it = failing.cbegin(); it != failing.cend(); ++it)
        if (!FFailingFiles.contains(it.key()))
            AddDebugStr(WriteFailureStartText(it.value()));
    for (auto it = FFailingFiles.cbegin(); it != FFailingFiles.cend(); ++it)
        if (!failing.contains(it.key()))
            AddDebugStr(WriteFailureEndText(it.key()));
    FFailingFiles = failing;
}

void TOrvexaDeviceSet::PollEmulated()
{
    const bool changeData = NeedChangeData();
    double channels[5] = {1, 2, 3, 4, 5};
    for (int document = 0; document < EmulatedDocumentsPerPoll; ++document) {
        for (int c = 0; c < 5; ++c) {
            if (changeData)
                channels[c] = FRandom.generateDouble() * 10;
            FTransmitter->AddData(channels[c], c + 1);
        }
        FTransmitter->SendData();
    }
    ReportNetState();
    if (changeData) {
        const double deltaVWell = FRandom.generateDouble() * 10;
        const double deltaVWellGroup = FRandom.generateDouble() * 10;
        ReportData(channels[0], channels[1], channels[2], channels[3], channels[4], deltaVWell, deltaVWellGroup);
    } else {
        ReportData(1, 6, 2, 7, 3, 4, 5);
    }
}

void TOrvexaDeviceSet::PollSingleDevice(const TPollReadings& Readings)
{
    RolloverDay();
    PollDevice(0, Readings);
    const TOrvexaDevice& p = Point(0);
    const TOrvexaData data = p.LastCorrectData();
    const bool current = HasCurrentReading(0);
    const TVolumeDeltas deltas = current ? TVolumeDeltas{p.DeltaVDay(), p.DeltaVWell(), p.DeltaVWellGroup()}
                                         : TVolumeDeltas{NoFigure, NoFigure, NoFigure};
    SendChannels(data.Flow, 0, deltas.Day, deltas.Well, deltas.WellGroup);
    ReportNetState();
    ReportData(data.Flow, data.SumVolume, 0, 0, deltas.Day, deltas.Well, deltas.WellGroup);
}

void TOrvexaDeviceSet::PollTwoDevices(const TPollReadings& Readings)
{
    RolloverDay();
    PollDevice(0, Readings);
    PollDevice(1, Readings);
    const TOrvexaDevice& p0 = Point(0);
    const TOrvexaDevice& p1 = Point(1);
    const TOrvexaData data0 = p0.LastCorrectData();
    const TOrvexaData data1 = p1.LastCorrectData();
    // Both points reading one meter (both set to one address): its difference to itself is no
    // figure of the site.
    const bool both = HasCurrentReading(0) && HasCurrentReading(1);
    const quint32 same =
        both && p0.SerialNumber() != 0 && p0.SerialNumber() == p1.SerialNumber() ? p0.SerialNumber() : 0;
    if (same != FSameMeterSerial) {
        AddDebugStr(same != 0 ? SameMeterText(same)
                              : QStringLiteral("Приборы №1 и №2 снова показывают разные счётчики"));
        FSameMeterSerial = same;
        ReportState(0);
        ReportState(1);
    }
    const TVolumeDeltas deltas =
        both && same == 0 ? MeterDifference(p0, p1) : TVolumeDeltas{NoFigure, NoFigure, NoFigure};
    SendChannels(data0.Flow, data1.Flow, deltas.Day, deltas.Well, deltas.WellGroup);
    ReportNetState();
    ReportData(data0.Flow, data0.SumVolume, data1.Flow, data1.SumVolume, deltas.Day, deltas.Well, deltas.WellGroup);
}

void TOrvexaDeviceSet::WithholdTwoDevices(int DeviceIndex)
{
    TOrvexaDevice& p = Point(DeviceIndex);
    const QString why = TBusMeter::TwoDevicesMessage(p.DeviceAddr());
    TSerialWatch& watch = FSerialWatch[static_cast<std::size_t>(DeviceIndex)];
    // The bus counts two answers to one request itself; a serial number going back and forth
    // is counted here.
    if (p.CurrState().ErrType != oxetTwoDevices)
        FBusStatistics.CountTwoDevices(p.DeviceAddr());
    if (!watch.Reported)
        AddDebugStr(QStringLiteral("Счётчик %1: %2").arg(DeviceIndex + 1).arg(why));
    watch.Reported = true;
    p.ResetLastCorrectData();
    p.SetCurrState(TOrvexaErrorInfo::Create(oxetTwoDevices, why));
    ReportState(DeviceIndex);
}

TCounterCheck::TVerdict TOrvexaDeviceSet::JudgeCounter(int DeviceIndex, const TOrvexaData& Data, QString& Why)
{
    return JudgeCounter(DeviceIndex, Point(DeviceIndex).CounterCheck(), Data, Why);
}

TCounterCheck::TVerdict TOrvexaDeviceSet::JudgeCounter(int DeviceIndex, TCounterCheck& Check, const TOrvexaData& Data,
                                                       QString& Why)
{
    TOrvexaDevice& p = Point(DeviceIndex);
    if (std::isnan(Data.SumVolume))
        return TCounterCheck::ccvTake;
    const bool wasRejecting = Check.Rejecting();
    const double raw = p.InversionAsNeeded() ? -Data.SumVolume : Data.SumVolume;
    const TCounterCheck::TVerdict verdict = Check.Judge(raw, p.LastCorrectPacketMonotonicMs(), Why);
    if (verdict == TCounterCheck::ccvReject) {
        Why = QStringLiteral("Счётчик %1: %2").arg(DeviceIndex + 1).arg(Why);
        if (!wasRejecting)
            AddDebugStr(Why);
    }
    return verdict;
}

QDateTime TOrvexaDeviceSet::Today() const
{
    return QDateTime(FPollMoment.date(), QTime(0, 0));
}

QDate TOrvexaDeviceSet::OpenDay() const
{
    QDate open = FLastClosedDay.isValid() ? FLastClosedDay.addDays(1) : QDate();
    for (const auto& p : FDeviceList)
        if (!open.isValid() || p->LastZeroVDayDate().date() > open)
            open = p->LastZeroVDayDate().date();
    return open;
}

void TOrvexaDeviceSet::TakeMoment(const QDateTime& Wall, qint64 MonotonicMs)
{
    const QDate openDay = OpenDay();
    const TDayClock::TMoment m = FDayClock.Take(Wall, MonotonicMs, openDay);
    FPollMoment = m.Accounting;
    if (m.Changed)
        Journal(TDayJournal::KindClock,
                {{QStringLiteral("old"), m.Expected.toString(Qt::ISODate)},
                 {QStringLiteral("new"), Wall.toString(Qt::ISODate)}},
                FPollMoment);
    // Told once per episode: while the clock shows a day the accounts have left, far behind
    // them (a correction of seconds across midnight is no news).
    const bool warn = m.FarBehind || (m.Behind && !FClockWarning.isEmpty());
    if (warn == !FClockWarning.isEmpty())
        return;
    FClockWarning = warn ? ClockBehindText(Wall, openDay) : QString();
    AddDebugStr(warn ? FClockWarning : ClockRightText());
    if (FOnClockWarning)
        FOnClockWarning(FClockWarning);
}

bool TOrvexaDeviceSet::HasCurrentReading(int DeviceIndex) const
{
    return std::isfinite(Device(DeviceIndex).LastCorrectData().SumVolume);
}

void TOrvexaDeviceSet::PollDevice(int DeviceIndex, const TPollReadings& Readings)
{
    TOrvexaDevice& p = Point(DeviceIndex);
    const TMeterReading& reading = Readings.Meters[static_cast<std::size_t>(DeviceIndex)];
    FMeterDoneMs = reading.DoneMonotonicMs;

    // Not asked in this poll (the mode changed while it ran): no news of the meter.
    if (!reading.Asked) {
        MarkSilentWhenStale(DeviceIndex);
        return;
    }
    if (!reading.PortOpen) {
        p.ResetDataOnCOMNotConnected(Readings.Port);
        ReportState(DeviceIndex);
        return;
    }

    quint32 serial = 0;
    const TOrvexaErrorInfo serialResult = p.TakeSerialReading(reading, serial);
    if (serialResult.ErrType == oxetTwoDevices) {
        WithholdTwoDevices(DeviceIndex);
        return;
    }
    if (serialResult.ErrType != oxetOk || serial == 0) {
        // A meter that answers without a serial number cannot be told from another one: it
        // counts as no meter (what it meters shows at its next reading with a number), and
        // the operator sees why.
        if (serialResult.ErrType == oxetOk)
            p.SetCurrState(TOrvexaErrorInfo::Create(oxetOrvexa, NoSerialNumberText(p.DeviceAddr())));
        MarkSilentWhenStale(DeviceIndex);
        return;
    }

    // The meter the last takeover replaced answering again soon after means two meters answer
    // here in turns; no figures are taken until one serial number answers alone for a while
    // (a meter put back).
    TSerialWatch& watch = FSerialWatch[static_cast<std::size_t>(DeviceIndex)];
    watch.SameInARow = serial == watch.LastSeen ? watch.SameInARow + 1 : 1;
    watch.LastSeen = serial;
    const bool settled = watch.SameInARow >= TwoDevicesPolls;
    if (serial != p.SerialNumber()) {
        const bool replacedAgain =
            !settled && serial == watch.Replaced && FMeterDoneMs - watch.ReplacedMs < TwoDevicesWindowMs;
        if (replacedAgain)
            watch.Episode = true;
        PollOtherMeter(DeviceIndex, reading, serial, replacedAgain);
        return;
    }
    watch.OwnSeen = true;
    watch.OwnSeenMs = FMeterDoneMs;
    watch.OwnAddr = p.DeviceAddr();
    if (watch.Other != 0) {
        // Another meter answered here and the point's meter answers again: two meters at one
        // address.  The point keeps its meter and its series.
        watch.Other = 0;
        watch.Episode = true;
    }
    if (watch.Episode && !settled) {
        WithholdTwoDevices(DeviceIndex);
        return;
    }
    watch.Episode = false;

    TOrvexaData data;
    const TOrvexaErrorType dataResult = p.TakeDataReading(reading, data).ErrType;
    if (dataResult == oxetTwoDevices) {
        WithholdTwoDevices(DeviceIndex);
        return;
    }
    if (dataResult != oxetOk) {
        MarkSilentWhenStale(DeviceIndex);
        return;
    }
    watch.Reported = false;
    QString why;
    const TCounterCheck::TVerdict verdict = JudgeCounter(DeviceIndex, data, why);
    if (verdict == TCounterCheck::ccvReject) {
        Withhold(DeviceIndex, why);
        return;
    }
    if (verdict == TCounterCheck::ccvNewSeries) {
        TakeNewSeries(DeviceIndex, serial, data, why);
        return;
    }
    p.SetLastCorrectData(data);
    if (p.LastZeroVDayDate().date() < Today().date()) {
        // The day's rollover could not be written: yesterday's day volume must not run on
        // into the new day.
        Withhold(DeviceIndex, p.WriteErrorText());
        return;
    }
    p.ResetDeltaVs(false);
    WatchStuck(DeviceIndex, data);
    ReportState(DeviceIndex);
}

void TOrvexaDeviceSet::PollOtherMeter(int DeviceIndex, const TMeterReading& Reading, quint32 Serial, bool ReplacedAgain)
{
    TOrvexaDevice& p = Point(DeviceIndex);
    TSerialWatch& watch = FSerialWatch[static_cast<std::size_t>(DeviceIndex)];
    if (watch.Other != Serial) {
        // A meter not seen before: its readings are judged among themselves.
        watch.Other = Serial;
        watch.OtherCheck = TCounterCheck(p.CounterCheck().MaxFlow());
        watch.OtherFirst = NoFigure;
    }
    // Until it is taken over the point's figures age like any others, so none go out stale
    // as live.
    TOrvexaData data;
    const TOrvexaErrorType dataResult = p.TakeDataReading(Reading, data).ErrType;
    if (dataResult == oxetTwoDevices) {
        WithholdTwoDevices(DeviceIndex);
        return;
    }
    if (dataResult != oxetOk) {
        MarkSilentWhenStale(DeviceIndex);
        return;
    }
    if (!std::isfinite(data.SumVolume)) {
        Withhold(DeviceIndex, TakeoverWithoutCounterText(Serial));
        return;
    }
    QString why;
    const TCounterCheck::TVerdict verdict = JudgeCounter(DeviceIndex, watch.OtherCheck, data, why);
    if (verdict == TCounterCheck::ccvReject) {
        Withhold(DeviceIndex, why);
        return;
    }
    const double sign = p.InversionAsNeeded() ? -1 : 1; // the point's figures from the meter's
    if (verdict == TCounterCheck::ccvNewSeries) {
        watch.OtherFirst = sign * watch.OtherCheck.SeriesStart();
        watch.OtherCheck.AcceptSeries();
    } else if (std::isnan(watch.OtherFirst)) {
        watch.OtherFirst = data.SumVolume;
    }
    const bool ownGone =
        !watch.OwnSeen || watch.OwnAddr != p.DeviceAddr() || FMeterDoneMs - watch.OwnSeenMs >= FTakeoverHoldMs;
    // The meter a takeover of the last minutes replaced is no replacement of its successor, also
    // when the successor has not answered since the start.
    if (!ownGone || ReplacedAgain) {
        if (watch.Episode)
            WithholdTwoDevices(DeviceIndex);
        else
            Withhold(DeviceIndex, OtherMeterHeldText(p.DeviceAddr(), Serial, p.SerialNumber()));
        return;
    }

    // The point's meter is gone (or never answered since the start): a replacement, taken over
    // from the new meter's first reading.
    const TMeterAccount account = p.TakenOver(Serial, watch.OtherFirst, data.SumVolume, Today());
    if (!AccountLitreExact(account)) {
        Withhold(DeviceIndex, NotLitreExactText(Serial));
        return;
    }
    p.SetLastCorrectData(data);
    const quint32 oldSerial = p.SerialNumber();
    const TDayJournal::TFields fields{{QStringLiteral("meter"), QString::number(DeviceIndex + 1)},
                                      {QStringLiteral("old"), QString::number(oldSerial)},
                                      {QStringLiteral("new"), QString::number(Serial)},
                                      {QStringLiteral("counter"), TDayJournal::NumberText(watch.OtherFirst)}};
    if (!CommitAccounts(TDayJournal::KindTakeover, fields, {{DeviceIndex, account}}, false)) {
        // Not taken over: the new meter's reading must not go out against the old meter's
        // zeros, so the point has no data until the takeover is written.
        Withhold(DeviceIndex, p.WriteErrorText());
        return;
    }
    p.CounterCheck() = watch.OtherCheck;
    FStuck[static_cast<std::size_t>(DeviceIndex)].Reset();
    watch.Replaced = oldSerial;
    watch.ReplacedMs = FMeterDoneMs;
    watch.Other = 0;
    watch.OwnSeen = true;
    watch.OwnSeenMs = FMeterDoneMs;
    watch.OwnAddr = p.DeviceAddr();
    watch.Episode = false;
    watch.Reported = false;
    p.ResetDeltaVs(false);
    WatchStuck(DeviceIndex, data);
    ReportSerialNumber(DeviceIndex);
    ReportState(DeviceIndex);
}

void TOrvexaDeviceSet::TakeNewSeries(int DeviceIndex, quint32 Serial, const TOrvexaData& Data, const QString& Why)
{
    // The same meter's counter was reset or jumped for good: taken over at the new series's
    // first reading, the accounted volumes carried on, and what it counted since accounted.
    TOrvexaDevice& p = Point(DeviceIndex);
    TCounterCheck& check = p.CounterCheck();
    const double sign = p.InversionAsNeeded() ? -1 : 1; // the point's figures from the meter's
    const double start = sign * check.SeriesStart();
    const bool backwards = sign * start < sign * p.LastCounter();
    const TMeterAccount account = p.TakenOver(Serial, start, Data.SumVolume, Today());
    if (!AccountLitreExact(account)) {
        Withhold(DeviceIndex, NotLitreExactText(Serial));
        return;
    }
    const TDayJournal::TFields fields{
        {QStringLiteral("meter"), QString::number(DeviceIndex + 1)},
        {QStringLiteral("serial"), QString::number(Serial)},
        {QStringLiteral("change"), backwards ? QStringLiteral("reset") : QStringLiteral("jump")},
        {QStringLiteral("old"), TDayJournal::NumberText(p.LastCounter())},
        {QStringLiteral("new"), TDayJournal::NumberText(start)}};
    p.SetLastCorrectData(Data);
    if (!CommitAccounts(TDayJournal::KindCounter, fields, {{DeviceIndex, account}}, false)) {
        // The series stays held and is taken over at a later reading, once the files take it.
        Withhold(DeviceIndex, p.WriteErrorText());
        return;
    }
    check.AcceptSeries();
    FStuck[static_cast<std::size_t>(DeviceIndex)].Reset();
    AddDebugStr(QStringLiteral("Счётчик %1 (№ %2): %3, учёт продолжен с показания %4 м³")
                    .arg(DeviceIndex + 1)
                    .arg(Serial)
                    .arg(Why, TDayJournal::NumberText(start)));
    p.ResetDeltaVs(false);
    WatchStuck(DeviceIndex, Data);
    ReportState(DeviceIndex);
}

void TOrvexaDeviceSet::WatchStuck(int DeviceIndex, const TOrvexaData& Data)
{
    TStuckCounter& stuck = FStuck[static_cast<std::size_t>(DeviceIndex)];
    const TOrvexaDevice& p = Point(DeviceIndex);
    if (!stuck.Observe(Data.SumVolume, Data.Flow, p.LastCorrectPacketMonotonicMs()))
        return;
    if (!stuck.Stuck()) {
        AddDebugStr(QStringLiteral("Счётчик %1: показания счётчика снова меняются (%2 м³)")
                        .arg(DeviceIndex + 1)
                        .arg(TDayJournal::NumberText(Data.SumVolume)));
        return;
    }
    AddDebugStr(QStringLiteral("Счётчик %1: %2").arg(DeviceIndex + 1).arg(StuckText(stuck.Counter(), Data.Flow)));
    Journal(TDayJournal::KindStuck,
            {{QStringLiteral("meter"), QString::number(DeviceIndex + 1)},
             {QStringLiteral("serial"), QString::number(p.SerialNumber())},
             {QStringLiteral("counter"), TDayJournal::NumberText(stuck.Counter())},
             {QStringLiteral("flow"), TDayJournal::NumberText(Data.Flow)},
             {QStringLiteral("volume"), TDayJournal::NumberText(stuck.FlowVolume())}},
            FPollMoment);
}

void TOrvexaDeviceSet::RolloverDay()
{
    const bool flushed = FJournal->Flush();
    if (flushed == FJournalFailing)
        LogJournalOutcome(flushed);
    const QDateTime today = Today();
    const int polled = FIsSingleDeviceMode ? 1 : DeviceCount;
    // Days only move forward: a meter whose day is today or later (the clock set back) is left.
    std::vector<std::pair<int, TMeterAccount>> changes;
    std::vector<bool> rolled(DeviceCount, false);
    QDate from;
    for (int i = 0; i < DeviceCount; ++i) {
        const TOrvexaDevice& p = Point(i);
        const QDate day = p.LastZeroVDayDate().date();
        if (day >= today.date())
            continue;
        // Every meter's day starts at midnight, answering or not, from its last counter.
        changes.push_back({i, p.RolledOver(today)});
        rolled[static_cast<std::size_t>(i)] = true;
        // Only an accounted meter's day is a day of the accounts; a fresh section's is not.
        if (i < polled && p.SerialNumber() != 0 && (!from.isValid() || day < from))
            from = day;
    }
    if (changes.empty())
        return;

    // A day is closed once: what a line closed before is never closed again.
    const QDate to = today.date().addDays(-1);
    if (from.isValid() && FLastClosedDay.isValid() && from <= FLastClosedDay)
        from = FLastClosedDay.addDays(1);
    const bool closes = from.isValid() && from <= to;
    TDayJournal::TFields fields{{QStringLiteral("from"), TDayJournal::DateText(from)},
                                {QStringLiteral("to"), TDayJournal::DateText(to)}};
    double site[3] = {0, 0, 0};
    for (int i = 0; i < polled; ++i) {
        // A meter whose day is not closing here has no figures of the closed days.
        if (!rolled[static_cast<std::size_t>(i)])
            continue;
        const TOrvexaDevice& p = Point(i);
        const QString m = QStringLiteral("m%1.").arg(i + 1);
        fields.append({m + QStringLiteral("serial"), QString::number(p.SerialNumber())});
        fields.append({m + QStringLiteral("counter"), TDayJournal::NumberText(p.LastCounter())});
        fields.append({m + QStringLiteral("day"), TDayJournal::NumberText(p.DeltaVDay())});
        // Silent at the day change: what it used since its last reading goes to the next day,
        // so this day's figure is a lower bound.
        if (!HasCurrentReading(i) && p.SerialNumber() != 0)
            fields.append({m + QStringLiteral("lastread"), p.LastReadingTime().isValid()
                                                               ? p.LastReadingTime().toString(Qt::ISODate)
                                                               : QStringLiteral("-")});
        const double sign = i == 0 ? 1 : -1;
        site[0] += sign * p.DeltaVDay();
        site[1] += sign * p.DeltaVWell();
        site[2] += sign * p.DeltaVWellGroup();
    }
    fields.append({QStringLiteral("day"), TDayJournal::NumberText(site[0])});
    fields.append({QStringLiteral("well"), TDayJournal::NumberText(site[1])});
    fields.append({QStringLiteral("group"), TDayJournal::NumberText(site[2])});
    // Nothing was accounted before a meter was first seen: the days move on without a line.
    if (CommitAccounts(closes ? TDayJournal::KindDay : QString(), fields, changes, false) && closes)
        FLastClosedDay = to;
}

bool TOrvexaDeviceSet::CommitAccounts(const QString& Kind, TDayJournal::TFields Fields,
                                      const std::vector<std::pair<int, TMeterAccount>>& Changes, bool Raise)
{
    const qint64 generation = FGeneration + 1;
    bool journaled = false;
    if (!Kind.isEmpty()) {
        for (const auto& [index, account] : Changes)
            AppendState(Fields, index + 1, account);
        Fields.append({FieldGeneration, QString::number(generation)});
        journaled = Journal(Kind, Fields, FPollMoment);
    }
    std::vector<std::pair<TOrvexaDevice*, TMeterAccount>> accounts;
    std::vector<TOrvexaDevice*> points;
    for (const auto& [index, account] : Changes) {
        accounts.push_back({&Point(index), account});
        points.push_back(&Point(index));
    }
    bool iniDue = false;
    try {
        TOrvexaDevice::WriteAccounts(accounts, generation);
    } catch (const EFileError&) {
        if (!journaled) {
            // Held nowhere: the change has not happened, and its line must not appear later.
            if (!Kind.isEmpty())
                FJournal->DropLastWaiting();
            if (Raise)
                throw;
            return false;
        }
        // The journal holds it: the change stands and the settings file follows when it can.
        iniDue = true;
    }
    for (const auto& [p, account] : accounts)
        p->SetAccount(account, generation, iniDue);
    FGeneration = generation;
    QString failure = iniDue ? points.front()->WriteErrorText() : QString();
    if (!iniDue) {
        try {
            TOrvexaDevice::WriteDeltaVs(points);
        } catch (const EFileError& e) {
            failure = e.Message();
        }
    }
    if (Raise && !failure.isEmpty())
        throw EFileError(failure);
    return true;
}

void TOrvexaDeviceSet::RestoreFromJournal()
{
    for (const auto& p : FDeviceList)
        FGeneration = std::max({FGeneration, p->IniGeneration(), p->DatGeneration()});
    std::vector<qint64> lineGeneration(DeviceCount, 0);
    std::vector<TMeterAccount> lineState(DeviceCount);
    std::vector<TDayJournal::TEntry> line(DeviceCount);
    std::vector<TDayJournal::TEntry> takeover(DeviceCount); // the newest of each meter
    QDateTime lastLine;
    for (const TDayJournal::TEntry& e : TDayJournal::Read(FJournal->FileName())) {
        if (!lastLine.isValid() || e.LocalTime() > lastLine)
            lastLine = e.LocalTime();
        if (e.Kind == TDayJournal::KindDay) {
            const QDate to = QDate::fromString(e.Field(QStringLiteral("to")), Qt::ISODate);
            if (to.isValid() && (!FLastClosedDay.isValid() || to > FLastClosedDay))
                FLastClosedDay = to;
        }
        if (e.Kind == TDayJournal::KindTakeover) {
            const int meter = e.Field(QStringLiteral("meter")).toInt();
            if (meter >= 1 && meter <= DeviceCount)
                takeover[static_cast<std::size_t>(meter - 1)] = e;
        }
        bool ok = false;
        const qint64 generation = e.Field(FieldGeneration).toLongLong(&ok);
        if (!ok || generation <= 0)
            continue;
        FGeneration = std::max(FGeneration, generation);
        for (int i = 0; i < DeviceCount; ++i) {
            TMeterAccount a;
            if (generation >= lineGeneration[static_cast<std::size_t>(i)] && StateOf(e, i + 1, a)) {
                lineGeneration[static_cast<std::size_t>(i)] = generation;
                lineState[static_cast<std::size_t>(i)] = a;
                line[static_cast<std::size_t>(i)] = e;
            }
        }
    }
    for (int i = 0; i < DeviceCount; ++i) {
        TOrvexaDevice& p = Point(i);
        const qint64 generation = lineGeneration[static_cast<std::size_t>(i)];
        if (generation > p.IniGeneration() || generation > p.DatGeneration()) {
            TMeterAccount a = lineState[static_cast<std::size_t>(i)];
            // A data file that already took this change may hold later deltas of the same zeros,
            // read when it says.  Otherwise a takeover, a new series or a reset placed the zeros
            // at a reading of that poll; a rollover or a correction kept the last counter
            // accounted, read no earlier than the data file's last reading.
            QDateTime readAt = p.LastReadingTime();
            if (p.DatGeneration() >= generation) {
                for (std::size_t k = 0; k < 3; ++k)
                    a.DeltaVs[k].Delta = p.DeltaVs()[k].Delta;
            } else if (ReadsItsMeters(line[static_cast<std::size_t>(i)].Kind)) {
                readAt = line[static_cast<std::size_t>(i)].LocalTime();
            }
            AddDebugStr(RestoredText(i + 1, generation));
            p.SetAccount(a, generation, true);
            // What the loading judged by is the files' state before the restore.
            p.StartFromLastReading(readAt);
            p.WriteDue();
        }
        // A takeover of the last minutes: the meter it replaced answering again is a second
        // meter at the address, as it would be had the program run on.
        const TDayJournal::TEntry& t = takeover[static_cast<std::size_t>(i)];
        const qint64 ago = t.Date.isValid() ? t.LocalTime().msecsTo(FClock.Now()) : -1;
        if (ago >= 0 && ago < TwoDevicesWindowMs
            && t.Field(QStringLiteral("new")) == QString::number(p.SerialNumber())) {
            TSerialWatch& watch = FSerialWatch[static_cast<std::size_t>(i)];
            watch.Replaced = t.Field(QStringLiteral("old")).toUInt();
            watch.ReplacedMs = FClock.MonotonicMs() - ago;
        }
    }
    SettleDays(lineGeneration, lineState);
    // A clock behind the accounts from the start carries on from their last known moment.
    FDayClock.Anchor(lastLine, FClock.MonotonicMs());
}

void TOrvexaDeviceSet::SettleDays(const std::vector<qint64>& LineGeneration,
                                  const std::vector<TMeterAccount>& LineState)
{
    for (int i = 0; i < DeviceCount; ++i) {
        TOrvexaDevice& p = Point(i);
        const QDate stored = p.LastZeroVDayDate().date();
        QDate day = stored;
        // The settings file keeps the day in the regional form of the session that wrote it;
        // the journal's line of the same change holds it in ISO form and rules.
        if (LineGeneration[static_cast<std::size_t>(i)] == p.Generation() && p.Generation() > 0)
            day = LineState[static_cast<std::size_t>(i)].Day.date();
        // A day a line closed is never open again, whatever the file says.
        if (FLastClosedDay.isValid() && day <= FLastClosedDay)
            day = FLastClosedDay.addDays(1);
        if (day == stored)
            continue;
        AddDebugStr(DayFromJournalText(i + 1, stored, day));
        TMeterAccount a = p.Account();
        a.Day = QDateTime(day, QTime(0, 0));
        p.SetAccount(a, p.Generation(), true);
        p.WriteDue();
    }
}

bool TOrvexaDeviceSet::Journal(const QString& Kind, const TDayJournal::TFields& Fields, const QDateTime& Time)
{
    // An event between polls is stamped now, or at the poll's moment while the clock is behind
    // the accounts' days, so that the journal's times do not go back to a day it closed.
    QDateTime stamp = Time;
    if (!stamp.isValid()) {
        stamp = FClock.Now();
        if (FPollMoment.isValid() && stamp.date() < OpenDay())
            stamp = FPollMoment;
    }
    const bool written = FJournal->Append(stamp, Kind, Fields);
    if (written == FJournalFailing)
        LogJournalOutcome(written);
    return written;
}

void TOrvexaDeviceSet::LogJournalOutcome(bool Written)
{
    FJournalFailing = !Written;
    AddDebugStr(
        Written ? QStringLiteral("Журнал \"%1\" снова записывается").arg(QDir::toNativeSeparators(FJournal->FileName()))
                : FJournal->Error() + QStringLiteral("; записи журнала будут дописаны позже"));
}

void TOrvexaDeviceSet::Withhold(int DeviceIndex, const QString& Why)
{
    TOrvexaDevice& p = Point(DeviceIndex);
    p.ResetLastCorrectData();
    p.SetCurrState(TOrvexaErrorInfo::Create(oxetOrvexa, Why));
    ReportState(DeviceIndex);
}

void TOrvexaDeviceSet::MarkSilentWhenStale(int DeviceIndex)
{
    TOrvexaDevice& p = Point(DeviceIndex);
    // Monotonic time: setting the wall clock neither keeps old figures alive nor silences a meter.
    if (FMeterDoneMs - p.LastCorrectPacketMonotonicMs() <= SilenceMs)
        return;
    p.ResetLastCorrectData();
    ReportState(DeviceIndex);
}

void TOrvexaDeviceSet::SendChannels(double Channel1, double Channel2, double Channel3, double Channel4, double Channel5)
{
    FTransmitter->AddData(Channel1, 1);
    FTransmitter->AddData(Channel2, 2);
    FTransmitter->AddData(Channel3, 3);
    FTransmitter->AddData(Channel4, 4);
    FTransmitter->AddData(Channel5, 5);
    FTransmitter->SendData();
}

void TOrvexaDeviceSet::ReportNetState()
{
    if (FOnGetNetState)
        FOnGetNetState(FLINConnected, FTransmitter->GetConnected());
}

void TOrvexaDeviceSet::ReportData(double Flow1, double V1, double Flow2, double V2, double DeltaVDay, double DeltaVWell,
                                  double DeltaVWellGroup)
{
    if (FOnGetData)
        FOnGetData(Flow1, V1, Flow2, V2, DeltaVDay, DeltaVWell, DeltaVWellGroup);
}

void TOrvexaDeviceSet::ReportSerialNumber(int DeviceIndex)
{
    if (FOnGetSerialNumber)
        FOnGetSerialNumber(static_cast<quint8>(DeviceIndex), Point(DeviceIndex).SerialNumber());
}

void TOrvexaDeviceSet::ReportState(int DeviceIndex)
{
    if (!FOnGetDeviceState)
        return;
    const TOrvexaDevice& p = Point(DeviceIndex);
    TOrvexaErrorInfo state = p.CurrState();
    // A meter read well whose files cannot be written stays connected (its figures go out);
    // the operator sees why on its error line until a write succeeds.  So does a meter that
    // both points read, and a counter that stopped while the flow goes on (its figures go out).
    if (state.ErrType == oxetOk) {
        state.Msg =
            FSameMeterSerial != 0 && !FIsSingleDeviceMode ? SameMeterText(FSameMeterSerial) : p.WriteErrorText();
        const TStuckCounter& stuck = FStuck[static_cast<std::size_t>(DeviceIndex)];
        if (state.Msg.isEmpty() && stuck.Stuck())
            state.Msg = StuckText(stuck.Counter(), p.LastCorrectData().Flow);
    }
    FOnGetDeviceState(static_cast<quint8>(DeviceIndex), state);
}

// ---------------------------------------------------------------- operator commands

void TOrvexaDeviceSet::ChangeDeviceCount()
{
    FIsSingleDeviceMode = !FIsSingleDeviceMode;
    UpdatePlan();
    SaveIniSettings();
    Journal(TDayJournal::KindMode,
            {{QStringLiteral("single"), FIsSingleDeviceMode ? QStringLiteral("1") : QStringLiteral("0")}});
}

bool TOrvexaDeviceSet::GetInversionAsNeeded(int DeviceIndex) const
{
    return Device(DeviceIndex).InversionAsNeeded();
}

void TOrvexaDeviceSet::SetInversionAsNeeded(int DeviceIndex, bool Value)
{
    Point(DeviceIndex).SetInversionAsNeeded(Value);
    FSettings->Write({{skMeterInversion, Value}}, Device(DeviceIndex).DeviceNumber());
    Journal(TDayJournal::KindInversion, {{QStringLiteral("meter"), QString::number(DeviceIndex + 1)},
                                         {QStringLiteral("on"), Value ? QStringLiteral("1") : QStringLiteral("0")}});
}

void TOrvexaDeviceSet::ResetVZeros(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup)
{
    const std::atomic<bool>* stop = FBusThread ? &FBusThread->Stopping() : nullptr;
    RunOnBus([this, ResetVDay, ResetVWell, ResetVWellGroup, stop](TBusPoll& Bus, TPollPlan& Plan) {
        TPollPlan plan = Plan;
        plan.DataOfAll = true;
        const TPollReadings readings = Bus.Run(plan, stop);
        if (!readings.Stopped)
            Deliver([this, ResetVDay, ResetVWell, ResetVWellGroup, readings] {
                ApplyReset(ResetVDay, ResetVWell, ResetVWellGroup, readings);
            });
    });
}

void TOrvexaDeviceSet::ApplyReset(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup, const TPollReadings& Readings)
{
    // Every point, whatever the mode, in one change; a meter that does not answer, or answers
    // without a counter reading, keeps its zeros and is not journaled as reset.  A reading made
    // after midnight first closes the day, as the poll at that moment would have.
    TakeMoment(Readings.Moment, Readings.MonotonicMs);
    RolloverDay();
    // The site's figures as they stood, journaled like a correction's: a reset loses them.
    const bool single = FIsSingleDeviceMode;
    const TVolumeDeltas before =
        single ? TVolumeDeltas{Point(0).DeltaVDay(), Point(0).DeltaVWell(), Point(0).DeltaVWellGroup()}
               : MeterDifference(Point(0), Point(1));
    QStringList meters;
    std::vector<std::pair<int, TMeterAccount>> changes;
    for (int i = 0; i < DeviceCount; ++i) {
        TOrvexaDevice& p = Point(i);
        TOrvexaData data;
        const TMeterReading& reading = Readings.Meters[static_cast<std::size_t>(i)];
        if (p.TakeDataReading(reading, data).ErrType != oxetOk)
            continue;
        QString why;
        // A reading nobody should believe becomes no zero; made-up figures stand for no counter
        // and are not judged.
        if (!std::isfinite(data.SumVolume)
            || (!reading.Emulated && JudgeCounter(i, data, why) != TCounterCheck::ccvTake))
            continue;
        p.SetLastCorrectData(data);
        changes.push_back({i, p.Reset(data.SumVolume, ResetVDay, ResetVWell, ResetVWellGroup, Today())});
        meters << QString::number(i + 1);
    }
    if (changes.empty())
        return;
    QStringList volumes{QStringLiteral("day")};
    if (ResetVWell || ResetVWellGroup)
        volumes << QStringLiteral("well");
    if (ResetVWellGroup)
        volumes << QStringLiteral("group");
    CommitAccounts(TDayJournal::KindReset,
                   {{QStringLiteral("volumes"), volumes.join(QLatin1Char(','))},
                    {QStringLiteral("meters"), meters.join(QLatin1Char(','))},
                    {QStringLiteral("old.day"), TDayJournal::NumberText(before.Day)},
                    {QStringLiteral("old.well"), TDayJournal::NumberText(before.Well)},
                    {QStringLiteral("old.group"), TDayJournal::NumberText(before.WellGroup)}},
                   changes, true);
}

void TOrvexaDeviceSet::ResetDeltaVDay()
{
    ResetVZeros(true, false, false);
}
void TOrvexaDeviceSet::ResetDeltaVWell()
{
    ResetVZeros(true, true, false);
}
void TOrvexaDeviceSet::ResetDeltaVWellGroup()
{
    ResetVZeros(true, true, true);
}

bool TOrvexaDeviceSet::NetSetup()
{
    if (!FDialogFactory)
        return false;
    std::unique_ptr<INetSetupDialog> dialog = FDialogFactory->CreateNetSetupDialog();
    if (!dialog)
        return false;

    TNetSetupValues current;
    current.LINPort = FLINPort;
    current.Device1NetAddr = Point(0).DeviceAddr();
    current.Device2NetAddr = Point(1).DeviceAddr();
    current.AutoReconnect = FAutoReconnect;
    current.QORADDeviceID = FTransmitter->QORADDeviceID();
    current.QORADMultiplier = FTransmitter->DataConvertMultiplier();
    current.TCPHost = FTransmitter->TCPHost();
    current.TCPPort = FTransmitter->TCPPort();
    dialog->Prepare(current);
    if (!dialog->Execute())
        return false;

    const TNetSetupValues chosen = dialog->Values();
    FLINPort = chosen.LINPort;
    RunOnBus([port = chosen.LINPort](TBusPoll& Bus, TPollPlan&) {
        try {
            Bus.Bus().SwitchPort(port);
        } catch (...) {
            // The port stays closed: the polls reopen it and show why it cannot be used.
        }
    });
    Point(0).SetDeviceAddr(static_cast<quint8>(chosen.Device1NetAddr));
    Point(1).SetDeviceAddr(static_cast<quint8>(chosen.Device2NetAddr));
    FTransmitter->SetQORADDeviceID(chosen.QORADDeviceID);
    FTransmitter->SetDataConvertMultiplier(chosen.QORADMultiplier);
    FTransmitter->SetTCPHost(chosen.TCPHost);
    FTransmitter->SetTCPPort(chosen.TCPPort);
    FAutoReconnect = chosen.AutoReconnect;
    UpdatePlan();

    // Every section the dialog touches, in one replace.
    QList<QPair<int, TSettingValues>> groups{{0, TSettings::LINValues({FLINPort, FLINBaudRate})},
                                             {0, TSettings::CommonValues({FIsSingleDeviceMode, FAutoReconnect})},
                                             {0, TSettings::TelemetryValues(FTransmitter->Settings())}};
    for (int i = 0; i < DeviceCount; ++i) {
        const TOrvexaDevice& p = Device(i);
        groups.append({i + 1, p.SettingsValues()});
    }
    FSettings->WriteGroups(groups);
    return true;
}

double TOrvexaDeviceSet::CorrectionLimit() const
{
    // Below 2^63 with room for the rounding of the scaled value.
    constexpr double LargestScaled = 9.2e18;
    const double multiplier = std::abs(FTransmitter->DataConvertMultiplier());
    double limit = MaxCorrectedVolume;
    if (multiplier > 0)
        limit = std::min(limit, std::floor(LargestScaled / multiplier * 100) / 100);
    return limit;
}

void TOrvexaDeviceSet::VDeltasSetup()
{
    if (!FDialogFactory)
        return;
    std::unique_ptr<IVDeltasDialog> dialog = FDialogFactory->CreateVDeltasDialog();
    if (!dialog)
        return;

    // Polls and documents go on while the operator types; the dialog edits the figures as they
    // were when it opened, and the correction applies as of that moment, so what flows
    // meanwhile is kept.  Polling runs afterwards in every case, also when it was idle.
    struct TPollingAfter {
        TOrvexaDeviceSet& Set;
        ~TPollingAfter() { Set.StartTimer(); }
    } pollingAfter{*this};
    StartTimer();

    TOrvexaDevice& p0 = Point(0);
    TOrvexaDevice& p1 = Point(1);
    const bool single = FIsSingleDeviceMode;
    const qint64 generation = FGeneration;
    const double counter = p0.LastCorrectData().SumVolume; // meter 1's, as of the opening
    const double other[3] = {single ? 0 : p1.DeltaVDay(), single ? 0 : p1.DeltaVWell(),
                             single ? 0 : p1.DeltaVWellGroup()};
    const double old[3] = {p0.DeltaVDay() - other[0], p0.DeltaVWell() - other[1], p0.DeltaVWellGroup() - other[2]};
    const double limit = CorrectionLimit();

    // Meter 1's zeros are placed against its counter reading at the opening and now: without
    // either the correction is refused on OK, with the reason, and nothing is written.  So is a
    // figure out of range (also from a dialog that let it through): it never reaches the accounts.
    const auto check = [&] {
        if (!std::isfinite(counter) || !std::isfinite(p0.LastCorrectData().SumVolume))
            throw Exception(CorrectionWithoutCounterText());
        for (double v : {dialog->DeltaVDay(), dialog->DeltaVWell(), dialog->DeltaVWellGroup()})
            if (!std::isfinite(v) || std::abs(v) > limit || !FTransmitter->CanCarry(v))
                throw Exception(CorrectionOutOfRangeText(v, limit));
    };
    dialog->SetConfirmCheck(check);
    dialog->SetLimit(limit);
    dialog->Prepare(old[0], old[1], old[2]);
    if (!dialog->Execute())
        return;
    check();
    // A day change, a takeover, a reset or another correction while the dialog was open moved
    // the figures it was opened with: applying them would undo that change.
    if (FGeneration != generation || FIsSingleDeviceMode != single)
        throw Exception(CorrectionOvertakenText());

    const double entered[3] = {dialog->DeltaVDay(), dialog->DeltaVWell(), dialog->DeltaVWellGroup()};
    const char* kinds[3] = {"day", "well", "group"};
    TDayJournal::TFields fields;
    for (int k = 0; k < 3; ++k)
        fields.append({QStringLiteral("old.") + QLatin1String(kinds[k]), TDayJournal::NumberText(old[k])});
    for (int k = 0; k < 3; ++k)
        fields.append({QStringLiteral("new.") + QLatin1String(kinds[k]), TDayJournal::NumberText(entered[k])});
    // Only meter 1's zeros move: at the opening's counter (and meter 2's volumes of then) the
    // figures would have been the entered ones.
    double zeros[3];
    for (int k = 0; k < 3; ++k)
        zeros[k] = counter - other[k] - entered[k];
    TakeMoment(FClock.Now(), FClock.MonotonicMs());
    CommitAccounts(TDayJournal::KindCorrection, fields, {{0, p0.Corrected(zeros[0], zeros[1], zeros[2])}}, true);

    const TOrvexaData data0 = p0.LastCorrectData();
    if (single) {
        ReportData(data0.Flow, data0.SumVolume, 0, 0, p0.DeltaVDay(), p0.DeltaVWell(), p0.DeltaVWellGroup());
        return;
    }
    const TOrvexaData data1 = p1.LastCorrectData();
    const TVolumeDeltas after =
        HasCurrentReading(1) ? MeterDifference(p0, p1) : TVolumeDeltas{NoFigure, NoFigure, NoFigure};
    ReportData(data0.Flow, data0.SumVolume, data1.Flow, data1.SumVolume, after.Day, after.Well, after.WellGroup);
}

void TOrvexaDeviceSet::JournalEvent(const QString& Kind, const TDayJournal::TFields& Fields)
{
    Journal(Kind, Fields);
}
