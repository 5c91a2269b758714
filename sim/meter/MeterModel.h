#pragma once

#include "bus/ModbusTypes.h"
#include "meter/MeterMap.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// A stand-in for the flow meters on the LIN bus, over bytes: request frames in, the bytes the
// line carries back out.  No I/O and no clock here, so the model is testable without a port.
//
// The meter's registers are those of OrvexaMap (MeterMap.h).  Functions 3, 4, 6 and 16 are served;
// other functions answer exception code 1, registers outside the map exception code 2,
// malformed counts and values exception code 3, an address write without a valid access
// record just before it exception code 4.

// Exception codes the meter answers with.
namespace MeterException {
constexpr uint8_t IllegalFunction = mecIllegalFunction;
constexpr uint8_t IllegalAddress = mecIllegalDataAddress;
constexpr uint8_t IllegalValue = mecIllegalDataValue;
constexpr uint8_t AccessDenied = mecDeviceFailure;
} // namespace MeterException

// How a meter misbehaves on request.
enum class TMeterFault {
    None,      // answers normally
    Silent,    // hears nothing: no echo, no answer, no effect
    BadCrc,    // acts on the request; the answer's checksum is wrong (the next answer only with BadCrcOnce)
    Exception, // refuses every request with the given exception code
    Garbage,   // acts on the request; the echo is followed by bytes that form no frame
    Split,     // acts on the request; the answer pauses halfway for the given milliseconds
    Short      // answers reads with one register fewer than asked (a sound frame)
};

// The parameter of TMeterFault::BadCrc for a meter whose next answer only is spoilt.
constexpr int BadCrcOnce = 1;

// Where a meter's line driver puts a noise byte.
enum class TNoisePlace {
    None,
    BeforeEcho,  // ahead of the echo of a request to this meter
    BeforeAnswer // ahead of the meter's answer
};

// What the line carries back for one request.
struct TMeterReply {
    QByteArray Echo;   // the line's copy of the request (a noise byte first when set); empty without echo
    QByteArray Answer; // the answer as it goes on the line (a noise byte first when set); empty when none
    int DelayMs = 0;   // from the end of the request on the line to the answer's first byte
    int SplitAt = -1;  // answer bytes before a pause; -1 when the answer goes out in one piece
    int PauseMs = 0;
    QByteArray TwinAnswer; // the answer of a second meter at the address; empty when none
    int TwinGapMs = 0;     // from the end of Answer on the line to the twin's first byte
};

// The line itself: whether it echoes, its pace, and how the adapter hands bytes over.
struct TLineSettings {
    bool Echo = true;       // every request comes back as it is sent, whether or not a meter answers
    int BaudRate = 0;       // bytes paced at 10 bits each; 0 delivers them at once
    int ChunkSize = 0;      // the adapter hands bytes over in pieces of at most this size; 0 as they come
    int ChunkSpacingMs = 0; // and not closer together than this
    // Transmissions that overlap on the line collide: each byte becomes the AND of the bytes
    // sent at once (zeros are dominant), and a request is heard as it ends up.  Off: a
    // transmission waits for the line.
    bool Collide = false;
    int BabbleMs = 0; // a burst of 1 to 4 random bytes on the idle line every BabbleMs; 0 none
};

// Character times of quiet before a request that a meter framing by silence needs, in halves.
constexpr int FrameSilenceHalfChars = 7;

// One meter.
class TMeterModel {
public:
    TMeterModel(uint8_t address, uint32_t serial, double flow, double counter1, double counter2 = 0.0);

    uint8_t Address() const { return FAddress; }
    uint32_t Serial() const { return FSerial; }
    double Flow() const { return FFlow; }
    double Counter1() const { return FCounter1; }
    double Counter2() const { return FCounter2; }
    void SetValues(double flow, double counter1, double counter2);

    // The service access text the meter expects in the access record (at most 15 characters;
    // the low byte of each character counts).  Empty: no access record is accepted.
    void SetAccessText(const QString& text);

    // Integrates the flow over the given time: forward flow into the first counter,
    // reverse flow into the second.
    void Advance(double seconds);

    void SetFault(TMeterFault fault, int parameter = 0);
    TMeterFault Fault() const { return FFault; }
    int FaultParameter() const { return FFaultParameter; }

    // Time from the end of a request on the line to the first byte of the answer.
    void SetReplyDelay(int ms) { FReplyDelayMs = ms; }
    int ReplyDelay() const { return FReplyDelayMs; }
    // The next answer only (then the reply delay again) comes this long after its request; 0 none.
    void SetLateOnce(int ms) { FLateOnceMs = ms; }
    int LateOnce() const { return FLateOnceMs; }
    // A noise byte before the echo or the answer.
    void SetNoise(TNoisePlace place, uint8_t byte = 0xFF)
    {
        FNoisePlace = place;
        FNoiseByte = byte;
    }
    TNoisePlace NoisePlace() const { return FNoisePlace; }
    uint8_t NoiseByte() const { return FNoiseByte; }
    // Bytes the meter's line driver leaves on the line right after each answer; count 0 none.
    void SetTrailing(int count, uint8_t byte = 0x00)
    {
        FTrailingCount = count;
        FTrailingByte = byte;
    }
    int TrailingCount() const { return FTrailingCount; }
    uint8_t TrailingByte() const { return FTrailingByte; }
    // The meter finds the start of a frame by silence: it does not hear a request that begins
    // less than 3.5 character times after the previous byte on the line.
    void SetFramesBySilence(bool on) { FFramesBySilence = on; }
    bool FramesBySilence() const { return FFramesBySilence; }
    // The echo of each request to the meter comes back with one bit flipped (a collision).
    void SetEchoFlip(bool on) { FEchoFlip = on; }
    bool EchoFlip() const { return FEchoFlip; }
    // A second meter at this address (a new one at its factory address: this serial number,
    // no flow, counters at 0) answers every request too, gapMs after this meter's answer has
    // ended.  Serial 0 with gap -1: none.
    void SetTwin(uint32_t serial, int gapMs)
    {
        FTwinSerial = serial;
        FTwinGapMs = gapMs;
    }
    bool HasTwin() const { return FTwinGapMs >= 0; }
    uint32_t TwinSerial() const { return FTwinSerial; }
    int TwinGap() const { return FTwinGapMs; }
    // The counter registers show the counters as they were at the last publishing, every
    // periodSeconds of Advance (0: always the current ones), cut down to a multiple of
    // resolution in m3 (0: as they are).  SetValues publishes at once.
    void SetPublishing(double periodSeconds, double resolution);
    double PublishPeriod() const { return FPublishPeriod; }
    double Resolution() const { return FResolution; }
    // The next count answers that read the counters show value as the first counter and 0 as
    // the second (a firmware's sentinel); count 0: none.
    void SetSentinel(double value, int count)
    {
        FSentinel = value;
        FSentinelAnswers = count;
    }
    int SentinelAnswers() const { return FSentinelAnswers; }
    // Another meter at this address answers in turns with this one, a poll each: every read of
    // the serial number is answered by the other one than the last, and reads of the data by
    // the one that gave the serial number last.  It has this serial number and counter and no
    // flow; serial 0: none.
    void SetTurns(uint32_t serial, double counter)
    {
        FTurnsSerial = serial;
        FTurnsCounter = counter;
        FTurnsAnswering = false;
    }
    uint32_t TurnsSerial() const { return FTurnsSerial; }
    // Back to a healthy meter alone at its address: no fault, no delay, no late answer, no
    // noise, no trailing bytes, no damaged echo, framing by length, no twin.
    void SetHealthy();

    // Seconds count of the last accepted access record; 0 before the first.
    uint32_t LastAccessSeconds() const { return FLastAccessSeconds; }
    // An accepted access record waits for the address write.
    bool AccessGranted() const { return FAccessGranted; }

    // The answer (without echo and without checksum) to a request frame addressed to this
    // meter, checksum already checked and stripped.  Applies the request to the meter.
    QByteArray Answer(const QByteArray& request);

private:
    bool ReadInput(uint16_t reg, uint16_t& value) const;
    bool ReadHolding(uint16_t reg, uint16_t& value) const;
    QByteArray ReadRegisters(const QByteArray& request, bool input) const;
    QByteArray WriteSingle(const QByteArray& request);
    QByteArray WriteMultiple(const QByteArray& request);
    QByteArray AcceptAccessRecord(const QByteArray& request);
    QByteArray ChangeAddress(const QByteArray& request, uint16_t value);
    // Who answers a read and what its counters show (turns, sentinel).
    void PrepareRead(const QByteArray& request);
    void ShownCounters(double& counter1, double& counter2) const;

    uint8_t FAddress;
    uint32_t FSerial;
    double FFlow;
    double FCounter1;
    double FCounter2;
    QByteArray FAccessKey; // the 16 text bytes an access record must carry; empty = none
    TMeterFault FFault = TMeterFault::None;
    int FFaultParameter = 0;
    int FReplyDelayMs = 0;
    int FLateOnceMs = 0;
    TNoisePlace FNoisePlace = TNoisePlace::None;
    uint8_t FNoiseByte = 0xFF;
    bool FAccessGranted = false;
    uint32_t FLastAccessSeconds = 0;
    int FTrailingCount = 0;
    uint8_t FTrailingByte = 0x00;
    bool FFramesBySilence = false;
    bool FEchoFlip = false;
    uint32_t FTwinSerial = 0;
    int FTwinGapMs = -1;
    double FPublishPeriod = 0;
    double FResolution = 0;
    double FSincePublished = 0;
    double FPublished1 = 0;
    double FPublished2 = 0;
    double FSentinel = 0;
    int FSentinelAnswers = 0;
    bool FSentinelNow = false; // the answer being made shows the sentinel
    uint32_t FTurnsSerial = 0;
    double FTurnsCounter = 0;
    bool FTurnsAnswering = false; // the other meter answers now
};

// The bus: the meters on one line and the line itself.
class TMeterBus {
public:
    TLineSettings& Line() { return FLine; }
    const TLineSettings& Line() const { return FLine; }

    // Adds a meter; false when its address is 0 or already taken.
    bool Add(const TMeterModel& meter);
    std::vector<TMeterModel>& Meters() { return FMeters; }
    const std::vector<TMeterModel>& Meters() const { return FMeters; }
    // The meter at an address, or nullptr.
    TMeterModel* Find(uint8_t address);

    void SetAccessText(const QString& text);
    void Advance(double seconds);

    // Length of the request frame that starts the buffer: > 0 the whole frame's length,
    // 0 more bytes are needed to tell, -1 a function whose layout is unknown.
    static int FrameLength(const QByteArray& buffer);

    // The line's reply to one request frame.  A line with echo returns every request, also
    // one with a bad checksum or to an address nobody has; a frame with a bad checksum, one to
    // address 0 and one to an address nobody has get no answer.  Two meters at one address
    // answer at once, their bytes ANDed (zeros dominate on the line).  quietBefore: the line
    // was quiet for FrameSilenceHalfChars before the request began; meters that frame by
    // silence hear the request only then.
    TMeterReply Transact(const QByteArray& request, bool quietBefore = true);

private:
    std::vector<TMeterModel> FMeters;
    TLineSettings FLine;
};

// Frame helpers shared by the model, its tests and the programs.
namespace MeterFrame {
// The frame with its checksum appended (low byte first).
QByteArray WithCrc(const QByteArray& frame);
// Whether the last two bytes are the checksum of the rest.
bool CrcOk(const QByteArray& frame);
// An exception answer (without checksum).
QByteArray ExceptionAnswer(uint8_t address, uint8_t function, uint8_t code);
} // namespace MeterFrame
