#pragma once

#include <QStringList>

// The ports the address-setting tool offers: the serial ports the system knows, plus the
// virtual ports (links to pseudo-terminals, such as a meter simulator's) found in the folders
// named by the environment variable ORVEXA_VIRTUAL_PORTS, several separated by the system's
// path list separator (":" on Linux, ";" on Windows).
namespace ToolPorts {

inline constexpr const char* VirtualPortsVariable = "ORVEXA_VIRTUAL_PORTS";

// The folders named by ORVEXA_VIRTUAL_PORTS, empty entries dropped.
QStringList VirtualPortFolders();

// The system's ports and the virtual ports in the folders, sorted as text without regard
// to case.
QStringList ListPorts(const QStringList& virtualFolders);

} // namespace ToolPorts
