#pragma once

#include <QString>

// The address-setting tool's name as given to --version.
QString ToolProgramName();

// The tool's answer to --help.
QString ToolHelpText();
