/*
 * Holds the steps meter protocols share: connecting and reporting the resulting state, storing the
 * settings name before the loader needs it, and recording failures.
 */
#include "OrvexaProtocol.h"

#include "ExceptionText.h"

void TOrvexaProtocol::UpdateReadTimeout(bool DeviceResponce)
{
    Q_UNUSED(DeviceResponce);
}

bool TOrvexaProtocol::Connect()
{
    SetConnected(true);
    return GetConnected();
}

void TOrvexaProtocol::InitSettings(const QString& IniSettingsFileName)
{
    FIniSettingsFileName = IniSettingsFileName;
    if (!FIniSettingsFileName.isEmpty())
        LoadIniSettings();
}

void TOrvexaProtocol::UpdateLastError(std::exception_ptr E)
{
    // With a null E the previous failure stays in LastError, its type included.
    if (E)
        FLastError = TOrvexaErrorInfo::Create(oxetModbus, ExceptionText(E, QString()));
}
