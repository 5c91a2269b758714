#include "bus/COMLIN.h"

#include "bus/ModbusUtils.h"
#include "platform/SerialPort.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

constexpr int MaxBits = 2000;          // bits per read request
constexpr int MaxReadRegisters = 125;  // registers per read request
constexpr int MaxWriteRegisters = 123; // registers per write request
constexpr int ReadChunk = 1024;        // bytes one transaction reads at most
constexpr int DefaultReadTotal = 1000; // ms, set with the baud rate
// Quiet the line keeps before a request: meters find the start of a frame after 3.5
// character times of silence.  In half characters, to stay in whole numbers.
constexpr int QuietHalfChars = 7;
// Waiting for a quiet line gives up after this many character times (a babbling line is
// never quiet), but not before QuietWaitFloorMs.
constexpr int QuietWaitLimitChars = 40;
constexpr int QuietWaitFloorMs = 100;

// Closes the port on leaving the scope when the transaction opened it.
class TAutoClose {
public:
    explicit TAutoClose(IBytePort* Port) : FPort(Port) {}
    ~TAutoClose()
    {
        if (FPort)
            FPort->Close();
    }
    TAutoClose(const TAutoClose&) = delete;
    TAutoClose& operator=(const TAutoClose&) = delete;

private:
    IBytePort* FPort;
};

uint8_t Hi(uint16_t W)
{
    return static_cast<uint8_t>(W >> 8);
}
uint8_t Lo(uint16_t W)
{
    return static_cast<uint8_t>(W & 0xFF);
}

uint16_t WordAt(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint8_t RegisterReadCode(TModbusRegLocation Location)
{
    return Location == mrlHolding ? 3 : 4;
}

TBusOutcome OutcomeOf(TModbusErrorType Error)
{
    switch (Error) {
    case metWrongCRC: return TBusOutcome::Checksum;
    case metWrongFunctionCode: return TBusOutcome::WrongFunction;
    case metErrorFunctionCode: return TBusOutcome::Exception;
    case metWrongDataCount: return TBusOutcome::WrongCount;
    case metNotWriteData: return TBusOutcome::NotConfirmed;
    case metTwoDevices: return TBusOutcome::TwoDevices;
    default: return TBusOutcome::NoAnswer;
    }
}

} // namespace

TCOMLINProtocol::TCOMLINProtocol(TReconnectOption ReconnectOption, std::unique_ptr<IBytePort> Port, IClock& Clock)
    : FReconnectOption(ReconnectOption), FPort(std::move(Port)), FClock(Clock)
{
    if (!FPort)
        FPort = CreateSerialPort(FClock);
    FPort->SetPortName(QStringLiteral("COM1"));
    FPort->SetBaudRate(TBaudRate::br9600);
    FPort->SetDataBits(8);
    FPort->SetParity(TParity::None);
    FPort->SetStopBits(TStopBits::One);
    TPortTimeouts timeouts;
    timeouts.ReadInterval = 0;
    timeouts.ReadTotalMultiplier = 0;
    timeouts.ReadTotalConstant = 0;
    timeouts.WriteTotalMultiplier = 100;
    timeouts.WriteTotalConstant = 1000;
    FPort->SetTimeouts(timeouts);
}

TCOMLINProtocol::TCOMLINProtocol(const QString& PortName, TBaudRate BaudRate, TReconnectOption ReconnectOption,
                                 std::unique_ptr<IBytePort> Port, IClock& Clock)
    : TCOMLINProtocol(ReconnectOption, std::move(Port), Clock)
{
    SetPort(PortName);
    SetModbusBaudrate(BaudRate);
}

TCOMLINProtocol::~TCOMLINProtocol()
{
    FPort->Close();
}

// ---------------------------------------------------------------- settings

void TCOMLINProtocol::SetAutoReconnect(bool Value)
{
    if (!HasAutoReconnect())
        throw std::logic_error("TCOMLINProtocol: this bus master has no reconnect option");
    FAutoReconnect = Value;
}

bool TCOMLINProtocol::Connected() const
{
    return FPort->IsOpen();
}

void TCOMLINProtocol::SetConnected(bool Value)
{
    if (Value == FPort->IsOpen())
        return;
    if (Value)
        OpenPort();
    else
        FPort->Close();
}

bool TCOMLINProtocol::Connect()
{
    try {
        SetConnected(true);
    } catch (...) {
        // The next transaction fails with the port's error.
    }
    return Connected();
}

QString TCOMLINProtocol::Port() const
{
    return FPort->PortName();
}

void TCOMLINProtocol::SwitchPort(const QString& Value)
{
    if (Value == FPort->PortName())
        return;
    const bool wasOpen = Connected();
    SetConnected(false);
    SetPort(Value);
    SetConnected(wasOpen);
}
void TCOMLINProtocol::SetPort(const QString& Value)
{
    if (Value != FPort->PortName()) {
        // Another line: nothing seen on it yet.
        FLastByteKnown = false;
        FWatch = {};
        FLastAddr = 0;
    }
    FPort->SetPortName(Value);
}

TBaudRate TCOMLINProtocol::ModbusBaudrate() const
{
    return FPort->BaudRate();
}

qint64 TCOMLINProtocol::HalfBitsPerChar() const
{
    const int dataBits = std::clamp(FPort->DataBits(), 5, 8);
    int stopHalves = 2;
    switch (FPort->StopBits()) {
    case TStopBits::One: stopHalves = 2; break;
    case TStopBits::OneAndHalf: stopHalves = 3; break;
    case TStopBits::Two: stopHalves = 4; break;
    }
    const int parity = FPort->Parity() == TParity::None ? 0 : 1;
    return 2LL * (1 + dataBits + parity) + stopHalves;
}

qint64 TCOMLINProtocol::LineBaud() const
{
    const TBaudRate rate = FPort->BaudRate();
    return std::max(1, rate == TBaudRate::brCustom ? 110 : BaudRateValue(rate));
}

qint64 TCOMLINProtocol::CharTimesMs(qint64 HalfChars) const
{
    // ms = HalfChars / 2 characters * HalfBits / 2 bits * 1000 / baud, rounded up.
    const qint64 num = 250LL * HalfChars * HalfBitsPerChar();
    const qint64 den = LineBaud();
    return (num + den - 1) / den;
}

qint64 TCOMLINProtocol::QuietMs() const
{
    // One more ms: the clock counts whole ms, so a difference of n ms may be n - 1 ms of time.
    return CharTimesMs(QuietHalfChars) + 1;
}

void TCOMLINProtocol::SetModbusBaudrate(TBaudRate Value)
{
    FPort->SetBaudRate(Value);

    // Frame gap: 1.5 character times, rounded up to whole ms, plus a margin for adapters that
    // hand over received bytes in bursts.
    TPortTimeouts timeouts = FPort->Timeouts();
    timeouts.ReadInterval = static_cast<int>(CharTimesMs(3)) + FrameGapMarginMs;
    timeouts.ReadTotalConstant = DefaultReadTotal;
    FPort->SetTimeouts(timeouts);
}

TParity TCOMLINProtocol::Parity() const
{
    return FPort->Parity();
}
void TCOMLINProtocol::SetParity(TParity Value)
{
    FPort->SetParity(Value);
}
TStopBits TCOMLINProtocol::StopBits() const
{
    return FPort->StopBits();
}
void TCOMLINProtocol::SetStopBits(TStopBits Value)
{
    FPort->SetStopBits(Value);
}
int TCOMLINProtocol::DataBits() const
{
    return FPort->DataBits();
}
void TCOMLINProtocol::SetDataBits(int Value)
{
    FPort->SetDataBits(Value);
}

int TCOMLINProtocol::ReadTotalTimeout() const
{
    return FPort->Timeouts().ReadTotalConstant;
}

void TCOMLINProtocol::SetReadTotalTimeout(int Value)
{
    TPortTimeouts timeouts = FPort->Timeouts();
    timeouts.ReadTotalConstant = Value;
    FPort->SetTimeouts(timeouts);
}

// ---------------------------------------------------------------- operations

std::vector<bool> TCOMLINProtocol::ReadBits(uint8_t Addr, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count)
{
    std::vector<uint16_t> words(Count, 0);
    ExecuteRequest(Addr, FunctionCode, RegNo, Count, words.data());
    std::vector<bool> bits(Count);
    for (std::size_t i = 0; i < words.size(); ++i)
        bits[i] = words[i] == 1;
    return bits;
}

bool TCOMLINProtocol::ReadCoil(uint8_t Addr, uint16_t RegNo)
{
    uint16_t value = 0;
    if (ExecuteRequest(Addr, mfReadCoils, RegNo, 1, &value) < 1)
        throw EModbus(metWrongDataCount, 0);
    return value == 1;
}

void TCOMLINProtocol::ReadCoils(uint8_t Addr, uint16_t RegNo, uint16_t Count, std::vector<bool>& Data)
{
    if (Count == 0) {
        Data.clear();
        return;
    }
    Data = ReadBits(Addr, mfReadCoils, RegNo, Count);
}

std::vector<bool> TCOMLINProtocol::ReadInputBits(uint8_t Addr, uint16_t RegNo, uint16_t Blocks)
{
    return ReadBits(Addr, mfReadInputBits, RegNo, Blocks);
}

void TCOMLINProtocol::ReadHoldingRegister(uint8_t Addr, uint16_t RegNo, uint16_t& Value)
{
    uint16_t value = 0;
    if (ExecuteRequest(Addr, mfReadHoldingRegisters, RegNo, 1, &value) < 1)
        throw EModbus(metWrongDataCount, 0);
    Value = value;
}

int TCOMLINProtocol::ReadHoldingRegisters(uint8_t Addr, uint16_t RegNo, uint16_t Count, uint16_t* PData)
{
    return ExecuteRequest(Addr, mfReadHoldingRegisters, RegNo, Count, PData);
}

uint16_t TCOMLINProtocol::ReadInputRegister(uint8_t Addr, uint16_t RegNo)
{
    uint16_t value = 0;
    if (ExecuteRequest(Addr, mfReadInputRegisters, RegNo, 1, &value) < 1)
        throw EModbus(metWrongDataCount, 0);
    return value;
}

int TCOMLINProtocol::ReadInputRegisters(uint8_t Addr, uint16_t RegNo, uint16_t Count, uint16_t* PData)
{
    return ExecuteRequest(Addr, mfReadInputRegisters, RegNo, Count, PData);
}

// A value assembled from several registers is only defined when all of them came.
void TCOMLINProtocol::ReadValueRegisters(uint8_t Addr, uint16_t RegNo, TModbusRegLocation RegLocation, uint16_t Count,
                                         uint16_t* Regs)
{
    if (ExecuteRequest(Addr, RegisterReadCode(RegLocation), RegNo, Count, Regs) < Count)
        throw EModbus(metWrongDataCount, 0);
}

float TCOMLINProtocol::ReadSingle(uint8_t Addr, uint16_t RegNo, TModbusRegLocation RegLocation)
{
    std::array<uint16_t, 2> regs{};
    ReadValueRegisters(Addr, RegNo, RegLocation, 2, regs.data());
    // RegNo is the high half.
    return SingleOfRegisters(regs.data(), TWordOrder::HighWordFirst);
}

double TCOMLINProtocol::ReadDouble(uint8_t Addr, uint16_t RegNo, TModbusRegLocation RegLocation)
{
    std::array<uint16_t, 4> regs{};
    ReadValueRegisters(Addr, RegNo, RegLocation, 4, regs.data());
    return DoubleOfRegisters(regs.data());
}

void TCOMLINProtocol::WriteHoldingRegister(uint8_t Addr, uint16_t RegNo, uint16_t Value)
{
    ExecuteRequest(Addr, mfWriteHoldingRegister, RegNo, 1, &Value);
}

void TCOMLINProtocol::WriteHoldingRegisters(uint8_t Addr, uint16_t RegNo, uint16_t Count, const uint16_t* PData)
{
    // The frame needs at least one register.
    if (Count == 0)
        throw EModbus(metNotWriteData, 0);
    // The data are only read for code 16.
    ExecuteRequest(Addr, mfWriteHoldingRegisters, RegNo, Count, const_cast<uint16_t*>(PData));
}

// ---------------------------------------------------------------- transaction

int TCOMLINProtocol::ExecuteRequest(uint8_t Addr, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count, uint16_t* PData)
{
    IBytePort* openedHere = nullptr;
    if (FAutoConnect && !FPort->IsOpen()) {
        OpenPort();
        openedHere = FPort.get();
    }
    TAutoClose autoClose(openedHere);

    FPreviousRequest.swap(FSendBuff);
    BuildRequest(Addr, FunctionCode, RegNo, Count, PData);
    TBusTransaction record;
    TBusTransaction* trace = FObserver ? &record : nullptr;
    if (trace) {
        trace->Start = FClock.Now();
        trace->Address = Addr;
        trace->Function = FunctionCode;
        trace->Request = FSendBuff;
    }
    try {
        KeepLineQuiet();
        FPort->Purge(true, true);
        FPort->Write(FSendBuff.data(), static_cast<int>(FSendBuff.size()));
        const qint64 writtenAt = FClock.MonotonicMs();
        FLastAddr = Addr;
        FWatch[Addr].Asked = true;
        // The last QuietMs of the pause are read: an answer already in by then is known to
        // have ended that long before the pause does, and the next request need not wait.
        FClock.Sleep(ResponsePauseMs - static_cast<int>(std::min<qint64>(QuietMs(), ResponsePauseMs)));
        const int len = ReceiveResponse(trace, writtenAt);
        const int delivered = CheckResponse(len, FunctionCode, RegNo, Count, PData);
        Report(trace, TBusOutcome::Good);
        return delivered;
    } catch (const EComPort&) {
        // A port that failed is closed: the next transaction opens it afresh instead of
        // working on a dead handle.
        FPort->Close();
        Report(trace, TBusOutcome::PortFailure);
        throw;
    } catch (const EModbus& e) {
        Report(trace, OutcomeOf(e.ErrType()), e.ModbusCode());
        throw;
    }
}

void TCOMLINProtocol::OpenPort()
{
    try {
        FPort->Open();
    } catch (...) {
        if (FObserver)
            FObserver->OnBusPortOpen(false);
        throw;
    }
    if (FObserver)
        FObserver->OnBusPortOpen(true);
}

void TCOMLINProtocol::Report(TBusTransaction* Trace, TBusOutcome Outcome, uint8_t ExceptionCode)
{
    if (!Trace || !FObserver)
        return;
    Trace->Outcome = Outcome;
    Trace->ExceptionCode = ExceptionCode;
    try {
        FObserver->OnBusTransaction(*Trace);
    } catch (...) {
        // An observer only watches; its failure changes nothing on the bus.
    }
}

void TCOMLINProtocol::BuildRequest(uint8_t Addr, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count,
                                   const uint16_t* PData)
{
    FSendBuff.clear();
    FSendBuff.push_back(Addr);
    FSendBuff.push_back(FunctionCode);
    FSendBuff.push_back(Hi(RegNo));
    FSendBuff.push_back(Lo(RegNo));
    switch (FunctionCode) {
    case mfReadCoils:
    case mfReadInputBits: {
        const uint16_t n = std::min<uint16_t>(Count, MaxBits);
        FSendBuff.push_back(Hi(n));
        FSendBuff.push_back(Lo(n));
        break;
    }
    case mfWriteHoldingRegister:
        FSendBuff.push_back(Hi(PData[0]));
        FSendBuff.push_back(Lo(PData[0]));
        break;
    case mfWriteHoldingRegisters: {
        const uint16_t n = std::min<uint16_t>(Count, MaxWriteRegisters);
        FSendBuff.push_back(Hi(n));
        FSendBuff.push_back(Lo(n));
        FSendBuff.push_back(static_cast<uint8_t>(2 * n));
        for (uint16_t i = 0; i < n; ++i) {
            FSendBuff.push_back(Hi(PData[i]));
            FSendBuff.push_back(Lo(PData[i]));
        }
        break;
    }
    default: { // mfReadHoldingRegisters, mfReadInputRegisters
        const uint16_t n = std::min<uint16_t>(Count, MaxReadRegisters);
        FSendBuff.push_back(Hi(n));
        FSendBuff.push_back(Lo(n));
        break;
    }
    }
    const uint16_t crc = CalcCRC16(FSendBuff, 0);
    FSendBuff.push_back(Hi(crc));
    FSendBuff.push_back(Lo(crc));
}

void TCOMLINProtocol::NoteLastByte(qint64 At)
{
    if (!FLastByteKnown || At > FLastByteAt)
        FLastByteAt = At;
    FLastByteKnown = true;
}

qint64 TCOMLINProtocol::LastByteOfRead(qint64 ReadFrom, int Received, int Wanted, int GapMs, qint64 WithinMs) const
{
    const TReadPieces& pieces = FPort->LastReadPieces();
    if (!pieces.empty() && pieces.back().Received == Received)
        return ReadFrom + pieces.back().AtMs;
    // A read that came back short before its total time waited the gap of quiet after its last byte.
    const qint64 now = FClock.MonotonicMs();
    const bool endedOnQuiet = Received < Wanted && now - ReadFrom < WithinMs;
    return endedOnQuiet ? std::max(ReadFrom, now - GapMs) : now;
}

void TCOMLINProtocol::KeepLineQuiet()
{
    if (!FLastByteKnown || !FPort->IsOpen()) {
        FCarry.clear();
        return;
    }
    const qint64 quiet = QuietMs();
    const qint64 giveUpAt =
        FClock.MonotonicMs() + std::max<qint64>(QuietWaitFloorMs, CharTimesMs(2LL * QuietWaitLimitChars));
    std::vector<uint8_t> heard;
    heard.swap(FCarry);
    const std::size_t carried = heard.size();
    std::array<uint8_t, ReadChunk> sink{};
    const auto keep = [&heard, &sink](int n) {
        const int room = ReadChunk - static_cast<int>(heard.size());
        heard.insert(heard.end(), sink.begin(), sink.begin() + std::clamp(n, 0, room));
    };
    for (;;) {
        const qint64 now = FClock.MonotonicMs();
        const qint64 left = FLastByteAt + quiet - now;
        if (left <= 0 || now >= giveUpAt)
            break;
        // Whatever still comes (the tail of an answer, a late meter) is read before the request.
        const int gap = static_cast<int>(quiet);
        const int n = ReadWithin(sink.data(), ReadChunk, gap, left);
        if (n > 0) {
            NoteLastByte(LastByteOfRead(now, n, ReadChunk, gap, left));
            keep(n);
            continue;
        }
        // A port that came back before the time passed (nothing to wait on) still waits.
        const qint64 rest = FLastByteAt + quiet - FClock.MonotonicMs();
        if (rest > 0)
            FClock.Sleep(static_cast<int>(rest));
        break;
    }
    // Carried bytes alone were judged with their transaction.
    if (heard.size() > carried)
        JudgeOutOfTurn(heard.data(), static_cast<int>(heard.size()), 0);
}

bool TCOMLINProtocol::CheckDue(uint8_t Addr, qint64 Now) const
{
    const TAddressWatch& w = FWatch[Addr];
    if (!w.Checked || w.Twin)
        return true;
    const qint64 since = Now - w.CheckedAt;
    return since >= FTwinCheckPeriodMs || (w.Suspect && since >= std::min(SuspectRecheckMs, FTwinCheckPeriodMs));
}

bool TCOMLINProtocol::JudgeOutOfTurn(const uint8_t* Bytes, int Count, uint8_t Addr, int* Trailing)
{
    if (Trailing)
        *Trailing = std::max(0, Count);
    if (Count <= 0)
        return false;
    int unframed = 0;
    const std::vector<TStrayFrame> frames = SoundFramesIn(Bytes, Count, &unframed);
    if (Trailing && !frames.empty())
        *Trailing = Count - (frames.back().At + frames.back().Length);
    const qint64 now = FClock.MonotonicMs();
    const int gap = std::max(1, FPort->Timeouts().ReadInterval);
    // A frame is read up to a frame gap after it came.
    const qint64 recent = TwinListenMs(gap) + gap;
    const auto tell = [this](uint8_t Address, int Bytes, bool SecondAnswer) {
        if (!FObserver)
            return;
        try {
            FObserver->OnBusOutOfTurn(Address, Bytes, SecondAnswer);
        } catch (...) {
            // An observer only watches; its failure changes nothing on the bus.
        }
    };
    bool secondOfAddr = false;
    for (const TStrayFrame& f : frames) {
        TAddressWatch& w = FWatch[f.Address];
        bool second = false;
        for (int i = 0; i < w.AnsweredCount; ++i) {
            const TAddressWatch::TAnswered& a = w.Answered[static_cast<std::size_t>(i)];
            second = second || (now - a.At <= recent && FitsAnswerTo(f, a.Function, a.ByteCount));
        }
        if (second) {
            w.Twin = true;
            secondOfAddr = secondOfAddr || f.Address == Addr;
            // The transaction of the address itself tells of it by its outcome.
            tell(f.Address, f.Length, f.Address != Addr);
            continue;
        }
        // A frame of an address never asked is put down to the one just asked.
        const uint8_t blamed = w.Asked || FLastAddr == 0 ? f.Address : FLastAddr;
        FWatch[blamed].Suspect = true;
        tell(blamed, f.Length, false);
    }
    // Bytes in no frame inside a transaction are the line's noise, told of by its outcome;
    // before a request the line should be quiet, and they point at the address just asked.
    if (unframed > 0 && Addr == 0 && FLastAddr != 0) {
        FWatch[FLastAddr].Suspect = true;
        tell(FLastAddr, unframed, false);
    }
    return secondOfAddr;
}

qint64 TCOMLINProtocol::TwinListenMs(int GapMs) const
{
    return TwinReplyLimitMs + 2LL * GapMs;
}

int TCOMLINProtocol::ReadWithin(uint8_t* Buffer, int Count, int GapMs, qint64 TotalMs)
{
    const TPortTimeouts configured = FPort->Timeouts();
    TPortTimeouts once = configured;
    once.ReadInterval = GapMs;
    once.ReadTotalMultiplier = 0;
    once.ReadTotalConstant = static_cast<int>(std::clamp<qint64>(TotalMs, 1, std::numeric_limits<int>::max()));
    FPort->SetTimeouts(once);
    int received = 0;
    try {
        received = FPort->Read(Buffer, Count);
    } catch (...) {
        FPort->SetTimeouts(configured);
        throw;
    }
    FPort->SetTimeouts(configured);
    return std::clamp(received, 0, Count);
}

int TCOMLINProtocol::ReceiveResponse(TBusTransaction* Trace, qint64 WrittenAt)
{
    const TExpectedAnswer expected = TExpectedAnswer::ForRequest(FSendBuff, FPreviousRequest);
    const uint8_t addr = expected.Address;
    const TPortTimeouts configured = FPort->Timeouts();
    const int gap = std::max(1, configured.ReadInterval);
    const qint64 expectedBytes = static_cast<qint64>(FSendBuff.size()) + expected.AnswerLength;
    // The echo and the answer take their time on the line on top of the timeout: at slow
    // rates (300 baud: over a second for a data answer) they would not fit into it.
    const qint64 budget = std::max<qint64>(1, configured.ReadTotalMultiplier * expectedBytes
                                                  + configured.ReadTotalConstant + CharTimesMs(2 * expectedBytes));
    const qint64 pauseEnd = WrittenAt + ResponsePauseMs;
    // Until the pause has passed the reads take what comes and judge nothing by a quiet line.
    const auto waitOutPause = [this, pauseEnd] {
        const qint64 rest = pauseEnd - FClock.MonotonicMs();
        if (rest > 0)
            FClock.Sleep(static_cast<int>(rest));
    };

    std::vector<uint8_t> rx;
    rx.reserve(ReadChunk);
    std::array<uint8_t, ReadChunk> chunk{};
    TArrivalTimes arrivals;
    qint64 deadline = std::max(pauseEnd, FClock.MonotonicMs()) + budget;
    bool reconnected = false;
    TAnswerScan scan;
    // One read of up to Want bytes within Within ms, its bytes added to rx; the count.
    const auto readMore = [&](int Want, qint64 Within) {
        const qint64 readFrom = FClock.MonotonicMs();
        const int want = std::clamp(Want, 1, ReadChunk - static_cast<int>(rx.size()));
        const int n = ReadWithin(chunk.data(), want, gap, Within);
        if (n <= 0)
            return 0;
        NoteLastByte(LastByteOfRead(readFrom, n, want, gap, Within));
        rx.insert(rx.end(), chunk.begin(), chunk.begin() + n);
        if (Trace) {
            const qint64 now = FClock.MonotonicMs();
            const bool endedOnQuiet = n < want && now - readFrom < Within;
            arrivals.NoteRead(static_cast<int>(rx.size()), n, FPort->LastReadPieces(), readFrom - WrittenAt,
                              now - WrittenAt, endedOnQuiet ? gap : 0);
        }
        return n;
    };
    for (;;) {
        const TAnswerScan previous = scan;
        scan = ScanAnswer(rx.data(), static_cast<int>(rx.size()), expected, FLineEcho, &previous);
        if (scan.Answered || static_cast<int>(rx.size()) >= ReadChunk)
            break;
        const qint64 now = FClock.MonotonicMs();
        const qint64 left = deadline - now;
        if (left > 0) {
            const bool inPause = now < pauseEnd;
            // After a frame of the asked meter went wrong, a quiet line ends the read.
            const qint64 within = inPause ? pauseEnd - now : scan.EndsOnQuiet ? std::min<qint64>(gap, left) : left;
            if (readMore(scan.Wanted, within) > 0)
                continue;
            if (inPause) {
                waitOutPause();
                continue;
            }
            if (within < left)
                break;
        }
        // The read total timeout passed.  On a silent port the monitoring program may reopen
        // it once and read again, without sending the request again.
        if (rx.empty() && FAutoReconnect && !reconnected) {
            reconnected = true;
            FPort->Close();
            OpenPort();
            deadline = FClock.MonotonicMs() + budget;
            continue;
        }
        break;
    }

    // After the answer: a check listens TwinListenMs for a second answer (within the read's
    // time), any other transaction the rest of the pause, which it spends anyway.
    bool twoDevices = false;
    bool checked = false;
    if (scan.Answered) {
        const int answerEnd = scan.AnswerAt + scan.AnswerLength;
        checked = CheckDue(addr, FClock.MonotonicMs());
        // Counted from the answer's end; bytes that are no answer (noise, a babbling line) do
        // not stretch it.
        const qint64 listenUntil = checked ? std::min(deadline, FLastByteAt + TwinListenMs(gap)) : pauseEnd;
        for (;;) {
            const int tailLength = static_cast<int>(rx.size()) - answerEnd;
            const TTailScan tail = ScanAfterAnswer(rx.data() + answerEnd, tailLength, expected);
            if (tail.SecondAnswer) {
                twoDevices = true;
                break;
            }
            if (static_cast<int>(rx.size()) >= ReadChunk)
                break;
            // The head of a second answer is worth its rest (a frame gap at a time) until the read's time is up.
            const qint64 left = (tail.InProgress ? deadline : listenUntil) - FClock.MonotonicMs();
            if (left <= 0 || readMore(tail.Wanted, tail.InProgress ? std::min<qint64>(gap, left) : left) <= 0)
                break;
        }
        waitOutPause();
    }

    // What came besides the echo and the answer is out of turn.
    {
        const int echoEnd = scan.EchoAt >= 0 ? scan.EchoAt + scan.EchoLength : 0;
        std::vector<std::pair<int, int>> taken; // [from, to) of the echo and the answer, in order
        if (scan.EchoAt >= 0)
            taken.emplace_back(scan.EchoAt, echoEnd);
        if (scan.Answered)
            taken.emplace_back(scan.AnswerAt, scan.AnswerAt + scan.AnswerLength);
        std::sort(taken.begin(), taken.end());
        int from = 0;
        bool second = false;
        for (const auto& [begin, end] : taken) {
            if (begin > from)
                second = JudgeOutOfTurn(rx.data() + from, begin - from, addr) || second;
            from = std::max(from, end);
        }
        // The bytes after the last frame may be the head of one whose rest comes before the
        // next request: the next wait for a quiet line judges them together.
        int trailing = 0;
        if (static_cast<int>(rx.size()) > from)
            second = JudgeOutOfTurn(rx.data() + from, static_cast<int>(rx.size()) - from, addr, &trailing) || second;
        trailing = std::min(trailing, TModBusResponseBuffer::Size);
        FCarry.assign(rx.end() - trailing, rx.end());
        // A second answer to a request of the address answered before, or a sound answer
        // behind the meter's own spoilt one: no figures from it now.
        twoDevices = twoDevices || (scan.Answered && (second || scan.SpoiltAnswerBefore));
    }
    TAddressWatch& watch = FWatch[addr];
    if (scan.Answered) {
        const qint64 now = FClock.MonotonicMs();
        if (twoDevices || checked) {
            watch.Checked = true;
            watch.CheckedAt = now;
            watch.Suspect = false;
            watch.Twin = twoDevices;
        }
        // Kept to tell a second answer that comes later, in another read.
        std::move_backward(watch.Answered.begin(), watch.Answered.end() - 1, watch.Answered.end());
        watch.Answered[0] = {expected.Function, expected.ByteCount, FLastByteAt};
        watch.AnsweredCount = std::min<int>(watch.AnsweredCount + 1, static_cast<int>(watch.Answered.size()));
    }

    if (scan.EchoAt >= 0)
        FLineEcho = TLineEcho::Echoes;
    else if (scan.Answered)
        FLineEcho = TLineEcho::NoEcho;
    else if (scan.AnswerWithoutEcho)
        FLineEcho = TLineEcho::Unknown; // the line no longer echoes: learn it again

    if (Trace) {
        const auto at = [&rx](int i) { return rx.begin() + i; };
        const int echoEnd = scan.EchoAt >= 0 ? scan.EchoAt + scan.EchoLength : 0;
        if (scan.EchoAt >= 0)
            Trace->Echo.assign(at(scan.EchoAt), at(echoEnd));
        if (scan.Answered) {
            Trace->Answer.assign(at(scan.AnswerAt), at(scan.AnswerAt + scan.AnswerLength));
            Trace->Skipped = static_cast<int>(rx.size()) - scan.EchoLength - scan.AnswerLength;
            arrivals.FillAnswerTimes(*Trace, scan.AnswerAt, scan.AnswerLength);
        } else {
            Trace->Answer.assign(at(echoEnd), rx.end());
            Trace->Skipped = scan.EchoAt >= 0 ? scan.EchoAt : 0;
        }
    }

    if (!scan.Answered)
        throw EModbus(rx.empty() ? metNoResponse : scan.Failure, 0);
    if (twoDevices)
        throw EModbus(metTwoDevices, 0);
    std::copy(rx.begin() + scan.AnswerAt, rx.begin() + scan.AnswerAt + scan.AnswerLength, FResponseBuffer.Buff.begin());
    return scan.AnswerLength;
}

// Every field is taken only from the answer's own bytes before its checksum (Payload);
// a field that would lie beyond them fails the transaction.
int TCOMLINProtocol::CheckResponse(int Len, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count, uint16_t* PData)
{
    const uint8_t* b = FResponseBuffer.Buff.data();
    if (Len <= 0 || !FrameCrcOk(b, static_cast<std::size_t>(Len)))
        throw EModbus(metWrongCRC, 0);
    const int payload = Len - 2;
    if (payload < 2)
        throw EModbus(metWrongFunctionCode, 0);

    if (b[1] == FunctionCode) {
        switch (FunctionCode) {
        case mfReadCoils:
        case mfReadInputBits: {
            if (payload < 3)
                throw EModbus(metWrongDataCount, 0);
            const int n = std::min({b[2] * 8, MaxBits, static_cast<int>(Count)});
            if (3 + (n + 7) / 8 > payload)
                throw EModbus(metWrongDataCount, 0);
            UnpackBits(b + 3, static_cast<uint16_t>(n), PData);
            return n;
        }
        case mfReadHoldingRegisters:
        case mfReadInputRegisters: {
            if (payload < 3)
                throw EModbus(metWrongDataCount, 0);
            const int n = std::min({b[2] / 2, MaxReadRegisters, static_cast<int>(Count)});
            if (3 + 2 * n > payload)
                throw EModbus(metWrongDataCount, 0);
            for (int i = 0; i < n; ++i)
                PData[i] = WordAt(b + 3 + 2 * i);
            return n;
        }
        case mfWriteHoldingRegister:
            if (payload < 6 || WordAt(b + 2) != RegNo || WordAt(b + 4) != PData[0])
                throw EModbus(metNotWriteData, 0);
            return 0;
        case mfWriteHoldingRegisters:
            if (payload < 6 || WordAt(b + 2) != RegNo || WordAt(b + 4) != Count)
                throw EModbus(metNotWriteData, 0);
            return 0;
        default: return 0;
        }
    }
    if (b[1] == (FunctionCode | ModbusExceptionFlag)) {
        if (payload < 3)
            throw EModbus(metWrongDataCount, 0);
        throw EModbus(metErrorFunctionCode, b[2]);
    }
    throw EModbus(metWrongFunctionCode, 0);
}
