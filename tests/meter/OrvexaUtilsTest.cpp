/*
 * Checks the cleared state of TOrvexaData down to its bits, and the fields and fixed numeric
 * values of the error record.
 */
#include "meter/OrvexaUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(TOrvexaData, ClearLeavesBothFieldsNaNWithTheSignedQuietPatterns)
{
    TOrvexaData d = TOrvexaData::Create(3.75f, 1222);
    d.Clear();
    EXPECT_TRUE(std::isnan(d.Flow));
    EXPECT_TRUE(std::isnan(d.SumVolume));
    uint32_t flowBits;
    uint64_t volumeBits;
    // isnan accepts many bit patterns, so the bytes are copied out to check the exact one: sign
    // bit set, quiet NaN.
    std::memcpy(&flowBits, &d.Flow, sizeof flowBits);
    std::memcpy(&volumeBits, &d.SumVolume, sizeof volumeBits);
    EXPECT_EQ(flowBits, 0xFFC00000u);
    EXPECT_EQ(volumeBits, 0xFFF8000000000000ull);
    EXPECT_TRUE(std::isnan(TOrvexaData::NoData().Flow));
}

TEST(TOrvexaErrorInfo, CreateKeepsTypeAndText)
{
    const TOrvexaErrorInfo e = TOrvexaErrorInfo::Create(oxetModbus, QStringLiteral("x"));
    EXPECT_EQ(e.ErrType, oxetModbus);
    EXPECT_EQ(e.Msg, QStringLiteral("x"));
    EXPECT_EQ(int(oxetOk), 0);
    EXPECT_EQ(int(oxetOrvexa), 3);
}
