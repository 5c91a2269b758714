#pragma once

#include "BytePort.h"

#include <QByteArray>
#include <memory>

// The scanner's port: everything passes through to the port it wraps, and the scanner learns
// what it needs of the line: every byte the bus master reads while it listens (echoes, answers,
// and what the master drops: late answers, other meters' frames, noise), whether the last
// request came back as its echo, and it can set the read total timeout for a quick pass.
// Used on one thread, like the bus master that owns it.
class TScanLine final : public IBytePort {
public:
    explicit TScanLine(std::unique_ptr<IBytePort> Inner) : FInner(std::move(Inner)) {}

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

    QString PortName() const override { return FInner->PortName(); }
    void SetPortName(const QString& name) override { FInner->SetPortName(name); }
    TBaudRate BaudRate() const override { return FInner->BaudRate(); }
    void SetBaudRate(TBaudRate rate) override { FInner->SetBaudRate(rate); }
    int DataBits() const override { return FInner->DataBits(); }
    void SetDataBits(int bits) override { FInner->SetDataBits(bits); }
    TParity Parity() const override { return FInner->Parity(); }
    void SetParity(TParity parity) override { FInner->SetParity(parity); }
    TStopBits StopBits() const override { return FInner->StopBits(); }
    void SetStopBits(TStopBits bits) override { FInner->SetStopBits(bits); }
    TPortTimeouts Timeouts() const override { return FInner->Timeouts(); }
    void SetTimeouts(const TPortTimeouts& timeouts) override { FInner->SetTimeouts(timeouts); }

    bool IsOpen() const override { return FInner->IsOpen(); }
    void Open() override { FInner->Open(); }
    void Close() override { FInner->Close(); }
    void Purge(bool input, bool output) override { FInner->Purge(input, output); }
    int Write(const uint8_t* data, int count) override;
    int Read(uint8_t* buffer, int count) override;
    const TReadPieces& LastReadPieces() const override { return FInner->LastReadPieces(); }

private:
    std::unique_ptr<IBytePort> FInner;
    bool FListening = false;
    QByteArray FHeard;
    QByteArray FLastRequest;
    QByteArray FSinceRequest;   // bytes read since FLastRequest was written
};
