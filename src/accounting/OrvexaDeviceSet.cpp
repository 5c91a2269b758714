#include "OrvexaDeviceSet.h"

#include "DebugUtils.h"
#include "ExceptionText.h"
#include "FilePaths.h"
#include "IniFile.h"
#include "QORAD_TCPClientTransmitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

const QString TOrvexaDeviceSet::SectionCommon = QStringLiteral("Common");
const QString TOrvexaDeviceSet::DeviceName = QStringLiteral("PC devices");

namespace {

const QString KeySingleDeviceMode = QStringLiteral("SingleDeviceMode");
const QString KeyAutoReconnect = QStringLiteral("AutoReconnect");
const QString LoadIniSettingsError = QStringLiteral("TOrvexaDeviceSet.Create.LoadIniSettings error: ");
const QString UnknownExceptionText = QStringLiteral("Unknown exception");

QString UnreadableValueText(const QString& FileName, const QString& Section, const QString& Key, const QString& Text)
{
    return QStringLiteral("Файл \"%1\", секция [%2], ключ \"%3\": значение \"%4\" не прочитано, взято значение по умолчанию")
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

QString TakeoverWithoutCounterText(quint32 Serial)
{
    return QStringLiteral("Счётчик № %1 не передал показания счётчика, замена счётчика отложена").arg(Serial);
}

constexpr qint64 MsPerDay = 24LL * 60 * 60 * 1000;

bool NeedChangeData() { return DebugLog && DebugLog->NeedChangeData(); }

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

// Milliseconds between two moments as the wall clock shows them, so that a day is always
// 24 hours, also across a change of daylight saving time.
qint64 WallClockMsBetween(const QDateTime& From, const QDateTime& To)
{
    const QDateTime from(From.date(), From.time(), Qt::UTC);
    const QDateTime to(To.date(), To.time(), Qt::UTC);
    return from.msecsTo(to);
}

// Whole 24-hour periods between the two moments, either way round.
qint64 WholeDaysBetween(const QDateTime& A, const QDateTime& B)
{
    return std::llabs(WallClockMsBetween(A, B)) / MsPerDay;
}

} // namespace

QString TOrvexaDeviceSet::DefaultIniSettingsFileName()
{
    return PathWithExtension(QCoreApplication::applicationFilePath(), QStringLiteral(".ini"));
}

TOrvexaDeviceSet::TOrvexaDeviceSet(TGetSerialNumberCallback OnGetSerialNumber, TGetOrvexaDataCallback OnGetData,
                                   TGetOrvexaStateCallback OnGetDeviceState, TGetNetStateCallback OnGetNetState,
                                   std::unique_ptr<ISetupDialogFactory> DialogFactory,
                                   TOrvexaDeviceSetEnvironment Environment)
    : FClock(Environment.Clock ? *Environment.Clock : SystemClock()),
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

    FIniSettingsFileName = Environment.IniSettingsFileName.isEmpty() ? DefaultIniSettingsFileName()
                                                                     : Environment.IniSettingsFileName;

    FProtocol = Environment.ProtocolFactory ? Environment.ProtocolFactory(FIniSettingsFileName)
                                            : std::make_unique<TOrvexaCOMLINProtocol>(FIniSettingsFileName);
    // With the switch "DEBUG" (lines to the debug output) every bus transaction is traced there.
    if (DebugLog && DebugLog->DebugType() == fdtDebugString)
        FBusStatistics.SetTraceSink([this](const QString& Line) { AddDebugStr(Line); });
    FProtocol->SetBusObserver(&FBusStatistics);

    FDeviceList.reserve(DeviceCount);

    FTransmitter = std::make_unique<TQORADTCPClientTransmitter>(FIniSettingsFileName, FClock);
    FTransmitter->SetDebugCallback([this](const QString& DebugStr) { AddDebugStr(DebugStr); });
    FTransmitter->SetQORADDeviceName(DeviceName);

    LoadIniSettings();

    for (int number = 1; number <= DeviceCount; ++number)
        FDeviceList.push_back(std::make_unique<TOrvexaDevice>(*FProtocol, FIniSettingsFileName, number, true, FClock));

    FJournal = std::make_unique<TDayJournal>(TDayJournal::FileNameOf(FIniSettingsFileName));
    FJournalDay = Point(0).LastZeroVDayDate().date();

    FPollTimer = std::make_unique<QTimer>();
    FPollTimer->setInterval(EmulateMode() ? PollIntervalEmulateMs : PollIntervalNormalMs);
    QObject::connect(FPollTimer.get(), &QTimer::timeout, FPollTimer.get(), [this] { OnPollTimer(); });
}

TOrvexaDeviceSet::~TOrvexaDeviceSet()
{
    FPollTimer.reset();
    FDeviceList.clear();
    FProtocol.reset();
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
    const TIniFile ini(FIniSettingsFileName);
    if (ini.SectionExists(SectionCommon)) {
        try {
            FIsSingleDeviceMode = ini.ReadBool(SectionCommon, KeySingleDeviceMode, false);
            FAutoReconnect = ini.ReadBool(SectionCommon, KeyAutoReconnect, false);
        } catch (...) {
            FIsSingleDeviceMode = false;
            FAutoReconnect = false;
            AddDebugStr(LoadIniSettingsError + ExceptionText(std::current_exception(), UnknownExceptionText));
        }
        return;
    }
    SaveIniSettings(false, false);
    FIsSingleDeviceMode = false;
    FAutoReconnect = false;
}

void TOrvexaDeviceSet::SaveIniSettings(bool SingleDeviceMode, bool AutoReconnect)
{
    TIniFile ini(FIniSettingsFileName);
    ini.WriteBool(SectionCommon, KeySingleDeviceMode, SingleDeviceMode);
    ini.WriteBool(SectionCommon, KeyAutoReconnect, AutoReconnect);
}

QString TOrvexaDeviceSet::LINPort() const { return FProtocol->Port(); }
QString TOrvexaDeviceSet::TransmitHost() const { return FTransmitter->TCPHost(); }
int TOrvexaDeviceSet::TransmitPort() const { return FTransmitter->TCPPort(); }
int TOrvexaDeviceSet::QORADDeviceID() const { return FTransmitter->QORADDeviceID(); }
quint8 TOrvexaDeviceSet::Device1NetAddr() const { return Device(0).DeviceAddr(); }
quint8 TOrvexaDeviceSet::Device2NetAddr() const { return Device(1).DeviceAddr(); }

bool TOrvexaDeviceSet::IsPolling() const { return FPollTimer->isActive(); }
int TOrvexaDeviceSet::PollIntervalMs() const { return FPollTimer->interval(); }

// ---------------------------------------------------------------- poll cycle

void TOrvexaDeviceSet::StartPoll()
{
    FPollTimer->start();
    for (int i = 0; i < DeviceCount; ++i)
        ReportSerialNumber(i);
    OnPollTimer();
}

void TOrvexaDeviceSet::OnPollTimer()
{
    // A callback that runs an event loop (a message box) must not start a poll inside this one.
    if (FInPoll)
        return;
    FInPoll = true;
    try {
        if (!FProtocol->Connected())
            FProtocol->Connect();
        if (EmulateMode())
            PollEmulated();
        else if (FIsSingleDeviceMode)
            PollSingleDevice();
        else
            PollTwoDevices();
    } catch (...) {
        AddDebugStr(ExceptionText(std::current_exception(), UnknownExceptionText));
    }
    LogWriteFailureChanges();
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

void TOrvexaDeviceSet::PollSingleDevice()
{
    CloseJournalDay();
    PollDevice(0);
    const TOrvexaDevice& p = Point(0);
    const TOrvexaData data = p.LastCorrectData();
    SendChannels(data.Flow, 0, p.DeltaVDay(), p.DeltaVWell(), p.DeltaVWellGroup());
    ReportNetState();
    ReportData(data.Flow, data.SumVolume, 0, 0, p.DeltaVDay(), p.DeltaVWell(), p.DeltaVWellGroup());
}

void TOrvexaDeviceSet::PollTwoDevices()
{
    CloseJournalDay();
    PollDevice(0);
    PollDevice(1);
    const TOrvexaDevice& p0 = Point(0);
    const TOrvexaDevice& p1 = Point(1);
    const TOrvexaData data0 = p0.LastCorrectData();
    const TOrvexaData data1 = p1.LastCorrectData();
    const TVolumeDeltas deltas = MeterDifference(p0, p1);
    SendChannels(data0.Flow, data1.Flow, deltas.Day, deltas.Well, deltas.WellGroup);
    ReportNetState();
    ReportData(data0.Flow, data0.SumVolume, data1.Flow, data1.SumVolume, deltas.Day, deltas.Well, deltas.WellGroup);
}

void TOrvexaDeviceSet::PollDevice(int DeviceIndex)
{
    TOrvexaDevice& p = Point(DeviceIndex);

    if (!FProtocol->Connected()) {
        p.ResetDataOnCOMNotConnected();
        ReportState(DeviceIndex);
        return;
    }

    quint32 serial = 0;
    const TOrvexaErrorInfo serialResult = p.GetSerialNumberFromDevice(serial);
    if (serialResult.ErrType != oxetOk || serial == 0) {
        MarkSilentWhenStale(DeviceIndex);
        return;
    }

    TOrvexaData data;
    if (serial != p.SerialNumber()) {
        // Another meter at this point: take it over once its data came without error.  Until
        // then the old meter's figures age like any others, so none go out stale as live.
        if (p.GetData(data).ErrType != oxetOk) {
            MarkSilentWhenStale(DeviceIndex);
            return;
        }
        p.SetLastCorrectData(data);
        const quint32 oldSerial = p.SerialNumber();
        if (!p.ReplaceDevice(serial)) {
            // Not taken over: the new meter's reading must not go out against the old meter's
            // zeros, so the point has no data until the takeover succeeds.
            Withhold(DeviceIndex,
                     std::isfinite(data.SumVolume) ? p.WriteErrorText() : TakeoverWithoutCounterText(serial));
            return;
        }
        Journal(TDayJournal::KindTakeover, {{QStringLiteral("meter"), QString::number(DeviceIndex + 1)},
                                            {QStringLiteral("old"), QString::number(oldSerial)},
                                            {QStringLiteral("new"), QString::number(serial)},
                                            {QStringLiteral("counter"), TDayJournal::NumberText(data.SumVolume)}});
        ReportSerialNumber(DeviceIndex);
        ReportState(DeviceIndex);
        return;
    }

    if (p.GetData(data).ErrType != oxetOk) {
        MarkSilentWhenStale(DeviceIndex);
        return;
    }
    p.SetLastCorrectData(data);
    const QDateTime today(FClock.Now().date(), QTime(0, 0));
    if (WholeDaysBetween(today, p.LastZeroVDayDate()) > 0 && !p.UpdateZeroVDay()) {
        // Yesterday's day volume must not run on into the new day: held until the rollover
        // is written.
        Withhold(DeviceIndex, p.WriteErrorText());
        return;
    }
    p.ResetDeltaVs(false);
    ReportState(DeviceIndex);
}

void TOrvexaDeviceSet::CloseJournalDay()
{
    const bool flushed = FJournal->Flush();
    if (flushed == FJournalFailing)
        LogJournalOutcome(flushed);
    const QDate today = FClock.Now().date();
    if (FJournalDay.isValid() && today <= FJournalDay)
        return;
    const QDate closed = FJournalDay;
    FJournalDay = today;
    if (!closed.isValid())
        return;
    const int polled = FIsSingleDeviceMode ? 1 : DeviceCount;
    TDayJournal::TFields fields{{QStringLiteral("from"), TDayJournal::DateText(closed)},
                                {QStringLiteral("to"), TDayJournal::DateText(today.addDays(-1))}};
    bool anyMeter = false;
    double site[3] = {0, 0, 0};
    for (int i = 0; i < polled; ++i) {
        const TOrvexaDevice& p = Point(i);
        anyMeter = anyMeter || p.SerialNumber() != 0;
        const QString m = QStringLiteral("m%1.").arg(i + 1);
        // The counter as last used for the volumes: the well-group zero plus its volume.
        const double counter = p.DeltaVs()[TOrvexaDevice::KindWellGroup].Zero + p.DeltaVWellGroup();
        fields.append({m + QStringLiteral("serial"), QString::number(p.SerialNumber())});
        fields.append({m + QStringLiteral("counter"), TDayJournal::NumberText(counter)});
        fields.append({m + QStringLiteral("day"), TDayJournal::NumberText(p.DeltaVDay())});
        const double sign = i == 0 ? 1 : -1;
        site[0] += sign * p.DeltaVDay();
        site[1] += sign * p.DeltaVWell();
        site[2] += sign * p.DeltaVWellGroup();
    }
    // Nothing was accounted before a meter was first seen.
    if (!anyMeter)
        return;
    fields.append({QStringLiteral("day"), TDayJournal::NumberText(site[0])});
    fields.append({QStringLiteral("well"), TDayJournal::NumberText(site[1])});
    fields.append({QStringLiteral("group"), TDayJournal::NumberText(site[2])});
    Journal(TDayJournal::KindDay, fields);
}

void TOrvexaDeviceSet::Journal(const QString& Kind, const TDayJournal::TFields& Fields)
{
    const bool written = FJournal->Append(FClock.Now(), Kind, Fields);
    if (written == FJournalFailing)
        LogJournalOutcome(written);
}

void TOrvexaDeviceSet::LogJournalOutcome(bool Written)
{
    FJournalFailing = !Written;
    AddDebugStr(Written ? QStringLiteral("Журнал \"%1\" снова записывается").arg(QDir::toNativeSeparators(FJournal->FileName()))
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
    if (FClock.MonotonicMs() - p.LastCorrectPacketMonotonicMs() <= SilenceMs)
        return;
    p.ResetLastCorrectData();
    ReportState(DeviceIndex);
}

void TOrvexaDeviceSet::SendChannels(double Channel1, double Channel2, double Channel3, double Channel4,
                                    double Channel5)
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
        FOnGetNetState(FProtocol->Connected(), FTransmitter->GetConnected());
}

void TOrvexaDeviceSet::ReportData(double Flow1, double V1, double Flow2, double V2, double DeltaVDay,
                                  double DeltaVWell, double DeltaVWellGroup)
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
    // the operator sees why on its error line until a write succeeds.
    if (state.ErrType == oxetOk)
        state.Msg = p.WriteErrorText();
    FOnGetDeviceState(static_cast<quint8>(DeviceIndex), state);
}

// ---------------------------------------------------------------- operator commands

void TOrvexaDeviceSet::ChangeDeviceCount()
{
    FIsSingleDeviceMode = !FIsSingleDeviceMode;
    SaveIniSettings(FIsSingleDeviceMode, FAutoReconnect);
    Journal(TDayJournal::KindMode, {{QStringLiteral("single"), FIsSingleDeviceMode ? QStringLiteral("1") : QStringLiteral("0")}});
}

bool TOrvexaDeviceSet::GetInversionAsNeeded(int DeviceIndex) const
{
    return Device(DeviceIndex).InversionAsNeeded();
}

void TOrvexaDeviceSet::SetInversionAsNeeded(int DeviceIndex, bool Value)
{
    Point(DeviceIndex).SetInversionAsNeeded(Value);
    Journal(TDayJournal::KindInversion, {{QStringLiteral("meter"), QString::number(DeviceIndex + 1)},
                                         {QStringLiteral("on"), Value ? QStringLiteral("1") : QStringLiteral("0")}});
}

void TOrvexaDeviceSet::ResetVZeros(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup)
{
    // Every point, whatever the mode; a meter that does not answer, or answers without a
    // counter reading, keeps its zeros and is not journaled as reset.
    QStringList meters;
    for (int i = 0; i < DeviceCount; ++i) {
        TOrvexaDevice& p = Point(i);
        if (p.ResetVZeros(ResetVDay, ResetVWell, ResetVWellGroup).ErrType == oxetOk
            && std::isfinite(p.LastCorrectData().SumVolume))
            meters << QString::number(i + 1);
    }
    if (meters.isEmpty())
        return;
    QStringList volumes{QStringLiteral("day")};
    if (ResetVWell || ResetVWellGroup)
        volumes << QStringLiteral("well");
    if (ResetVWellGroup)
        volumes << QStringLiteral("group");
    Journal(TDayJournal::KindReset,
            {{QStringLiteral("volumes"), volumes.join(QLatin1Char(','))}, {QStringLiteral("meters"), meters.join(QLatin1Char(','))}});
}

void TOrvexaDeviceSet::ResetDeltaVDay() { ResetVZeros(true, false, false); }
void TOrvexaDeviceSet::ResetDeltaVWell() { ResetVZeros(true, true, false); }
void TOrvexaDeviceSet::ResetDeltaVWellGroup() { ResetVZeros(true, true, true); }

bool TOrvexaDeviceSet::NetSetup()
{
    if (!FDialogFactory)
        return false;
    std::unique_ptr<INetSetupDialog> dialog = FDialogFactory->CreateNetSetupDialog();
    if (!dialog)
        return false;

    TNetSetupValues current;
    current.LINPort = FProtocol->Port();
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
    FProtocol->SetPort(chosen.LINPort);
    Point(0).SetDeviceAddr(static_cast<quint8>(chosen.Device1NetAddr));
    Point(1).SetDeviceAddr(static_cast<quint8>(chosen.Device2NetAddr));
    FTransmitter->SetQORADDeviceID(chosen.QORADDeviceID);
    FTransmitter->SetDataConvertMultiplier(chosen.QORADMultiplier);
    FTransmitter->SetTCPHost(chosen.TCPHost);
    FTransmitter->SetTCPPort(chosen.TCPPort);
    FAutoReconnect = chosen.AutoReconnect;

    FProtocol->SaveIniSettings();
    SaveIniSettings(FIsSingleDeviceMode, FAutoReconnect);
    FTransmitter->SaveSettingsToIni(FTransmitter->TCPHost(), FTransmitter->TCPPort(), FTransmitter->QORADDeviceID(),
                                    FTransmitter->DataConvertMultiplier());
    Point(0).SaveIniSettings();
    Point(1).SaveIniSettings();
    return true;
}

void TOrvexaDeviceSet::VDeltasSetup()
{
    if (!FDialogFactory)
        return;
    std::unique_ptr<IVDeltasDialog> dialog = FDialogFactory->CreateVDeltasDialog();
    if (!dialog)
        return;

    // No poll moves the readings while the operator types; the timer is started afterwards
    // in every case, also when the dialog or the correction fails.
    struct TPollPause {
        QTimer& Timer;
        explicit TPollPause(QTimer& timer) : Timer(timer) { Timer.stop(); }
        ~TPollPause() { Timer.start(); }
    } pause(*FPollTimer);

    // Meter 1's zeros are placed against its counter reading: without one the correction is
    // refused on OK, with the reason, and nothing is written.
    const auto checkCounterReading = [this] {
        if (!std::isfinite(Point(0).LastCorrectData().SumVolume))
            throw Exception(CorrectionWithoutCounterText());
    };
    dialog->SetConfirmCheck(checkCounterReading);
    // The shown volumes before and after the correction go to the journal.
    const auto journalCorrection = [&](const double Old[3]) {
        const double entered[3] = {dialog->DeltaVDay(), dialog->DeltaVWell(), dialog->DeltaVWellGroup()};
        const char* kinds[3] = {"day", "well", "group"};
        TDayJournal::TFields fields;
        for (int k = 0; k < 3; ++k)
            fields.append({QStringLiteral("old.") + QLatin1String(kinds[k]), TDayJournal::NumberText(Old[k])});
        for (int k = 0; k < 3; ++k)
            fields.append({QStringLiteral("new.") + QLatin1String(kinds[k]), TDayJournal::NumberText(entered[k])});
        Journal(TDayJournal::KindCorrection, fields);
    };

    if (FIsSingleDeviceMode) {
        TOrvexaDevice& p = Point(0);
        const double old[3] = {p.DeltaVDay(), p.DeltaVWell(), p.DeltaVWellGroup()};
        dialog->Prepare(old[0], old[1], old[2]);
        if (!dialog->Execute())
            return;
        checkCounterReading();
        const double s = p.LastCorrectData().SumVolume;
        p.UpdateVZeros(s - dialog->DeltaVDay(), s - dialog->DeltaVWell(), s - dialog->DeltaVWellGroup());
        journalCorrection(old);
        const TOrvexaData data = p.LastCorrectData();
        ReportData(data.Flow, data.SumVolume, 0, 0, p.DeltaVDay(), p.DeltaVWell(), p.DeltaVWellGroup());
        return;
    }

    TOrvexaDevice& p0 = Point(0);
    TOrvexaDevice& p1 = Point(1);
    const TVolumeDeltas before = MeterDifference(p0, p1);
    const double old[3] = {before.Day, before.Well, before.WellGroup};
    dialog->Prepare(old[0], old[1], old[2]);
    if (!dialog->Execute())
        return;
    checkCounterReading();
    // Only meter 1's zeros move, so that each difference becomes the entered value.
    const double s0 = p0.LastCorrectData().SumVolume;
    p0.UpdateVZeros(s0 - p1.DeltaVDay() - dialog->DeltaVDay(), s0 - p1.DeltaVWell() - dialog->DeltaVWell(),
                    s0 - p1.DeltaVWellGroup() - dialog->DeltaVWellGroup());
    journalCorrection(old);
    const TOrvexaData data0 = p0.LastCorrectData();
    const TOrvexaData data1 = p1.LastCorrectData();
    const TVolumeDeltas after = MeterDifference(p0, p1);
    ReportData(data0.Flow, data0.SumVolume, data1.Flow, data1.SumVolume, after.Day, after.Well, after.WellGroup);
}

void TOrvexaDeviceSet::JournalEvent(const QString& Kind, const TDayJournal::TFields& Fields)
{
    Journal(Kind, Fields);
}
