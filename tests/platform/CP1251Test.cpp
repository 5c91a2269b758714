/*
 * Checks the conversions between code page 1251 and Unicode in both directions. The 256 byte
 * values are decoded and encoded back, and the decoded table is compared with the converter Qt
 * offers. A list of texts then shows where the two encoders part: the exact one gives "?" for a
 * letter the page lacks, the other may take a close one.
 */
#include "platform/CP1251.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

namespace {

QByteArray AllBytes()
{
    QByteArray bytes(256, '\0');
    for (int b = 0; b < 256; ++b)
        bytes[b] = static_cast<char>(b);
    return bytes;
}

// Every byte reads as one character and writes back as itself; 0x98, which the code page
// leaves undefined, too, except where the reader takes only defined characters.
TEST(CP1251, EveryByteSurvivesARoundTrip)
{
    const QString text = DecodeCP1251(AllBytes());
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x98], QChar(0x0098));
    EXPECT_EQ(EncodeCP1251Exact(text), AllBytes());
    QByteArray defined = AllBytes();
    // The closest encoder gives "?" for U+0098, so this byte alone does not come back.
    defined[0x98] = '?';
    EXPECT_EQ(EncodeCP1251(text), defined);
}

// The table against the system's own converter, an independent copy of the code page.
TEST(CP1251, TableAgreesWithTheSystemConverter)
{
    // Stateless, so that one single-byte decode carries nothing over into the next.
    QStringDecoder system("windows-1251", QStringDecoder::Flag::Stateless);
    if (!system.isValid())
        GTEST_SKIP() << "no system converter for code page 1251";
    const QString table = DecodeCP1251(AllBytes());
    for (int b = 0; b < 256; ++b) {
        // The page defines no character here, so two converters may rightly differ.
        if (b == 0x98)
            continue;
        const QString expected = system.decode(QByteArray(1, static_cast<char>(b)));
        EXPECT_EQ(QString(table[b]), expected) << "byte 0x" << std::hex << b;
    }
}

// One text with the bytes expected from each encoder; "é", for instance, is "?" from the exact one
// and "e" from the closest one.
struct TEncodeCase {
    const char* What;
    QString Text;
    QByteArray Exact;   // EncodeCP1251Exact
    QByteArray Closest; // EncodeCP1251
};

TEST(CP1251, EncodesWhatTheCodePageHasAndQuestionMarksTheRest)
{
    const TEncodeCase cases[] = {
        {"Cyrillic word", QStringLiteral("Счётчик №2"), "\xD1\xF7\xB8\xF2\xF7\xE8\xEA \xB9\x32",
         "\xD1\xF7\xB8\xF2\xF7\xE8\xEA \xB9\x32"},
        {"Ukrainian letters and the euro sign", QStringLiteral("ЇїҐґ€"), "\xAF\xBF\xA5\xB4\x88",
         "\xAF\xBF\xA5\xB4\x88"},
        {"Chinese character", QStringLiteral("PC 中"), "PC ?", "PC ?"},
        {"accented letter", QStringLiteral("é"), "?", "e"},
        {"character outside the BMP is one ?",
         QString::fromUtf8("a\xF0\x9F\x98\x80"
                           "b"),
         "a?b", "a?b"},
        {"lone high surrogate", QString(QChar(0xD800)) + QStringLiteral("x"), "?x", "?x"},
        {"lone low surrogate", QStringLiteral("x") + QString(QChar(0xDC00)), "x?", "x?"},
        {"the undefined place", QString(QChar(0x0098)), "\x98", "?"},
    };
    for (const TEncodeCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(EncodeCP1251Exact(c.Text), c.Exact);
        EXPECT_EQ(EncodeCP1251(c.Text), c.Closest);
    }
}

} // namespace
