/*
 * Builds the version text: three numbers, then a build number and flags when present. The figures
 * come from the version resource if there is one, otherwise from values compiled in; both are
 * packed the same way and share one formatter.
 */
#include "platform/AboutUtils.h"

QString FormatVersionText(const TFileVersion& Version)
{
    // Each 32-bit field packs two 16-bit numbers, high half first: FileVersionMS 0x00020005 with
    // FileVersionLS 0x00010007 gives "2.5.1 build 7".
    QString result = QStringLiteral("%1.%2.%3")
                         .arg(Version.FileVersionMS >> 16)
                         .arg(Version.FileVersionMS & 0xFFFF)
                         .arg(Version.FileVersionLS >> 16);
    // Build 0 is a build without a number: "1.0.0 build 0" would read as a real one.
    if (const quint32 build = Version.FileVersionLS & 0xFFFF; build != 0)
        result += QStringLiteral(" build %1").arg(build);
    QString flags;
    if (Version.FileFlags & VersionFlagPreRelease)
        flags += QStringLiteral("Beta");
    if (Version.FileFlags & VersionFlagDebug) {
        if (!flags.isEmpty())
            flags += QStringLiteral(", ");
        flags += QStringLiteral("Debug");
    }
    if (Version.FileFlags & VersionFlagSpecialBuild) {
        if (!flags.isEmpty())
            flags += QStringLiteral(", ");
        flags += QStringLiteral(" Special build");
    }
    if (!flags.isEmpty())
        result += QStringLiteral(" [") + flags + QStringLiteral("]");
    return result;
}

QString GetVersionText()
{
    TFileVersion version;
    switch (ReadVersionResource(version)) {
    case TVersionResource::Read: return FormatVersionText(version);
    // Unreadable gives an empty text and does not fall back to the compiled-in numbers; None is
    // the case that goes on to them.
    case TVersionResource::Unreadable: return {};
    case TVersionResource::None: break;
    }
    // The build passes its version and flags (see src/platform/CMakeLists.txt).
    version.FileVersionMS = (quint32(VELMORA_VERSION_MAJOR) << 16) | quint32(VELMORA_VERSION_MINOR);
    version.FileVersionLS = (quint32(VELMORA_VERSION_PATCH) << 16) | quint32(VELMORA_VERSION_BUILD);
    version.FileFlags = VELMORA_VERSION_FILEFLAGS;
    return FormatVersionText(version);
}

QString VendorUrl()
{
    return QStringLiteral(VELMORA_VENDOR_URL);
}
