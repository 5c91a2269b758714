#include "QORAD_TCPClientTransmitter.h"

#include "DeviceUtils.h"
#include "ExceptionText.h"
#include "IniFile.h"
#include "TCPClientTransmitter.h"

#include <exception>

const QString TQORADTCPClientTransmitter::SectionName = QStringLiteral("QORADTCPClientTransmitter");
const QString TQORADTCPClientTransmitter::DefaultHost = QStringLiteral("127.0.0.1");

namespace {
const QString KeyHost = QStringLiteral("Host");
const QString KeyPort = QStringLiteral("Port");
const QString KeyDeviceID = QStringLiteral("QORADDeviceID");
const QString KeyMultiplier = QStringLiteral("Multiplier");
} // namespace

TQORADTCPClientTransmitter::TQORADTCPClientTransmitter(const QString& SettingsIniFileName, IClock& Clock)
    : FSettingsIniFileName(SettingsIniFileName)
{
    FDataStream = std::make_unique<TDeviceDataStream>();
    FQORADTransmitter = std::make_unique<TQORADTransmitter>(Clock);
    FTCPClientTransmitter = std::make_unique<TTCPClientTransmitter>(*FDataStream);
    if (!FSettingsIniFileName.isEmpty())
        LoadSettings();
    FTCPClientTransmitter->StartThread();
}

TQORADTCPClientTransmitter::~TQORADTCPClientTransmitter()
{
    FQORADTransmitter.reset();
    FTCPClientTransmitter.reset();
    FDataStream.reset();
}

void TQORADTCPClientTransmitter::LoadSettings()
{
    TIniFile ini(FSettingsIniFileName);
    if (ini.SectionExists(SectionName)) {
        try {
            FTCPClientTransmitter->SetHost(ini.ReadString(SectionName, KeyHost, DefaultHost));
            FTCPClientTransmitter->SetPort(ini.ReadInteger(SectionName, KeyPort, DefaultPort));
            FQORADTransmitter->SetDeviceID(ini.ReadInteger(SectionName, KeyDeviceID, DefaultDeviceID));
            FQORADTransmitter->SetDataConvertMultiplier(ini.ReadFloat(SectionName, KeyMultiplier, DefaultMultiplier));
        } catch (const std::exception& e) {
            FLastErrorMsg = ExceptionText(e);
        }
        return;
    }
    SaveSettingsToIni(DefaultHost, DefaultPort, DefaultDeviceID, DefaultMultiplier);
    FQORADTransmitter->SetDeviceID(DefaultDeviceID);
    FTCPClientTransmitter->SetHost(DefaultHost);
    FTCPClientTransmitter->SetPort(DefaultPort);
    FQORADTransmitter->SetDataConvertMultiplier(DefaultMultiplier);
}

void TQORADTCPClientTransmitter::AddData(double Data, int ChannelIndex)
{
    FQORADTransmitter->AddData(Data, ChannelIndex);
}

void TQORADTCPClientTransmitter::SendData()
{
    const QString text = FQORADTransmitter->FormDataString();
    // Once per document; one that could not be formed was told with its reason by the builder.
    if (FDebugCallback && !text.isEmpty()) {
        try {
            FDebugCallback(text);
        } catch (...) {
            // The telemetry output keeps its failures to itself; the document still goes out.
        }
    }
    FDataStream->WriteLockString(text);
}

bool TQORADTCPClientTransmitter::GetConnected() const
{
    return FTCPClientTransmitter->Connected();
}

void TQORADTCPClientTransmitter::SetConnected(bool Value)
{
    Q_UNUSED(Value);
}

void TQORADTCPClientTransmitter::SaveSettingsToIni(const QString& Host, int Port, int QORADDeviceID, double Multiplier)
{
    TIniFile ini(FSettingsIniFileName);
    ini.WriteString(SectionName, KeyHost, Host);
    ini.WriteInteger(SectionName, KeyPort, Port);
    ini.WriteInteger(SectionName, KeyDeviceID, QORADDeviceID);
    ini.WriteFloat(SectionName, KeyMultiplier, Multiplier);
}

void TQORADTCPClientTransmitter::FormTextSettings()
{
    FTextSettings = QStringLiteral("Хост") + QStringLiteral(": ") + FTCPClientTransmitter->Host() + QStringLiteral("\r\n")
                    + QStringLiteral("Порт") + QStringLiteral(": ") + QString::number(FTCPClientTransmitter->Port());
}

void TQORADTCPClientTransmitter::SetDebugCallback(TAddDebugStrCallback DebugCallback)
{
    FDebugCallback = DebugCallback;
    FQORADTransmitter->SetDebugCallback(std::move(DebugCallback));
}

int TQORADTCPClientTransmitter::QORADDeviceID() const { return FQORADTransmitter->DeviceID(); }
void TQORADTCPClientTransmitter::SetQORADDeviceID(int Value) { FQORADTransmitter->SetDeviceID(Value); }
QString TQORADTCPClientTransmitter::QORADDeviceName() const { return FQORADTransmitter->DeviceName(); }
void TQORADTCPClientTransmitter::SetQORADDeviceName(const QString& Value) { FQORADTransmitter->SetDeviceName(Value); }
QString TQORADTCPClientTransmitter::TCPHost() const { return FTCPClientTransmitter->Host(); }
void TQORADTCPClientTransmitter::SetTCPHost(const QString& Value) { FTCPClientTransmitter->SetHost(Value); }
int TQORADTCPClientTransmitter::TCPPort() const { return FTCPClientTransmitter->Port(); }
void TQORADTCPClientTransmitter::SetTCPPort(int Value) { FTCPClientTransmitter->SetPort(Value); }
double TQORADTCPClientTransmitter::DataConvertMultiplier() const { return FQORADTransmitter->DataConvertMultiplier(); }
void TQORADTCPClientTransmitter::SetDataConvertMultiplier(double Value) { FQORADTransmitter->SetDataConvertMultiplier(Value); }
