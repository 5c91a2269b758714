/*
 * Builds the version text shown to the user. The numbers come from the version resource if it can
 * be read, or from the build's own constants if there is none, and both paths end in
 * FormatVersionText.
 */
#include "AboutUtils.h"

QString FormatVersionText(const TFileVersion& Version)
{
    // Each 32-bit half packs two 16-bit numbers, the high one first: MS 0x00020005 with LS
    // 0x0001000C gives "2.5.1 build 12".
    QString result = QStringLiteral("%1.%2.%3 build %4")
                         .arg(Version.FileVersionMS >> 16)
                         .arg(Version.FileVersionMS & 0xFFFF)
                         .arg(Version.FileVersionLS >> 16)
                         .arg(Version.FileVersionLS & 0xFFFF);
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
    // Without flags no brackets appear; pre-release and debug together add " [Beta, Debug]".
    if (!flags.isEmpty())
        result += QStringLiteral(" [") + flags + QStringLiteral("]");
    return result;
}

QString GetVersionText()
{
    TFileVersion version;
    switch (ReadVersionResource(version)) {
    case TVersionResource::Read:
        return FormatVersionText(version);
    // A resource that exists but can't be read gives an empty text, not the build's numbers, so
    // callers must expect one.
    case TVersionResource::Unreadable:
        return {};
    case TVersionResource::None:
        break;
    }
    // The build passes its version and flags (see src/ui/CMakeLists.txt).
    version.FileVersionMS = (quint32(VELMORA_VERSION_MAJOR) << 16) | quint32(VELMORA_VERSION_MINOR);
    version.FileVersionLS = (quint32(VELMORA_VERSION_PATCH) << 16) | quint32(VELMORA_VERSION_BUILD);
    version.FileFlags = VELMORA_VERSION_FILEFLAGS;
    return FormatVersionText(version);
}

QString VendorUrl()
{
    return QStringLiteral(VELMORA_VENDOR_URL);
}
