/*
 * Pins down how Regional writes and reads numbers and dates under different locales. The
 * parameterized RegionalTest cases run once under ru_RU and once under en_US and pick the expected
 * text through Expect. The integer tests set no locale. The last group installs its own
 * TLocaleGuard for each step, because it writes a text under one locale and reads it under
 * another. Readers report success by their return value, and where a failure must leave the output
 * alone, the tests start it at a marker value.
 */
#include "platform/Regional.h"

#include "tests/support/LocaleGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The year the date reader is told is the current one.
constexpr int TestYear = 2026;

// Every case runs under a Russian and an English locale; expectations are given for both.
class RegionalTest : public ::testing::TestWithParam<const char*> {
protected:
    // The guard is a member, so it lasts for the whole test body and goes away with the fixture,
    // which googletest creates anew for every test.
    void SetUp() override { FGuard = std::make_unique<TLocaleGuard>(QString::fromLatin1(GetParam())); }
    // Any name that does not start with ru gets the English expectations, so a further locale in
    // the instantiation below would need its own column.
    bool IsRussian() const { return QString::fromLatin1(GetParam()).startsWith(QLatin1String("ru")); }
    QString Expect(const char* ru, const char* en) const { return QString::fromUtf8(IsRussian() ? ru : en); }

private:
    std::unique_ptr<TLocaleGuard> FGuard;
};

TEST_P(RegionalTest, SeparatorsFollowTheLocale)
{
    EXPECT_EQ(Regional::DecimalSeparator(), IsRussian() ? QLatin1Char(',') : QLatin1Char('.'));
    EXPECT_EQ(Regional::TimeSeparator(), QLatin1Char(':'));
}

TEST_P(RegionalTest, FloatToStrUsesGeneralFormWithFifteenDigits)
{
    struct Case {
        double value;
        const char* ru;
        const char* en;
    };
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 is stored as about
    // 0.30000000000000004 and prints as 0.3. 999999999999999.9 rounds up to 1E15, where sixteen
    // whole digits call for the exponent form. On the small side 0.00001 stays plain while
    // 0.000001 becomes 1E-6. Negative zero prints without its sign.
    const Case cases[] = {
        {100.0, "100", "100"},
        {0.1, "0,1", "0.1"},
        {-12.5, "-12,5", "-12.5"},
        {12345.678, "12345,678", "12345.678"},
        {0.1 + 0.2, "0,3", "0.3"},
        {1.0 / 3.0, "0,333333333333333", "0.333333333333333"},
        {123456789012345.0, "123456789012345", "123456789012345"},
        {999999999999999.9, "1E15", "1E15"},
        {1e15, "1E15", "1E15"},
        {1.5e20, "1,5E20", "1.5E20"},
        {-2.25e17, "-2,25E17", "-2.25E17"},
        {0.00001, "0,00001", "0.00001"},
        {0.000012345, "0,000012345", "0.000012345"},
        {0.000001, "1E-6", "1E-6"},
        {1.23e-7, "1,23E-7", "1.23E-7"},
        {0.0, "0", "0"},
        {-0.0, "0", "0"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN", "NAN"},
        {std::numeric_limits<double>::infinity(), "INF", "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF", "-INF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Regional::FloatToStr(c.value), Expect(c.ru, c.en)) << c.value;
}

TEST_P(RegionalTest, TryStrToFloatReadsTheLocaleForm)
{
    struct Case {
        const char* ru;
        const char* en;
        double expected;
    };
    const Case good[] = {
        {"12,5", "12.5", 12.5},   {" -1,5E3 ", " -1.5E3 ", -1500},
        {"+0,25", "+0.25", 0.25}, {"7", "7", 7},
        {",5", ".5", 0.5},        {"3,", "3.", 3},
        {"1e-3", "1e-3", 0.001},  {"1,5E20", "1.5E20", 1.5e20},
    };
    for (const Case& c : good) {
        double v = -1;
        const QString text = Expect(c.ru, c.en);
        ASSERT_TRUE(Regional::TryStrToFloat(text, v)) << text.toStdString();
        EXPECT_DOUBLE_EQ(v, c.expected) << text.toStdString();
    }
    // The other locale's separator, group separators and junk are not numbers.
    const char* const badRu[] = {"12.5", "1 000", "1,2,3", "abc", "", " ", "1e", "e5", ",", "1e999", "12,5x"};
    // Pairs with badRu by index, and the loop takes its length from badRu, so both lists must grow
    // together. 1e999 overflows a double and must be refused, not read as infinity.
    const char* const badEn[] = {"12,5", "1,000", "1.2.3", "abc", "", " ", "1e", "e5", ".", "1e999", "12.5x"};
    for (int i = 0; i < int(std::size(badRu)); ++i) {
        const QString text = Expect(badRu[i], badEn[i]);
        double v = 42;
        EXPECT_FALSE(Regional::TryStrToFloat(text, v)) << text.toStdString();
        EXPECT_EQ(v, 42) << "value untouched on failure";
    }
}

TEST_P(RegionalTest, FloatTextRoundTrips)
{
    // Exact comparison works because these values have at most fifteen significant digits, which
    // FloatToStr keeps; 0.1 + 0.2 would come back as 0.3 and fail.
    const double values[] = {0.0,  1.0,    -1.0, 0.1,      123.456,           -98765.4321,
                             1e-5, 2.5e-9, 1e15, 7.25e100, 123456789012345.0, 0.000123};
    for (double v : values) {
        double back = std::nan("");
        ASSERT_TRUE(Regional::TryStrToFloat(Regional::FloatToStr(v), back)) << v;
        EXPECT_EQ(back, v);
    }
    // NaN is unequal to everything, itself included, so it cannot join the loop above. Starting
    // from 0 proves that the reader stored the NaN.
    double back = 0;
    ASSERT_TRUE(Regional::TryStrToFloat(Regional::FloatToStr(std::nan("")), back));
    EXPECT_TRUE(std::isnan(back));
}

TEST_P(RegionalTest, DatesUseTheShortFormWithFourDigitYear)
{
    EXPECT_EQ(Regional::DateToStr(QDate(2023, 12, 13)), Expect("13.12.2023", "12/13/2023"));
    EXPECT_EQ(Regional::DateToStr(QDate(2024, 2, 1)), Expect("01.02.2024", "2/1/2024"));

    struct Case {
        const char* ru;
        const char* en;
        QDate expected;
    };
    const Case good[] = {
        {"13.12.2023", "12/13/2023", QDate(2023, 12, 13)},
        {" 1.2.2024 ", " 2/1/2024 ", QDate(2024, 2, 1)},
        {"29.02.2024", "02/29/2024", QDate(2024, 2, 29)},
        {"13.12.23", "12/13/23", QDate(2023, 12, 13)},
    };
    for (const Case& c : good) {
        QDate d;
        const QString text = Expect(c.ru, c.en);
        ASSERT_TRUE(Regional::TryStrToDate(text, d, TestYear)) << text.toStdString();
        EXPECT_EQ(d, c.expected) << text.toStdString();
    }
    QDate d;
    ASSERT_TRUE(Regional::TryStrToDate(Expect("13.12", "12/13"), d, TestYear));
    EXPECT_EQ(d, QDate(TestYear, 12, 13));

    const char* const badRu[] = {"32.12.2023", "29.02.2023", "13/12/2023", "13.12.2023.1",
                                 "",           "aa.bb.cccc", "13..2023"};
    // Rows match badRu by index. They cover a day 32, 29 February of a non-leap year, the other
    // locale's form, a fourth part and a missing middle part.
    const char* const badEn[] = {"12/32/2023", "02/29/2023", "12.13.2023", "12/13/2023/1",
                                 "",           "aa/bb/cccc", "12//2023"};
    for (int i = 0; i < int(std::size(badRu)); ++i) {
        const QString text = Expect(badRu[i], badEn[i]);
        EXPECT_FALSE(Regional::TryStrToDate(text, d, TestYear)) << text.toStdString();
    }
}

TEST_P(RegionalTest, ShortYearsFallWithinFiftyYearsOfTheGivenYear)
{
    // The window runs from 49 years back to 50 years ahead. In 2049, 99 could mean 1999 or 2099,
    // both fifty years off, and the later one wins; in 2048 the year 2099 is 51 years ahead, so
    // 1999 is taken. In 1990, 41 gives 1941 because 2041 is 51 years ahead.
    const struct {
        int currentYear;
        const char* ru;
        const char* en;
        QDate expected;
    } cases[] = {
        {2048, "01.01.99", "1/1/99", QDate(1999, 1, 1)}, {2049, "01.01.99", "1/1/99", QDate(2099, 1, 1)},
        {2049, "01.01.00", "1/1/00", QDate(2000, 1, 1)}, {2050, "01.01.00", "1/1/00", QDate(2100, 1, 1)},
        {1990, "01.01.39", "1/1/39", QDate(2039, 1, 1)}, {1990, "01.01.41", "1/1/41", QDate(1941, 1, 1)},
        {2049, "13.12", "12/13", QDate(2049, 12, 13)},
    };
    for (const auto& c : cases) {
        const QString text = Expect(c.ru, c.en);
        QDate d;
        ASSERT_TRUE(Regional::TryStrToDate(text, d, c.currentYear)) << text.toStdString() << " in " << c.currentYear;
        EXPECT_EQ(d, c.expected) << text.toStdString() << " in " << c.currentYear;
    }
}

TEST_P(RegionalTest, FormatFloatRoundsHalfAwayFromZero)
{
    struct Case {
        const char* pattern;
        double value;
        const char* ru;
        const char* en;
    };
    // Rounding must follow the number as written in decimal: 2.675 is stored slightly below that
    // value, yet has to give 2.68. A result that rounds to zero loses its minus sign, so -0.004
    // gives 0.00 while -0.005 gives -0.01. With ## trailing zeros vanish together with the
    // separator, so 2.0 gives 2. Large values stay in plain digits, without an exponent.
    const Case cases[] = {
        {"0.00", 0, "0,00", "0.00"},
        {"0.00", 12.5, "12,50", "12.50"},
        {"0.00", 2.675, "2,68", "2.68"},
        {"0.00", 1.005, "1,01", "1.01"},
        {"0.00", 0.995, "1,00", "1.00"},
        {"0.00", 99.999, "100,00", "100.00"},
        {"0.00", -0.005, "-0,01", "-0.01"},
        {"0.00", -0.004, "0,00", "0.00"},
        {"0.00", -1234.5678, "-1234,57", "-1234.57"},
        {"0.00", 12345678.9, "12345678,90", "12345678.90"},
        {"0.00", 0.07, "0,07", "0.07"},
        {"0.##", 1.5, "1,5", "1.5"},
        {"0.##", 2.0, "2", "2"},
        {"0.##", 1.239, "1,24", "1.24"},
        {"0.##", 0.001, "0", "0"},
        {"0.##", -0.001, "0", "0"},
        {"0", 2.5, "3", "3"},
        {"0", -2.5, "-3", "-3"},
        {"0", 0.4, "0", "0"},
        {"0", -0.4, "0", "0"},
        {"0", 1e20, "100000000000000000000", "100000000000000000000"},
        {"0.00", std::numeric_limits<double>::quiet_NaN(), "NAN", "NAN"},
        // With "," the locale groups the whole part by three (ru: a no-break space).
        {"#,##0.00", 0, "0,00", "0.00"},
        {"#,##0.00", 999.995, "1\u00A0000,00", "1,000.00"},
        {"#,##0.00", -1234.5678, "-1\u00A0234,57", "-1,234.57"},
        {"#,##0.00", 12345678.9, "12\u00A0345\u00A0678,90", "12,345,678.90"},
        {"#,##0.00", 123456.0, "123\u00A0456,00", "123,456.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Regional::FormatFloat(QString::fromLatin1(c.pattern), c.value), Expect(c.ru, c.en))
            << c.pattern << " " << c.value;
}

// The locale name doubles as the test name suffix; googletest accepts only letters, digits and
// underscores there, so ru_RU works where ru-RU would not.
INSTANTIATE_TEST_SUITE_P(Locales, RegionalTest, ::testing::Values("ru_RU", "en_US"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(RegionalIntegers, DecimalAndHexadecimalTexts)
{
    struct Case {
        const char* text;
        bool ok;
        qint64 value;
    };
    // Decimal input must fit the signed range, so 9223372036854775808 is refused. Hexadecimal
    // input is taken as a 64-bit pattern: sixteen F digits give -1, while 0x10000000000000000
    // needs a 65th bit and is refused. A minus sign before 0x negates the result, so -0x10 is -16.
    const Case cases[] = {
        {"123", true, 123},
        {" -45 ", true, -45},
        {"+7", true, 7},
        {"0", true, 0},
        {"0x1F", true, 31},
        {"0XfF", true, 255},
        {"-0x10", true, -16},
        {"9223372036854775807", true, std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", true, std::numeric_limits<qint64>::min()},
        {"0xFFFFFFFFFFFFFFFF", true, -1},
        {"9223372036854775808", false, 0},
        {"0x10000000000000000", false, 0},
        {"0x", false, 0},
        {"x10", false, 0},
        {"12a", false, 0},
        {"1.5", false, 0},
        {"1 000", false, 0},
        {"", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        qint64 v = 99;
        EXPECT_EQ(Regional::TryStrToInt64(QString::fromLatin1(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
    }
}

TEST(RegionalIntegers, IntRangeAndHexWrap)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // The same split applies at 32 bits: 2147483648 is refused in decimal, but 0xFFFFFFFF wraps to
    // -1, and 0x100000000 needs a 33rd bit and is refused.
    const Case cases[] = {
        {"2147483647", true, 2147483647}, {"-2147483648", true, std::numeric_limits<int>::min()},
        {"2147483648", false, 0},         {"-2147483649", false, 0},
        {"0xFFFFFFFF", true, -1},         {"0x7FFFFFFF", true, 2147483647},
        {"0x100000000", false, 0},        {"17235", true, 17235},
    };
    for (const Case& c : cases) {
        int v = 99;
        EXPECT_EQ(Regional::TryStrToInt(QString::fromLatin1(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
    }
}

// The locales the program meets in the field, including the C locale of a service without
// regional settings.  Their short date forms differ in order, separators and literal text.
const char* const kFieldLocales[] = {"C", "en_US", "ru_RU", "de_DE", "hu_HU", "ko_KR", "bg_BG"};

// Forms readable under any locale: every one but en_US (M/d/yyyy cannot be told from d/M/yyyy).
bool WritesPortableDates(const char* locale)
{
    return std::string(locale) != "en_US";
}

TEST(RegionalAcrossLocales, DatesReadBackUnderTheWritingLocaleAndPortableFormsUnderAny)
{
    // 9 March exposes a swap of day and month, since 3 September is valid too, and 29 February
    // exists only if the leap year is read correctly.
    const QDate dates[] = {QDate(2026, 12, 14), QDate(2024, 2, 29), QDate(2027, 1, 1), QDate(2026, 3, 9)};
    for (const char* writer : kFieldLocales) {
        for (const QDate& date : dates) {
            QString text;
            {
                // The inner block ends the writer's guard before a reader's guard is made, so the
                // two do not overlap; only the text is carried over.
                TLocaleGuard w{QString::fromLatin1(writer)};
                text = Regional::DateToStr(date);
            }
            for (const char* reader : kFieldLocales) {
                const bool same = std::string(writer) == reader;
                // Text from en_US is read back only under en_US: 3/9/2026 would be 3 September to
                // a day-first reader.
                if (!same && !WritesPortableDates(writer))
                    continue;
                TLocaleGuard r{QString::fromLatin1(reader)};
                QDate back;
                EXPECT_TRUE(Regional::TryStrToDate(text, back, TestYear))
                    << "written under " << writer << " as \"" << text.toStdString() << "\", read under " << reader;
                EXPECT_EQ(back, date) << "written under " << writer << " as \"" << text.toStdString()
                                      << "\", read under " << reader;
            }
        }
    }
}

TEST(RegionalAcrossLocales, UnambiguousFormsReadUnderAnyLocaleOthersAreRefused)
{
    // Dots after a leading day mean day first and a leading four-digit year means year first,
    // whatever the locale, so 4.2.2026 is 4 February even under en_US. Impossible dates such as 31
    // April are refused, not carried into May.
    const struct {
        const char* text;
        QDate expected; // invalid: refused
    } cases[] = {
        {"14.12.2026", QDate(2026, 12, 14)},
        {"4.2.2026", QDate(2026, 2, 4)},
        {"2026-12-14", QDate(2026, 12, 14)},
        {"2026-2-4", QDate(2026, 2, 4)},
        {"2026. 12. 14.", QDate(2026, 12, 14)},
        {"14.12.2026 г.", QDate(2026, 12, 14)},
        {"14 Dec 2026", QDate(2026, 12, 14)},
        {"31.04.2026", QDate()},
        {"2026-13-01", QDate()},
        {"14.12.2026.5", QDate()},
        {"14.12.20261", QDate()},
        {"", QDate()},
        {"yesterday", QDate()},
    };
    for (const char* locale : kFieldLocales) {
        TLocaleGuard g{QString::fromLatin1(locale)};
        for (const auto& c : cases) {
            // Starting from a valid date shows whether a failed read overwrote it, even with an
            // invalid date.
            QDate d(1999, 1, 1);
            const bool ok = Regional::TryStrToDate(QString::fromUtf8(c.text), d, TestYear);
            EXPECT_EQ(ok, c.expected.isValid()) << c.text << " under " << locale;
            if (c.expected.isValid())
                EXPECT_EQ(d, c.expected) << c.text << " under " << locale;
            else
                EXPECT_EQ(d, QDate(1999, 1, 1)) << "untouched on failure: " << c.text << " under " << locale;
        }
    }
    // Slashes with the day first or the month first: only the locale's own order reads them.
    TLocaleGuard ru{QStringLiteral("ru_RU")};
    QDate d;
    // 14 cannot be a month, but the reader must not conclude month-first order from that.
    EXPECT_FALSE(Regional::TryStrToDate(QStringLiteral("12/14/2026"), d, TestYear));
}

TEST(RegionalAcrossLocales, NumbersReadWithEitherSeparatorUnderAnyLocale)
{
    const double values[] = {1000.5, -0.125, 123456789012345.0, 1.5e20, 2.5e-9, 7, 0};
    for (const char* writer : kFieldLocales) {
        for (double v : values) {
            QString text;
            {
                TLocaleGuard w{QString::fromLatin1(writer)};
                text = Regional::FloatToStr(v);
            }
            for (const char* reader : kFieldLocales) {
                TLocaleGuard r{QString::fromLatin1(reader)};
                double back = std::nan("");
                EXPECT_TRUE(Regional::TryStrToFloatAnySeparator(text, back))
                    << text.toStdString() << " from " << writer << " under " << reader;
                EXPECT_EQ(back, v) << text.toStdString() << " from " << writer << " under " << reader;
            }
        }
    }
    TLocaleGuard en{QStringLiteral("en_US")};
    double v = 42;
    // A number may hold one separator, once; with both marks the reader would have to guess which
    // one groups digits. All rows share v, so the single check after the loop covers every
    // refusal.
    for (const char* bad : {"1,000.5", "1.000,5", "1 000", "1,2,3", ",", "", "12,5x"})
        EXPECT_FALSE(Regional::TryStrToFloatAnySeparator(QString::fromLatin1(bad), v)) << bad;
    EXPECT_EQ(v, 42);
    ASSERT_TRUE(Regional::TryStrToFloatAnySeparator(QStringLiteral(" -1000,5 "), v));
    EXPECT_EQ(v, -1000.5);
}

} // namespace
