// The bus master's frame reader and answer check on arbitrary line bytes.
//
// Input: byte 0 picks the operation and the line's echo state, bytes 1..4 the address,
// register and count; the rest is what the line delivers, cut into pieces by the low bits of
// every 16th byte.  The scan of the bytes up to each piece must stay within them, a scan that
// goes on from the one before must find the same, an echo it sees must be the request or a
// copy damaged in at most MaxDamagedEchoBytes bytes, and an answer it takes must be the asked
// meter's, whole, with a good checksum; the master on a scripted port must
// end every transaction with a result or EModbus.

#include "bus/COMLIN.h"
#include "bus/COMLINFrame.h"
#include "bus/ModbusUtils.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

class TFuzzClock final : public IClock {
public:
    QDateTime Now() const override { return QDateTime(QDate(2024, 1, 1), QTime(0, 0)); }
    qint64 MonotonicMs() const override { return FMs; }
    void Sleep(int ms) override { FMs += ms; }

private:
    qint64 FMs = 0;
};

// Hands out the scripted pieces one per read; nothing once they are used up.
class TFuzzPort final : public IBytePort {
public:
    TFuzzPort(std::vector<std::vector<uint8_t>> pieces, TFuzzClock& clock) : FPieces(std::move(pieces)), FClock(clock)
    {
    }

    QString PortName() const override { return QStringLiteral("FUZZ"); }
    void SetPortName(const QString&) override {}
    TBaudRate BaudRate() const override { return FRate; }
    void SetBaudRate(TBaudRate rate) override { FRate = rate; }
    int DataBits() const override { return 8; }
    void SetDataBits(int) override {}
    TParity Parity() const override { return TParity::None; }
    void SetParity(TParity) override {}
    TStopBits StopBits() const override { return TStopBits::One; }
    void SetStopBits(TStopBits) override {}
    TPortTimeouts Timeouts() const override { return FTimeouts; }
    void SetTimeouts(const TPortTimeouts& timeouts) override { FTimeouts = timeouts; }
    bool IsOpen() const override { return FOpen; }
    void Open() override { FOpen = true; }
    void Close() override { FOpen = false; }
    void Purge(bool, bool) override {}
    int Write(const uint8_t*, int count) override { return count; }
    int Read(uint8_t* buffer, int count) override
    {
        if (FNext >= FPieces.size()) {
            FClock.Sleep(FTimeouts.ReadTotalConstant);
            return 0;
        }
        std::vector<uint8_t>& piece = FPieces[FNext];
        const int n = std::min(count, static_cast<int>(piece.size()));
        if (n > 0)
            std::memcpy(buffer, piece.data(), static_cast<std::size_t>(n));
        piece.erase(piece.begin(), piece.begin() + n);
        if (piece.empty())
            ++FNext;
        return n;
    }

private:
    std::vector<std::vector<uint8_t>> FPieces;
    std::size_t FNext = 0;
    TFuzzClock& FClock;
    TBaudRate FRate = TBaudRate::br19200;
    TPortTimeouts FTimeouts;
    bool FOpen = false;
};

// The scan of the bytes as far as each piece of them had come.
void CheckScan(const std::vector<uint8_t>& bytes, const std::vector<std::size_t>& prefixes,
               const TExpectedAnswer& expected, TLineEcho echo)
{
    TAnswerScan resumed;
    for (const std::size_t n : prefixes) {
        const TAnswerScan scan = ScanAnswer(bytes.data(), static_cast<int>(n), expected, echo);
        const TAnswerScan previous = resumed;
        resumed = ScanAnswer(bytes.data(), static_cast<int>(n), expected, echo, &previous);
        Require(resumed.Answered == scan.Answered && resumed.AnswerAt == scan.AnswerAt
                && resumed.AnswerLength == scan.AnswerLength && resumed.EchoAt == scan.EchoAt
                && resumed.EndsOnQuiet == scan.EndsOnQuiet && resumed.Failure == scan.Failure
                && resumed.AnswerWithoutEcho == scan.AnswerWithoutEcho && resumed.Wanted == scan.Wanted);
        if (scan.EchoAt >= 0) {
            // The request's copy, or one a collision damaged in a few bytes.
            Require(scan.EchoAt + scan.EchoLength <= static_cast<int>(n)
                    && scan.EchoLength == static_cast<int>(expected.Request.size()));
            int differing = 0;
            for (std::size_t i = 0; i < expected.Request.size(); ++i)
                differing += bytes[static_cast<std::size_t>(scan.EchoAt) + i] != expected.Request[i];
            Require(differing <= MaxDamagedEchoBytes);
        }
        if (!scan.Answered) {
            Require(scan.Wanted >= 1);
            continue;
        }
        Require(scan.AnswerAt >= 0 && scan.AnswerLength >= 5
                && scan.AnswerAt + scan.AnswerLength <= static_cast<int>(n));
        const uint8_t* a = bytes.data() + scan.AnswerAt;
        Require(a[0] == expected.Address);
        Require(a[1] == expected.Function || a[1] == (expected.Function | ModbusExceptionFlag));
        const uint16_t crc =
            CalcCRC16(a, static_cast<std::size_t>(scan.AnswerLength), static_cast<uint8_t>(scan.AnswerLength - 2));
        Require(a[scan.AnswerLength - 2] == (crc >> 8) && a[scan.AnswerLength - 1] == (crc & 0xFF));
        if (scan.EchoAt >= 0)
            Require(scan.AnswerAt >= scan.EchoAt + scan.EchoLength);
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static int argc = 1;
    static char name[] = "COMLINFrameFuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    // Echo, noise and answers of up to 90 registers fit; longer inputs only slow the search down.
    if (Size < 5 || Size > 200)
        return 0;
    const uint8_t op = Data[0];
    const uint8_t address = Data[1];
    const uint16_t reg = static_cast<uint16_t>(Data[2] << 8 | Data[3]);
    const uint16_t count = static_cast<uint16_t>(Data[4] % 130);
    const TLineEcho echo = static_cast<TLineEcho>((op >> 4) % 3);
    const std::vector<uint8_t> line(Data + 5, Data + Size);

    std::vector<std::vector<uint8_t>> pieces(1);
    std::vector<std::size_t> prefixes{0};
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i % 16 == 15 && (line[i] & 3) == 0) {
            pieces.emplace_back();
            prefixes.push_back(i);
        }
        pieces.back().push_back(line[i]);
    }
    prefixes.push_back(line.size());

    TFuzzClock clock;
    TCOMLINProtocol bus(TReconnectOption::Available, std::make_unique<TFuzzPort>(pieces, clock), clock);
    bus.SetModbusBaudrate(TBaudRate::br19200);
    bus.SetLineEcho(echo);
    bus.SetAutoReconnect((op & 0x80) != 0);
    bus.SetConnected(true);
    std::vector<uint16_t> regs(std::max<int>(count, 4), 0);
    std::vector<bool> bits;
    try {
        switch (op % 8) {
        case 0: bus.ReadCoils(address, reg, static_cast<uint16_t>(count * 16), bits); break;
        case 1: bus.ReadInputBits(address, reg, count); break;
        case 2: bus.ReadHoldingRegisters(address, reg, count, regs.data()); break;
        case 3: bus.ReadInputRegisters(address, reg, count, regs.data()); break;
        case 4: bus.ReadDouble(address, reg, mrlInput); break;
        case 5: bus.WriteHoldingRegister(address, reg, count); break;
        case 6: bus.WriteHoldingRegisters(address, reg, std::max<uint16_t>(count, 1), regs.data()); break;
        default: bus.ReadSingle(address, reg, mrlHolding); break;
        }
    } catch (const EModbus&) {
    }
    CheckScan(line, prefixes, TExpectedAnswer::ForRequest(bus.SendBuff()), echo);
    return 0;
}
