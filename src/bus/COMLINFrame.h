#pragma once

#include "bus/ModbusTypes.h"

#include <cstdint>
#include <vector>

// Recognition of the answer to one request in the bytes a LIN bus line delivers: the echo of
// the request (when the line echoes), noise, answers of other meters, late answers and the
// answer itself.  Pure functions over bytes, no port and no clock.

// Whether the line returns each request as it is sent, as learned from earlier transactions.
enum class TLineEcho : uint8_t { Unknown, Echoes, NoEcho };

// The answer expected to one request frame.
struct TExpectedAnswer {
    std::vector<uint8_t> Request; // the request frame, checksum included
    uint8_t Address = 0;
    uint8_t Function = 0;
    int ByteCount = 0;    // byte count a read answer must carry (codes 1 to 4)
    int AnswerLength = 0; // bytes of the whole expected answer, checksum included
    // Byte count of a read answer to the previous request when it went to the same address
    // with the same function: such an answer coming now is late, not this meter's fault.
    int PreviousByteCount = -1;

    // The answer expected to a request frame built by the bus master, Previous being the
    // frame of the request before it (empty when none).
    static TExpectedAnswer ForRequest(const std::vector<uint8_t>& Request, const std::vector<uint8_t>& Previous = {});
};

// What the bytes received so far hold.
struct TAnswerScan {
    bool Answered = false; // an answer from the meter asked, for the request made
    int AnswerAt = -1;     // its first byte
    int AnswerLength = 0;
    int EchoAt = -1; // first byte of the echo, -1 when none was seen
    int EchoLength = 0;
    // A frame of the meter asked went wrong (checksum, cut short, other function): once the
    // line is quiet, nothing better will come.
    bool EndsOnQuiet = false;
    // A whole answer stood in the bytes, but before the echo the line is known to return.
    bool AnswerWithoutEcho = false;
    // Before the answer taken, behind the echo, stood a frame of the asked meter in its layout
    // with a wrong checksum, or bytes in no frame as many as the shortest answer has: the
    // meter's own answer spoilt (by a collision), and the sound one behind it a second meter's.
    bool SpoiltAnswerBefore = false;
    // The bus error the transaction ends with if no more bytes come.
    TModbusErrorType Failure = metNoResponse;
    // Bytes worth asking the port for next (at least 1 unless answered).
    int Wanted = 0;

    // Where a later scan of the same bytes with more behind them may go on from.
    struct TProgress {
        int RegionFrom = 0; // first place an answer may start
        int SettledTo = 0;  // places before it are judged for good
        bool BadCrc = false, WrongFunction = false, WrongCount = false, Unexplained = false;
        int UnexplainedBytes = 0;
        bool AnswerWithoutEcho = false;
    } Progress;
};

// Scans Count bytes received after the request for its echo and its answer.
//
// An echo damaged on the line (a collision flips or clears a few bits of it) does not hide
// the answer behind it: on a line known to echo, an answer is also taken right after
// request-length bytes that differ from the request in at most MaxDamagedEchoBytes bytes.
// (A function-6 confirmation behind a damaged echo is not recognised: it repeats the
// request, so it would pass for the echo itself.)
//
// The answer must come from the asked address with the requested function code (or that code
// with the exception flag), with the byte count of the request for reads, in the layout's
// length, and with a good checksum.  Everything else is skipped: whole frames of other
// addresses, frames of the asked meter that answer another request (only a late answer to the
// previous request is no fault of it), noise.  When the line
// echoes, the first copy of the request is its echo and the answer must follow it; on a line
// known not to echo, a copy of a function-6 request is the meter's confirmation.
//
// Previous: the scan of a shorter start of the same bytes, to go on from (the result is the
// same as without it); nullptr scans from the start.
TAnswerScan ScanAnswer(const uint8_t* Bytes, int Count, const TExpectedAnswer& Expected, TLineEcho Echo,
                       const TAnswerScan* Previous = nullptr);

// Bytes of a request-length run that may differ from the request for the run still to count
// as its damaged echo.
constexpr int MaxDamagedEchoBytes = 2;

// What the bytes after a taken answer hold.
struct TTailScan {
    bool SecondAnswer = false; // another sound answer of the asked meter: two meters answer
    int SecondAt = -1;         // its first byte, counted from the start of the tail
    bool InProgress = false;   // the head of one is there, its rest has not come yet
    int Wanted = 1;            // bytes worth asking the port for next
};

// Scans Count bytes that followed the answer to Expected for a second answer of the same
// address (skipping noise and other meters' frames, as ScanAnswer does).
TTailScan ScanAfterAnswer(const uint8_t* Bytes, int Count, const TExpectedAnswer& Expected);

// A sound frame among bytes that were neither the echo nor the answer taken: an answer that
// came out of turn (a second meter at an address, a meter answering late, another master).
struct TStrayFrame {
    int At = 0;
    int Length = 0;
    uint8_t Address = 0;
    uint8_t Function = 0;
    int ByteCount = -1; // of a read answer (codes 1 to 4); -1 for other frames
};

// The sound frames in the layouts of answers (reads, writes, exceptions) among Count bytes, in
// order and not overlapping; Unframed, when given, gets the number of bytes in none of them.
// Address 0 never answers, so its frames count as unframed bytes.
std::vector<TStrayFrame> SoundFramesIn(const uint8_t* Bytes, int Count, int* Unframed = nullptr);

// Whether a frame has the form of an answer to a request with Function (for a read, carrying
// ByteCount), or of its exception answer.
bool FitsAnswerTo(const TStrayFrame& Frame, uint8_t Function, int ByteCount);
