#pragma once

#include "BytePort.h"

#include <memory>

// Wraps a byte port and holds its read total timeout at a fixed value, whatever the code
// under test sets, so a scan of many silent addresses stays quick.  Everything else passes
// through unchanged.
//
//   auto port = std::make_unique<TReadTimeoutPort>(CreateSerialPort(), 30);
class TReadTimeoutPort final : public IBytePort {
public:
    TReadTimeoutPort(std::unique_ptr<IBytePort> inner, int readTotalMs)
        : FInner(std::move(inner)), FReadTotalMs(readTotalMs)
    {
        SetTimeouts(FInner->Timeouts());
    }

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
    void SetTimeouts(const TPortTimeouts& timeouts) override
    {
        TPortTimeouts t = timeouts;
        t.ReadTotalMultiplier = 0;
        t.ReadTotalConstant = FReadTotalMs;
        FInner->SetTimeouts(t);
    }

    bool IsOpen() const override { return FInner->IsOpen(); }
    void Open() override { FInner->Open(); }
    void Close() override { FInner->Close(); }
    void Purge(bool input, bool output) override { FInner->Purge(input, output); }
    int Write(const uint8_t* data, int count) override { return FInner->Write(data, count); }
    int Read(uint8_t* buffer, int count) override { return FInner->Read(buffer, count); }
    const TReadPieces& LastReadPieces() const override { return FInner->LastReadPieces(); }

private:
    std::unique_ptr<IBytePort> FInner;
    int FReadTotalMs;
};
