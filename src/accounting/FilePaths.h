#pragma once

#include <QString>

// Path with the extension of its last component replaced by Ext (".dat"), or Ext appended
// when that component has none.  Both '/' and '\\' separate components; a dot in a folder
// name is no extension.
QString PathWithExtension(const QString& Path, const QString& Ext);
