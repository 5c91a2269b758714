#pragma once

#include "platform/Exception.h"

#include <QString>

// The current user's autostart entries: on Windows the values of the registry key
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, elsewhere the
// freedesktop autostart entries "<name>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when unset).

// Whether the entry name exists; the program it starts is not compared.
bool AutostartEnabled(const QString& name);

// Creates the entry name starting the program at executablePath (enabled) or removes it.
// Nothing is written when the entry's presence already equals enabled.
// Raises Exception (EFileError for a file) naming the reason on failure.
void SetAutostart(const QString& name, bool enabled, const QString& executablePath);

// The registry value's data for executablePath: the path in double quotes, any
// double quote inside it doubled.
QString AutostartCommand(const QString& executablePath);

// Folder of the freedesktop entries (not used on Windows).
QString AutostartFolder();
