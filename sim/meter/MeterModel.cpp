/*
 * Simulates meters on a shared Modbus line, with faults that can be switched on per meter.
 * TMeterBus::Transact checks a request's checksum, hands the body without it to the meters at that
 * address, and returns the echo, the answer and the timing for the caller to play out.
 * TMeterModel::Answer first settles what this one request will show, then reads or writes
 * registers; the bus adds the checksum and spoils the answer as the meter's fault asks. Counters
 * move only through Advance and SetValues. An address change needs an accepted access record
 * before it, which it uses up.
 */
#include "sim/meter/MeterModel.h"

#include "bus/ModbusUtils.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// High byte first: 0x01 0xF4 gives 500. The casts keep a byte above 0x7F from being sign-extended
// where char is signed. There is no bounds check, so callers test the size first.
uint16_t Word(const QByteArray& b, int at)
{
    return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}

void AppendWord(QByteArray& b, uint16_t w)
{
    b.append(char(w >> 8));
    b.append(char(w & 0xFF));
}

// Checksum (exchanged, as the frame carries it) of the first n bytes; frames stay below 256 bytes.
uint16_t CrcOf(const QByteArray& b, int n)
{
    return CalcCRC16(reinterpret_cast<const uint8_t*>(b.constData()), std::size_t(n), uint8_t(n));
}

constexpr int AccessKeySize = 16;
// One less than the key size, so the key's last byte stays 0.
constexpr int AccessTextMax = 15;

} // namespace

namespace MeterFrame {

// The checksum routine takes the length as one byte, hence the limit. The longest read answer, 125
// registers, is 253 bytes here and 255 with its checksum.
QByteArray WithCrc(const QByteArray& frame)
{
    Q_ASSERT(frame.size() < 256);
    QByteArray out = frame;
    AppendWord(out, CrcOf(frame, int(frame.size())));
    return out;
}

bool CrcOk(const QByteArray& frame)
{
    return FrameCrcOk(reinterpret_cast<const uint8_t*>(frame.constData()), std::size_t(frame.size()));
}

// Returned without a checksum, like the answers of TMeterModel; the bus adds it.
QByteArray ExceptionAnswer(uint8_t address, uint8_t function, uint8_t code)
{
    QByteArray a;
    a.append(char(address));
    a.append(char(function | ModbusExceptionFlag));
    a.append(char(code));
    return a;
}

} // namespace MeterFrame

TMeterModel::TMeterModel(uint8_t address, uint32_t serial, double flow, double counter1, double counter2)
    : FAddress(address),
      FSerial(serial),
      FFlow(flow),
      FCounter1(counter1),
      FCounter2(counter2),
      FPublished1(counter1),
      FPublished2(counter2)
{
}

// The published copies follow at once and the period starts anew, so the next read shows the new
// values even when publishing is periodic.
void TMeterModel::SetValues(double flow, double counter1, double counter2)
{
    FFlow = flow;
    FCounter1 = counter1;
    FCounter2 = counter2;
    FPublished1 = counter1;
    FPublished2 = counter2;
    FSincePublished = 0;
}

// A period of 0 shows the live counters and a resolution of 0 leaves them unrounded; negative
// arguments count as 0.
void TMeterModel::SetPublishing(double periodSeconds, double resolution)
{
    FPublishPeriod = std::max(0.0, periodSeconds);
    FResolution = std::max(0.0, resolution);
    FPublished1 = FCounter1;
    FPublished2 = FCounter2;
    FSincePublished = 0;
}

// The turns counter goes before the sentinel, and both before the real counters; neither of the
// two is rounded.
void TMeterModel::ShownCounters(double& counter1, double& counter2) const
{
    if (FTurnsAnswering) {
        counter1 = FTurnsCounter;
        counter2 = 0;
        return;
    }
    if (FSentinelNow) {
        counter1 = FSentinel;
        counter2 = 0;
        return;
    }
    counter1 = FPublishPeriod > 0 ? FPublished1 : FCounter1;
    counter2 = FPublishPeriod > 0 ? FPublished2 : FCounter2;
    // Rounds down to a whole step: with a resolution of 0.5, 12.8 shows as 12.5.
    if (FResolution > 0) {
        counter1 = std::floor(counter1 / FResolution) * FResolution;
        counter2 = std::floor(counter2 / FResolution) * FResolution;
    }
}

// Runs once per request, before any register is read, so that the registers of one answer come
// from the same state. ReadInput is called per register and must not change it.
void TMeterModel::PrepareRead(const QByteArray& request)
{
    FSentinelNow = false;
    if (request.size() != 6 || uint8_t(request[1]) != mfReadInputRegisters)
        return;
    const uint16_t start = Word(request, 2);
    const uint16_t count = Word(request, 4);
    // Overlap of two half-open ranges: a read of 4 registers from 10 touches a block at 13 but not
    // one at 14. The sums are int and do not wrap at 0xFFFF.
    const auto touches = [&](uint16_t reg, uint16_t n) { return start < reg + n && reg < start + count; };
    // A read of the serial number switches between the two identities; reads after it stay with
    // the chosen one until the serial number is read again. A turns serial of 0 leaves this off.
    if (FTurnsSerial != 0 && touches(OrvexaMap.SerialNumber, OrvexaMap.SerialNumberCount))
        FTurnsAnswering = !FTurnsAnswering;
    // The sentinel answers are used up only by reads that touch a counter, and not while the other
    // identity is answering.
    if (!FTurnsAnswering && FSentinelAnswers > 0
        && (touches(OrvexaMap.Counter1, 4) || touches(OrvexaMap.Counter2, 4))) {
        FSentinelNow = true;
        --FSentinelAnswers;
    }
}

// The key is the low byte of each character, cut at 15 and padded with zeros to 16. An empty text
// leaves no key, and then each access record is refused.
void TMeterModel::SetAccessText(const QString& text)
{
    FAccessKey.clear();
    if (text.isEmpty())
        return;
    FAccessKey.fill('\0', AccessKeySize);
    for (int i = 0; i < text.size() && i < AccessTextMax; ++i)
        FAccessKey[i] = char(text[i].unicode() & 0xFF);
}

void TMeterModel::Advance(double seconds)
{
    // A NaN or infinite flow would spoil the counters for good, so they stand still meanwhile, and
    // so does the publishing period.
    if (!std::isfinite(FFlow) || seconds <= 0)
        return;
    // Flow is per hour and time in seconds: 3.6 over 10 s adds 0.01.
    const double volume = FFlow * seconds / 3600.0;
    // Forward flow goes to counter 1. Backward flow has a negative volume, and subtracting it
    // makes counter 2 grow.
    if (volume >= 0)
        FCounter1 += volume;
    else
        FCounter2 -= volume;
    FSincePublished += seconds;
    if (FPublishPeriod > 0 && FSincePublished >= FPublishPeriod) {
        // Keeps the remainder so that long steps do not shift the rhythm: with a period of 10,
        // reaching 27 publishes once and carries 7 over.
        FSincePublished = std::fmod(FSincePublished, FPublishPeriod);
        FPublished1 = FCounter1;
        FPublished2 = FCounter2;
    }
}

// What the parameter means depends on the fault: the exception code for Exception, the pause in ms
// for Split, and BadCrcOnce to limit BadCrc to one answer.
void TMeterModel::SetFault(TMeterFault fault, int parameter)
{
    FFault = fault;
    FFaultParameter = parameter;
}

// Ends the line and answer faults; the counters, publishing, sentinel and turns settings are not
// reset here.
void TMeterModel::SetHealthy()
{
    SetFault(TMeterFault::None);
    FReplyDelayMs = 0;
    FLateOnceMs = 0;
    FNoisePlace = TNoisePlace::None;
    SetTrailing(0);
    FFramesBySilence = false;
    FEchoFlip = false;
    SetTwin(0, -1);
}

// Returns false for a register outside the map, which ReadRegisters turns into an illegal address
// exception.
bool TMeterModel::ReadInput(uint16_t reg, uint16_t& value) const
{
    const TMeterMap& map = OrvexaMap;
    if (TMeterMap::Within(reg, map.Data, map.DataCount)) {
        float flow = FTurnsAnswering ? 0.0f : float(FFlow);
        uint32_t flowBits;
        std::memcpy(&flowBits, &flow, sizeof flowBits);
        double counter1 = 0, counter2 = 0;
        ShownCounters(counter1, counter2);
        uint64_t c1, c2;
        std::memcpy(&c1, &counter1, sizeof c1);
        std::memcpy(&c2, &counter2, sizeof c2);
        // The rest of the block (the zero pair) reads 0.
        value = 0;
        // The low word comes first: a flow of 1.5 is 0x3FC00000, so its first register reads
        // 0x0000 and its second 0x3FC0. The counters spread the 64 bits of a double over four
        // registers in the same way.
        if (TMeterMap::Within(reg, map.Flow, 2))
            value = uint16_t(flowBits >> (16 * (reg - map.Flow)));
        else if (TMeterMap::Within(reg, map.Counter1, 4))
            value = uint16_t(c1 >> (16 * (reg - map.Counter1)));
        else if (TMeterMap::Within(reg, map.Counter2, 4))
            value = uint16_t(c2 >> (16 * (reg - map.Counter2)));
        return true;
    }
    if (reg == OrvexaMap.DeviceAddr) {
        value = FAddress;
        return true;
    }
    if (TMeterMap::Within(reg, OrvexaMap.SerialNumber, OrvexaMap.SerialNumberCount)) {
        // Low word first as well: serial 123456 is 0x0001E240 and reads as 0xE240, then 0x0001.
        value = uint16_t((FTurnsAnswering ? FTurnsSerial : FSerial) >> (16 * (reg - OrvexaMap.SerialNumber)));
        return true;
    }
    return false;
}

bool TMeterModel::ReadHolding(uint16_t reg, uint16_t& value) const
{
    if (reg == OrvexaMap.DeviceAddr) {
        value = FAddress;
        return true;
    }
    return false; // the access record is write-only
}

// Takes and returns frames without a checksum. The address byte is not compared here; the bus has
// already chosen the meter.
QByteArray TMeterModel::Answer(const QByteArray& request)
{
    const uint8_t function = uint8_t(request.size() > 1 ? request[1] : 0);
    PrepareRead(request);
    switch (function) {
    case mfReadHoldingRegisters:
    case mfReadInputRegisters:
        // Address, function and two words make 6 bytes; the handlers index them without checking
        // again.
        if (request.size() != 6)
            return MeterFrame::ExceptionAnswer(FAddress, function, MeterException::IllegalValue);
        return ReadRegisters(request, function == mfReadInputRegisters);
    case mfWriteHoldingRegister:
        if (request.size() != 6)
            return MeterFrame::ExceptionAnswer(FAddress, function, MeterException::IllegalValue);
        return WriteSingle(request);
    case mfWriteHoldingRegisters: return WriteMultiple(request);
    default: return MeterFrame::ExceptionAnswer(FAddress, function, MeterException::IllegalFunction);
    }
}

QByteArray TMeterModel::ReadRegisters(const QByteArray& request, bool input) const
{
    const uint8_t function = uint8_t(request[1]);
    const uint16_t start = Word(request, 2);
    const uint16_t count = Word(request, 4);
    if (count == 0 || count > 125)
        return MeterFrame::ExceptionAnswer(FAddress, function, MeterException::IllegalValue);
    QByteArray a;
    a.append(char(FAddress));
    a.append(char(function));
    a.append(char(2 * count));
    for (int i = 0; i < count; ++i) {
        uint16_t value = 0;
        // Kept as int so that a read running past 0xFFFF is refused instead of wrapping round to
        // register 0.
        const int reg = start + i;
        const bool known =
            reg <= 0xFFFF && (input ? ReadInput(uint16_t(reg), value) : ReadHolding(uint16_t(reg), value));
        // One unknown register refuses the whole read; the words gathered so far are dropped.
        if (!known)
            return MeterFrame::ExceptionAnswer(FAddress, function, MeterException::IllegalAddress);
        AppendWord(a, value);
    }
    return a;
}

QByteArray TMeterModel::WriteSingle(const QByteArray& request)
{
    const uint16_t reg = Word(request, 2);
    if (reg != OrvexaMap.DeviceAddr)
        return MeterFrame::ExceptionAnswer(FAddress, mfWriteHoldingRegister, MeterException::IllegalAddress);
    return ChangeAddress(request, Word(request, 4));
}

QByteArray TMeterModel::WriteMultiple(const QByteArray& request)
{
    // The byte count is at index 6, so anything shorter must be turned away before it is read.
    if (request.size() < 7)
        return MeterFrame::ExceptionAnswer(FAddress, mfWriteHoldingRegisters, MeterException::IllegalValue);
    const uint16_t reg = Word(request, 2);
    const uint16_t count = Word(request, 4);
    const int byteCount = uint8_t(request[6]);
    // The count, the byte count and the real length must agree: one register means byte count 2
    // and a body of 9 bytes.
    if (count == 0 || count > 123 || byteCount != 2 * count || request.size() != 7 + byteCount)
        return MeterFrame::ExceptionAnswer(FAddress, mfWriteHoldingRegisters, MeterException::IllegalValue);
    // The access record is accepted only when written whole, from its first register.
    if (reg == OrvexaMap.AccessRecord && count == OrvexaMap.AccessRecordCount)
        return AcceptAccessRecord(request);
    if (reg == OrvexaMap.DeviceAddr && count == 1) {
        const QByteArray answer = ChangeAddress(request, Word(request, 7));
        if (uint8_t(answer[1]) & ModbusExceptionFlag)
            return answer;
        return request.left(6);
    }
    return MeterFrame::ExceptionAnswer(FAddress, mfWriteHoldingRegisters, MeterException::IllegalAddress);
}

QByteArray TMeterModel::AcceptAccessRecord(const QByteArray& request)
{
    // Word k of the record travels as register 201 + k, high byte first; byte 2k is its low byte.
    QByteArray record;
    for (int k = 0; k < OrvexaMap.AccessRecordCount; ++k) {
        const uint16_t word = Word(request, 7 + 2 * k);
        record.append(char(word & 0xFF));
        record.append(char(word >> 8));
    }
    // Each record decides afresh, so a wrong one also withdraws permission given by an earlier
    // one.
    FAccessGranted = !FAccessKey.isEmpty() && record.left(AccessKeySize) == FAccessKey;
    if (!FAccessGranted)
        return MeterFrame::ExceptionAnswer(FAddress, mfWriteHoldingRegisters, MeterException::IllegalValue);
    // Bytes 16 to 19 follow the key, lowest first: 0x10 0x0E 0x00 0x00 is 3600.
    FLastAccessSeconds = uint32_t(uint8_t(record[16])) | uint32_t(uint8_t(record[17])) << 8
                         | uint32_t(uint8_t(record[18])) << 16 | uint32_t(uint8_t(record[19])) << 24;
    return request.left(6);
}

QByteArray TMeterModel::ChangeAddress(const QByteArray& request, uint16_t value)
{
    const uint8_t function = uint8_t(request[1]);
    const bool granted = FAccessGranted;
    // Cleared before the value is checked, so a refused value uses up the permission too.
    FAccessGranted = false; // one address write per access record
    if (!granted)
        return MeterFrame::ExceptionAnswer(FAddress, function, MeterException::AccessDenied);
    if (value == 0 || value > 255)
        return MeterFrame::ExceptionAnswer(FAddress, function, MeterException::IllegalValue);
    // Repeats the start of the request and so bears the old address; the new one counts from the
    // next request.
    const QByteArray confirmation = request.left(6);
    FAddress = uint8_t(value);
    return confirmation;
}

// Stores a copy, so later changes to the caller's object do not reach the bus. Address 0 and
// addresses already taken are refused.
bool TMeterBus::Add(const TMeterModel& meter)
{
    if (meter.Address() == 0 || Find(meter.Address()))
        return false;
    FMeters.push_back(meter);
    return true;
}

// Returns the first match. An address write can give two meters the same address, and Transact
// then lets both answer.
TMeterModel* TMeterBus::Find(uint8_t address)
{
    for (auto& m : FMeters)
        if (m.Address() == address)
            return &m;
    return nullptr;
}

void TMeterBus::SetAccessText(const QString& text)
{
    for (auto& m : FMeters)
        m.SetAccessText(text);
}

void TMeterBus::Advance(double seconds)
{
    for (auto& m : FMeters)
        m.Advance(seconds);
}

// Full length of the request at the start of the buffer, checksum included; 0 means more bytes are
// needed to tell, -1 an unknown function.
int TMeterBus::FrameLength(const QByteArray& buffer)
{
    if (buffer.size() < 2)
        return 0;
    switch (uint8_t(buffer[1])) {
    case mfReadCoils:
    case mfReadInputBits:
    case mfReadHoldingRegisters:
    case mfReadInputRegisters:
    case mfWriteCoil:
    case mfWriteHoldingRegister: return 8;
    case mfWriteCoils:
    case mfWriteHoldingRegisters:
        if (buffer.size() < 7)
            return 0;
        // Seven header bytes, the data and two of checksum: 2 data bytes make 11.
        return 9 + uint8_t(buffer[6]);
    default: return -1;
    }
}

// Does no waiting itself: delays, gaps and the split point are returned in the reply. quietBefore
// tells whether the line was silent before the request.
TMeterReply TMeterBus::Transact(const QByteArray& request, bool quietBefore)
{
    TMeterReply reply;
    const uint8_t address = request.isEmpty() ? 0 : uint8_t(request[0]);
    TMeterModel* addressedMeter = address == 0 ? nullptr : Find(address);
    // The echo is made before the request is checked, so a damaged request is echoed too.
    if (FLine.Echo) {
        reply.Echo = request;
        if (addressedMeter && addressedMeter->EchoFlip() && !request.isEmpty()) {
            // Flips one random bit in the echo only; the meters still get the request intact.
            const int at = int(QRandomGenerator::global()->bounded(int(request.size())));
            reply.Echo[at] = char(uint8_t(reply.Echo[at]) ^ (1u << QRandomGenerator::global()->bounded(8)));
        }
        if (addressedMeter && addressedMeter->NoisePlace() == TNoisePlace::BeforeEcho)
            reply.Echo.prepend(char(addressedMeter->NoiseByte()));
    }
    // Address, function and checksum take at least 4 bytes. Requests to address 0 reach no meter
    // and get no answer.
    if (request.size() < 4 || !MeterFrame::CrcOk(request) || address == 0)
        return reply;
    const QByteArray body = request.left(request.size() - 2);

    QByteArray answer; // answers of every meter at the address, sent at once: zeros dominate
    bool answered = false;
    // Collect first: an address change inside Answer must not let the meter answer twice.
    std::vector<TMeterModel*> addressed;
    // A silent meter is left out altogether, so a write does not take effect on it either. One
    // that frames by silence misses a request that had no quiet before it.
    for (auto& m : FMeters)
        if (m.Address() == address && m.Fault() != TMeterFault::Silent && (quietBefore || !m.FramesBySilence()))
            addressed.push_back(&m);
    for (TMeterModel* m : addressed) {
        if (m->HasTwin() && reply.TwinAnswer.isEmpty()) {
            // The twin is built anew for each request, with its own serial and zero flow and
            // counters, so it keeps no state between requests.
            TMeterModel twin(address, m->TwinSerial(), 0.0, 0.0, 0.0);
            reply.TwinAnswer = MeterFrame::WithCrc(twin.Answer(body));
            reply.TwinGapMs = m->TwinGap();
        }
        QByteArray one;
        switch (m->Fault()) {
        case TMeterFault::Exception:
            // The request is not passed to the meter, so nothing is written.
            one = MeterFrame::WithCrc(
                MeterFrame::ExceptionAnswer(address, uint8_t(request[1]), uint8_t(m->FaultParameter())));
            break;
        case TMeterFault::Garbage: {
            // Called for its effect only: a write is carried out although its answer is
            // unreadable.
            m->Answer(body);
            // 3 to 12 random bytes.
            one.resize(3 + int(QRandomGenerator::global()->bounded(10)));
            for (auto& c : one)
                c = char(QRandomGenerator::global()->bounded(256));
            // Random bytes may happen to end in a matching checksum; changing one bit breaks it.
            if (MeterFrame::CrcOk(one))
                one[one.size() - 1] = char(one[one.size() - 1] ^ 0x01);
            break;
        }
        case TMeterFault::Short: {
            QByteArray a = m->Answer(body);
            const uint8_t code = uint8_t(a[1]);
            // Drops the last register and lowers the byte count to match, so the frame is well
            // formed but too short: two registers, 7 bytes with count 4, become 5 bytes with count
            // 2. Exception answers go out unchanged.
            if ((code == mfReadHoldingRegisters || code == mfReadInputRegisters) && a.size() >= 5) {
                a.chop(2);
                a[2] = char(uint8_t(a[2]) - 2);
            }
            one = MeterFrame::WithCrc(a);
            break;
        }
        default:
            one = MeterFrame::WithCrc(m->Answer(body));
            if (m->Fault() == TMeterFault::BadCrc) {
                // Spoils the finished checksum, leaving the data as it was; in the once mode the
                // next answer is good again.
                one[one.size() - 1] = char(one[one.size() - 1] ^ 0xA5);
                if (m->FaultParameter() == BadCrcOnce)
                    m->SetFault(TMeterFault::None);
            }
            break;
        }
        one.append(QByteArray(m->TrailingCount(), char(m->TrailingByte())));
        if (answered) {
            // Pads the shorter answer before the bytes are combined with AND: 0x35 and 0x53
            // collide as 0x11. Delay, noise and split come from the first meter alone.
            if (one.size() > answer.size())
                answer.resize(one.size(), char(0xFF)); // the idle line is high
            for (int i = 0; i < one.size(); ++i)
                answer[i] = char(answer[i] & one[i]);
            continue;
        }
        answer = one;
        answered = true;
        reply.DelayMs = m->ReplyDelay();
        // Replaces the usual delay for a single answer, then clears itself.
        if (m->LateOnce() > 0) {
            reply.DelayMs = m->LateOnce();
            m->SetLateOnce(0);
        }
        int noise = 0;
        if (m->NoisePlace() == TNoisePlace::BeforeAnswer) {
            answer.prepend(char(m->NoiseByte()));
            noise = 1;
        }
        if (m->Fault() == TMeterFault::Split) {
            // Half the answer, rounded up, and moved on by the noise byte: 9 bytes split after 5,
            // or after 6 with noise in front.
            reply.SplitAt = noise + int((one.size() + 1) / 2);
            reply.PauseMs = m->FaultParameter();
        }
    }
    reply.Answer = answer;
    return reply;
}
