/*
 * Turns a meter's totalizer into three volumes, each the counter minus a stored zero, and carries
 * them across restarts in two files. A reading enters through TakeDataReading, is accepted by
 * SetLastCorrectData and reaches the volumes in ResetDeltaVs. A change of the zeros is first
 * worked out on a TMeterAccount copy, then written to the settings file, taken into memory and
 * last saved as deltas; the order matters because the deltas are saved from memory. A failed write
 * leaves an error text or a due flag behind, and these decide what is tried again.
 */
#include "accounting/OrvexaDevice.h"

#include "accounting/FilePaths.h"
#include "meter/BusMeter.h"
#include "meter/MeterModels.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The data file's keys; the settings file's are those of TSettings.
const QString KeyDeltaV[3] = {QStringLiteral("dVDay"), QStringLiteral("dVWell"), QStringLiteral("dVWellGroup")};
// As in the settings file: the generation of the account the section holds; missing before the
// first change.
const QString KeyGeneration = TSettings::Info(skMeterGeneration).Name;
// In the data file: when the counter the deltas come from was read (ISO form, local time).
const QString KeyLastReading = QStringLiteral("LastReading");

using TIniValues = QList<QPair<QString, QString>>;

QString FloatText(double value)
{
    return TIniFile::FloatText(value);
}

// What the settings file keeps of an account.
TMeterAccountSettings AccountSettings(const TMeterAccount& account)
{
    TMeterAccountSettings a{account.Serial, account.Day.date(), {}};
    for (std::size_t k = 0; k < 3; ++k)
        a.Zeros[k] = account.DeltaVs[k].Zero;
    return a;
}

// The generation, once there is one: files of a point that never changed stay as they were.
void AppendGeneration(TIniValues& values, qint64 generation)
{
    if (generation > 0)
        values.append({KeyGeneration, TIniFile::IntegerText(generation)});
}

// The volumes of the zeros against a counter; without a counter the given deltas stay.
void ComputeDeltas(std::array<TDeltaV, 3>& deltaVs, double counter)
{
    for (TDeltaV& d : deltaVs) {
        const double delta = counter - d.Zero;
        // NaN passes through the subtraction, so this one test covers both a missing counter and
        // an unusable zero.
        if (std::isfinite(delta))
            d.Delta = delta;
    }
}

// A floating-point key; text that is no finite number reads as def.
double ReadFiniteFloat(const TIniFile& ini, const QString& section, const QString& key, double def)
{
    const double value = ini.ReadFloat(section, key, def);
    // A float can parse and still be NaN or infinite; let in here, it would spread to the deltas
    // and to LastCounter.
    if (std::isfinite(value))
        return value;
    ini.ReportUnreadableValue(section, key);
    return def;
}

} // namespace

QString TOrvexaDevice::DatFileNameOf(const QString& IniSettingsFileName)
{
    return PathWithExtension(IniSettingsFileName, QStringLiteral(".dat"));
}

TOrvexaDevice::TOrvexaDevice(TSettings& Settings, int DeviceNumber, const TMeterSettings& Values, bool ReadDeltas,
                             IClock& Clock)
    : FClock(Clock),
      FMeterModel(MeterModels::Orvexa),
      FSettings(Settings),
      FDeviceNumber(DeviceNumber),
      FIniDeviceSection(TSettings::Section(skMeterAddr, DeviceNumber))
{
    // Must come before LoadDeltaVs: a data section created there is written with the generation
    // taken here.
    TakeSettings(Values);
    if (ReadDeltas) {
        FDatFileName = DatFileNameOf(FSettings.FileName());
        LoadDeltaVs();
        FDatDeltaVsDateTime = QDateTime(); // the first regular ResetDeltaVs writes the file
    }
    // Not read yet: no data, never a live zero.
    FLastCorrectData.Clear();
    // Until a first good packet arrives, silence is measured from the making of the point.
    FLastCorrectPacketTime = FClock.Now();
    FLastCorrectPacketMonotonicMs = FClock.MonotonicMs();
    // The next reading of the same meter is judged against the last one accounted.
    StartFromLastReading(FLastReadingTime);
}

void TOrvexaDevice::StartFromLastReading(const QDateTime& ReadAt)
{
    FLastReadingTime = ReadAt;
    // Negating again undoes the inversion, so the check gets the counter in the meter's own sign.
    const double counter = FInversionAsNeeded ? -LastCounter() : LastCounter();
    if (FSerialNumber == 0 || !ReadAt.isValid() || !std::isfinite(counter)) {
        FCounterCheck.Forget();
        return;
    }
    // A clock set back since that reading tells nothing of the time since: the meter may have
    // counted through a whole outage, which a rule may delay but never lose.
    qint64 ago = ReadAt.msecsTo(FClock.Now());
    if (ago < 0)
        ago = UnknownOutageMs;
    // Moves the wall-clock age onto the monotonic scale. A reading 10 minutes old at monotonic
    // 5000 ms gives 5000 - 600000 = -595000; a negative moment is normal, as the reading may
    // predate the scale's start.
    FCounterCheck.Taken(counter, FClock.MonotonicMs() - ago);
}

QDateTime TOrvexaDevice::Today() const
{
    return QDateTime(FClock.Now().date(), QTime(0, 0));
}

// ---------------------------------------------------------------- files

void TOrvexaDevice::TakeSettings(const TMeterSettings& Values)
{
    FDeviceAddr = Values.Addr;
    FSerialNumber = Values.Account.Serial;
    FLastZeroVDayDate = QDateTime(Values.Account.Day, QTime(0, 0));
    for (std::size_t k = 0; k < 3; ++k)
        FDeltaVs[k].Zero = Values.Account.Zeros[k];
    FInversionAsNeeded = Values.Inversion;
    FCounterCheck = TCounterCheck(Values.MaxFlow);
    // IniGeneration keeps the loaded number while FGeneration moves on with later changes.
    FIniGeneration = Values.Generation;
    FGeneration = FIniGeneration;
}

void TOrvexaDevice::LoadDeltaVs()
{
    const TIniFile dat(FDatFileName);
    if (!dat.SectionExists(FIniDeviceSection)) {
        for (TDeltaV& d : FDeltaVs)
            d.Delta = 0;
        // FDatGeneration stays 0 here, since the file held no generation at loading.
        SaveDeltaVs();
        return;
    }
    for (int k = 0; k < 3; ++k)
        FDeltaVs[static_cast<std::size_t>(k)].Delta = ReadFiniteFloat(dat, FIniDeviceSection, KeyDeltaV[k], 0);
    // A negative number counts as no generation.
    FDatGeneration = std::max<qint64>(0, dat.ReadInt64(FIniDeviceSection, KeyGeneration, 0));
    // A missing or malformed time gives an invalid QDateTime, which StartFromLastReading takes as
    // having no reference.
    FLastReadingTime = QDateTime::fromString(dat.ReadString(FIniDeviceSection, KeyLastReading, QString()), Qt::ISODate);
}

bool TOrvexaDevice::Write(QString& Error, bool Raise, const std::function<void()>& Work)
{
    try {
        Work();
    } catch (const EFileError& e) {
        // The text is stored before the rethrow, so the failure stays on record even when the
        // caller handles the exception. Only EFileError is caught; other exceptions pass through
        // and leave Error as it was.
        Error = e.Message();
        if (Raise)
            throw;
        return false;
    }
    // An empty text is what marks the file as written; WriteErrors and the retries test for just
    // that.
    Error.clear();
    return true;
}

QMap<QString, QString> TOrvexaDevice::WriteErrors() const
{
    QMap<QString, QString> errors;
    if (!FIniWriteError.isEmpty())
        errors.insert(FSettings.FileName(), FIniWriteError);
    if (!FDatWriteError.isEmpty())
        errors.insert(FDatFileName, FDatWriteError);
    return errors;
}

QString TOrvexaDevice::WriteErrorText() const
{
    return FIniWriteError.isEmpty() ? FDatWriteError : FIniWriteError;
}

TSettingValues TOrvexaDevice::SettingsValues() const
{
    return TSettings::MeterValues(FDeviceAddr, AccountSettings(Account()), FGeneration);
}

void TOrvexaDevice::SaveIniSettings()
{
    FSettings.Write(SettingsValues(), FDeviceNumber);
}

namespace {

// The keys of the data file a point writes: its deltas, when they were read, the generation.
TIniValues DeltaValues(const std::array<TDeltaV, 3>& deltaVs, const QDateTime& lastReading, qint64 generation)
{
    TIniValues values;
    for (int k = 0; k < 3; ++k)
        values.append({KeyDeltaV[k], FloatText(deltaVs[static_cast<std::size_t>(k)].Delta)});
    if (lastReading.isValid())
        values.append({KeyLastReading, lastReading.toString(Qt::ISODate)});
    AppendGeneration(values, generation);
    return values;
}

} // namespace

void TOrvexaDevice::SaveDeltaVs()
{
    // A point made without ReadDeltas has no data file, and its deltas live in memory only.
    if (FDatFileName.isEmpty())
        return;
    TIniFile(FDatFileName).WriteValues(FIniDeviceSection, DeltaValues(FDeltaVs, FLastReadingTime, FGeneration));
}

// ---------------------------------------------------------------- meter requests

TOrvexaErrorInfo TOrvexaDevice::GetSerialNumberFromDevice(IMeter& Meter, quint32& DeviceSerialNumber)
{
    TMeterReading reading;
    ReadMeterSerial(Meter, reading);
    return TakeSerialReading(reading, DeviceSerialNumber);
}

TOrvexaErrorInfo TOrvexaDevice::TakeSerialReading(const TMeterReading& Reading, quint32& DeviceSerialNumber)
{
    DeviceSerialNumber = Reading.Serial;
    FCurrState = Reading.SerialResult;
    return FCurrState;
}

TOrvexaErrorInfo TOrvexaDevice::GetData(IMeter& Meter, TOrvexaData& Data)
{
    TMeterReading reading;
    ReadMeterData(Meter, FClock, reading);
    return TakeDataReading(reading, Data);
}

TOrvexaErrorInfo TOrvexaDevice::TakeDataReading(const TMeterReading& Reading, TOrvexaData& Data)
{
    Data = Reading.Data;
    // Flow and totalizer change sign together, so a positive flow still means a growing volume.
    // NaN stays NaN when negated, so a missing figure remains missing.
    if (FInversionAsNeeded && !Reading.Emulated) {
        Data.Flow = -Data.Flow;
        Data.SumVolume = -Data.SumVolume;
    }
    FCurrState = Reading.DataResult;
    // A failed answer leaves the last good time alone, so the measured silence keeps growing.
    if (FCurrState.ErrType == oxetOk) {
        FLastCorrectPacketTime = Reading.DataTime;
        FLastCorrectPacketMonotonicMs = Reading.DataMonotonicMs;
    }
    return FCurrState;
}

// ---------------------------------------------------------------- accounting

void TOrvexaDevice::SetLastCorrectData(const TOrvexaData& Value)
{
    // The reading time is taken from the last correct packet, so TakeDataReading must have
    // accepted this same data beforehand.
    FLastCorrectData = Value;
    if (std::isfinite(Value.SumVolume))
        FLastReadingTime = FLastCorrectPacketTime;
}

void TOrvexaDevice::ResetDeltaVs(bool ForceSaveToDat)
{
    // No totalizer (a silent meter): the last usable deltas stay.
    ComputeDeltas(FDeltaVs, FLastCorrectData.SumVolume);
    const QDateTime now = FClock.Now();
    const bool pending = !FDatWriteError.isEmpty();
    // The absolute value matters when the clock is set back: with the last write at 10:00 and the
    // clock now at 09:00, the difference is -3600000 ms, and without it no regular write would
    // happen for an hour.
    if (!ForceSaveToDat && !pending && FDatDeltaVsDateTime.isValid()
        && std::llabs(FDatDeltaVsDateTime.msecsTo(now)) <= DatSaveIntervalMs)
        return;
    // The commands' forced writes tell the operator; the poll's go on and retry.
    if (Write(FDatWriteError, ForceSaveToDat, [this] { SaveDeltaVs(); }))
        FDatDeltaVsDateTime = now;
}

// ---------------------------------------------------------------- plans of account changes

double TOrvexaDevice::LastCounter() const
{
    // Adding the delta back to its zero regains the counter: zero 50 and volume 70 give 120. Both
    // come from the files, so this works before the meter has answered.
    return FDeltaVs[KindWellGroup].Zero + FDeltaVs[KindWellGroup].Delta;
}

TMeterAccount TOrvexaDevice::Account() const
{
    return TMeterAccount{FSerialNumber, FLastZeroVDayDate, FDeltaVs};
}

TMeterAccount TOrvexaDevice::RolledOver(const QDateTime& Day) const
{
    TMeterAccount a = Account();
    a.Day = Day;
    // The last accounted counter is used, not a fresh reading, so volume counted since then falls
    // into the new day. With a day zero of 100 and a last counter of 120, the closed day keeps 20
    // and the new zero is 120.
    a.DeltaVs[KindDay].Zero = LastCounter();
    a.DeltaVs[KindDay].Delta = 0;
    return a;
}

TMeterAccount TOrvexaDevice::TakenOver(quint32 NewSerialNumber, double Counter, const QDateTime& Day) const
{
    TMeterAccount a = Account();
    a.Serial = NewSerialNumber;
    // With a volume of 20 and a new counter at 5 the zero becomes -15, and 5 - (-15) is 20 again.
    // Negative zeros are therefore normal.
    for (TDeltaV& d : a.DeltaVs)
        d.Zero = Counter - d.Delta;
    // Yesterday's day volume does not belong to a later day: that day starts from 0.
    if (Day.date() > FLastZeroVDayDate.date()) {
        a.DeltaVs[KindDay].Zero = Counter;
        a.DeltaVs[KindDay].Delta = 0;
    }
    a.Day = Day;
    return a;
}

TMeterAccount TOrvexaDevice::TakenOver(quint32 NewSerialNumber, double First, double Counter,
                                       const QDateTime& Day) const
{
    TMeterAccount a = TakenOver(NewSerialNumber, First, Day);
    // The zeros stand against First, so the step to Counter is added: a volume of 20 with First 5
    // and Counter 8 becomes 23, while a day started afresh shows 3.
    ComputeDeltas(a.DeltaVs, Counter);
    return a;
}

TMeterAccount TOrvexaDevice::Reset(double Counter, bool ResetVDay, bool ResetVWell, bool ResetVWellGroup,
                                   const QDateTime& Day) const
{
    TMeterAccount a = Account();
    // A reading without a totalizer moves no zero.
    if (!std::isfinite(Counter))
        return a;
    // Any reset also restarts the day. Resetting the well at counter 150 sets the day and well
    // zeros to 150; a well-group zero of 50 stays and its volume is 100.
    if (ResetVDay || ResetVWell || ResetVWellGroup) {
        a.DeltaVs[KindDay].Zero = Counter;
        a.Day = Day;
    }
    if (ResetVWell || ResetVWellGroup)
        a.DeltaVs[KindWell].Zero = Counter;
    if (ResetVWellGroup)
        a.DeltaVs[KindWellGroup].Zero = Counter;
    ComputeDeltas(a.DeltaVs, Counter);
    return a;
}

TMeterAccount TOrvexaDevice::Corrected(double ZeroVDay, double ZeroVWell, double ZeroVWellGroup) const
{
    TMeterAccount a = Account();
    const double zeros[3] = {ZeroVDay, ZeroVWell, ZeroVWellGroup};
    // The finite test is what lets a caller pass NaN for a zero to be left alone.
    for (int k = 0; k < 3; ++k)
        if (std::isfinite(zeros[k]))
            a.DeltaVs[static_cast<std::size_t>(k)].Zero = zeros[k];
    ComputeDeltas(a.DeltaVs, FLastCorrectData.SumVolume);
    return a;
}

// ---------------------------------------------------------------- making changes durable

void TOrvexaDevice::WriteAccounts(const std::vector<std::pair<TOrvexaDevice*, TMeterAccount>>& Accounts,
                                  qint64 Generation)
{
    if (Accounts.empty())
        return;
    std::vector<std::pair<int, TMeterAccountSettings>> accounts;
    for (const auto& [p, a] : Accounts)
        accounts.emplace_back(p->FDeviceNumber, AccountSettings(a));
    // One settings object serves the whole batch, so the points must share the same settings file.
    TOrvexaDevice& first = *Accounts.front().first;
    QString error;
    // The exception is held back here so that each point gets the error text first; on success the
    // empty text clears their old errors.
    const bool written = first.Write(error, false, [&] { first.FSettings.WriteMeterAccounts(accounts, Generation); });
    for (const auto& entry : Accounts)
        entry.first->FIniWriteError = error;
    if (!written)
        throw EFileError(error);
}

void TOrvexaDevice::SetAccount(const TMeterAccount& Account, qint64 Generation, bool IniDue)
{
    // Changes memory only. WriteDeltaVs saves these fields, so it has to run after this call to
    // store the new account.
    FSerialNumber = Account.Serial;
    FLastZeroVDayDate = Account.Day;
    FDeltaVs = Account.DeltaVs;
    FGeneration = Generation;
    FIniDue = IniDue;
}

void TOrvexaDevice::WriteDeltaVs(const std::vector<TOrvexaDevice*>& Points)
{
    QList<QPair<QString, TIniValues>> sections;
    for (TOrvexaDevice* p : Points)
        if (!p->FDatFileName.isEmpty())
            sections.append({p->FIniDeviceSection, DeltaValues(p->FDeltaVs, p->FLastReadingTime, p->FGeneration)});
    if (sections.isEmpty())
        return;
    TOrvexaDevice& first = *Points.front();
    QString error;
    const bool written = first.Write(error, false, [&] { TIniFile(first.FDatFileName).WriteSections(sections); });
    const QDateTime now = first.FClock.Now();
    // The write time moves only on success; on failure the stored error makes the next
    // ResetDeltaVs write regardless of the interval.
    for (TOrvexaDevice* p : Points) {
        p->FDatWriteError = error;
        if (written)
            p->FDatDeltaVsDateTime = now;
    }
    if (!written)
        throw EFileError(error);
}

void TOrvexaDevice::WriteDue()
{
    if (FIniDue) {
        try {
            // Uses the current generation, not the next one: the change was already counted when
            // SetAccount took it.
            WriteAccounts({{this, Account()}}, FGeneration);
            FIniDue = false;
        } catch (const EFileError&) {
            return; // kept in WriteErrors; the data file waits for the settings file
        }
    }
    // A point with a reading writes its deltas again in ResetDeltaVs.
    if (!FDatWriteError.isEmpty() && !std::isfinite(FLastCorrectData.SumVolume))
        FlushDeltaVs();
}

bool TOrvexaDevice::FlushDeltaVs()
{
    if (FDatFileName.isEmpty())
        return true;
    try {
        WriteDeltaVs({this});
    } catch (const EFileError&) {
        return false;
    }
    return true;
}

bool TOrvexaDevice::CommitOwn(const TMeterAccount& Account, bool Raise)
{
    try {
        // The next number is only passed on here; FGeneration itself moves in SetAccount, so a
        // failed write leaves memory and generation as they were.
        WriteAccounts({{this, Account}}, FGeneration + 1);
    } catch (const EFileError&) {
        if (Raise)
            throw;
        return false;
    }
    SetAccount(Account, FGeneration + 1, false);
    // By now the change is in the settings file and in memory, so a failure here does not undo it.
    // Without Raise the result is still true and the deltas are retried later; with Raise the
    // caller gets an exception although the new zeros hold.
    if (!FlushDeltaVs() && Raise)
        throw EFileError(FDatWriteError);
    return true;
}

bool TOrvexaDevice::UpdateZeroVDay()
{
    return CommitOwn(RolledOver(Today()), false);
}

bool TOrvexaDevice::ReplaceDevice(quint32 NewSerialNumber)
{
    const double s = FLastCorrectData.SumVolume;
    // Zeros can only be placed against a totalizer; the next good reading takes the meter over.
    if (!std::isfinite(s))
        return false;
    if (!CommitOwn(TakenOver(NewSerialNumber, s, Today()), false))
        return false;
    // CommitOwn has just stamped the data file's write time, so this normally writes nothing; if
    // that write failed, it is tried again without raising.
    ResetDeltaVs(false);
    return true;
}

TOrvexaErrorInfo TOrvexaDevice::ResetVZeros(IMeter& Meter, bool ResetVDay, bool ResetVWell, bool ResetVWellGroup)
{
    TOrvexaData data;
    const TOrvexaErrorInfo result = GetData(Meter, data);
    // Returning before SetLastCorrectData keeps the previous good data and the account; only
    // CurrState shows the failure.
    if (result.ErrType != oxetOk)
        return result;
    SetLastCorrectData(data);
    CommitOwn(Reset(data.SumVolume, ResetVDay, ResetVWell, ResetVWellGroup, Today()), true);
    return result;
}

void TOrvexaDevice::UpdateVZeros(double ZeroVDay, double ZeroVWell, double ZeroVWellGroup)
{
    // Raises when either file fails, but only a settings file failure leaves the old zeros in
    // force.
    CommitOwn(Corrected(ZeroVDay, ZeroVWell, ZeroVWellGroup), true);
}

void TOrvexaDevice::ResetDataOnCOMNotConnected(const QString& PortName)
{
    // With the totalizer gone, ResetDeltaVs keeps the last volumes. The last packet time is not
    // touched, so the silence still counts from the last good answer.
    FLastCorrectData.Clear();
    FCurrState = TOrvexaErrorInfo::Create(oxetCOM, TBusMeter::NotConnectedMessage(PortName));
}

void TOrvexaDevice::ResetLastCorrectData()
{
    // CurrState is kept, so the reason for the silence stays visible.
    FLastCorrectData.Clear();
}
