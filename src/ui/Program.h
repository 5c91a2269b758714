#pragma once

#include <QString>

// The monitoring program's title: the caption of its confirmations and error boxes.
QString ProgramTitle();

// The program's name as given to --version and the user's data folder.
QString ProgramName();

// The answer to --help: the switches and where the files live.
QString ProgramHelpText();
