#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

// Frame routines of the LIN bus.  Frames have the Modbus RTU layout, but the checksum
// is CRC-16/X-25 (reflected 0x1021, init 0xFFFF, final XOR 0xFFFF), carried low byte first.

// The running checksum after one more byte.
uint16_t UpdateCRC16(uint16_t CRC, uint8_t B);

// Checksum of the first Count bytes of Buffer (Length bytes long), returned with its two
// bytes exchanged: the frame carries the result's high byte, then its low byte.
// Count 0 means the whole buffer taken modulo 256 (a 256-byte buffer gives an empty run,
// checksum 0x0000).  A Count beyond Length covers only the Length bytes there are.
uint16_t CalcCRC16(const uint8_t* Buffer, std::size_t Length, uint8_t Count = 0);
uint16_t CalcCRC16(const std::vector<uint8_t>& Buffer, uint8_t Count = 0);
uint16_t CalcCRC16(const QByteArray& Buffer, uint8_t Count = 0);

// Whether the frame of Length bytes ends with the checksum of the bytes before it.  False for
// a frame without a byte before its checksum or with more than FrameCrcMaxCovered of them.
constexpr std::size_t FrameCrcMaxCovered = 255;
bool FrameCrcOk(const uint8_t* Frame, std::size_t Length);

// W with its high and low byte exchanged (line order <-> memory order of one register).
uint16_t SwapWord(uint16_t W);

// Dest[i] := SwapWord(Source[i]) for i in 0 .. Count - 1.  Source and Dest may be the same.
void SwapWords(const uint16_t* Source, uint16_t Count, uint16_t* Dest);

// Expands packed bits, least significant bit of each byte first: Dest[i] := 1 when bit i is
// set, else 0.  At most UnpackBitsLimit entries are written (and Source read for them only);
// Dest needs room for min(Count, UnpackBitsLimit) words, Source for as many bits.
constexpr int UnpackBitsLimit = 0x4000;
void UnpackBits(const uint8_t* Source, uint16_t Count, uint16_t* Dest);

// Exchanges the two 16-bit halves of Value.
void ExchangeWords(uint32_t& Value);

// Where the lowest 16 bits of a value made of consecutive registers stand.
enum class TWordOrder {
    LowWordFirst, // Regs[0] holds the lowest 16 bits
    HighWordFirst // Regs[0] holds the highest 16 bits
};

// Values made of 2 (U32, IEEE single) or 4 (IEEE double) consecutive registers, Regs[0]
// the lowest register.
uint32_t U32OfRegisters(const uint16_t* Regs, TWordOrder Order = TWordOrder::LowWordFirst);
float SingleOfRegisters(const uint16_t* Regs, TWordOrder Order = TWordOrder::LowWordFirst);
double DoubleOfRegisters(const uint16_t* Regs);
