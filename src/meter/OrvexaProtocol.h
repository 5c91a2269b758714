#pragma once

#include "OrvexaUtils.h"

#include <QString>
#include <exception>

// A meter protocol: reads a meter's serial number and data and reports the outcome of every
// operation in LastError.  Device operations never raise; on failure they return a fixed
// fallback (0, the no-data value, false) and LastError tells why.
//
// Construction: an implementation prepares its own parts in its constructor and calls
// InitSettings(fileName) as its last step, so the settings load reaches the implementation's
// loader after its defaults are in place (a base constructor cannot reach it).
class TOrvexaProtocol {
public:
    virtual ~TOrvexaProtocol() = default;
    TOrvexaProtocol(const TOrvexaProtocol&) = delete;
    TOrvexaProtocol& operator=(const TOrvexaProtocol&) = delete;

    virtual quint32 GetSerialNumber() = 0;
    virtual TOrvexaData GetData() = 0;
    virtual void SaveIniSettings() = 0;
    // Lets a caller adapt the bus timing after an exchange; the base does nothing.
    virtual void UpdateReadTimeout(bool DeviceResponce);

    // Opens the connection; true when it is open now.  Never raises.
    bool Connect();

    // Property Connected.
    bool Connected() const { return GetConnected(); }
    virtual void SetConnected(bool Value) = 0;

    const TOrvexaErrorInfo& LastError() const { return FLastError; }
    const QString& IniSettingsFileName() const { return FIniSettingsFileName; }

protected:
    TOrvexaProtocol() = default;

    // Stores the settings file name and, when it is not empty, runs LoadIniSettings.
    void InitSettings(const QString& IniSettingsFileName);

    virtual bool GetConnected() const = 0;
    // E is the caught exception, or null for success.  The base records any exception as
    // (oxetModbus, its message) and leaves success to the implementation.
    virtual void UpdateLastError(std::exception_ptr E);
    virtual void LoadIniSettings() = 0;

    QString FIniSettingsFileName;
    TOrvexaErrorInfo FLastError;
};
