#pragma once

#include "platform/BytePort.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TFakeClock;

// What a TFakePort is told to do and what it saw.  Shared between the port (usually owned
// by the code under test) and the test, so it stays readable after the port is destroyed.
struct TFakePortState {
    // --- Script ---

    // Each written request takes the next queued reply; Read calls after it return the
    // reply's chunks one per read (a chunk longer than the read's count is split).
    // An empty chunk is a read that finds nothing.  No reply queued: the responder, else silence.
    void QueueReply(const QByteArray& reply) { Replies.push_back({reply}); }
    void QueueReplyChunks(const QList<QByteArray>& chunks) { Replies.push_back(chunks); }
    // Answers each request for which no reply was queued (the returned bytes are one chunk).
    std::function<QByteArray(const QByteArray& request)> Responder;
    // Put each written request in front of its reply, as the LIN bus does.
    bool Echo = false;
    // Bytes already waiting in the input buffer (e.g. line noise); Purge(input) discards them.
    void QueueInput(const QByteArray& bytes) { Pending.append(bytes); }

    // Failures (EComPort): a count of the next calls that fail; -1 fails all of them.
    int OpenFailures = 0;
    QString OpenFailureText; // the failed open's message; empty: a fixed one naming the port
    int ReadFailures = 0;
    int WriteFailures = 0;
    int PurgeFailures = 0;

    // When set, a read that finds nothing advances this clock by the read total timeout
    // constant, as a real port would block for it.
    TFakeClock* Clock = nullptr;
    // Called at the start of every read (e.g. to let time pass before the bytes come).
    std::function<void()> BeforeRead;
    // The pieces successive reads that bring bytes tell of (LastReadPieces), one entry a read;
    // none left: such a read tells of none.
    std::deque<TReadPieces> Pieces;

    // --- Record ---

    QString PortName = QStringLiteral("FAKE");
    TBaudRate BaudRate = TBaudRate::br9600;
    int DataBits = 8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::One;
    TPortTimeouts Timeouts;
    std::vector<TPortTimeouts> TimeoutsHistory; // every SetTimeouts, in order

    bool Open = false;
    bool Destroyed = false;
    int OpenCount = 0;  // successful opens
    int CloseCount = 0; // closes of an open port
    QList<QByteArray> Writes;
    std::vector<int> ReadCounts;               // count asked by each read
    std::vector<std::pair<bool, bool>> Purges; // (input, output) of each purge
    // One word per call in order: "open", "open-failed", "close", "purge", "write", "read".
    QStringList Events;

    // --- Internals of the current reply ---
    std::deque<QList<QByteArray>> Replies;
    QList<QByteArray> CurrentChunks;
    QByteArray Pending;
    TReadPieces LastPieces;
};

// A scripted IBytePort.  Write/Read/Purge on a closed port raise EComPort like a real one.
class TFakePort final : public IBytePort {
public:
    explicit TFakePort(std::shared_ptr<TFakePortState> state = std::make_shared<TFakePortState>());
    ~TFakePort() override;

    TFakePortState& State() { return *FState; }
    std::shared_ptr<TFakePortState> SharedState() const { return FState; }

    QString PortName() const override { return FState->PortName; }
    void SetPortName(const QString& name) override { FState->PortName = name; }
    TBaudRate BaudRate() const override { return FState->BaudRate; }
    void SetBaudRate(TBaudRate rate) override { FState->BaudRate = rate; }
    int DataBits() const override { return FState->DataBits; }
    void SetDataBits(int bits) override { FState->DataBits = bits; }
    TParity Parity() const override { return FState->Parity; }
    void SetParity(TParity parity) override { FState->Parity = parity; }
    TStopBits StopBits() const override { return FState->StopBits; }
    void SetStopBits(TStopBits bits) override { FState->StopBits = bits; }
    TPortTimeouts Timeouts() const override { return FState->Timeouts; }
    void SetTimeouts(const TPortTimeouts& timeouts) override;

    bool IsOpen() const override { return FState->Open; }
    void Open() override;
    void Close() override;
    void Purge(bool input, bool output) override;
    int Write(const uint8_t* data, int count) override;
    int Read(uint8_t* buffer, int count) override;
    const TReadPieces& LastReadPieces() const override { return FState->LastPieces; }

private:
    void RequireOpen(const char* what) const;
    std::shared_ptr<TFakePortState> FState;
};

// Appends the bus checksum (low byte first) to a frame body.
QByteArray WithCRC(const QByteArray& body);
// Bytes from a hexadecimal text with blanks ("01 04 02 3A").
QByteArray HexBytes(const char* text);
