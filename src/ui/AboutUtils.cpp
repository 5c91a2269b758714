#include "AboutUtils.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>
#include <vector>
#endif

QString FormatVersionText(const TFileVersion& Version)
{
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
    if (!flags.isEmpty())
        result += QStringLiteral(" [") + flags + QStringLiteral("]");
    return result;
}

#ifdef Q_OS_WIN

namespace {

// Full path of the running executable; empty on failure.
std::wstring ExecutablePath()
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return std::wstring(buf.data(), n);
        if (buf.size() >= 32768)
            return {};
        buf.resize(buf.size() * 2);
    }
}

} // namespace

QString GetVersionText()
{
    const std::wstring path = ExecutablePath();
    if (path.empty())
        return {};
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len) || !info
        || len < sizeof(VS_FIXEDFILEINFO))
        return {};
    TFileVersion version;
    version.FileVersionMS = info->dwFileVersionMS;
    version.FileVersionLS = info->dwFileVersionLS;
    version.FileFlags = info->dwFileFlags;
    return FormatVersionText(version);
}

#else

// The build passes its version and flags (see src/ui/CMakeLists.txt).
QString GetVersionText()
{
    TFileVersion version;
    version.FileVersionMS = (quint32(VELMORA_VERSION_MAJOR) << 16) | quint32(VELMORA_VERSION_MINOR);
    version.FileVersionLS = (quint32(VELMORA_VERSION_PATCH) << 16) | quint32(VELMORA_VERSION_BUILD);
    version.FileFlags = VELMORA_VERSION_FILEFLAGS;
    return FormatVersionText(version);
}

#endif

QString VendorUrl()
{
    return QStringLiteral(VELMORA_VENDOR_URL);
}
