/*
 * Loads and saves the two port values through the settings file; loading also writes when the
 * section is absent, so both keys are then there to edit.
 */
#include "LinSettings.h"

#include "IniFile.h"

namespace {

const QString SectionLIN = QStringLiteral("LIN");
const QString KeyPort = QStringLiteral("Port");
const QString KeyBaudRate = QStringLiteral("BaudRate");

} // namespace

TLinSettings LoadLinSettings(const QString& IniSettingsFileName)
{
    const TLinSettings defaults;
    const TIniFile ini(IniSettingsFileName);
    if (!ini.SectionExists(SectionLIN)) {
        SaveLinSettings(IniSettingsFileName, defaults);
        return defaults;
    }
    TLinSettings settings;
    settings.Port = ini.ReadString(SectionLIN, KeyPort, defaults.Port);
    // An unknown name gives 9600.
    settings.BaudRate = TBaudRate::br9600;
    // A missing key reads as the default's name, 19200; only a present but unknown name leaves the
    // 9600 set above.
    StrToBaudRate(ini.ReadString(SectionLIN, KeyBaudRate, BaudRateToStr(defaults.BaudRate)).trimmed(), settings.BaudRate);
    return settings;
}

void SaveLinSettings(const QString& IniSettingsFileName, const TLinSettings& Settings)
{
    TIniFile ini(IniSettingsFileName);
    ini.WriteString(SectionLIN, KeyPort, Settings.Port);
    ini.WriteString(SectionLIN, KeyBaudRate, BaudRateToStr(Settings.BaudRate));
}
