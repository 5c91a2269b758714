/*
 * Checks the checksum, byte order and bit unpacking helpers of the bus against fixed numbers.
 * UpdateCRC16 feeds one byte into a running value that starts at 0xFFFF and is inverted at the
 * end; CalcCRC16 gives the same result with its bytes swapped, so the high byte is the one sent
 * first. FrameCrcOk compares the checksum with the last two bytes of a frame. The remaining tests
 * cover word swapping, bits turned into words, and registers joined into wider values.
 */
#include "bus/ModbusUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const char* text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

} // namespace

TEST(CalcCRC16, CheckValueOf123456789IsSwapped)
{
    const auto text = Bytes("123456789");
    EXPECT_EQ(CalcCRC16(text, 9), 0x6E90);
    // Count 0 stands for the buffer's own size taken modulo 256, here 9.
    EXPECT_EQ(CalcCRC16(text, 0), 0x6E90);
    const uint16_t v = CalcCRC16(text);
    EXPECT_EQ(v >> 8, 0x6E); // travels first
    EXPECT_EQ(v & 0xFF, 0x90);
}

TEST(CalcCRC16, RequestFrameOfTheBusCarriesTheChecksumLowByteFirst)
{
    const std::vector<uint8_t> body{0x01, 0x04, 0x02, 0x3A, 0x00, 0x02};
    const uint16_t v = CalcCRC16(body);
    EXPECT_EQ(v >> 8, 0x04);
    EXPECT_EQ(v & 0xFF, 0x31);
}

TEST(CalcCRC16, WholeBufferOf256BytesIsAnEmptyRun)
{
    // 256 mod 256 is 0, so no byte is fed: the start value 0xFFFF inverted gives 0x0000, and
    // swapping leaves it unchanged.
    std::vector<uint8_t> buffer(256, 0xA5);
    EXPECT_EQ(CalcCRC16(buffer, 0), 0x0000);
    EXPECT_EQ(CalcCRC16(buffer.data(), 0, 0), 0x0000);
}

TEST(CalcCRC16, CountCoversOnlyTheFirstBytes)
{
    auto text = Bytes("123456789XYZ");
    EXPECT_EQ(CalcCRC16(text, 9), 0x6E90);
    // Count 0 on a 257-byte buffer covers its first byte only (257 mod 256).
    std::vector<uint8_t> big(257, 0x31);
    EXPECT_EQ(CalcCRC16(big, 0), CalcCRC16(big, 1));
}

TEST(CalcCRC16, CountBeyondTheBufferStopsAtItsEnd)
{
    const auto text = Bytes("123456789");
    EXPECT_EQ(CalcCRC16(text.data(), text.size(), 200), 0x6E90);
}

TEST(CalcCRC16, QByteArrayOverloadMatches)
{
    EXPECT_EQ(CalcCRC16(QByteArray("123456789")), 0x6E90);
}

// The checksum's count is one byte: a frame longer than it can cover must not be checked
// against the checksum of its first bytes only.
TEST(FrameCrcOk, ChecksumAtTheEndOfFramesTheCountCanCover)
{
    // Appends the checksum of the first Covered bytes, low byte first.
    const auto withCrc = [](std::vector<uint8_t> body, std::size_t covered) {
        // Built on UpdateCRC16 rather than CalcCRC16, whose one-byte count could not cover 256
        // bytes.
        uint16_t crc = 0xFFFF;
        for (std::size_t i = 0; i < covered; ++i)
            crc = UpdateCRC16(crc, body[i]);
        crc ^= 0xFFFF;
        body.push_back(static_cast<uint8_t>(crc & 0xFF));
        body.push_back(static_cast<uint8_t>(crc >> 8));
        return body;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        bool ok;
    };
    auto flipped = withCrc({0x01, 0x04, 0x02, 0x00, 0x07}, 5);
    flipped[3] ^= 0x01;
    // Two zero bytes match the checksum of nothing, yet a frame without a body is refused. A
    // 255-byte body is the longest one accepted. With 257 bytes a one-byte count would wrap to 1
    // and match the checksum of the first byte, so that frame must fail; 256 bytes are refused
    // even with a correct checksum.
    const Case cases[] = {
        {"answer frame", withCrc({0x01, 0x04, 0x02, 0x00, 0x07}, 5), true},
        {"one bit off", flipped, false},
        {"checksum alone", {0x00, 0x00}, false},
        {"longest frame", withCrc(std::vector<uint8_t>(255, 0x5A), 255), true},
        {"longer frame carrying the checksum of its first byte", withCrc(std::vector<uint8_t>(257, 0x5A), 1), false},
        {"longer frame carrying the checksum of all its bytes", withCrc(std::vector<uint8_t>(256, 0x5A), 256), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameCrcOk(c.frame.data(), c.frame.size()), c.ok) << c.what;
}

TEST(UpdateCRC16, FeedingBytesOneByOneGivesTheUnswappedChecksum)
{
    uint16_t crc = 0xFFFF;
    for (char c : std::string("123456789"))
        crc = UpdateCRC16(crc, static_cast<uint8_t>(c));
    // 0x906E here is the 0x6E90 of CalcCRC16 with its bytes exchanged.
    EXPECT_EQ(crc ^ 0xFFFF, 0x906E);
}

TEST(SwapWord, ExchangesTheBytes)
{
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    EXPECT_EQ(SwapWord(0x00FF), 0xFF00);
}

TEST(SwapWords, SwapsEachWordAndCountZeroWritesNothing)
{
    const std::array<uint16_t, 3> src{0x1234, 0xABCD, 0x00FF};
    std::array<uint16_t, 3> dst{0xEEEE, 0xEEEE, 0xEEEE};
    SwapWords(src.data(), 0, dst.data());
    EXPECT_EQ(dst, (std::array<uint16_t, 3>{0xEEEE, 0xEEEE, 0xEEEE}));
    SwapWords(src.data(), 2, dst.data());
    EXPECT_EQ(dst, (std::array<uint16_t, 3>{0x3412, 0xCDAB, 0xEEEE}));
}

TEST(UnpackBits, TakesBitsLeastSignificantFirst)
{
    struct Case {
        std::vector<uint8_t> source;
        uint16_t count;
        std::vector<uint16_t> expected;
    };
    // 0x05 is 101 in binary and gives 1, 0, 1, 0. In the second case bit 7 of 0x80 lands at index
    // 7 and bit 0 of 0x01 at index 8, which crosses the byte boundary.
    const Case cases[] = {
        {{0x05}, 4, {1, 0, 1, 0}},
        {{0x80, 0x01}, 10, {0, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
        {{0xFF}, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {{0x00}, 0, {}},
    };
    for (const auto& c : cases) {
        // One extra entry holds a marker that exposes a write past Count.
        std::vector<uint16_t> dest(c.expected.size() + 1, 0x7777);
        UnpackBits(c.source.data(), c.count, dest.data());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(dest[i], c.expected[i]) << "bit " << i;
        EXPECT_EQ(dest.back(), 0x7777) << "wrote past Count";
    }
}

TEST(UnpackBits, WritesAtMost16384EntriesAndReadsOnlyTheirBytes)
{
    // Exact-size buffers: the sanitizer catches any access beyond them.
    std::vector<uint8_t> source(UnpackBitsLimit / 8, 0xAA);
    std::vector<uint16_t> dest(UnpackBitsLimit, 0x7777);
    // 20000 is cut to 16384 entries, read from 2048 bytes. 0xAA has its odd bits set, so index 1
    // and the last index, 16383, hold 1.
    UnpackBits(source.data(), 20000, dest.data());
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(dest[1], 1);
    EXPECT_EQ(dest[UnpackBitsLimit - 1], 1);
}

TEST(UnpackBits, LastWholeByteDoesNotStepOntoTheNext)
{
    // A one-byte source: touching a second byte after the eighth bit would read out of bounds.
    std::vector<uint8_t> source{0x01};
    std::vector<uint16_t> dest(8);
    UnpackBits(source.data(), 8, dest.data());
    EXPECT_EQ(dest, (std::vector<uint16_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ExchangeWords, ExchangesTheHalves)
{
    uint32_t v = 0x11223344;
    ExchangeWords(v);
    EXPECT_EQ(v, 0x33441122u);
}

// 12.5 is 0x41480000 as a single and 0x4029000000000000 as a double.
TEST(ValuesOfRegisters, WordOrdersOfTheBus)
{
    const uint16_t lowFirst[2] = {0x5678, 0x1234};
    EXPECT_EQ(U32OfRegisters(lowFirst), 0x12345678u);
    EXPECT_EQ(U32OfRegisters(lowFirst, TWordOrder::HighWordFirst), 0x56781234u);

    const uint16_t singleLowFirst[2] = {0x0000, 0x4148};
    const uint16_t singleHighFirst[2] = {0x4148, 0x0000};
    EXPECT_FLOAT_EQ(SingleOfRegisters(singleLowFirst), 12.5f);
    EXPECT_FLOAT_EQ(SingleOfRegisters(singleHighFirst, TWordOrder::HighWordFirst), 12.5f);
    // Read in the default low-word-first order, these registers form 0x00004148, a tiny value.
    EXPECT_NE(SingleOfRegisters(singleHighFirst), 12.5f);

    const uint16_t doubleLowFirst[4] = {0x0000, 0x0000, 0x0000, 0x4029};
    EXPECT_DOUBLE_EQ(DoubleOfRegisters(doubleLowFirst), 12.5);
    // Four different words reveal a misplaced one; the bits are compared because the number itself
    // carries no meaning.
    const uint16_t doubleSpread[4] = {0x0004, 0x0003, 0x0002, 0x0001};
    const double spread = DoubleOfRegisters(doubleSpread);
    uint64_t bits;
    std::memcpy(&bits, &spread, sizeof bits);
    EXPECT_EQ(bits, 0x0001000200030004ull);
}
