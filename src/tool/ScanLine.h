#pragma once

#include "platform/BytePort.h"

#include <QByteArray>
#include <memory>

// The scanner's port: everything passes through to the port it wraps, and the scanner learns
// what it needs of the line: every byte the bus master reads while it listens (echoes, answers,
// and what the master drops: late answers, other meters' frames, noise), whether the last
// request came back as its echo, and it can set the read total timeout for a quick pass.
// Used on one thread, like the bus master that owns it.
class TScanLine final : public TBytePortWrapper {
public:
    explicit TScanLine(std::unique_ptr<IBytePort> Inner) : TBytePortWrapper(std::move(Inner)) {}

    // From here on keeps every byte read (forgetting those kept before).
    void StartListening();
    void StopListening() { FListening = false; }
    // The bytes read while listening, in the order they came.
    const QByteArray& Heard() const { return FHeard; }
    // Whether the bytes read since the last write hold that request unchanged.
    bool LastRequestEchoed() const;
    // Whether any byte was read since the last write.
    bool HeardSinceRequest() const { return !FSinceRequest.isEmpty(); }
    // Reads what comes on the line for Ms, sending nothing (it is heard when listening).
    void Listen(int Ms);
    // Sets the port's read total timeout constant; returns the one it replaces.
    int SetReadTotal(int Ms);

    int Write(const uint8_t* data, int count) override;
    int Read(uint8_t* buffer, int count) override;

private:
    bool FListening = false;
    QByteArray FHeard;
    QByteArray FLastRequest;
    QByteArray FSinceRequest; // bytes read since FLastRequest was written
};
