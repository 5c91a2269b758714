/*
 * Passes port traffic through to the wrapped port while keeping copies of it. Write remembers the
 * request and starts its answer bytes afresh; Read adds what arrives to them and, while listening,
 * to the bytes heard. Timeout changes go directly to the wrapped port.
 */
#include "tool/ScanLine.h"

#include <algorithm>

namespace {

// The echo comes first: what follows it far behind tells nothing of it.
constexpr int EchoSearchBytes = 4096;
// Bytes one listening read takes at most.
constexpr int ListenChunk = 1024;

} // namespace

void TScanLine::StartListening()
{
    FHeard.clear();
    FListening = true;
}

bool TScanLine::LastRequestEchoed() const
{
    // An empty request is ruled out first, because any byte array contains an empty one and would
    // pass for an echo.
    return !FLastRequest.isEmpty() && FSinceRequest.contains(FLastRequest);
}

int TScanLine::SetReadTotal(int Ms)
{
    TPortTimeouts timeouts = Inner().Timeouts();
    const int previous = timeouts.ReadTotalConstant;
    timeouts.ReadTotalConstant = Ms;
    Inner().SetTimeouts(timeouts);
    return previous;
}

void TScanLine::Listen(int Ms)
{
    const TPortTimeouts saved = Inner().Timeouts();
    TPortTimeouts once = saved;
    once.ReadInterval = 0; // no end on a quiet line: the whole time
    once.ReadTotalMultiplier = 0;
    once.ReadTotalConstant = std::max(1, Ms);
    Inner().SetTimeouts(once);
    uint8_t buffer[ListenChunk];
    try {
        Read(buffer, ListenChunk);
    } catch (...) {
        Inner().SetTimeouts(saved);
        throw;
    }
    Inner().SetTimeouts(saved);
}

int TScanLine::Write(const uint8_t* data, int count)
{
    FLastRequest = QByteArray(reinterpret_cast<const char*>(data), count);
    FSinceRequest.clear();
    return Inner().Write(data, count);
}

int TScanLine::Read(uint8_t* buffer, int count)
{
    const int n = Inner().Read(buffer, count);
    if (n > 0) {
        const QByteArray bytes(reinterpret_cast<const char*>(buffer), n);
        // Tested before adding, so one read may overshoot the limit: 4090 bytes held and 10 read
        // make 4100, then adding stops.
        if (FSinceRequest.size() < EchoSearchBytes)
            FSinceRequest += bytes;
        if (FListening)
            FHeard += bytes;
    }
    return n;
}
