#include "OrvexaProtocol.h"

#include "Exception.h"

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
    if (E)
        FLastError = TOrvexaErrorInfo::Create(oxetModbus, ExceptionMessage(E));
}

QString TOrvexaProtocol::ExceptionMessage(std::exception_ptr E)
{
    if (!E)
        return QString();
    try {
        std::rethrow_exception(E);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString();
    }
}
