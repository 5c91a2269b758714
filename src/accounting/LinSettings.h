#pragma once

#include "BytePort.h"

#include <QString>

// The port of the meters' bus as the settings file keeps it, in the section "LIN": "Port"
// (default "COM1") and "BaudRate" (default 19200; a name that is no baud rate gives 9600).
// The bus itself takes the values and never opens the file.
struct TLinSettings {
    QString Port = QStringLiteral("COM1");
    TBaudRate BaudRate = TBaudRate::br19200;
};

// Reads the section; a missing one is written with the defaults first.
TLinSettings LoadLinSettings(const QString& IniSettingsFileName);
// Writes "Port" and "BaudRate".
void SaveLinSettings(const QString& IniSettingsFileName, const TLinSettings& Settings);
