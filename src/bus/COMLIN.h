#pragma once

#include "bus/BusTrace.h"
#include "bus/COMLINFrame.h"
#include "bus/ModbusTypes.h"
#include "platform/BytePort.h"
#include "platform/Clock.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

enum TModbusRegLocation : uint8_t {
    mrlInput,  // input registers, function code 4
    mrlHolding // holding registers, function code 3
};

// Whether a bus master offers the reconnect-on-silence option.  The monitoring program's
// masters have it; the address-setting tool's do not.
enum class TReconnectOption : uint8_t { Available, Unavailable };

// Master of the LIN bus: sends one request frame at a time, to the bus address each operation
// names, over its byte port, reads the answer, strips the echo of its own request, checks the
// answer and hands over the data.  One master per port, held by whoever owns the port.
//
// A transaction first lets the line fall quiet: bytes that still come (a meter's trailing
// bytes, a late answer) are read and dropped until 3.5 character times have passed since the
// last byte seen on the port, as meters find the start of a frame by that silence (bounded:
// a babbling line is never quiet).  Then it discards what waits in the port, writes the
// request, pauses 20 ms, and reads until the echo (on a line that echoes) and the whole
// expected answer are in, or the read's time passes: the read total timeout plus the time the
// echo and the expected answer take on the line at the port's rate.  Only an answer from the
// asked address, with the requested function (or its exception form), the requested byte
// count and a good checksum is taken; noise, late answers and other meters' frames are
// skipped, and an echo damaged by a collision does not hide the answer behind it.  A frame
// of the asked meter that goes wrong ends the read once the line has been quiet for the frame
// gap (ReadInterval).
//
// Two meters at one address (a new meter still at its factory address) are a fault of the
// installation, not of a moment, so they are looked for without a listening window after every
// answer.  The master reads the last QuietMs of the pause after the write and spends the rest
// of the pause listening once the answer is in: at no cost it hears what comes right behind the
// answer, and a sound answer behind a spoilt one of the same layout is a second meter's.  Bytes
// heard while the line should be quiet before a request, and sound frames in a read that
// answer nothing of it, are out of turn: a frame that answers a request of its address that
// had its answer within the listening time before (TwinListenMs) is a second answer, so two
// meters share that address; other bytes out of turn make the address they point at (the
// frame's, else the one just asked) suspect.  A transaction that listens TwinListenMs after
// its answer is a check of its address: the first one to each address, one every
// TwinCheckPeriod, one soon after the address became suspect, and every one while two meters
// answer there (so it is seen when one goes).  A second answer heard by a transaction of its
// own address fails it with metTwoDevices, taking nothing; one that points at another address
// is told to the observer, and that address's next transaction is a check.
//
// Every operation completes or raises: EModbus for a bus failure, EComPort for a failure to
// open, purge, write or read the port.  A failure of the port closes it, so that the next
// transaction (or Connected := true) opens it afresh.  The object stays usable after any
// failure.  Not safe for concurrent use.
class TCOMLINProtocol {
public:
    // Pause between writing a request and reading its answer, ms.
    static constexpr int ResponsePauseMs = 20;

    // Takes the port (a real serial port when none is given) and configures it with
    // "COM1", 9600 baud, 8N1, read timeouts 0/0, write timeouts 100 ms per byte + 1000 ms.
    explicit TCOMLINProtocol(TReconnectOption ReconnectOption = TReconnectOption::Available,
                             std::unique_ptr<IBytePort> Port = nullptr, IClock& Clock = SystemClock());
    // The same on the port PortName at BaudRate (SetPort, SetModbusBaudrate), still closed.
    TCOMLINProtocol(const QString& PortName, TBaudRate BaudRate, TReconnectOption ReconnectOption,
                    std::unique_ptr<IBytePort> Port = nullptr, IClock& Clock = SystemClock());
    // Closes the port.
    ~TCOMLINProtocol();

    TCOMLINProtocol(const TCOMLINProtocol&) = delete;
    TCOMLINProtocol& operator=(const TCOMLINProtocol&) = delete;

    // --- Bus operations.  Addr is the device's bus address, RegNo the register or bit number
    // as the device numbers it. ---

    // Function code 1, one bit.
    bool ReadCoil(uint8_t Addr, uint16_t RegNo);
    // Function code 1, min(Count, 2000) bits asked; Data gets Count entries, those past the
    // bits delivered false.  Count 0 gives an empty Data and sends nothing.
    void ReadCoils(uint8_t Addr, uint16_t RegNo, uint16_t Count, std::vector<bool>& Data);
    // Function code 2, min(Blocks, 2000) bits asked; Blocks entries, as for ReadCoils.
    // Blocks 0 still sends a request.
    std::vector<bool> ReadInputBits(uint8_t Addr, uint16_t RegNo, uint16_t Blocks);
    // Function code 3, one register.
    void ReadHoldingRegister(uint8_t Addr, uint16_t RegNo, uint16_t& Value);
    // Function code 3, min(Count, 125) registers into PData[0] ...; PData has room for Count
    // words.  Returns the number of registers delivered: an answer carries exactly those
    // asked, the rest of PData keeps its contents.
    int ReadHoldingRegisters(uint8_t Addr, uint16_t RegNo, uint16_t Count, uint16_t* PData);
    // Function code 4, one register.
    uint16_t ReadInputRegister(uint8_t Addr, uint16_t RegNo);
    // Function code 4, as ReadHoldingRegisters.
    int ReadInputRegisters(uint8_t Addr, uint16_t RegNo, uint16_t Count, uint16_t* PData);
    // Two registers; RegNo holds the high half of the IEEE single.
    float ReadSingle(uint8_t Addr, uint16_t RegNo, TModbusRegLocation RegLocation);
    // Four registers; RegNo holds bits 0..15 of the IEEE double, RegNo + 3 bits 48..63.
    double ReadDouble(uint8_t Addr, uint16_t RegNo, TModbusRegLocation RegLocation);
    // Function code 6; the device's confirmation must repeat RegNo and Value.
    void WriteHoldingRegister(uint8_t Addr, uint16_t RegNo, uint16_t Value);
    // Function code 16, min(Count, 123) registers from PData; the confirmation must repeat
    // RegNo and Count as passed.  Count 0 raises EModbus(metNotWriteData) without bus traffic.
    void WriteHoldingRegisters(uint8_t Addr, uint16_t RegNo, uint16_t Count, const uint16_t* PData);

    // --- Settings of the master ---

    bool AutoConnect() const { return FAutoConnect; }
    // Open the port for the length of one transaction when it is closed.
    void SetAutoConnect(bool Value) { FAutoConnect = Value; }

    // Whether this master offers AutoReconnect at all.
    bool HasAutoReconnect() const { return FReconnectOption == TReconnectOption::Available; }
    // Always false on a master without the option.
    bool AutoReconnect() const { return FAutoReconnect; }
    // On a silent bus: reopen the port once and read again.  Only on a master with the
    // option; on the tool's master the call is a programming error and raises std::logic_error.
    void SetAutoReconnect(bool Value);

    uint16_t BaseRegister() const { return FBaseRegister; }
    // Stored only; frames carry register numbers exactly as callers pass them.
    void SetBaseRegister(uint16_t Value) { FBaseRegister = Value; }

    // --- The port's properties ---

    // The port's open state; setting it opens (EComPort on failure, port stays closed) or closes.
    bool Connected() const;
    void SetConnected(bool Value);
    // Opens the port when it is closed; true when it is open now.  Never raises: a port that
    // cannot be opened stays closed (the observer is told) and fails the next transaction.
    bool Connect();

    QString Port() const;
    // The name only; it takes effect at the next open.
    void SetPort(const QString& Value);
    // Moves to the port named Value (exact comparison): closes the port, takes the name and
    // opens it again when it was open.  Raises EComPort when that fails (the port stays closed).
    void SwitchPort(const QString& Value);

    TBaudRate ModbusBaudrate() const;
    // Sets the baud rate, the frame gap (the port's read interval: 1.5 character times rounded
    // up to whole ms plus FrameGapMarginMs for adapters that deliver in bursts) and the read
    // total timeout constant to 1000 ms.  The custom rate counts as 110 baud.
    void SetModbusBaudrate(TBaudRate Value);
    static constexpr int FrameGapMarginMs = 20;

    TParity Parity() const;
    void SetParity(TParity Value);
    TStopBits StopBits() const;
    void SetStopBits(TStopBits Value);
    int DataBits() const;
    void SetDataBits(int Value);

    // The port's read total timeout constant, ms: the time a transaction's read may take on
    // top of the time the echo and the expected answer need on the line.
    int ReadTotalTimeout() const;
    void SetReadTotalTimeout(int Value);
    void SetReadingTimeout(int TimeoutValue) { SetReadTotalTimeout(TimeoutValue); }

    // Whether the line echoes, as learned from the transactions so far (an echo seen, or an
    // answer without one).  Tells a function-6 confirmation from the echo of its request.
    TLineEcho LineEcho() const { return FLineEcho; }
    void SetLineEcho(TLineEcho Value) { FLineEcho = Value; }

    // The clock the master waits on; its users wait on it too.
    IClock& Clock() const { return FClock; }

    // Time between two checks of one address for a second meter, ms (TwinCheckPeriodMs when
    // not set): a meter that comes to share an address is found within it plus a poll.
    static constexpr int TwinCheckPeriodMs = 5000;
    int TwinCheckPeriod() const { return FTwinCheckPeriodMs; }
    void SetTwinCheckPeriod(int Ms) { FTwinCheckPeriodMs = std::max(0, Ms); }
    // A suspect address is checked again no sooner than this after its last check, ms: a line
    // that babbles or a meter that leaves bytes behind its answers costs a check a second at most.
    static constexpr int SuspectRecheckMs = 1000;
    // The latest a meter is taken to begin its answer after the one before it on the line, ms:
    // meters commonly answer 50 to 100 ms after a request, a second meter answering the same
    // request begins at most that much after the first; twice it is the margin.
    static constexpr int TwinReplyLimitMs = 200;
    // Whether two meters answered at the address in its last check, or a second answer of it
    // was heard since.
    bool TwoDevicesAt(uint8_t Addr) const { return FWatch[Addr].Twin; }

    // Told of every transaction; nullptr (the default) for none.  Not owned.
    void SetObserver(IBusObserver* Observer) { FObserver = Observer; }
    IBusObserver* Observer() const { return FObserver; }

    // --- Inspection ---

    // The last request frame, checksum included.
    const std::vector<uint8_t>& SendBuff() const { return FSendBuff; }
    // The last answer, echo removed; bytes past it may belong to earlier answers.
    const TModBusResponseBuffer& ResponseBuffer() const { return FResponseBuffer; }

private:
    // One transaction; returns the number of entries the answer delivered into PData
    // (bits for codes 1 and 2, registers for 3 and 4, 0 for writes).
    int ExecuteRequest(uint8_t Addr, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count, uint16_t* PData);
    void BuildRequest(uint8_t Addr, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count, const uint16_t* PData);
    // Reads the answer into FResponseBuffer; returns its length.  The reads begin QuietMs
    // before the end of the pause after the write (at WrittenAt); no answer is taken before it ends.
    int ReceiveResponse(TBusTransaction* Trace, qint64 WrittenAt);
    // One read of the port bounded by TotalMs, ended early by a quiet line of GapMs after a byte.
    int ReadWithin(uint8_t* Buffer, int Count, int GapMs, qint64 TotalMs);
    // When the last byte of a read that began at ReadFrom came (monotonic ms).
    qint64 LastByteOfRead(qint64 ReadFrom, int Received, int Wanted, int GapMs, qint64 WithinMs) const;
    // Remembers a byte on the line at the monotonic time At (the latest one counts).
    void NoteLastByte(qint64 At);
    // Before a request: reads what still comes until the line has been quiet for QuietMs
    // since the last byte seen (giving up after a bounded time on a line that never is); what
    // it read is out of turn.
    void KeepLineQuiet();
    // Judges Count bytes out of turn, heard in a transaction with Addr or, with Addr 0, before
    // a request; tells the observer.  Returns whether a second answer of Addr was among them;
    // Trailing, when given, gets the number of bytes after the last sound frame.
    bool JudgeOutOfTurn(const uint8_t* Bytes, int Count, uint8_t Addr, int* Trailing = nullptr);
    // Whether the transaction to Addr is to listen after its answer (a check of the address).
    bool CheckDue(uint8_t Addr, qint64 Now) const;
    // Bits of one character on the line (start, data, parity, stop) in half bits.
    qint64 HalfBitsPerChar() const;
    // The port's rate in bits per second; the custom rate counts as 110.
    qint64 LineBaud() const;
    // Time of HalfChars half characters on the line, ms, rounded up.
    qint64 CharTimesMs(qint64 HalfChars) const;
    // Quiet before a request: 3.5 character times and 1 ms for the clock's granularity.
    qint64 QuietMs() const;
    // How long a check listens after the answer: TwinReplyLimitMs, and two frame gaps at the
    // port's rate (a second answer's head reaches the master up to a frame gap late through an
    // adapter that hands bytes over in bursts, and its read then ends after a gap of quiet).
    qint64 TwinListenMs(int GapMs) const;
    void Report(TBusTransaction* Trace, TBusOutcome Outcome, uint8_t ExceptionCode = 0);
    // Opens the port and tells the observer how it went.
    void OpenPort();
    int CheckResponse(int Len, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count, uint16_t* PData);

    std::vector<bool> ReadBits(uint8_t Addr, uint8_t FunctionCode, uint16_t RegNo, uint16_t Count);
    void ReadValueRegisters(uint8_t Addr, uint16_t RegNo, TModbusRegLocation RegLocation, uint16_t Count,
                            uint16_t* Regs);

    TReconnectOption FReconnectOption;
    std::unique_ptr<IBytePort> FPort;
    IClock& FClock;

    IBusObserver* FObserver = nullptr;
    TLineEcho FLineEcho = TLineEcho::Unknown;
    bool FAutoConnect = false;
    bool FAutoReconnect = false;
    uint16_t FBaseRegister = 0;
    TModBusResponseBuffer FResponseBuffer;
    std::vector<uint8_t> FSendBuff;
    std::vector<uint8_t> FPreviousRequest; // the request before the last one
    // When the last byte read from this port's line came, monotonic ms.
    qint64 FLastByteAt = 0;
    bool FLastByteKnown = false;

    // What the master knows of each bus address about a second meter there.
    struct TAddressWatch {
        bool Asked = false;   // a request went to it
        bool Checked = false; // a check of it has been made
        qint64 CheckedAt = 0; // the last check's end, monotonic ms
        bool Suspect = false; // bytes out of turn pointed at it since
        bool Twin = false;    // two meters answered there
        // The last requests of it that had their answer: a frame that answers one of them
        // again within the listening time is a second answer.
        struct TAnswered {
            uint8_t Function = 0;
            int ByteCount = -1;
            qint64 At = 0; // the answer's last byte, monotonic ms
        };
        std::array<TAnswered, 2> Answered{};
        int AnsweredCount = 0;
    };
    std::array<TAddressWatch, 256> FWatch{};
    uint8_t FLastAddr = 0; // the address the last transaction asked; 0 before the first
    // The bytes after the last frame in the last transaction's read, judged again with what the
    // wait for a quiet line before the next request hears.
    std::vector<uint8_t> FCarry;
    int FTwinCheckPeriodMs = TwinCheckPeriodMs;
};
