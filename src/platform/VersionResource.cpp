/*
 * Finds the path of the running executable and copies three fields of its fixed version block to
 * the caller; systems other than Windows get None at once. Version is written only after each step
 * has succeeded, so with another result it keeps what the caller put there.
 */
#include "platform/VersionResource.h"

#ifdef Q_OS_WIN

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Full path of the running executable; empty on failure.
std::wstring ExecutablePath()
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            return {};
        // A full buffer means the path was cut: 260 characters returned for 260 elements lead to
        // another try with 520, and so on up to 33280.
        if (n < buf.size())
            return std::wstring(buf.data(), n);
        if (buf.size() >= 32768)
            return {};
        buf.resize(buf.size() * 2);
    }
}

} // namespace

TVersionResource ReadVersionResource(TFileVersion& Version)
{
    const std::wstring path = ExecutablePath();
    if (path.empty())
        return TVersionResource::Unreadable;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return TVersionResource::Unreadable;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return TVersionResource::Unreadable;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // info points into data, so the fields are copied while the vector still exists.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len) || !info
        || len < sizeof(VS_FIXEDFILEINFO))
        return TVersionResource::Unreadable;
    Version.FileVersionMS = info->dwFileVersionMS;
    Version.FileVersionLS = info->dwFileVersionLS;
    Version.FileFlags = info->dwFileFlags;
    return TVersionResource::Read;
}

#else

TVersionResource ReadVersionResource(TFileVersion& Version)
{
    Q_UNUSED(Version);
    return TVersionResource::None;
}

#endif
