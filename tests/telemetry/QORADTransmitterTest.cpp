/*
 * Checks the builder that turns channel values into one XML document for a receiver. AddData puts
 * a value into the slot of its channel number; FormDataString scales and rounds the slots, writes
 * them with a time stamp from the injected clock, and then sets the slots back to -1. The fixture
 * shares a fixed clock, a builder and a list of the builder's log lines, while the two
 * table-driven suites make a fresh builder per row. Each test sets properties and values first,
 * forms the text next, and may then read the slots, which are reset after a success and kept when
 * no document can be formed.
 */
#include "telemetry/QORADTransmitter.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LocaleGuard.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/telemetry/WorkedExample.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

QString Channel(int number, const QString& value, const QString& status)
{
    // The first arg fills %1 and the second fills %2 and %3 in one pass, so a percent sign inside
    // the value could not be taken for a placeholder.
    return QStringLiteral("<channel><number>%1</number><value>%2</value><status>%3</status></channel>")
        .arg(number)
        .arg(value, status);
}

class QORADTransmitterTest : public ::testing::Test {
protected:
    // The members are built in the order they are declared, so Clock must stay above Builder,
    // which is handed the clock here. The fixed moment is 07:08:09.045 on 5 March 2024, which the
    // documents show as 20240305070809045.
    QORADTransmitterTest() : Clock(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45))), Builder(Clock)
    {
        // The callback is set in the body, when Logged already exists. It captures this, so it is
        // valid only as long as the fixture.
        Builder.SetDebugCallback([this](const QString& s) { Logged.append(s); });
    }

    TFakeClock Clock;
    TQORADTransmitter Builder;
    QStringList Logged;
};

TEST_F(QORADTransmitterTest, CreateSetsTheDocumentedDefaults)
{
    EXPECT_EQ(Builder.DeviceID(), 1);
    EXPECT_EQ(Builder.MaxChannelCount(), 0);
    EXPECT_EQ(Builder.DeviceName(), QString());
    EXPECT_EQ(Builder.DataConvertMultiplier(), 1000000.0);
    EXPECT_TRUE(Builder.Data().isEmpty());
}

TEST_F(QORADTransmitterTest, WorkedExampleIsProducedByteForByte)
{
    // With multiplier 100, 12.3456 becomes 1234.56 and is sent as 1235, while NaN means no data
    // and is sent as 0 with status 0. NaN is a normal input, so nothing may be logged for it.
    Builder.SetDeviceID(100);
    Builder.SetDeviceName(QStringLiteral("PC devices"));
    Builder.SetDataConvertMultiplier(100.0);
    Builder.AddData(12.3456, 1);
    Builder.AddData(NaN, 2);

    EXPECT_EQ(Builder.FormDataString(), QString::fromLatin1(WorkedExample));
    EXPECT_TRUE(Logged.isEmpty());
    // Forming a document uses up the values: both slots are back at -1 but still exist.
    EXPECT_EQ(Builder.Data(), QVector<double>({-1.0, -1.0}));
}

TEST_F(QORADTransmitterTest, ChannelNotWrittenAgainIsSentAsMinusOneScaled)
{
    Builder.SetDataConvertMultiplier(100.0);
    Builder.AddData(12.3456, 1);
    Builder.AddData(NaN, 2);
    Builder.FormDataString();

    // Only channel 1 is written in this second cycle. Channel 2 still holds the -1 left by the
    // reset, and that is scaled like a measured number: -1 x 100 gives -100 with status 1, not the
    // status 0 that NaN gets.
    Builder.AddData(1.0, 1);
    const QString text = Builder.FormDataString();
    EXPECT_TRUE(text.contains(Channel(1, QStringLiteral("100"), QStringLiteral("1"))));
    EXPECT_TRUE(text.contains(Channel(2, QStringLiteral("-100"), QStringLiteral("1")))) << qPrintable(text);
}

// One channel's value after scaling and rounding.
struct TValueCase {
    const char* What;
    double Value;
    double Multiplier;
    // Text, not a number, so the comparison also catches a wrong form such as "-0" or an exponent.
    const char* SentValue;
    const char* SentStatus;
};

// GoogleTest finds this overload by the argument's namespace, so it must stay in the same
// namespace as the type. Without it a failing row would be printed as raw bytes.
void PrintTo(const TValueCase& c, std::ostream* os)
{
    *os << c.What;
}

class ChannelValue : public ::testing::TestWithParam<TValueCase> {};

TEST_P(ChannelValue, IsScaledRoundedHalfToEvenAndGivenItsStatus)
{
    const TValueCase& c = GetParam();
    TFakeClock clock;
    TQORADTransmitter builder(clock);
    // The slot holds the unscaled value; the multiplier is applied when the text is formed.
    builder.SetDataConvertMultiplier(c.Multiplier);
    builder.AddData(c.Value, 1);
    const QString text = builder.FormDataString();
    EXPECT_TRUE(text.contains(Channel(1, QString::fromLatin1(c.SentValue), QString::fromLatin1(c.SentStatus))))
        << c.What << "\n"
        << qPrintable(text);
}

// The ties separate rounding to even from rounding away from zero: 2.5 gives 2 and 3.5 gives 4,
// and 0.25 x 10 = 2.5 gives 2 while 0.75 x 10 = 7.5 gives 8. The tie inputs and their products are
// exact in binary, so they really are ties. The large rows are 2^62 and -2^63, powers of two that
// a double holds exactly; -2^63 is the lowest value a signed 64-bit integer can take.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelValue,
    ::testing::Values(TValueCase{"NaN is sent as 0 with status 0", NaN, 100, "0", "0"},
                      TValueCase{"NaN stays 0 even with an infinite multiplier", NaN, Inf, "0", "0"},
                      TValueCase{"negative half scaled", -0.5, 100, "-50", "1"},
                      TValueCase{"rounds to nearest", 12.3456, 100, "1235", "1"},
                      TValueCase{"tie 2.5 goes down to even", 2.5, 1, "2", "1"},
                      TValueCase{"tie 3.5 goes up to even", 3.5, 1, "4", "1"},
                      TValueCase{"tie -2.5 goes to even", -2.5, 1, "-2", "1"},
                      TValueCase{"tie -3.5 goes to even", -3.5, 1, "-4", "1"},
                      TValueCase{"tie after scaling (0.25 x 10)", 0.25, 10, "2", "1"},
                      TValueCase{"tie after scaling (0.75 x 10)", 0.75, 10, "8", "1"},
                      TValueCase{"just below a tie", 2.4999999, 1, "2", "1"}, TValueCase{"zero", 0.0, 100, "0", "1"},
                      TValueCase{"negative zero", -0.0, 100, "0", "1"},
                      TValueCase{"default multiplier", 1.5, 1000000.0, "1500000", "1"},
                      TValueCase{"large value still in range", 4611686018427387904.0, 1, "4611686018427387904", "1"},
                      TValueCase{"lowest signed 64-bit value", -9223372036854775808.0, 1, "-9223372036854775808", "1"}),
    CaseName<TValueCase>);

// A value and multiplier whose product cannot be written as a signed 64-bit integer. No expected
// text is stored, because each row expects value 0 with status 0 on channel 2.
struct TFailureCase {
    const char* What;
    double Value;
    double Multiplier;
};

void PrintTo(const TFailureCase& c, std::ostream* os)
{
    *os << c.What;
}

class UnsendableValue : public ::testing::TestWithParam<TFailureCase> {};

// The bad channel goes out as no data, the channels around it as usual, and the slots are reset.
TEST_P(UnsendableValue, GoesAsNoDataOnItsOwnChannelAndSparesTheOthers)
{
    const TFailureCase& c = GetParam();
    TFakeClock clock;
    TQORADTransmitter builder(clock);
    QStringList logged;
    builder.SetDebugCallback([&](const QString& s) { logged << s; });
    builder.SetDataConvertMultiplier(c.Multiplier);
    // Channel 1 is plain no data and channel 3 a plain zero, so the bad channel 2 has a neighbour
    // of each kind on either side.
    builder.AddData(NaN, 1);
    builder.AddData(c.Value, 2);
    builder.AddData(0.0, 3);

    const QString text = builder.FormDataString();
    // An unsendable channel must not cost the whole document; an empty text would mean that
    // nothing was formed.
    ASSERT_FALSE(text.isEmpty()) << c.What;
    EXPECT_TRUE(text.contains(Channel(1, QStringLiteral("0"), QStringLiteral("0"))));
    EXPECT_TRUE(text.contains(Channel(2, QStringLiteral("0"), QStringLiteral("0")))) << c.What;
    // A multiplier that is no finite number spoils every number (channel 3 too).
    const bool goodMultiplier = std::isfinite(c.Multiplier);
    // Channel 3 holds 0.0, and zero times infinity or NaN is NaN, so a bad multiplier makes this
    // channel unsendable too, although its own value is fine.
    EXPECT_TRUE(text.contains(Channel(3, QStringLiteral("0"), QString::fromLatin1(goodMultiplier ? "1" : "0"))));
    // Channel 1 adds no line in either case, since NaN put in by the caller is not an error. With
    // a bad multiplier channels 2 and 3 are both told, hence 2. This must be an ASSERT, because
    // the next line reads logged[0].
    ASSERT_EQ(logged.size(), goodMultiplier ? 1 : 2) << "told once per channel";
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("Канал 2:"))) << logged[0].toStdString();
    EXPECT_EQ(builder.Data(), QVector<double>({-1.0, -1.0, -1.0}));
}

// The limits are exact: 2^63 is one more than the largest signed 64-bit integer, and -2^63 - 2048
// is the next double below the lowest one, since doubles of that size lie 2048 apart. Together
// with the -2^63 row of the suite above they pin both ends of the range.
INSTANTIATE_TEST_SUITE_P(Cases, UnsendableValue,
                         ::testing::Values(TFailureCase{"1e300 x 100 does not fit 64 bits", 1e300, 100},
                                           TFailureCase{"2^63 does not fit", 9223372036854775808.0, 1},
                                           TFailureCase{"-2^63 - 2048 does not fit", -9223372036854777856.0, 1},
                                           TFailureCase{"positive infinity", Inf, 100},
                                           TFailureCase{"negative infinity", -Inf, 100},
                                           TFailureCase{"finite value with infinite multiplier", 1.0, Inf},
                                           TFailureCase{"finite value with NaN multiplier", 1.0, NaN}),
                         CaseName<TFailureCase>);

// A meter's flow of +Inf and a counter of 1e17 at multiplier 100 (1e19 does not fit 64 bits):
// each channel is told once while it lasts and again after it carried a number; the good
// channel goes on being sent every time.
TEST_F(QORADTransmitterTest, UnsendableChannelIsToldOncePerEpisode)
{
    Builder.SetDataConvertMultiplier(100);
    const struct {
        double Flow1, Flow2, Volume;
        // In the first cycle channels 2 and 3 both fail, so 2 lines are due; in the second they
        // still fail and stay silent. The 1.5 in the fourth cycle ends channel 2's episode, so
        // -Inf in the fifth is told again. The 12.0 in the sixth does the same for channel 3, so
        // its 1e17 in the last cycle is told anew.
        int Told; // log lines about unsendable channels in this cycle
    } cycles[] = {
        {3.75, Inf, 1e17, 2}, {3.75, Inf, 1e17, 0},  {3.75, NaN, 1e17, 0}, // no data is no end of the episode
        {3.75, 1.5, 1e17, 0}, {3.75, -Inf, 1e17, 1},                       // channel 2 starts a new episode
        {3.75, 1.5, 12.0, 0}, {3.75, 1.5, 1e17, 1},
    };
    int cycle = 0;
    for (const auto& c : cycles) {
        // The zero-based cycle number is added to failure messages until the end of the loop body.
        SCOPED_TRACE(cycle++);
        // Told counts the lines of one cycle, so the list has to be emptied. The builder itself is
        // kept, because it remembers which channels were already told.
        Logged.clear();
        Builder.AddData(c.Flow1, 1);
        Builder.AddData(c.Flow2, 2);
        Builder.AddData(c.Volume, 3);
        const QString text = Builder.FormDataString();
        EXPECT_TRUE(text.contains(Channel(1, QStringLiteral("375"), QStringLiteral("1"))));
        // 1e17 x 100 = 1e19 is a finite double, so it is the second condition that picks out those
        // rows. In the remaining row 12.0 x 100 gives 1200.
        if (!std::isfinite(c.Volume * 100) || c.Volume > 1e16)
            EXPECT_TRUE(text.contains(Channel(3, QStringLiteral("0"), QStringLiteral("0"))));
        else
            EXPECT_TRUE(text.contains(Channel(3, QStringLiteral("1200"), QStringLiteral("1"))));
        // Counts only lines with the channel prefix, so other messages would not disturb the
        // result.
        const auto told = std::count_if(Logged.cbegin(), Logged.cend(),
                                        [](const QString& s) { return s.startsWith(QStringLiteral("Канал ")); });
        EXPECT_EQ(told, c.Told);
    }
}

TEST_F(QORADTransmitterTest, NoChannelGivesDataWithOnlyTheTimeStamp)
{
    const QString text = Builder.FormDataString();
    EXPECT_TRUE(text.contains(QStringLiteral("<maxchannels>0</maxchannels>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<data><datetime>20240305070809045</datetime></data>")));
    EXPECT_TRUE(Logged.isEmpty());
}

TEST_F(QORADTransmitterTest, ExactlyOneSlotGivesOneChannelAndNoDebugOutput)
{
    Builder.AddData(7.0, 1);
    const QString text = Builder.FormDataString();
    EXPECT_EQ(text.count(QStringLiteral("<channel>")), 1);
    EXPECT_TRUE(Logged.isEmpty());
}

TEST_F(QORADTransmitterTest, FirstAddingChannelThreeCreatesThreeSlotsWithZeros)
{
    Builder.SetDataConvertMultiplier(1);
    // Adding channel 3 first creates slots 1 and 2 as well, filled with 0.0. They go out as real
    // zeros with status 1, unlike slots after a reset, which hold -1.
    Builder.AddData(9.0, 3);
    EXPECT_EQ(Builder.MaxChannelCount(), 3);
    const QString text = Builder.FormDataString();
    EXPECT_TRUE(text.contains(QStringLiteral("<maxchannels>3</maxchannels>")));
    // The three elements are joined into one string, so the check also demands that they follow
    // each other in channel order with nothing between them.
    EXPECT_TRUE(text.contains(Channel(1, QStringLiteral("0"), QStringLiteral("1"))
                              + Channel(2, QStringLiteral("0"), QStringLiteral("1"))
                              + Channel(3, QStringLiteral("9"), QStringLiteral("1"))))
        << qPrintable(text);
}

TEST_F(QORADTransmitterTest, LastValueOfAChannelWinsAndTheArrayOnlyGrows)
{
    Builder.SetDataConvertMultiplier(1);
    // The slots go from {0, 1} to {0, 3} to {4, 3}: a second write replaces the first, and writing
    // the lower channel 1 afterwards does not shorten the array.
    Builder.AddData(1.0, 2);
    Builder.AddData(3.0, 2);
    Builder.AddData(4.0, 1);
    EXPECT_EQ(Builder.Data(), QVector<double>({4.0, 3.0}));
    EXPECT_EQ(Builder.MaxChannelCount(), 2);
}

TEST_F(QORADTransmitterTest, ChannelNumbersBelowOneAreIgnored)
{
    Builder.AddData(1.0, 0);
    Builder.AddData(1.0, -3);
    EXPECT_TRUE(Builder.Data().isEmpty());
    EXPECT_EQ(Builder.MaxChannelCount(), 0);
}

TEST_F(QORADTransmitterTest, ResetDataSetsEverySlotToMinusOneAndKeepsTheCount)
{
    // One write to channel 4 makes four slots, {0, 0, 0, NaN}. The reset must overwrite the NaN
    // too and leave the count at 4.
    Builder.AddData(NaN, 4);
    Builder.ResetData();
    EXPECT_EQ(Builder.Data(), QVector<double>(4, -1.0));
    EXPECT_EQ(Builder.MaxChannelCount(), 4);
}

// The builder logs no document (its sender does, once), whatever the channels hold.
TEST_F(QORADTransmitterTest, LogsNoDocument)
{
    // The second set contains -1.0, the same number a reset leaves behind, and the third writes
    // only channel 1, so channel 2 goes out with its leftover -1. Neither is a reason to log.
    for (const QVector<double>& values :
         {QVector<double>{1.0, 2.0}, QVector<double>{-1.0, -2.0}, QVector<double>{5.0}}) {
        for (int i = 0; i < values.size(); ++i)
            Builder.AddData(values[i], i + 1);
        EXPECT_FALSE(Builder.FormDataString().isEmpty());
    }
    EXPECT_TRUE(Logged.isEmpty()) << Logged.join(QLatin1Char('|')).toStdString();
}

TEST_F(QORADTransmitterTest, FailingDebugCallbackStillReturnsTheDocumentAndResets)
{
    // The infinite value on channel 2 makes the builder call this callback in the middle of
    // forming. The exception must not escape FormDataString, or both the document and the reset of
    // the slots would be lost.
    Builder.SetDebugCallback([](const QString&) { throw std::runtime_error("log failed"); });
    Builder.AddData(1.0, 1);
    Builder.AddData(std::numeric_limits<double>::infinity(), 2); // told to the log
    const QString text = Builder.FormDataString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("</driver>\r\n")));
    EXPECT_EQ(Builder.Data(), QVector<double>({-1.0, -1.0}));
}

TEST_F(QORADTransmitterTest, DeviceIDIgnoresZeroAndNegativeValues)
{
    Builder.SetDeviceID(7);
    // A value below 1 leaves the earlier identifier in place instead of bringing back the default
    // 1.
    Builder.SetDeviceID(0);
    EXPECT_EQ(Builder.DeviceID(), 7);
    Builder.SetDeviceID(-5);
    EXPECT_EQ(Builder.DeviceID(), 7);
    EXPECT_TRUE(Builder.FormDataString().contains(QStringLiteral("<id>7</id>")));
}

TEST_F(QORADTransmitterTest, DateTimeIsSeventeenZeroPaddedDigits)
{
    // The clock is moved after the builder was made, so the time must be read when the text is
    // formed. Each part is padded, down to 7 milliseconds as 007.
    Clock.SetNow(QDateTime(QDate(2025, 1, 1), QTime(9, 5, 3, 7)));
    EXPECT_TRUE(Builder.FormDataString().contains(QStringLiteral("<datetime>20250101090503007</datetime>")));
}

TEST_F(QORADTransmitterTest, NameIsEscapedAsCharacterData)
{
    Builder.SetDeviceName(QStringLiteral("A&B <Насос> \"x\""));
    const QString text = Builder.FormDataString();
    EXPECT_TRUE(text.contains(QStringLiteral("<name>A&amp;B &lt;Насос&gt; &quot;x&quot;</name>"))) << qPrintable(text);
}

TEST_F(QORADTransmitterTest, NameWithLineBreaksStillEndsEveryLineWithCRLF)
{
    Builder.SetDeviceName(QStringLiteral("one\ntwo\rthree"));
    const QString text = Builder.FormDataString();
    // Equal counts of pairs, of LF and of CR mean that each CR and LF belongs to a pair. A bare
    // break let through from the name would raise one of the two single counts above 4.
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 4);
    EXPECT_EQ(text.count(QLatin1Char('\n')), 4);
    EXPECT_EQ(text.count(QLatin1Char('\r')), 4);
}

TEST_F(QORADTransmitterTest, NameXmlCannotCarryGivesEmptyTextAndKeepsTheSlots)
{
    // U+0001 is not allowed in XML 1.0, not even as a character reference, so escaping cannot
    // help. The hexadecimal escape ends at the n, which is no hexadecimal digit.
    Builder.SetDeviceName(QStringLiteral("bad\x01name"));
    Builder.AddData(3.0, 1);
    EXPECT_EQ(Builder.FormDataString(), QString());
    // Unlike after a formed document, the slots are not reset: the 3.0 is still there for a later
    // attempt.
    EXPECT_EQ(Builder.Data(), QVector<double>({3.0}));
    ASSERT_EQ(Logged.size(), 1);
    EXPECT_TRUE(Logged[0].startsWith(QString::fromUtf8("Документ для приёмника не сформирован")))
        << Logged[0].toStdString();
}

TEST_F(QORADTransmitterTest, TextDoesNotDependOnTheLocale)
{
    Builder.SetDataConvertMultiplier(100);
    // -12345.678 x 100 = -1234567.8, which rounds to -1234568. The seven digits would show a group
    // separator if the locale reached the number.
    Builder.AddData(-12345.678, 1);
    const QString before = Builder.FormDataString();
    QString after;
    {
        TLocaleGuard ru(QStringLiteral("ru_RU"));
        // The value is added again because forming the first text reset the slot. The fixed clock
        // gives both texts the same time stamp, so they can be compared whole.
        Builder.AddData(-12345.678, 1);
        after = Builder.FormDataString();
    }
    EXPECT_EQ(before, after);
    EXPECT_TRUE(after.contains(QStringLiteral("<value>-1234568</value>")));
}

} // namespace
