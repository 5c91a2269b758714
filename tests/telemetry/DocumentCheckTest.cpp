/*
 * Checks the receiving side of the document exchange: CheckDocument, which parses a document and
 * lists its departures from the expected form, the two line formats made from its result, and
 * TDocumentSplitter, which cuts a byte stream into documents. Many inputs come from WorkedExample,
 * changed by Replaced() so that a failure points to that change. One test closes the loop by
 * building documents with the sender's own class and passing them through the encoder and the
 * checker. The splitter tests feed pieces and collect what comes out, with Finish giving up the
 * unended rest.
 */
#include "sim/receiver/DocumentCheck.h"
#include "platform/CP1251.h"
#include "telemetry/QORADTransmitter.h"
#include "tests/support/CaseName.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/telemetry/WorkedExample.h"
#include <ctime>
#include <limits>

namespace {

// Works on a copy and replaces every occurrence of from. When from doesn't occur, the document
// comes back unchanged, so a malformed case whose pattern no longer matches the example fails for
// lack of an error.
QByteArray Replaced(const QByteArray& from, const QByteArray& to)
{
    QByteArray d = WorkedExample;
    return d.replace(from, to);
}

TEST(DocumentCheck, WorkedExampleIsWellFormedAndReadWhole)
{
    const TReceivedDocument doc = CheckDocument(WorkedExample);
    EXPECT_TRUE(doc.Errors.isEmpty()) << qPrintable(doc.Errors.join(QLatin1Char('\n')));
    EXPECT_EQ(doc.Id, 100);
    EXPECT_EQ(doc.Name, QStringLiteral("PC devices"));
    EXPECT_EQ(doc.MaxChannels, 2);
    EXPECT_EQ(doc.DateTime, QStringLiteral("20240305070809045"));
    ASSERT_EQ(doc.Channels.size(), 2);
    EXPECT_EQ(doc.Channels[0].Number, 1);
    EXPECT_EQ(doc.Channels[0].Value, 1235);
    EXPECT_EQ(doc.Channels[0].Status, 1);
    EXPECT_EQ(doc.Channels[1].Value, 0);
    EXPECT_EQ(doc.Channels[1].Status, 0);
}

TEST(DocumentCheck, JsonLineHoldsEveryFieldWithExactIntegers)
{
    // The lowest 64-bit value shows that the number passes through parsing, JSON and back without
    // a change.
    TReceivedDocument doc = CheckDocument(Replaced("<value>1235</value>", "<value>-9223372036854775808</value>"));
    const QJsonObject o = QJsonDocument::fromJson(ToJsonLine(doc)).object();
    EXPECT_EQ(o.value(QStringLiteral("id")).toInteger(), 100);
    EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("PC devices"));
    EXPECT_EQ(o.value(QStringLiteral("maxchannels")).toInteger(), 2);
    EXPECT_EQ(o.value(QStringLiteral("datetime")).toString(), QStringLiteral("20240305070809045"));
    const QJsonArray ch = o.value(QStringLiteral("channels")).toArray();
    ASSERT_EQ(ch.size(), 2);
    EXPECT_EQ(ch[0].toObject().value(QStringLiteral("number")).toInteger(), 1);
    EXPECT_EQ(ch[0].toObject().value(QStringLiteral("value")).toInteger(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(ch[0].toObject().value(QStringLiteral("status")).toInteger(), 1);
    EXPECT_TRUE(o.value(QStringLiteral("errors")).toArray().isEmpty());
    EXPECT_FALSE(ToJsonLine(doc).contains('\n'));
}

TEST(DocumentCheck, ReadableLineNamesSenderTimeAndChannels)
{
    const QString line = ToTextLine(CheckDocument(WorkedExample));
    // The stamp 20240305070809045 reads as year 2024, month 03, day 05, then 07:08:09 and 045
    // milliseconds.
    EXPECT_EQ(line,
              QStringLiteral("id 100 \"PC devices\" 05.03.2024 07:08:09.045 | 1: 1235 (status 1) | 2: 0 (status 0)"));
}

TEST(DocumentCheck, TimeStampThatDoesNotExistInTheReceiversZoneIsStillValid)
{
    // 31 March 2024 02:30 falls into the spring-forward gap in Berlin; the sender may be elsewhere.
    TEnvGuard berlin("TZ", "Europe/Berlin");
    const TReceivedDocument doc = CheckDocument(Replaced("20240305070809045", "20240331023000000"));
    EXPECT_TRUE(doc.Errors.isEmpty()) << qPrintable(doc.Errors.join(QLatin1Char('\n')));
    // The digits are printed as sent: 20240331023000000 gives 02:30, with no shift to 03:30.
    EXPECT_TRUE(ToTextLine(doc).contains(QStringLiteral(" 31.03.2024 02:30:00.000 "))) << qPrintable(ToTextLine(doc));
}

struct TMalformedCase {
    const char* What;
    QByteArray Bytes;
    // A fragment to be found anywhere in the joined messages, so a case may raise further errors
    // too.
    const char* ErrorPart;
};

void PrintTo(const TMalformedCase& c, std::ostream* os)
{
    *os << c.What;
}

class MalformedDocument : public ::testing::TestWithParam<TMalformedCase> {};

TEST_P(MalformedDocument, IsReportedWithItsDeparture)
{
    const TMalformedCase& c = GetParam();
    const TReceivedDocument doc = CheckDocument(c.Bytes);
    const QString all = doc.Errors.join(QStringLiteral(" / "));
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.ErrorPart))) << c.What << ": " << qPrintable(all);
    // The errors must reach the JSON line as well, not just the parsed result.
    const QJsonObject o = QJsonDocument::fromJson(ToJsonLine(doc)).object();
    EXPECT_FALSE(o.value(QStringLiteral("errors")).toArray().isEmpty());
}

// Replacing "driver>" changes the opening and closing tags together, so the XML stays well-formed
// and the root's name is what is wrong. 9223372036854775808 is one more than a signed 64-bit
// integer holds. The short stamp has 16 digits instead of 17, and the impossible ones have month
// 13 and hour 25. The document cut to 120 bytes gets a CR LF again, so its line end isn't what is
// wrong. Byte 98 (hex) has no character in code page 1251.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDocument,
    ::testing::Values(
        TMalformedCase{"LF line ends", QByteArray(WorkedExample).replace("\r\n", "\n"), "line break other than CR LF"},
        TMalformedCase{"no final CR LF", WorkedExample.left(WorkedExample.size() - 2), "not ended by CR LF"},
        TMalformedCase{"wrong encoding", Replaced("windows-1251", "UTF-8"), "first line is not"},
        TMalformedCase{"declaration missing", WorkedExample.mid(WorkedExample.indexOf("<driver>")),
                       "first line is not"},
        TMalformedCase{"indented", Replaced("<info>", "\r\n  <info>"), "lines, expected 2"},
        TMalformedCase{"blank before the root element", Replaced("\r\n<driver>", "\r\n <driver>"),
                       "whitespace around the root element"},
        TMalformedCase{"tab after the root element", Replaced("</driver>", "</driver>\t"),
                       "whitespace around the root element"},
        TMalformedCase{"blank between elements", Replaced("</info><data>", "</info> <data>"),
                       "whitespace between elements in <driver>"},
        TMalformedCase{"attribute", Replaced("<channel>", "<channel n=\"1\">"), "<channel> has attributes"},
        TMalformedCase{"value as attribute", Replaced("<id>100</id>", "<id v=\"100\"/>"), "<id> has attributes"},
        TMalformedCase{"unknown element", Replaced("</info>", "<extra>1</extra></info>"), "<info> holds"},
        TMalformedCase{"elements out of order",
                       Replaced("<id>100</id><name>PC devices</name>", "<name>PC devices</name><id>100</id>"),
                       "expected <id><name><maxchannels>"},
        TMalformedCase{"channel numbers not in order", Replaced("<number>2</number>", "<number>3</number>"),
                       "channel 2 has number 3"},
        TMalformedCase{"maxchannels disagrees",
                       Replaced("<maxchannels>2</maxchannels>", "<maxchannels>5</maxchannels>"),
                       "maxchannels is 5 but the document holds 2"},
        TMalformedCase{"status out of range", Replaced("<status>1</status>", "<status>2</status>"),
                       "status 2, expected 0 or 1"},
        TMalformedCase{"status 0 with a value",
                       Replaced("<value>0</value><status>0</status>", "<value>7</value><status>0</status>"),
                       "status 0 but value 7"},
        TMalformedCase{"decimal value", Replaced("<value>1235</value>", "<value>12,35</value>"),
                       "value is not a decimal integer"},
        TMalformedCase{"value beyond 64 bits", Replaced("<value>1235</value>", "<value>9223372036854775808</value>"),
                       "value is not a decimal integer"},
        TMalformedCase{"identifier zero", Replaced("<id>100</id>", "<id>0</id>"), "id is not positive"},
        TMalformedCase{"short time stamp", Replaced("20240305070809045", "2024030507080904"), "datetime is not"},
        TMalformedCase{"impossible date", Replaced("20240305070809045", "20241305070809045"), "datetime is not"},
        TMalformedCase{"impossible hour", Replaced("20240305070809045", "20240305250809045"), "datetime is not"},
        TMalformedCase{"wrong root", Replaced("driver>", "drivers>"), "root element is <drivers>"},
        TMalformedCase{"cut short", WorkedExample.left(120) + "\r\n", "not well-formed XML"},
        TMalformedCase{"not XML at all", QByteArray("hello\r\n"), "not well-formed XML"},
        TMalformedCase{"byte without a character", Replaced("PC devices", "PC \x98"), "code page 1251"}),
    CaseName<TMalformedCase>);

TEST(DocumentCheck, SendersDocumentsPassTheChecks)
{
    // The last millisecond of a year gives the stamp 20251231235959999.
    TFakeClock clock(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999)));
    TQORADTransmitter builder(clock);
    builder.SetDataConvertMultiplier(100);
    builder.SetDeviceID(100);
    // The names try the plain case, Cyrillic with characters that XML must escape, and an empty
    // name; each must come back unchanged.
    for (const QString& name : {QStringLiteral("PC devices"), QStringLiteral("Куст № 5 & <скв> \"A\""), QString()}) {
        builder.SetDeviceName(name);
        builder.AddData(12.5, 1);
        // NaN stands for no value and must arrive as status 0.
        builder.AddData(std::numeric_limits<double>::quiet_NaN(), 2);
        // Channel 5 follows channel 2, yet five channels must come out, so the gap at 3 and 4 is
        // filled. With the multiplier 100, 12.5 becomes 1250 and -3.25 becomes -325.
        builder.AddData(-3.25, 5);
        const TReceivedDocument doc = CheckDocument(EncodeCP1251(builder.FormDataString()));
        EXPECT_TRUE(doc.Errors.isEmpty()) << qPrintable(doc.Errors.join(QLatin1Char('\n')));
        EXPECT_EQ(doc.Name, name);
        EXPECT_EQ(doc.DateTime, QStringLiteral("20251231235959999"));
        ASSERT_EQ(doc.Channels.size(), 5);
        EXPECT_EQ(doc.Channels[0].Value, 1250);
        EXPECT_EQ(doc.Channels[1].Status, 0);
        EXPECT_EQ(doc.Channels[4].Value, -325);
    }
}

TEST(DocumentSplitter, SplitsDocumentsWhateverTheChunks)
{
    const QByteArray stream = WorkedExample + Replaced("<id>100</id>", "<id>7</id>");
    // Chunk size 1 puts a boundary between any two bytes, and the full size delivers both
    // documents in one call.
    for (int chunk : {1, 7, 100, static_cast<int>(stream.size())}) {
        TDocumentSplitter splitter;
        QList<QByteArray> docs;
        for (int i = 0; i < stream.size(); i += chunk) {
            splitter.Feed(stream.mid(i, chunk));
            // Taken after each feed, so the documents must add up to the same two however often
            // the stream is drained.
            docs += splitter.TakeDocuments();
        }
        docs += splitter.Finish();
        ASSERT_EQ(docs.size(), 2) << chunk;
        EXPECT_EQ(docs[0], WorkedExample);
        EXPECT_TRUE(docs[1].contains("<id>7</id>"));
    }
}

TEST(DocumentSplitter, StrayTextAndACutDocumentComeOutOnTheirOwn)
{
    TDocumentSplitter splitter;
    // Three pieces in one feed: a line outside a document, a whole document and the first 60 bytes
    // of another. The unfinished one is held back until Finish, which returns it as it is.
    splitter.Feed("junk line\r\n" + WorkedExample + WorkedExample.left(60));
    QList<QByteArray> docs = splitter.TakeDocuments();
    ASSERT_EQ(docs.size(), 2);
    EXPECT_EQ(docs[0], QByteArray("junk line\r\n"));
    EXPECT_EQ(docs[1], WorkedExample);
    docs = splitter.Finish();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0], WorkedExample.left(60));
    EXPECT_FALSE(CheckDocument(docs[0]).Errors.isEmpty());
}

TEST(DocumentSplitter, EndlessLineIsCutSoMemoryStaysBounded)
{
    TDocumentSplitter splitter;
    const QByteArray block(64 * 1024, 'x');
    int emitted = 0;
    // 64 blocks of 64 KiB make 4 MiB without a line break.
    for (int i = 0; i < 64; ++i) {
        splitter.Feed(block);
        emitted += splitter.TakeDocuments().size();
    }
    // Finish isn't called, so the pieces counted came out while the line was still growing. A
    // lower bound leaves the exact cut length open.
    EXPECT_GE(emitted, 3);
}

} // namespace
