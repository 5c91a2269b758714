#pragma once

#include "platform/BytePort.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// One bus transaction as the master saw it, handed to an optional observer.

enum class TBusOutcome : uint8_t {
    Good,          // the answer was taken
    NoAnswer,      // nothing from the meter asked
    Checksum,      // bytes came that formed no sound answer (checksum, cut short, noise)
    Exception,     // an exception answer; ExceptionCode holds its code
    WrongFunction, // a sound frame of the meter asked with another function code
    WrongCount,    // a sound answer of the meter asked with another byte count
    NotConfirmed,  // a write confirmation that repeats another register, value or count
    PortFailure,   // the port failed (and was closed)
    TwoDevices     // two sound answers of the meter asked: two meters share its address
};

struct TBusTransaction {
    QDateTime Start; // local time the transaction began, from the master's clock
    uint8_t Address = 0;
    uint8_t Function = 0;
    std::vector<uint8_t> Request; // the frame sent, checksum included
    std::vector<uint8_t> Echo;    // the line's copy of the request; empty when none came
    // Good, Exception, NotConfirmed, TwoDevices: the (first) answer frame, and Skipped counts every other byte
    // received besides the echo.  Otherwise: all bytes received after the echo (all bytes when
    // none came), and Skipped counts those before the echo.
    std::vector<uint8_t> Answer;
    int Skipped = 0;
    // ms from the end of the write to the piece that brought the answer's first and last
    // byte; -1 without an answer.  A piece is what the port tells of (IBytePort::LastReadPieces),
    // else a whole port read.
    int FirstByteMs = -1;
    int LastByteMs = -1;
    // Longest time, ms, between two pieces inside the answer, from the last byte of the one to
    // that of the next (a read that came back short had waited the frame gap of quiet after its
    // last byte); 0 when one piece brought it all, -1 without an answer.  A meter sends its
    // frame without pauses, so a long one comes from the adapter (its latency timer) or the system.
    int LongestPauseMs = -1;
    TBusOutcome Outcome = TBusOutcome::NoAnswer;
    uint8_t ExceptionCode = 0;
};

// When the bytes of one transaction's reads came, kept for its trace: one entry per piece the
// port tells of (IBytePort::LastReadPieces), else one per read.
class TArrivalTimes {
public:
    // A read that brought Count bytes, making Received in all.  Times are ms after the write:
    // ReadFromMs when the read began, EndMs when it came back; QuietMs the frame gap of quiet
    // it waited after its last byte when it came back short before its total time (else 0).
    void NoteRead(int Received, int Count, const TReadPieces& Pieces, qint64 ReadFromMs, qint64 EndMs, qint64 QuietMs);
    // FirstByteMs, LastByteMs and LongestPauseMs of the answer at [AnswerAt, AnswerAt + Length).
    void FillAnswerTimes(TBusTransaction& Transaction, int AnswerAt, int Length) const;

private:
    struct TArrival {
        int Received;    // bytes received so far
        qint64 At;       // ms after the write the piece or read came back
        qint64 LastByte; // ms after the write its last byte came
    };
    int TimeOf(int Index) const;

    std::vector<TArrival> FArrivals;
};

// Told of every transaction of the master it is attached to, on the master's thread, after
// the transaction (before its failure is raised).  Must not raise.
class IBusObserver {
public:
    virtual ~IBusObserver() = default;
    virtual void OnBusTransaction(const TBusTransaction& Transaction) = 0;
    // Each attempt of the master to open its port, and whether it opened.
    virtual void OnBusPortOpen(bool Opened) { (void)Opened; }
    // Bytes heard out of turn (while the line should be quiet before a request, or frames in a
    // transaction's read that answer none of its request), put down to the bus address they
    // point at; SecondAnswer: among them a second answer to a request of that address that
    // had been answered already, so two meters share it.
    virtual void OnBusOutOfTurn(uint8_t Address, int Bytes, bool SecondAnswer)
    {
        (void)Address;
        (void)Bytes;
        (void)SecondAnswer;
    }
};

// Hands each transaction's trace line to a function (a journal, a log).
class TBusTraceSink final : public IBusObserver {
public:
    explicit TBusTraceSink(std::function<void(const QString&)> Sink) : FSink(std::move(Sink)) {}
    void OnBusTransaction(const TBusTransaction& Transaction) override;

private:
    std::function<void(const QString&)> FSink;
};

// The outcome in words, for trace lines and statistics.
QString BusOutcomeText(TBusOutcome Outcome, uint8_t ExceptionCode = 0);

// What a trace line shows for a byte it keeps back.
inline constexpr const char* BusTraceMask = "**";

// One line per transaction, bytes in hexadecimal, "-" for none:
// "09:05:07.042 адрес 1 функция 4: запрос 01 04 02 3A 00 02 04 31; эхо 01 04 02 3A 00 02 04 31;
//  ответ 01 04 04 E2 40 00 01 8F 2C; пропущено 0; первый байт 20 мс, последний 20 мс; норма"
// An answer that came in pieces with a pause between them names the longest:
// "...; первый байт 20 мс, последний 38 мс, пауза 16 мс; норма"
// The values of a multiple write (function 16) are never shown: a meter's access record goes
// that way.  Its request and echo show the header up to the byte count and BusTraceMask for
// every value byte and the checksum; its answer shows a decoded confirmation or exception,
// and BusTraceMask for every byte of anything else received (a garbled echo among them).
// Every printer of frames (the tool's journal, the debug trace, orvexa-read) uses this line.
QString FormatBusTransaction(const TBusTransaction& Transaction);
