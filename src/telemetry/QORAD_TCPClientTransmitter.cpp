/*
 * Joins a document builder, a shared buffer and a TCP sender behind one object and forwards
 * settings to the part that holds them. Values given to AddData stay in the builder until SendData
 * turns them into text, shows it to the debug callback and writes it to the buffer. SendData does
 * not report whether a document arrived.
 */
#include "telemetry/QORAD_TCPClientTransmitter.h"

#include "telemetry/DeviceUtils.h"
#include "telemetry/TCPClientTransmitter.h"

TQORADTCPClientTransmitter::TQORADTCPClientTransmitter(const TTelemetrySettings& Settings, IClock& Clock)
    : TQORADTCPClientTransmitter(&Settings, Clock)
{
}

TQORADTCPClientTransmitter::TQORADTCPClientTransmitter(IClock& Clock) : TQORADTCPClientTransmitter(nullptr, Clock) {}

// Both public constructors end here; a null Settings leaves the parts at their own defaults.
TQORADTCPClientTransmitter::TQORADTCPClientTransmitter(const TTelemetrySettings* Settings, IClock& Clock)
{
    FDataStream = std::make_unique<TDeviceDataStream>();
    FQORADTransmitter = std::make_unique<TQORADTransmitter>(Clock);
    FTCPClientTransmitter = std::make_unique<TTCPClientTransmitter>(*FDataStream);
    // In place before the sending thread looks at them.
    if (Settings) {
        SetTCPHost(Settings->Host);
        SetTCPPort(Settings->Port);
        // The builder drops values below 1, so a stored 0 leaves its default ID of 1 in force.
        SetQORADDeviceID(Settings->DeviceID);
        SetDataConvertMultiplier(Settings->Multiplier);
    }
    FTCPClientTransmitter->StartThread();
}

TQORADTCPClientTransmitter::~TQORADTCPClientTransmitter()
{
    // The transmitter was given a reference to the buffer, so the buffer has to outlive it and its
    // thread.
    FQORADTransmitter.reset();
    FTCPClientTransmitter.reset();
    FDataStream.reset();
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
    // An empty text is written too, so that an older document still waiting does not go out in
    // place of the one that failed.
    FDataStream->WriteLockString(text);
}

bool TQORADTCPClientTransmitter::GetConnected() const
{
    return FTCPClientTransmitter->Connected();
}

TTelemetrySettings TQORADTCPClientTransmitter::Settings() const
{
    return {TCPHost(), TCPPort(), QORADDeviceID(), DataConvertMultiplier()};
}

void TQORADTCPClientTransmitter::SetDebugCallback(TAddDebugStrCallback DebugCallback)
{
    // Copied here for the finished documents, then moved to the builder, which reports its own
    // failures through it.
    FDebugCallback = DebugCallback;
    FQORADTransmitter->SetDebugCallback(std::move(DebugCallback));
}

int TQORADTCPClientTransmitter::QORADDeviceID() const
{
    return FQORADTransmitter->DeviceID();
}
void TQORADTCPClientTransmitter::SetQORADDeviceID(int Value)
{
    FQORADTransmitter->SetDeviceID(Value);
}
QString TQORADTCPClientTransmitter::QORADDeviceName() const
{
    return FQORADTransmitter->DeviceName();
}
void TQORADTCPClientTransmitter::SetQORADDeviceName(const QString& Value)
{
    FQORADTransmitter->SetDeviceName(Value);
}
QString TQORADTCPClientTransmitter::TCPHost() const
{
    return FTCPClientTransmitter->Host();
}
void TQORADTCPClientTransmitter::SetTCPHost(const QString& Value)
{
    FTCPClientTransmitter->SetHost(Value);
}
int TQORADTCPClientTransmitter::TCPPort() const
{
    return FTCPClientTransmitter->Port();
}
void TQORADTCPClientTransmitter::SetTCPPort(int Value)
{
    FTCPClientTransmitter->SetPort(Value);
}
double TQORADTCPClientTransmitter::DataConvertMultiplier() const
{
    return FQORADTransmitter->DataConvertMultiplier();
}
// Uses the same rounding test as the document: with a multiplier of 1000000, a value of 1e13
// scales to 1e19, beyond 2^63, and gives false.
bool TQORADTCPClientTransmitter::CanCarry(double Value) const
{
    return FQORADTransmitter->CanCarry(Value);
}
void TQORADTCPClientTransmitter::SetDataConvertMultiplier(double Value)
{
    FQORADTransmitter->SetDataConvertMultiplier(Value);
}
