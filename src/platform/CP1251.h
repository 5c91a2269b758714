#pragma once

#include <QByteArray>
#include <QString>

// Windows code page 1251, the code page of the Russian Windows the settings files and the
// telemetry documents are written in: the same table on every system, whatever the process
// locale.  No byte order mark.

// Bytes to text.  0x98, which the code page leaves undefined, gives U+0098 so that it
// survives a round trip through EncodeCP1251Exact.
QString DecodeCP1251(const QByteArray& Bytes);

// The inverse of DecodeCP1251: a character the code page lacks becomes "?" (one "?" for a
// character outside the BMP or a lone surrogate).
QByteArray EncodeCP1251Exact(const QString& Text);

// For a reader that takes only the characters the code page defines: a character the code
// page lacks becomes a close equivalent where the system knows one (an accented letter its
// base letter), otherwise "?"; U+0098 becomes "?" too.
QByteArray EncodeCP1251(const QString& Text);
