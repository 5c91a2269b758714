/*
 * Hands the virtual port folders to the platform's serial port enumeration.
 */
#include "tool/ToolPorts.h"

#include "platform/SerialPort.h"

namespace ToolPorts {

QStringList ListPorts(const QStringList& virtualFolders)
{
    return EnumSerialPorts(virtualFolders);
}

} // namespace ToolPorts
