#pragma once

#include "BytePort.h"

#include <QString>
#include <QThread>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Wraps a byte port and records the thread of every call made on it, settings included, so a
// test can tell which threads touched the port.  The record is shared and outlives the port.
//
//   auto calls = std::make_shared<TPortCalls>();
//   auto port = std::make_unique<TThreadRecordingPort>(std::make_unique<TFakePort>(state), calls);
struct TPortCalls {
    struct TCall {
        QString Name;     // "Open", "Read", "SetTimeouts", ...
        QThread* Thread;
    };

    void Add(const char* name)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCalls.push_back({QString::fromLatin1(name), QThread::currentThread()});
    }
    std::vector<TCall> Calls() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FCalls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCalls.clear();
    }

private:
    mutable std::mutex FLock;
    std::vector<TCall> FCalls;
};

class TThreadRecordingPort final : public IBytePort {
public:
    TThreadRecordingPort(std::unique_ptr<IBytePort> inner, std::shared_ptr<TPortCalls> calls)
        : FInner(std::move(inner)), FCalls(std::move(calls)) {}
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
    int Write(const uint8_t* data, int count) override { return Note("Write")->Write(data, count); }
    int Read(uint8_t* buffer, int count) override { return Note("Read")->Read(buffer, count); }
    const TReadPieces& LastReadPieces() const override { return Note("LastReadPieces")->LastReadPieces(); }

private:
    IBytePort* Note(const char* name) const
    {
        FCalls->Add(name);
        return FInner.get();
    }

    std::unique_ptr<IBytePort> FInner;
    std::shared_ptr<TPortCalls> FCalls;
};
