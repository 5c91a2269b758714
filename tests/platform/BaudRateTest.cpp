/*
 * Checks that the list of baud rate names, the enumeration and the numeric values agree, with the
 * position in the list as the common key.
 */
#include "platform/BytePort.h"

#include <gtest/gtest.h>

namespace {

TEST(BaudRateNames, ListTheRatesInOrder)
{
    EXPECT_EQ(BaudRateNames(), QStringList({"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                                            "19200", "38400", "56000", "57600", "115200", "128000", "256000"}));
}

TEST(BaudRateNames, RoundTripAndValues)
{
    const QStringList names = BaudRateNames();
    for (int i = 0; i < names.size(); ++i) {
        TBaudRate rate = TBaudRate::br110;
        ASSERT_TRUE(StrToBaudRate(names[i], rate)) << names[i].toStdString();
        // The index of a name is the number of its enumerator, so "110" at index 1 must convert to
        // 1; a name inserted on one side only shifts the rates after it.
        EXPECT_EQ(static_cast<int>(rate), i);
        EXPECT_EQ(BaudRateToStr(rate), names[i]);
        EXPECT_EQ(BaudRateValue(rate), i == 0 ? 0 : names[i].toInt());
    }
}

TEST(BaudRateNames, MatchWithoutRegardToCaseOnly)
{
    TBaudRate rate = TBaudRate::br9600;
    EXPECT_TRUE(StrToBaudRate("custom", rate));
    EXPECT_EQ(rate, TBaudRate::brCustom);
    rate = TBaudRate::br9600;
    // A refused text, even one with a stray blank, must leave rate as it was.
    for (const char* bad : {"abc", "", " 9600", "9600 ", "19201", "0"}) {
        EXPECT_FALSE(StrToBaudRate(QString::fromLatin1(bad), rate)) << bad;
        EXPECT_EQ(rate, TBaudRate::br9600);
    }
}

} // namespace
