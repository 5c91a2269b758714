#pragma once

#include <QByteArray>
#include <QString>

// Text in Windows code page 1251 without a byte order mark.  A character the code page
// lacks becomes a close equivalent where one is known (e -> e for an accented letter),
// otherwise "?".  Same result whatever the process locale.
QByteArray EncodeCP1251(const QString& text);
