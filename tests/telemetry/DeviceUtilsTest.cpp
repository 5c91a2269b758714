/*
 * Checks the conversion of text to code page 1251 and the one-document buffer that holds converted
 * bytes until they are taken. A table drives the encoding cases, each named by its What text, and
 * a separate test covers a long input. The stream tests write through WriteLockString and take
 * through GetIdBytes, checking that a document comes out once, that a newer one replaces it, and
 * that a listener hears of writes.
 */
#include "telemetry/DeviceUtils.h"
#include "platform/CP1251.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct TEncodingCase {
    const char* What;
    QString Text;
    QByteArray Bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TEncodingCase& c, std::ostream* os)
{
    *os << c.What;
}

class CP1251Encoding : public ::testing::TestWithParam<TEncodingCase> {};

TEST_P(CP1251Encoding, GivesCodePageBytesCloseEquivalentsOrQuestionMarks)
{
    const TEncodingCase& c = GetParam();
    EXPECT_EQ(EncodeCP1251(c.Text), c.Bytes) << c.What;
}

// The character outside the BMP is two UTF-16 units but must give one question mark. Its literal
// is split before "b", since \x80b would be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, CP1251Encoding,
    ::testing::Values(
        TEncodingCase{"empty", QString(), QByteArray()},
        TEncodingCase{"ASCII unchanged", QStringLiteral("PC devices <1>\r\n"), QByteArray("PC devices <1>\r\n")},
        TEncodingCase{"Cyrillic, no byte order mark", QStringLiteral("Хост"), QByteArray("\xD5\xEE\xF1\xF2")},
        TEncodingCase{"Yo and number sign", QStringLiteral("Ёё№"), QByteArray("\xA8\xB8\xB9")},
        TEncodingCase{"euro sign is in the code page", QStringLiteral("€"), QByteArray("\x88")},
        TEncodingCase{"accented letter becomes its base letter", QStringLiteral("é"), QByteArray("e")},
        TEncodingCase{"Chinese character becomes ?", QStringLiteral("PC 中"), QByteArray("PC ?")},
        TEncodingCase{"character outside the BMP becomes one ?",
                      QString::fromUtf8("a\xF0\x9F\x98\x80"
                                        "b"),
                      QByteArray("a?b")},
        TEncodingCase{"lone surrogate becomes ?", QString(QChar(0xD800)) + QStringLiteral("x"), QByteArray("?x")},
        TEncodingCase{"several unknown in a row", QStringLiteral("中文"), QByteArray("??")}),
    CaseName<TEncodingCase>);

TEST(CP1251Encoding, LongTextIsConvertedWhole)
{
    const QString text = QString(10000, QChar(0x0416)) + QStringLiteral("中"); // Ж...
    const QByteArray bytes = EncodeCP1251(text);
    // U+0416 is the single byte C6, so 10001 characters give 10001 bytes, and the final question
    // mark shows that the tail was converted.
    EXPECT_EQ(bytes, QByteArray(10000, '\xC6') + "?");
}

TEST(DeviceDataStream, GivesTheWrittenBytesOnceAndThenNothing)
{
    TDeviceDataStream stream;
    stream.WriteLockString(QStringLiteral("Хост\r\n"));
    EXPECT_EQ(stream.GetIdBytes(), QByteArray("\xD5\xEE\xF1\xF2\r\n"));
    EXPECT_EQ(stream.GetIdBytes(), QByteArray());
}

TEST(DeviceDataStream, SecondWriteReplacesADocumentNotYetTaken)
{
    TDeviceDataStream stream;
    // The first text is the longer one, so any leftover of it would show after the second.
    stream.WriteLockString(QStringLiteral("first, and longer\r\n"));
    stream.WriteLockString(QStringLiteral("second\r\n"));
    EXPECT_EQ(stream.GetIdBytes(), QByteArray("second\r\n"));
}

TEST(DeviceDataStream, EmptyTextDropsAWaitingDocument)
{
    TDeviceDataStream stream;
    stream.WriteLockString(QStringLiteral("doc\r\n"));
    stream.WriteLockString(QString());
    EXPECT_EQ(stream.GetIdBytes(), QByteArray());
}

TEST(DeviceDataStream, CountsWritesAndTellsTheListener)
{
    TDeviceDataStream stream;
    int told = 0;
    stream.SetWriteListener([&] { ++told; });
    stream.WriteLockString(QStringLiteral("a"));
    // An empty write counts and is told as well, hence 2 for both.
    stream.WriteLockString(QString());
    EXPECT_EQ(stream.WriteCount(), 2u);
    EXPECT_EQ(told, 2);
    stream.SetWriteListener(nullptr);
    stream.WriteLockString(QStringLiteral("b"));
    EXPECT_EQ(told, 2);
}

} // namespace
