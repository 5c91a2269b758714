/*
 * Writes the no-data NaNs as exact bit patterns, using memcpy to avoid conversions and aliasing
 * trouble.
 */
#include "meter/OrvexaUtils.h"

#include <cstdint>
#include <cstring>

void TOrvexaData::Clear()
{
    const uint32_t flowBits = 0xFFC00000u;
    const uint64_t volumeBits = 0xFFF8000000000000ull;
    std::memcpy(&Flow, &flowBits, sizeof Flow);
    std::memcpy(&SumVolume, &volumeBits, sizeof SumVolume);
}
