#pragma once

#include "platform/VersionResource.h"

#include <QString>
#include <QtGlobal>

// File flags named in the version text (the VS_FF_* bits of a version resource).
constexpr quint32 VersionFlagDebug = 0x01;
constexpr quint32 VersionFlagPreRelease = 0x02;
constexpr quint32 VersionFlagSpecialBuild = 0x20;

// "major.minor.release build N" (without " build N" for build 0, a build without a number),
// followed by " [" and the named flags "]" when any is set:
// 1.5.0.372 gives "1.5.0 build 372"; all three flags give "... [Beta, Debug,  Special build]".
QString FormatVersionText(const TFileVersion& Version);

// The running program's version text: from the executable's version resource on Windows,
// from the build's version and flags elsewhere.  Empty when there is none or it cannot be read.
QString GetVersionText();

// The maker's web address, a setting of the build.
QString VendorUrl();
