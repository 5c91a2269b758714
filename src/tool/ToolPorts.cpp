#include "ToolPorts.h"

#include "SerialPort.h"

namespace ToolPorts {

QStringList ListPorts(const QStringList& virtualFolders)
{
    return EnumSerialPorts(virtualFolders);
}

} // namespace ToolPorts
