/*
 * Decorates a byte port so that a test can check which calls were made, in what order and on which
 * threads. Forwarding goes through Note(), which adds the method name and current thread to the
 * shared record and hands back the inner port for the real call. The record locks its list, as the
 * port and the test may use it from different threads, while the flag and counters beside it are
 * atomics. Write and Read update those as well.
 */
#pragma once

#include "platform/BytePort.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// Wraps a byte port and records the thread of every call made on it, settings included, so a
// test can tell which threads touched the port.  The record is shared and outlives the port.
//
//   auto calls = std::make_shared<TPortCalls>();
//   auto port = std::make_unique<TThreadRecordingPort>(std::make_unique<TFakePort>(state), calls);
struct TPortCalls {
    struct TCall {
        QString Name; // "Open", "Read", "SetTimeouts", ...
        // Serves for comparing identities and isn't dereferenced here, so the thread may have
        // ended by then.
        QThread* Thread;
    };

    void Add(const char* name)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCalls.push_back({QString::fromLatin1(name), QThread::currentThread()});
    }
    // Hands out a copy made under the lock, so the caller can walk it while the port keeps adding.
    std::vector<TCall> Calls() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FCalls;
    }
    // Empties the call list alone; Writes, LastAddress and Reading keep their values.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCalls.clear();
    }
    bool CalledFrom(const QThread* Thread) const
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (const TCall& c : FCalls)
            if (c.Thread == Thread)
                return true;
        return false;
    }
    std::size_t ThreadCount() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The set merges repeats: calls from threads A, B and A count as 2.
        std::set<const QThread*> threads;
        for (const TCall& c : FCalls)
            threads.insert(c.Thread);
        return threads.size();
    }

    // So that a test can act while a request waits for its answer.
    std::atomic<bool> Reading{false};
    std::atomic<int> Writes{0};
    std::atomic<int> LastAddress{-1}; // the first byte of the last request written

private:
    mutable std::mutex FLock;
    std::vector<TCall> FCalls;
};

class TThreadRecordingPort final : public IBytePort {
public:
    TThreadRecordingPort(std::unique_ptr<IBytePort> inner, std::shared_ptr<TPortCalls> calls)
        : FInner(std::move(inner)), FCalls(std::move(calls))
    {
    }
    // A destructor's body runs before its members are destroyed, so "Destroy" is recorded while
    // the inner port still exists.
    ~TThreadRecordingPort() override { FCalls->Add("Destroy"); }

    QString PortName() const override { return Note("PortName")->PortName(); }
    void SetPortName(const QString& name) override { Note("SetPortName")->SetPortName(name); }
    TBaudRate BaudRate() const override { return Note("BaudRate")->BaudRate(); }
    void SetBaudRate(TBaudRate rate) override { Note("SetBaudRate")->SetBaudRate(rate); }
    int DataBits() const override { return Note("DataBits")->DataBits(); }
    void SetDataBits(int bits) override { Note("SetDataBits")->SetDataBits(bits); }
    TParity Parity() const override { return Note("Parity")->Parity(); }
    void SetParity(TParity parity) override { Note("SetParity")->SetParity(parity); }
    TStopBits StopBits() const override { return Note("StopBits")->StopBits(); }
    void SetStopBits(TStopBits bits) override { Note("SetStopBits")->SetStopBits(bits); }
    TPortTimeouts Timeouts() const override { return Note("Timeouts")->Timeouts(); }
    void SetTimeouts(const TPortTimeouts& timeouts) override { Note("SetTimeouts")->SetTimeouts(timeouts); }

    bool IsOpen() const override { return Note("IsOpen")->IsOpen(); }
    void Open() override { Note("Open")->Open(); }
    void Close() override { Note("Close")->Close(); }
    void Purge(bool input, bool output) override { Note("Purge")->Purge(input, output); }
    int Write(const uint8_t* data, int count) override
    {
        IBytePort* inner = Note("Write");
        // With count 0 there is no first byte, so LastAddress stays as it was, though the write is
        // still counted.
        if (count > 0)
            FCalls->LastAddress = data[0];
        ++FCalls->Writes;
        return inner->Write(data, count);
    }
    int Read(uint8_t* buffer, int count) override
    {
        IBytePort* inner = Note("Read");
        FCalls->Reading = true;
        // Clears the flag when the scope ends, also when the inner Read throws.
        struct TDone {
            TPortCalls& Calls;
            ~TDone() { Calls.Reading = false; }
        } done{*FCalls};
        return inner->Read(buffer, count);
    }
    const TReadPieces& LastReadPieces() const override { return Note("LastReadPieces")->LastReadPieces(); }

private:
    // Records before the caller reaches the inner port, so a call that throws or blocks is listed
    // too. The pointer is borrowed; FInner keeps ownership.
    IBytePort* Note(const char* name) const
    {
        FCalls->Add(name);
        return FInner.get();
    }

    std::unique_ptr<IBytePort> FInner;
    std::shared_ptr<TPortCalls> FCalls;
};
