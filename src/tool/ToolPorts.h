#pragma once

#include "controls/PortList.h"

#include <QStringList>

// The ports the address-setting tool offers: the serial ports the system knows, plus the
// virtual ports found in the folders named by VirtualPortsVariable (see PortList.h).
namespace ToolPorts {

using ::VirtualPortFolders;
using ::VirtualPortsVariable;

// The system's ports and the virtual ports in the folders, sorted as text without regard
// to case.
QStringList ListPorts(const QStringList& virtualFolders);

} // namespace ToolPorts
