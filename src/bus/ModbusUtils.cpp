/*
 * Computes and checks frame checksums and builds numbers from register words. The three CalcCRC16
 * overloads share one table-driven loop, whose table is filled by UpdateCRC16, so the bitwise and
 * the table path use the same polynomial. FrameCrcOk relies on the exchanged byte order CalcCRC16
 * returns. The functions that join registers exchange no bytes within a word.
 */
#include "bus/ModbusUtils.h"

#include <algorithm>
#include <cstring>

// Does neither the initial 0xFFFF nor the final XOR; a caller running it byte by byte must apply
// both to match CalcCRC16.
uint16_t UpdateCRC16(uint16_t CRC, uint8_t B)
{
    CRC ^= B;
    for (int i = 0; i < 8; ++i) {
        if (CRC & 1u)
            CRC = static_cast<uint16_t>((CRC >> 1) ^ 0x8408u);
        else
            CRC = static_cast<uint16_t>(CRC >> 1);
    }
    return CRC;
}

namespace {

// UpdateCRC16 of every byte value from 0: the running checksum then takes one lookup a byte.
struct TCrcTable {
    uint16_t Entry[256];
    TCrcTable()
    {
        for (int b = 0; b < 256; ++b)
            Entry[b] = UpdateCRC16(0, static_cast<uint8_t>(b));
    }
};

const TCrcTable& CrcTable()
{
    static const TCrcTable table;
    return table;
}

} // namespace

uint16_t CalcCRC16(const uint8_t* Buffer, std::size_t Length, uint8_t Count)
{
    // With Count 0, a buffer of 300 bytes has only its first 44 covered.
    std::size_t n = Count == 0 ? Length % 256 : Count;
    n = std::min(n, Length);
    const TCrcTable& table = CrcTable();
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ table.Entry[(crc ^ Buffer[i]) & 0xFF]);
    crc ^= 0xFFFF;
    // For the ASCII digits "123456789" the checksum is 0x906E and the result 0x6E90.
    return static_cast<uint16_t>(((crc & 0xFFu) << 8) | (crc >> 8));
}

uint16_t CalcCRC16(const std::vector<uint8_t>& Buffer, uint8_t Count)
{
    return CalcCRC16(Buffer.data(), Buffer.size(), Count);
}

uint16_t CalcCRC16(const QByteArray& Buffer, uint8_t Count)
{
    return CalcCRC16(reinterpret_cast<const uint8_t*>(Buffer.constData()), static_cast<std::size_t>(Buffer.size()),
                     Count);
}

bool FrameCrcOk(const uint8_t* Frame, std::size_t Length)
{
    // The limits keep covered within 1 to 255, so the cast below never yields 0, which CalcCRC16
    // would take as the whole buffer.
    if (Length < 3 || Length - 2 > FrameCrcMaxCovered)
        return false;
    const std::size_t covered = Length - 2;
    const uint16_t crc = CalcCRC16(Frame, covered, static_cast<uint8_t>(covered));
    return Frame[covered] == (crc >> 8) && Frame[covered + 1] == (crc & 0xFF);
}

uint16_t SwapWord(uint16_t W)
{
    return static_cast<uint16_t>((W << 8) | (W >> 8));
}

void SwapWords(const uint16_t* Source, uint16_t Count, uint16_t* Dest)
{
    for (uint16_t i = 0; i < Count; ++i)
        Dest[i] = SwapWord(Source[i]);
}

void UnpackBits(const uint8_t* Source, uint16_t Count, uint16_t* Dest)
{
    const int n = std::min<int>(Count, UnpackBitsLimit);
    uint8_t mask = 1;
    for (int i = 0; i < n; ++i) {
        Dest[i] = (*Source & mask) != 0 ? 1 : 0;
        if (mask == 0x80) {
            mask = 1;
            if (i + 1 < n) // never step onto a byte that holds no wanted bit
                ++Source;
        } else {
            mask = static_cast<uint8_t>(mask << 1);
        }
    }
}

void ExchangeWords(uint32_t& Value)
{
    Value = (Value << 16) | (Value >> 16);
}

uint32_t U32OfRegisters(const uint16_t* Regs, TWordOrder Order)
{
    // Registers 0x0001, 0x0002 give 0x00020001, or 0x00010002 with HighWordFirst.
    uint32_t value = static_cast<uint32_t>(Regs[0]) | (static_cast<uint32_t>(Regs[1]) << 16);
    if (Order == TWordOrder::HighWordFirst)
        ExchangeWords(value);
    return value;
}

float SingleOfRegisters(const uint16_t* Regs, TWordOrder Order)
{
    const uint32_t bits = U32OfRegisters(Regs, Order);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double DoubleOfRegisters(const uint16_t* Regs)
{
    uint64_t bits = 0;
    // Starting from Regs[3] leaves Regs[0] in the lowest 16 bits.
    for (int i = 3; i >= 0; --i)
        bits = (bits << 16) | Regs[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
