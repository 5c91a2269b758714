/*
 * Works on the path's text alone: "a.b/c" has its last dot before the separator, so Ext is
 * appended.
 */
#include "accounting/FilePaths.h"

#include <algorithm>

QString PathWithExtension(const QString& Path, const QString& Ext)
{
    const auto sep = std::max(Path.lastIndexOf(QLatin1Char('/')), Path.lastIndexOf(QLatin1Char('\\')));
    const auto dot = Path.lastIndexOf(QLatin1Char('.'));
    return (dot > sep ? Path.left(dot) : Path) + Ext;
}
