#include "OrvexaDevice.h"

#include "DebugUtils.h"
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

bool IsEmulate() { return DebugLog && DebugLog->IsEmulate(); }

// A floating-point key; text that is no finite number reads as def.
double ReadFiniteFloat(const TIniFile& ini, const QString& section, const QString& key, double def)
{
    const double value = ini.ReadFloat(section, key, def);
    return std::isfinite(value) ? value : def;
}

} // namespace

QString TOrvexaDevice::DatFileNameOf(const QString& IniSettingsFileName)
{
    const int sep = std::max(IniSettingsFileName.lastIndexOf(QLatin1Char('/')),
                             IniSettingsFileName.lastIndexOf(QLatin1Char('\\')));
    const int dot = IniSettingsFileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > sep ? IniSettingsFileName.left(dot) : IniSettingsFileName;
    return base + QStringLiteral(".dat");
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
    FLastCorrectData = TOrvexaData::Create(0, 0);
    FLastCorrectPacketTime = FClock.Now();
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

    const QDate day = ini.ReadDate(FIniDeviceSection, KeyLastDayVZeroDate, QDate());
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

void TOrvexaDevice::SaveIniSettings()
{
    TIniFile ini(FIniSettingsFileName);
    ini.WriteInteger(FIniDeviceSection, KeyAddr, FDeviceAddr);
    ini.WriteInteger(FIniDeviceSection, KeySerial, static_cast<qint32>(FSerialNumber));
    SaveVZeros();
}

void TOrvexaDevice::SaveVZeros()
{
    TIniFile ini(FIniSettingsFileName);
    ini.WriteDate(FIniDeviceSection, KeyLastDayVZeroDate, FLastZeroVDayDate.date());
    for (int k = 0; k < 3; ++k)
        ini.WriteFloat(FIniDeviceSection, KeyVZero[k], FDeltaVs[static_cast<std::size_t>(k)].Zero);
}

void TOrvexaDevice::SaveDeltaVs()
{
    if (FDatFileName.isEmpty())
        return;
    TIniFile dat(FDatFileName);
    for (int k = 0; k < 3; ++k)
        dat.WriteFloat(FIniDeviceSection, KeyDeltaV[k], FDeltaVs[static_cast<std::size_t>(k)].Delta);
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
    if (IsEmulate()) {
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
    if (IsEmulate()) {
        QRandomGenerator* random = QRandomGenerator::global();
        const double r1 = random->generateDouble();
        const double r2 = random->generateDouble();
        Data = TOrvexaData::Create(static_cast<float>(r1 * 10), FLastCorrectData.SumVolume + r2 * 10);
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
    if (FCurrState.ErrType == oxetOk)
        FLastCorrectPacketTime = FClock.Now();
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
    if (!ForceSaveToDat && FDatDeltaVsDateTime.isValid()
        && std::llabs(FDatDeltaVsDateTime.msecsTo(now)) <= DatSaveIntervalMs)
        return;
    SaveDeltaVs();
    FDatDeltaVsDateTime = now;
}

void TOrvexaDevice::UpdateZeroVDay()
{
    const double s = FLastCorrectData.SumVolume;
    if (!std::isfinite(s))
        return;
    FDeltaVs[KindDay].Zero = s;
    FLastZeroVDayDate = Today();
    TIniFile ini(FIniSettingsFileName);
    ini.WriteDate(FIniDeviceSection, KeyLastDayVZeroDate, FLastZeroVDayDate.date());
    ini.WriteFloat(FIniDeviceSection, KeyVZero[KindDay], FDeltaVs[KindDay].Zero);
}

void TOrvexaDevice::ReplaceDevice(quint32 NewSerialNumber)
{
    const double s = FLastCorrectData.SumVolume;
    // Zeros can only be placed against a totalizer; the next good reading takes the meter over.
    if (!std::isfinite(s))
        return;
    for (TDeltaV& d : FDeltaVs)
        d.Zero = s - d.Delta;
    FLastZeroVDayDate = Today();
    FSerialNumber = NewSerialNumber;

    TIniFile ini(FIniSettingsFileName);
    ini.WriteInteger(FIniDeviceSection, KeySerial, static_cast<qint32>(FSerialNumber));
    SaveVZeros();
    ResetDeltaVs(false);
}

TOrvexaErrorInfo TOrvexaDevice::ResetVZeros(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup)
{
    TOrvexaData data;
    const TOrvexaErrorInfo result = GetData(data);
    if (result.ErrType != oxetOk)
        return result;
    FLastCorrectData = data;

    const double s = data.SumVolume;
    // A reading without a totalizer moves no zero.
    if (std::isfinite(s)) {
        if (ResetVDay || ResetVWell || ResetVWellGroup) {
            FDeltaVs[KindDay].Zero = s;
            FLastZeroVDayDate = Today();
        }
        if (ResetVWell || ResetVWellGroup)
            FDeltaVs[KindWell].Zero = s;
        if (ResetVWellGroup)
            FDeltaVs[KindWellGroup].Zero = s;
    }
    SaveVZeros();
    ResetDeltaVs(true);
    return result;
}

void TOrvexaDevice::UpdateVZeros(double ZeroVDay, double ZeroVWell, double ZeroVWellGroup)
{
    const double zeros[3] = {ZeroVDay, ZeroVWell, ZeroVWellGroup};
    for (int k = 0; k < 3; ++k)
        if (std::isfinite(zeros[k]))
            FDeltaVs[static_cast<std::size_t>(k)].Zero = zeros[k];
    SaveVZeros();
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
