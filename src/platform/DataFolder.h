#pragma once

#include <QString>

// Where the monitoring program keeps its files (settings, data, day journal): beside the
// executable when that folder already holds the settings file or can be written (a portable
// copy, the demo, an unpacked zip: every setup that worked beside the program keeps working);
// otherwise the user's local data folder of the platform (QStandardPaths::AppLocalDataLocation:
// ~/.local/share/<program> on Linux, %LOCALAPPDATA%\<program> on Windows, never roaming),
// created on first use.

enum class TDataFolderPlace {
    BesideProgram,
    UserData,
};

struct TDataFolder {
    QString Path; // absolute, '/' separated
    TDataFolderPlace Place = TDataFolderPlace::BesideProgram;
};

// The rule on given folders.  SettingsFileName is a bare file name ("TempVelmora.ini").
// Writing is tried with a temporary file that is removed at once.  UserFolder is created
// when it is chosen; a failure to create it shows later, when a file is written there.
TDataFolder ChooseDataFolder(const QString& ProgramFolder, const QString& SettingsFileName, const QString& UserFolder);

// The running program's folder (needs the application object): its executable's folder and
// its user data folder.
TDataFolder ProgramDataFolder(const QString& SettingsFileName);

// The user's data folder of ProgramName as the user writes it, for texts that describe the
// rule before the application object exists: "~/.local/share/TempVelmora" on Linux,
// "%LOCALAPPDATA%\TempVelmora" on Windows.
QString UserDataFolderHint(const QString& ProgramName);
