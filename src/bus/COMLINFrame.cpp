#include "bus/COMLINFrame.h"

#include "bus/ModbusUtils.h"

#include <algorithm>

namespace {

constexpr int ExceptionAnswerLength = 5; // address, code | 0x80, exception code, checksum
constexpr int WriteAnswerLength = 8;     // address, code, register, value or count, checksum
constexpr int ReadAnswerOverhead = 5;    // address, code, byte count, checksum

bool IsRead(uint8_t Function)
{
    return Function >= mfReadCoils && Function <= mfReadInputRegisters;
}

uint16_t WordAt(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool CrcOk(const uint8_t* Frame, int Length)
{
    return Length > 0 && FrameCrcOk(Frame, static_cast<std::size_t>(Length));
}

// Length of the frame at Frame by its function code's layout: 0 when more bytes are needed
// to tell, -1 for a function whose layout is unknown.
int LayoutLength(const uint8_t* Frame, int Avail)
{
    if (Avail < 2)
        return 0;
    const uint8_t function = Frame[1];
    if (function & ModbusExceptionFlag)
        return ExceptionAnswerLength;
    if (IsRead(function))
        return Avail < 3 ? 0 : ReadAnswerOverhead + Frame[2];
    switch (function) {
    case mfWriteCoil:
    case mfWriteHoldingRegister:
    case mfWriteCoils:
    case mfWriteHoldingRegisters: return WriteAnswerLength;
    default: return -1;
    }
}

enum class TAt {
    Pending,       // too few bytes to tell
    InProgress,    // the head of the expected answer; its tail has not come yet
    Answer,        // the expected answer, whole and sound
    BadCrc,        // the expected answer's layout, whole, checksum wrong
    WrongFunction, // a sound frame of the asked meter with another function code
    WrongCount,    // a sound answer of the asked meter to a read of another count
    Foreign,       // a sound frame of another address
    Junk           // nothing that starts here
};

struct TClass {
    TAt Kind;
    int Length = 0;
};

TClass ClassifyAt(const uint8_t* q, int Avail, const TExpectedAnswer& Expected)
{
    if (q[0] != Expected.Address) {
        const int len = LayoutLength(q, Avail);
        if (len < 0)
            return {TAt::Junk};
        if (len == 0 || Avail < len)
            return {TAt::Pending};
        return CrcOk(q, len) ? TClass{TAt::Foreign, len} : TClass{TAt::Junk};
    }
    if (Avail < 2)
        return {TAt::Pending};
    const uint8_t function = q[1];
    int answerLength = 0;
    if (function == Expected.Function) {
        if (IsRead(function)) {
            if (Avail < 3)
                return {TAt::Pending};
            if (q[2] != Expected.ByteCount) {
                const int len = ReadAnswerOverhead + q[2];
                if (Avail < len)
                    return {TAt::Pending};
                if (!CrcOk(q, len))
                    return {TAt::Junk};
                return {q[2] == Expected.PreviousByteCount ? TAt::Foreign : TAt::WrongCount, len};
            }
        }
        answerLength = Expected.AnswerLength;
    } else if (function == (Expected.Function | ModbusExceptionFlag)) {
        answerLength = ExceptionAnswerLength;
    } else {
        const int len = LayoutLength(q, Avail);
        if (len < 0)
            return {TAt::Junk};
        if (len == 0 || Avail < len)
            return {TAt::Pending};
        return CrcOk(q, len) ? TClass{TAt::WrongFunction, len} : TClass{TAt::Junk};
    }
    if (Avail < answerLength)
        return {TAt::InProgress, answerLength};
    return CrcOk(q, answerLength) ? TClass{TAt::Answer, answerLength} : TClass{TAt::BadCrc, answerLength};
}

// First place where the whole request stands, -1 when nowhere.
int FindRequest(const uint8_t* Bytes, int Count, const std::vector<uint8_t>& Request)
{
    const int len = static_cast<int>(Request.size());
    for (int p = 0; p + len <= Count; ++p)
        if (Bytes[p] == Request[0] && std::equal(Request.begin(), Request.end(), Bytes + p))
            return p;
    return -1;
}

// Start of a tail that is the beginning of the request (an echo still arriving); Count when none.
int RequestPrefixAtEnd(const uint8_t* Bytes, int Count, const std::vector<uint8_t>& Request)
{
    const int len = static_cast<int>(Request.size());
    for (int p = std::max(0, Count - len + 1); p < Count; ++p)
        if (Bytes[p] == Request[0] && std::equal(Bytes + p, Bytes + Count, Request.begin()))
            return p;
    return Count;
}

// Whether the Request-length run at Bytes is a copy of the request with at most
// MaxDamagedEchoBytes bytes changed (an echo a collision damaged), not an exact copy.
bool DamagedCopy(const uint8_t* Bytes, const std::vector<uint8_t>& Request)
{
    int differing = 0;
    for (std::size_t i = 0; i < Request.size(); ++i)
        if (Bytes[i] != Request[i] && ++differing > MaxDamagedEchoBytes)
            return false;
    return differing > 0;
}

} // namespace

namespace {

// Byte count of the answer to a read request frame; -1 for other frames.
int ReadByteCount(const std::vector<uint8_t>& Request)
{
    if (Request.size() < 6 || !IsRead(Request[1]))
        return -1;
    const int n = WordAt(Request.data() + 4);
    const bool bits = Request[1] == mfReadCoils || Request[1] == mfReadInputBits;
    return std::min(255, bits ? (n + 7) / 8 : 2 * n);
}

} // namespace

TExpectedAnswer TExpectedAnswer::ForRequest(const std::vector<uint8_t>& Request, const std::vector<uint8_t>& Previous)
{
    TExpectedAnswer expected;
    expected.Request = Request;
    if (Request.size() < 2)
        return expected;
    expected.Address = Request[0];
    expected.Function = Request[1];
    expected.AnswerLength = WriteAnswerLength;
    const int byteCount = ReadByteCount(Request);
    if (byteCount >= 0) {
        expected.ByteCount = byteCount;
        expected.AnswerLength = ReadAnswerOverhead + byteCount;
    }
    if (Previous.size() >= 2 && Previous[0] == expected.Address && Previous[1] == expected.Function)
        expected.PreviousByteCount = ReadByteCount(Previous);
    return expected;
}

TAnswerScan ScanAnswer(const uint8_t* Bytes, int Count, const TExpectedAnswer& Expected, TLineEcho Echo,
                       const TAnswerScan* Previous)
{
    TAnswerScan scan;
    const int requestLength = static_cast<int>(Expected.Request.size());
    if (Count < 0 || requestLength < 2) {
        scan.Wanted = 1;
        return scan;
    }

    // On a line without echo the meter's confirmation of function 6 is a copy of the request.
    const bool searchEcho = !(Echo == TLineEcho::NoEcho && Expected.Function == mfWriteHoldingRegister);
    int from = 0;
    int limit = Count;
    if (searchEcho) {
        scan.EchoAt = FindRequest(Bytes, Count, Expected.Request);
        if (scan.EchoAt >= 0) {
            scan.EchoLength = requestLength;
            from = scan.EchoAt + requestLength;
        } else {
            limit = RequestPrefixAtEnd(Bytes, Count, Expected.Request);
        }
    }
    const bool admit = scan.EchoAt >= 0 || Echo != TLineEcho::Echoes;

    TAnswerScan::TProgress& progress = scan.Progress;
    progress.RegionFrom = from;
    progress.SettledTo = from;
    if (Previous && !Previous->Answered && Previous->EchoAt == scan.EchoAt && Previous->Progress.RegionFrom == from)
        progress = Previous->Progress;
    bool& badCrc = progress.BadCrc;
    bool& wrongFunction = progress.WrongFunction;
    bool& wrongCount = progress.WrongCount;
    bool& unexplained = progress.Unexplained;
    scan.AnswerWithoutEcho = progress.AnswerWithoutEcho;
    bool pendingBadCrc = false, pendingWrongFunction = false, pendingWrongCount = false, pendingUnexplained = false;
    int pendingUnexplainedBytes = 0;
    int inProgressAt = -1, inProgressLength = 0, pendingAt = -1;
    // Places are settled up to the first whose judgement may change with more bytes.
    bool settling = true;
    for (int p = progress.SettledTo; p < limit;) {
        const TClass c = ClassifyAt(Bytes + p, Count - p, Expected);
        switch (c.Kind) {
        case TAt::Answer:
            if (searchEcho && scan.EchoAt < 0 && p >= requestLength
                && DamagedCopy(Bytes + p - requestLength, Expected.Request)) {
                // Behind a damaged echo: the echo is that run.
                scan.EchoAt = p - requestLength;
                scan.EchoLength = requestLength;
                scan.Answered = true;
                scan.AnswerAt = p;
                scan.AnswerLength = c.Length;
                return scan;
            }
            if (admit) {
                scan.Answered = true;
                scan.AnswerAt = p;
                scan.AnswerLength = c.Length;
                scan.SpoiltAnswerBefore =
                    badCrc || pendingBadCrc
                    || progress.UnexplainedBytes + pendingUnexplainedBytes >= ExceptionAnswerLength;
                return scan;
            }
            scan.AnswerWithoutEcho = true;
            if (settling)
                progress.AnswerWithoutEcho = true;
            p += c.Length;
            break;
        case TAt::InProgress:
            if (inProgressAt < 0) {
                inProgressAt = p;
                inProgressLength = c.Length;
            }
            settling = false;
            ++p;
            break;
        case TAt::BadCrc:
            // Judged for good: a settled bad frame counts, one seen past an unsettled place is
            // counted again by the scan that settles it.
            (settling ? badCrc : pendingBadCrc) = true;
            ++p;
            break;
        case TAt::WrongFunction:
            (settling ? wrongFunction : pendingWrongFunction) = true;
            p += c.Length;
            break;
        case TAt::WrongCount:
            (settling ? wrongCount : pendingWrongCount) = true;
            p += c.Length;
            break;
        case TAt::Foreign: p += c.Length; break;
        case TAt::Pending:
            if (pendingAt < 0)
                pendingAt = p;
            pendingUnexplained = true;
            ++pendingUnexplainedBytes;
            settling = false;
            ++p;
            break;
        case TAt::Junk:
            (settling ? unexplained : pendingUnexplained) = true;
            ++(settling ? progress.UnexplainedBytes : pendingUnexplainedBytes);
            ++p;
            break;
        }
        if (settling)
            progress.SettledTo = p;
    }

    const bool anyBadCrc = badCrc || pendingBadCrc;
    const bool anyWrongFunction = wrongFunction || pendingWrongFunction;
    scan.EndsOnQuiet = anyBadCrc || inProgressAt >= 0 || anyWrongFunction;
    if (anyBadCrc || inProgressAt >= 0)
        scan.Failure = metWrongCRC;
    else if (anyWrongFunction)
        scan.Failure = metWrongFunctionCode;
    else if (wrongCount || pendingWrongCount)
        scan.Failure = metWrongDataCount;
    else if (unexplained || pendingUnexplained)
        scan.Failure = metWrongCRC;

    if (inProgressAt >= 0) {
        scan.Wanted = inProgressAt + inProgressLength - Count;
    } else {
        int need = Expected.AnswerLength;
        if (searchEcho && Echo != TLineEcho::NoEcho && scan.EchoAt < 0)
            need += requestLength - (Count - limit);
        else if (pendingAt >= 0)
            need -= limit - pendingAt;
        scan.Wanted = std::max(1, need);
    }
    return scan;
}

TTailScan ScanAfterAnswer(const uint8_t* Bytes, int Count, const TExpectedAnswer& Expected)
{
    TTailScan tail;
    int inProgressEnd = -1;
    for (int p = 0; p < Count;) {
        const TClass c = ClassifyAt(Bytes + p, Count - p, Expected);
        switch (c.Kind) {
        case TAt::Answer:
            tail.SecondAnswer = true;
            tail.SecondAt = p;
            tail.InProgress = false;
            tail.Wanted = 0;
            return tail;
        case TAt::InProgress:
            if (!tail.InProgress) {
                tail.InProgress = true;
                inProgressEnd = p + c.Length;
            }
            ++p;
            break;
        case TAt::WrongFunction:
        case TAt::WrongCount:
        case TAt::Foreign: p += c.Length; break;
        default: ++p; break;
        }
    }
    tail.Wanted = tail.InProgress ? std::max(1, inProgressEnd - Count) : std::max(1, Expected.AnswerLength);
    return tail;
}

std::vector<TStrayFrame> SoundFramesIn(const uint8_t* Bytes, int Count, int* Unframed)
{
    std::vector<TStrayFrame> frames;
    int unframed = 0;
    for (int p = 0; p < Count;) {
        const int len = LayoutLength(Bytes + p, Count - p);
        if (Bytes[p] != 0 && len > 0 && len <= Count - p && CrcOk(Bytes + p, len)) {
            TStrayFrame f;
            f.At = p;
            f.Length = len;
            f.Address = Bytes[p];
            f.Function = Bytes[p + 1];
            if (IsRead(f.Function))
                f.ByteCount = Bytes[p + 2];
            frames.push_back(f);
            p += len;
        } else {
            ++unframed;
            ++p;
        }
    }
    if (Unframed)
        *Unframed = unframed;
    return frames;
}

bool FitsAnswerTo(const TStrayFrame& Frame, uint8_t Function, int ByteCount)
{
    if (Frame.Function == (Function | ModbusExceptionFlag))
        return true;
    if (Frame.Function != Function)
        return false;
    return !IsRead(Function) || Frame.ByteCount == ByteCount;
}
