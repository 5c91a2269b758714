#pragma once

#include "core/Settings.h"
#include "platform/Clock.h"
#include "telemetry/QORADTransmitter.h"

#include <QString>
#include <memory>

class TDeviceDataStream;
class TTCPClientTransmitter;

// The one object through which the monitoring program sends telemetry: owns the document
// builder, the buffer and the TCP transmitter with its sending thread.  It is built with the
// values of the settings section "QORADTCPClientTransmitter" (TSettings keeps the file).  Main
// thread only.
class TQORADTCPClientTransmitter {
public:
    // Builds the channel with the given settings and starts the sending thread.
    explicit TQORADTCPClientTransmitter(const TTelemetrySettings& Settings, IClock& Clock = SystemClock());
    // Without settings: no host and no port, so nothing is sent until they are set.
    explicit TQORADTCPClientTransmitter(IClock& Clock = SystemClock());
    // Frees the builder, then the transmitter (ending its thread), then the buffer.
    ~TQORADTCPClientTransmitter();
    TQORADTCPClientTransmitter(const TQORADTCPClientTransmitter&) = delete;
    TQORADTCPClientTransmitter& operator=(const TQORADTCPClientTransmitter&) = delete;

    // Sets channel ChannelIndex (from 1) of the next document.
    void AddData(double Data, int ChannelIndex);
    // Forms the document, gives it to the debug callback and hands it to the sending thread
    // (a document that cannot be formed empties the buffer: nothing goes out this cycle).
    void SendData();
    bool GetConnected() const;
    // The values in use, as the settings section keeps them.
    TTelemetrySettings Settings() const;
    void SetDebugCallback(TAddDebugStrCallback DebugCallback);

    int QORADDeviceID() const;
    void SetQORADDeviceID(int Value); // 0 and below are ignored
    QString QORADDeviceName() const;
    void SetQORADDeviceName(const QString& Value);
    QString TCPHost() const;
    void SetTCPHost(const QString& Value);
    int TCPPort() const;
    void SetTCPPort(int Value);
    double DataConvertMultiplier() const;
    void SetDataConvertMultiplier(double Value);
    // Whether a channel value goes out as a number with the current multiplier.
    bool CanCarry(double Value) const;

private:
    TQORADTCPClientTransmitter(const TTelemetrySettings* Settings, IClock& Clock);

    TAddDebugStrCallback FDebugCallback;
    std::unique_ptr<TDeviceDataStream> FDataStream;
    std::unique_ptr<TQORADTransmitter> FQORADTransmitter;
    std::unique_ptr<TTCPClientTransmitter> FTCPClientTransmitter;
};
