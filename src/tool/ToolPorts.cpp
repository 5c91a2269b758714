#include "ToolPorts.h"

#include "SerialPort.h"

#include <QDir>

namespace ToolPorts {

QStringList VirtualPortFolders()
{
    const QString value = qEnvironmentVariable(VirtualPortsVariable);
    QStringList folders;
    for (const QString& part : value.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        const QString folder = part.trimmed();
        if (!folder.isEmpty())
            folders << folder;
    }
    return folders;
}

QStringList ListPorts(const QStringList& virtualFolders)
{
    return EnumSerialPorts(virtualFolders);
}

} // namespace ToolPorts
