#pragma once

#include "meter/AccessText.h"

#include <QString>

// The service access text that a meter expects ahead of an address change.  It is a setting
// of the installation shared by both programs and is never built into them, logged or shown.
//
// Where it is read, first match wins:
//  1. the environment variable ORVEXA_SERVICE_ACCESS_TEXT (tests, demos);
//  2. the settings file "OrvexaService.ini", section "Service", key "AccessText", in the
//     program's folder of DataFolder.h: beside the executable when it is there or that folder
//     can be written, otherwise in the user's data folder of the program (a program in
//     /usr/bin, under Program Files).
// Blanks around the text are dropped; an empty result means "not set".
namespace ServiceAccess {

inline constexpr const char* EnvironmentVariable = "ORVEXA_SERVICE_ACCESS_TEXT";

// Full path of the installation settings file of the running program (see above).
QString SettingsFileName();

// The access text from the environment or, failing that, from settingsFileName.
QString ReadAccessText(const QString& settingsFileName = SettingsFileName());

// The operator's message when the text is not set; names where to set it, never a value.
QString NotSetMessage(const QString& settingsFileName = SettingsFileName());

// Both of the above: what the address-setting tool gives an address change each time.
TAccessText Read(const QString& settingsFileName = SettingsFileName());

} // namespace ServiceAccess
