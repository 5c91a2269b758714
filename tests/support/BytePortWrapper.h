/*
 * Forwards port calls to an inner port that it owns and keeps no settings of its own, so both
 * sides see the same state. A derived port overrides single calls and reaches the wrapped
 * behaviour through Inner(). Calls the inner port makes on itself do not pass through such
 * overrides.
 */
#pragma once

#include "BytePort.h"

#include <memory>

// A byte port that passes every call to the port it wraps; the test ports built on it override
// the calls they change.
class TBytePortWrapper : public IBytePort {
public:
    // Takes ownership; the pointer must not be null, as the methods dereference it unchecked.
    explicit TBytePortWrapper(std::unique_ptr<IBytePort> inner) : FInner(std::move(inner)) {}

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
    int Write(const uint8_t* data, int count) override { return FInner->Write(data, count); }
    int Read(uint8_t* buffer, int count) override { return FInner->Read(buffer, count); }
    // A derived port that alters Read may have to override this as well, or the pieces describe
    // the inner read.
    const TReadPieces& LastReadPieces() const override { return FInner->LastReadPieces(); }

protected:
    IBytePort& Inner() const { return *FInner; }

private:
    std::unique_ptr<IBytePort> FInner;
};
