/*
 * Decorates a byte port so that a test can observe it from another thread. Each forwarded call
 * first enters the current thread in the shared record and then goes to the inner port, whose
 * result is returned unchanged. Write and Read also update atomic counters and flags, which a test
 * can poll without the lock. The shared pointer keeps the record usable after the port is
 * destroyed.
 */
#pragma once

#include "BytePort.h"

#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

// What a TRecordingPort saw, shared with the test: the threads its calls came from, and
// whether a read is under way (with a count of reads begun), so a test can act while one is.
struct TPortCalls {
    bool CalledFrom(const QThread* Thread) const
    {
        std::lock_guard<std::mutex> l(Lock);
        return Threads.count(Thread) > 0;
    }
    std::size_t ThreadCount() const
    {
        std::lock_guard<std::mutex> l(Lock);
        return Threads.size();
    }
    void Record()
    {
        std::lock_guard<std::mutex> l(Lock);
        Threads.insert(QThread::currentThread());
    }

    // Guards Threads alone; the atomics below are read and written without it.
    mutable std::mutex Lock;
    std::set<const QThread*> Threads;
    std::atomic<bool> Reading{false};
    std::atomic<int> ReadsBegun{0};
    std::atomic<int> LastAddress{-1};   // the first byte of the last request written
    std::atomic<int> Writes{0};
};

// Passes every call on to another port and records it in a TPortCalls.
class TRecordingPort final : public IBytePort {
public:
    TRecordingPort(std::unique_ptr<IBytePort> Inner, std::shared_ptr<TPortCalls> Calls)
        : FInner(std::move(Inner)), FCalls(std::move(Calls)) {}

    // The comma operator runs Seen() first and drops its void result, so the call is recorded even
    // when the inner port throws.
    QString PortName() const override { return Seen(), FInner->PortName(); }
    void SetPortName(const QString& name) override { Seen(), FInner->SetPortName(name); }
    TBaudRate BaudRate() const override { return Seen(), FInner->BaudRate(); }
    void SetBaudRate(TBaudRate rate) override { Seen(), FInner->SetBaudRate(rate); }
    int DataBits() const override { return Seen(), FInner->DataBits(); }
    void SetDataBits(int bits) override { Seen(), FInner->SetDataBits(bits); }
    TParity Parity() const override { return Seen(), FInner->Parity(); }
    void SetParity(TParity parity) override { Seen(), FInner->SetParity(parity); }
    TStopBits StopBits() const override { return Seen(), FInner->StopBits(); }
    void SetStopBits(TStopBits bits) override { Seen(), FInner->SetStopBits(bits); }
    TPortTimeouts Timeouts() const override { return Seen(), FInner->Timeouts(); }
    void SetTimeouts(const TPortTimeouts& timeouts) override { Seen(), FInner->SetTimeouts(timeouts); }
    bool IsOpen() const override { return Seen(), FInner->IsOpen(); }
    void Open() override { Seen(), FInner->Open(); }
    void Close() override { Seen(), FInner->Close(); }
    void Purge(bool input, bool output) override { Seen(), FInner->Purge(input, output); }
    int Write(const uint8_t* data, int count) override
    {
        Seen();
        // An empty write has no first byte to read, so LastAddress keeps its earlier value while
        // Writes still goes up.
        if (count > 0)
            FCalls->LastAddress = data[0];
        ++FCalls->Writes;
        return FInner->Write(data, count);
    }
    int Read(uint8_t* buffer, int count) override
    {
        Seen();
        // The count goes up before the flag, so a test that sees Reading true for this read finds
        // it counted already.
        ++FCalls->ReadsBegun;
        FCalls->Reading = true;
        // The destructor clears the flag on return and on an exception alike, once the inner Read
        // is over.
        struct TDone {
            TPortCalls& Calls;
            ~TDone() { Calls.Reading = false; }
        } done{*FCalls};
        return FInner->Read(buffer, count);
    }
    const TReadPieces& LastReadPieces() const override { return Seen(), FInner->LastReadPieces(); }

private:
    void Seen() const { FCalls->Record(); }

    std::unique_ptr<IBytePort> FInner;
    std::shared_ptr<TPortCalls> FCalls;
};
