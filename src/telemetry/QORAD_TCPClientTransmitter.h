#pragma once

#include "Clock.h"
#include "QORADTransmitter.h"

#include <QString>
#include <memory>

class TDeviceDataStream;
class TTCPClientTransmitter;

// The one object through which the monitoring program sends telemetry: owns the document
// builder, the buffer and the TCP transmitter with its sending thread, and keeps the
// settings section "QORADTCPClientTransmitter" of the settings file.  Main thread only.
class TQORADTCPClientTransmitter {
public:
    static const QString SectionName;
    static const QString DefaultHost;
    static constexpr int DefaultPort = 17235;
    static constexpr int DefaultDeviceID = 100;
    static constexpr double DefaultMultiplier = 100.0;

    // Builds the channel, loads the settings (an empty name: none, and nothing is sent;
    // a missing file or section is created with the defaults) and starts the sending thread.
    // Raises EFileError when the default settings cannot be written.
    explicit TQORADTCPClientTransmitter(const QString& SettingsIniFileName, IClock& Clock = SystemClock());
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
    // No effect: the connection belongs to the sending thread.
    void SetConnected(bool Value);
    // Writes the four keys into the section; the values in use do not change.
    // Raises EFileError when the file cannot be written.
    void SaveSettingsToIni(const QString& Host, int Port, int QORADDeviceID, double Multiplier);
    // FTextSettings becomes "Хост: <host>" CR LF "Порт: <port>".
    void FormTextSettings();
    void SetDebugCallback(TAddDebugStrCallback DebugCallback);

    int QORADDeviceID() const;
    void SetQORADDeviceID(int Value);   // 0 and below are ignored
    QString QORADDeviceName() const;
    void SetQORADDeviceName(const QString& Value);
    QString TCPHost() const;
    void SetTCPHost(const QString& Value);
    int TCPPort() const;
    void SetTCPPort(int Value);
    double DataConvertMultiplier() const;
    void SetDataConvertMultiplier(double Value);

    const QString& SettingsIniFileName() const { return FSettingsIniFileName; }
    // Message of the failure met while reading the settings; empty when there was none.
    const QString& LastErrorMsg() const { return FLastErrorMsg; }

    // The summary made by FormTextSettings.
    QString FTextSettings;

private:
    void LoadSettings();

    TAddDebugStrCallback FDebugCallback;
    std::unique_ptr<TDeviceDataStream> FDataStream;
    std::unique_ptr<TQORADTransmitter> FQORADTransmitter;
    std::unique_ptr<TTCPClientTransmitter> FTCPClientTransmitter;
    QString FSettingsIniFileName;
    QString FLastErrorMsg;
};
