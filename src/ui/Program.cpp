#include "Program.h"

QString ProgramTitle()
{
    return QStringLiteral("ТН - QORAD");
}
