#pragma once

// Windows only: plays the system's debug monitor for tests of the debug output.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/DebugOutput.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <windows.h>
#undef OutputDebugString

// Plays the system's debug monitor: the shared buffer and its two events, through which
// the system hands over each debug text of a process that no debugger runs.
class TDebugMonitor {
public:
    TDebugMonitor()
    {
        FBufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        FDataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        FMapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"DBWIN_BUFFER");
        if (FMapping)
            FView = static_cast<const char*>(::MapViewOfFile(FMapping, FILE_MAP_READ, 0, 0, kSize));
    }
    ~TDebugMonitor()
    {
        if (FView)
            ::UnmapViewOfFile(FView);
        for (HANDLE h : {FMapping, FDataReady, FBufferReady})
            if (h)
                ::CloseHandle(h);
    }
    TDebugMonitor(const TDebugMonitor&) = delete;
    TDebugMonitor& operator=(const TDebugMonitor&) = delete;

    bool IsValid() const { return FBufferReady && FDataReady && FView; }

    // Runs send (which should write one debug text), then takes what reached the buffer:
    // the sender's process id and the text.
    template <typename TSend>
    bool Capture(TSend send, DWORD& pid, QByteArray& received)
    {
        ::SetEvent(FBufferReady);
        send();
        if (::WaitForSingleObject(FDataReady, 5000) != WAIT_OBJECT_0)
            return false;
        std::memcpy(&pid, FView, sizeof pid);
        received = QByteArray(FView + sizeof pid);
        return true;
    }

private:
    static constexpr DWORD kSize = 4096;
    HANDLE FBufferReady = nullptr;
    HANDLE FDataReady = nullptr;
    HANDLE FMapping = nullptr;
    const char* FView = nullptr;
};

#endif
