#include "OrvexaDevice.h"

#include "DebugUtils.h"
#include "FilePaths.h"
#include "IniFile.h"

#include <algorithm>
#include <cstdlib>
#include <QRandomGenerator>
#include <cmath>

namespace {

const QString KeyAddr = QStringLiteral("Addr");
const QString KeySerial = QStringLiteral("Serial");
const QString KeyLastDayVZeroDate = QStringLiteral("LastDayVZeroDate");
const QString KeyVZero[3] = {QStringLiteral("VZeroDay"), QStringLiteral("VZeroWell"), QStringLiteral("VZeroWellGroup")};
const QString KeyInversion = QStringLiteral("Inversion");
const QString KeyDeltaV[3] = {QStringLiteral("dVDay"), QStringLiteral("dVWell"), QStringLiteral("dVWellGroup")};

using TIniValues = QList<QPair<QString, QString>>;

QString IntegerText(qint32 value) { return TIniFile::IntegerText(value); }
QString FloatText(double value) { return TIniFile::FloatText(value); }
QString DateText(const QDateTime& day) { return TIniFile::DateText(day.date()); }

// "LastDayVZeroDate" and the three zeros, in file order.
TIniValues VZeroValues(const QDateTime& day, const std::array<TDeltaV, 3>& deltaVs)
{
    TIniValues values{{KeyLastDayVZeroDate, DateText(day)}};
    for (int k = 0; k < 3; ++k)
        values.append({KeyVZero[k], FloatText(deltaVs[static_cast<std::size_t>(k)].Zero)});
    return values;
}

// A floating-point key; text that is no finite number reads as def.
double ReadFiniteFloat(const TIniFile& ini, const QString& section, const QString& key, double def)
{
    const double value = ini.ReadFloat(section, key, def);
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

TOrvexaDevice::TOrvexaDevice(TOrvexaCOMLINProtocol& Protocol, const QString& IniSettingsFileName, int DeviceNumber,
                             bool ReadDeltas, IClock& Clock)
    : FProtocol(Protocol),
      FClock(Clock),
      FIniSettingsFileName(IniSettingsFileName),
      FIniDeviceSection(QStringLiteral("Device %1").arg(DeviceNumber))
{
    LoadIniSettings();
    if (ReadDeltas) {
        FDatFileName = DatFileNameOf(FIniSettingsFileName);
        LoadDeltaVs();
        FDatDeltaVsDateTime = QDateTime();   // the first regular ResetDeltaVs writes the file
    }
    // Not read yet: no data, never a live zero.
    FLastCorrectData.Clear();
    FLastCorrectPacketTime = FClock.Now();
    FLastCorrectPacketMonotonicMs = FClock.MonotonicMs();
}

QDateTime TOrvexaDevice::Today() const
{
    return QDateTime(FClock.Now().date(), QTime(0, 0));
}

// ---------------------------------------------------------------- files

void TOrvexaDevice::LoadIniSettings()
{
    const TIniFile ini(FIniSettingsFileName);
    if (!ini.SectionExists(FIniDeviceSection)) {
        FDeviceAddr = 1;
        FSerialNumber = 0;
        for (TDeltaV& d : FDeltaVs)
            d.Zero = 0;
        // Yesterday, so that the first good reading rolls the day over.
        FLastZeroVDayDate = Today().addDays(-1);
        FInversionAsNeeded = false;
        SaveIniSettings();
        return;
    }
    FDeviceAddr = static_cast<quint8>(ini.ReadInteger(FIniDeviceSection, KeyAddr, 1) & 0xFF);

    // Written as a signed 32-bit number; an unsigned text of the same 32 bits reads alike.
    const qint64 serial = ini.ReadInt64(FIniDeviceSection, KeySerial, 0);
    FSerialNumber = serial >= -2147483648LL && serial <= 4294967295LL ? static_cast<quint32>(serial) : 0;

    const QDate day = ini.ReadDate(FIniDeviceSection, KeyLastDayVZeroDate, QDate(), FClock.Now().date());
    FLastZeroVDayDate = day.isValid() ? QDateTime(day, QTime(0, 0)) : FClock.Now();

    for (int k = 0; k < 3; ++k)
        FDeltaVs[static_cast<std::size_t>(k)].Zero = ReadFiniteFloat(ini, FIniDeviceSection, KeyVZero[k], 0);
    FInversionAsNeeded = ini.ReadBool(FIniDeviceSection, KeyInversion, false);
}

void TOrvexaDevice::LoadDeltaVs()
{
    const TIniFile dat(FDatFileName);
    if (!dat.SectionExists(FIniDeviceSection)) {
        for (TDeltaV& d : FDeltaVs)
            d.Delta = 0;
        SaveDeltaVs();
        return;
    }
    for (int k = 0; k < 3; ++k)
        FDeltaVs[static_cast<std::size_t>(k)].Delta = ReadFiniteFloat(dat, FIniDeviceSection, KeyDeltaV[k], 0);
}

bool TOrvexaDevice::Write(QString& Error, bool Raise, const std::function<void()>& Work)
{
    try {
        Work();
    } catch (const EFileError& e) {
        Error = e.Message();
        if (Raise)
            throw;
        return false;
    }
    Error.clear();
    return true;
}

QMap<QString, QString> TOrvexaDevice::WriteErrors() const
{
    QMap<QString, QString> errors;
    if (!FIniWriteError.isEmpty())
        errors.insert(FIniSettingsFileName, FIniWriteError);
    if (!FDatWriteError.isEmpty())
        errors.insert(FDatFileName, FDatWriteError);
    return errors;
}

QString TOrvexaDevice::WriteErrorText() const
{
    return FIniWriteError.isEmpty() ? FDatWriteError : FIniWriteError;
}

void TOrvexaDevice::SaveIniSettings()
{
    TIniValues values{{KeyAddr, IntegerText(FDeviceAddr)},
                      {KeySerial, IntegerText(static_cast<qint32>(FSerialNumber))}};
    values += VZeroValues(FLastZeroVDayDate, FDeltaVs);
    TIniFile(FIniSettingsFileName).WriteValues(FIniDeviceSection, values);
}

void TOrvexaDevice::SaveVZeros(const QDateTime& Day, const std::array<TDeltaV, 3>& DeltaVs)
{
    Write(FIniWriteError, true,
          [&] { TIniFile(FIniSettingsFileName).WriteValues(FIniDeviceSection, VZeroValues(Day, DeltaVs)); });
}

void TOrvexaDevice::SaveDeltaVs()
{
    if (FDatFileName.isEmpty())
        return;
    TIniValues values;
    for (int k = 0; k < 3; ++k)
        values.append({KeyDeltaV[k], FloatText(FDeltaVs[static_cast<std::size_t>(k)].Delta)});
    TIniFile(FDatFileName).WriteValues(FIniDeviceSection, values);
}

// ---------------------------------------------------------------- properties

void TOrvexaDevice::SetSerialNumber(quint32 Value)
{
    if (Value == FSerialNumber)
        return;
    FSerialNumber = Value;
    TIniFile(FIniSettingsFileName).WriteInteger(FIniDeviceSection, KeySerial, static_cast<qint32>(FSerialNumber));
}

void TOrvexaDevice::SetDeviceAddr(quint8 Value)
{
    if (Value == FDeviceAddr)
        return;
    FDeviceAddr = Value;
    TIniFile(FIniSettingsFileName).WriteInteger(FIniDeviceSection, KeyAddr, FDeviceAddr);
}

void TOrvexaDevice::SetInversionAsNeeded(bool Value)
{
    FInversionAsNeeded = Value;
    TIniFile(FIniSettingsFileName).WriteBool(FIniDeviceSection, KeyInversion, FInversionAsNeeded);
}

// ---------------------------------------------------------------- meter requests

void TOrvexaDevice::SelectDevice()
{
    FProtocol.SetDeviceAddr(FDeviceAddr);
}

TOrvexaErrorInfo TOrvexaDevice::GetSerialNumberFromDevice(quint32& DeviceSerialNumber)
{
    SelectDevice();
    if (EmulateMode()) {
        DeviceSerialNumber = FSerialNumber;
        FCurrState = TOrvexaErrorInfo::Create(oxetOk, QString());
    } else {
        DeviceSerialNumber = FProtocol.GetSerialNumber();
        FCurrState = FProtocol.LastError();
    }
    return FCurrState;
}

TOrvexaErrorInfo TOrvexaDevice::GetData(TOrvexaData& Data)
{
    if (EmulateMode()) {
        QRandomGenerator* random = QRandomGenerator::global();
        const double r1 = random->generateDouble();
        const double r2 = random->generateDouble();
        const double last = std::isfinite(FLastCorrectData.SumVolume) ? FLastCorrectData.SumVolume : 0;
        Data = TOrvexaData::Create(static_cast<float>(r1 * 10), last + r2 * 10);
        FCurrState = TOrvexaErrorInfo::Create(oxetOk, QString());
    } else {
        SelectDevice();
        Data = FProtocol.GetData();
        if (FInversionAsNeeded) {
            Data.Flow = -Data.Flow;
            Data.SumVolume = -Data.SumVolume;
        }
        FCurrState = FProtocol.LastError();
    }
    if (FCurrState.ErrType == oxetOk) {
        FLastCorrectPacketTime = FClock.Now();
        FLastCorrectPacketMonotonicMs = FClock.MonotonicMs();
    }
    return FCurrState;
}

// ---------------------------------------------------------------- accounting

void TOrvexaDevice::ResetDeltaVs(bool ForceSaveToDat)
{
    const double s = FLastCorrectData.SumVolume;
    for (TDeltaV& d : FDeltaVs) {
        const double delta = s - d.Zero;
        // No totalizer (a silent meter): the last usable delta stays.
        if (std::isfinite(delta))
            d.Delta = delta;
    }
    const QDateTime now = FClock.Now();
    const bool pending = !FDatWriteError.isEmpty();
    if (!ForceSaveToDat && !pending && FDatDeltaVsDateTime.isValid()
        && std::llabs(FDatDeltaVsDateTime.msecsTo(now)) <= DatSaveIntervalMs)
        return;
    // The commands' forced writes tell the operator; the poll's go on and retry.
    if (Write(FDatWriteError, ForceSaveToDat, [this] { SaveDeltaVs(); }))
        FDatDeltaVsDateTime = now;
}

bool TOrvexaDevice::UpdateZeroVDay()
{
    const double s = FLastCorrectData.SumVolume;
    if (!std::isfinite(s))
        return true;
    const QDateTime day = Today();
    // The day and its zero go to the file together; only then does the point roll over, so a
    // failed write leaves both as they were and the next good reading rolls over again.
    if (!Write(FIniWriteError, false, [&] {
            TIniFile(FIniSettingsFileName)
                .WriteValues(FIniDeviceSection,
                             {{KeyLastDayVZeroDate, DateText(day)}, {KeyVZero[KindDay], FloatText(s)}});
        }))
        return false;
    FDeltaVs[KindDay].Zero = s;
    FLastZeroVDayDate = day;
    return true;
}

bool TOrvexaDevice::ReplaceDevice(quint32 NewSerialNumber)
{
    const double s = FLastCorrectData.SumVolume;
    // Zeros can only be placed against a totalizer; the next good reading takes the meter over.
    if (!std::isfinite(s))
        return false;
    const QDateTime day = Today();
    std::array<TDeltaV, 3> deltaVs = FDeltaVs;
    for (TDeltaV& d : deltaVs)
        d.Zero = s - d.Delta;
    // Yesterday's day volume does not belong to a later day: that day starts from 0.
    if (day.date() > FLastZeroVDayDate.date())
        deltaVs[KindDay].Zero = s;

    // The serial number and the new zeros go to the file together; only then is the meter
    // taken over, so a failed write keeps the old serial and the next good reading retries.
    TIniValues values{{KeySerial, IntegerText(static_cast<qint32>(NewSerialNumber))}};
    values += VZeroValues(day, deltaVs);
    if (!Write(FIniWriteError, false,
               [&] { TIniFile(FIniSettingsFileName).WriteValues(FIniDeviceSection, values); }))
        return false;
    FDeltaVs = deltaVs;
    FLastZeroVDayDate = day;
    FSerialNumber = NewSerialNumber;
    ResetDeltaVs(false);
    return true;
}

TOrvexaErrorInfo TOrvexaDevice::ResetVZeros(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup)
{
    TOrvexaData data;
    const TOrvexaErrorInfo result = GetData(data);
    if (result.ErrType != oxetOk)
        return result;
    FLastCorrectData = data;

    const double s = data.SumVolume;
    std::array<TDeltaV, 3> deltaVs = FDeltaVs;
    QDateTime day = FLastZeroVDayDate;
    // A reading without a totalizer moves no zero.
    if (std::isfinite(s)) {
        if (ResetVDay || ResetVWell || ResetVWellGroup) {
            deltaVs[KindDay].Zero = s;
            day = Today();
        }
        if (ResetVWell || ResetVWellGroup)
            deltaVs[KindWell].Zero = s;
        if (ResetVWellGroup)
            deltaVs[KindWellGroup].Zero = s;
    }
    // The zeros change only once they are in the file.
    SaveVZeros(day, deltaVs);
    FDeltaVs = deltaVs;
    FLastZeroVDayDate = day;
    ResetDeltaVs(true);
    return result;
}

void TOrvexaDevice::UpdateVZeros(double ZeroVDay, double ZeroVWell, double ZeroVWellGroup)
{
    const double zeros[3] = {ZeroVDay, ZeroVWell, ZeroVWellGroup};
    std::array<TDeltaV, 3> deltaVs = FDeltaVs;
    for (int k = 0; k < 3; ++k)
        if (std::isfinite(zeros[k]))
            deltaVs[static_cast<std::size_t>(k)].Zero = zeros[k];
    // The zeros change only once they are in the file.
    SaveVZeros(FLastZeroVDayDate, deltaVs);
    FDeltaVs = deltaVs;
    ResetDeltaVs(true);
}

void TOrvexaDevice::ResetDataOnCOMNotConnected()
{
    FLastCorrectData.Clear();
    FCurrState = TOrvexaErrorInfo::Create(oxetCOM, TOrvexaCOMLINProtocol::NotConnectedMessage(FProtocol.Port()));
}

void TOrvexaDevice::ResetLastCorrectData()
{
    FLastCorrectData.Clear();
}
