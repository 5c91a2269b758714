#include "accounting/DayJournal.h"

#include "platform/DurableFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const QDateTime At(QDate(2026, 12, 15), QTime(0, 0, 3));

class DayJournalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString Path() const { return Dir.filePath(QStringLiteral("TempVelmora.journal")); }

    QTemporaryDir Dir;
};

TEST_F(DayJournalTest, FileIsTheSettingsFileWithItsOwnExtension)
{
    EXPECT_EQ(TDayJournal::FileNameOf(QStringLiteral("C:\\Program Files\\TempVelmora.ini")),
              QStringLiteral("C:\\Program Files\\TempVelmora.journal"));
    EXPECT_EQ(TDayJournal::FileNameOf(QStringLiteral("/opt/v.1/TempVelmora")),
              QStringLiteral("/opt/v.1/TempVelmora.journal"));
}

// The same bytes whatever the locale: ISO date and time, "." decimals, "-" for no figure.
TEST_F(DayJournalTest, LinesAreLocaleIndependentAndCarryTheirChecksum)
{
    const QByteArray line =
        TDayJournal::FormatLine(At, TDayJournal::KindDay,
                                {{"from", TDayJournal::DateText(QDate(2026, 12, 14))},
                                 {"m1.counter", TDayJournal::NumberText(1234.5)},
                                 {"m2.counter", TDayJournal::NumberText(std::numeric_limits<double>::quiet_NaN())},
                                 {"note", "две строки\nи = знак"}});
    EXPECT_TRUE(line.startsWith("2026-12-15T00:00:03 DAY from=2026-12-14 m1.counter=1234.5 m2.counter=- "
                                "note=две_строки_и___знак *"))
        << line.constData();
    TDayJournal::TEntry e;
    ASSERT_TRUE(TDayJournal::ParseLine(line, e));
    EXPECT_EQ(e.LocalTime(), At);
    EXPECT_EQ(e.Kind, TDayJournal::KindDay);
    EXPECT_EQ(e.Number("m1.counter"), 1234.5);
    EXPECT_TRUE(std::isnan(e.Number("m2.counter")));

    QByteArray changed = line;
    changed.replace("1234.5", "1234.6");
    EXPECT_FALSE(TDayJournal::ParseLine(changed, e)) << "an edited line fails its checksum";
    EXPECT_FALSE(TDayJournal::ParseLine(line.left(line.size() - 1), e)) << "a torn line";
}

// After a power cut the file may end in a torn line: it is skipped when reading, and the next
// entry starts on a line of its own.
TEST_F(DayJournalTest, TornLastLineIsSkippedAndTheNextEntryStartsOnANewLine)
{
    const QByteArray first = TDayJournal::FormatLine(At, TDayJournal::KindMode, {{"single", "1"}});
    const QByteArray torn = TDayJournal::FormatLine(At, TDayJournal::KindMode, {{"single", "0"}}).left(25);
    WriteFileBytes(Path(), first + '\n' + torn);
    TDayJournal journal(Path());
    ASSERT_TRUE(journal.Append(At.addSecs(60), TDayJournal::KindInversion, {{"meter", "2"}, {"on", "1"}}));

    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Path());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].Field("single"), QStringLiteral("1"));
    EXPECT_EQ(entries[1].Kind, TDayJournal::KindInversion);
    EXPECT_TRUE(ReadFileBytes(Path()).contains(torn + '\n' + "2026-12-15T00:01:03 INVERSION"));
}

// A journal saved again by a Windows editor: a byte order mark ahead of the first line and
// CR LF line ends.  Every line still reads, and the next entry follows on a line of its own.
TEST_F(DayJournalTest, FileSavedByAWindowsEditorReadsWhole)
{
    const QByteArray first = TDayJournal::FormatLine(At, TDayJournal::KindMode, {{"single", "1"}});
    const QByteArray second = TDayJournal::FormatLine(At.addSecs(1), TDayJournal::KindMode, {{"single", "0"}});
    WriteFileBytes(Path(), "\xEF\xBB\xBF" + first + "\r\n" + second + "\r\n");
    TDayJournal journal(Path());
    ASSERT_TRUE(journal.Append(At.addSecs(60), TDayJournal::KindInversion, {{"meter", "2"}, {"on", "1"}}));

    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Path());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].Field("single"), QStringLiteral("1"));
    EXPECT_EQ(entries[1].Field("single"), QStringLiteral("0"));
    EXPECT_EQ(entries[2].Kind, TDayJournal::KindInversion);
}

// Lines that cannot be written wait, in order, and reach the file with the next good write.
TEST_F(DayJournalTest, LinesThatCannotBeWrittenWaitAndKeepTheirOrder)
{
    TDayJournal journal(Path());
    bool failing = true;
    SetFileWriteFault([&](const QString& path) {
        return failing && path == Path() ? QStringLiteral("Read-only file system") : QString();
    });
    EXPECT_FALSE(journal.Append(At, TDayJournal::KindMode, {{"single", "1"}}));
    EXPECT_FALSE(journal.Append(At.addSecs(1), TDayJournal::KindMode, {{"single", "0"}}));
    EXPECT_TRUE(journal.Error().contains(QStringLiteral("Read-only file system")));
    EXPECT_TRUE(TDayJournal::Read(Path()).isEmpty());
    failing = false;
    EXPECT_TRUE(journal.Flush());
    SetFileWriteFault(nullptr);
    EXPECT_TRUE(journal.Error().isEmpty());
    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Path());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].Field("single"), QStringLiteral("1"));
    EXPECT_EQ(entries[1].Field("single"), QStringLiteral("0"));
}

// A full disk that takes part of the lines: the part is cut off and every line ends up in the
// file once, in order.
TEST_F(DayJournalTest, LinesCutOffByAFullDiskAreWrittenOnceWhenThereIsRoomAgain)
{
    TDayJournal journal(Path());
    ASSERT_TRUE(journal.Append(At, TDayJournal::KindMode, {{"single", "1"}}));
    const auto size = static_cast<rlim_t>(ReadFileBytes(Path()).size());
    {
        TFileSizeLimit limit(size + 30);
        ASSERT_TRUE(limit.Active());
        EXPECT_FALSE(journal.Append(At.addSecs(1), TDayJournal::KindMode, {{"single", "0"}}));
        EXPECT_FALSE(journal.Append(At.addSecs(2), TDayJournal::KindInversion, {{"meter", "1"}, {"on", "1"}}));
    }
    EXPECT_EQ(ReadFileBytes(Path()).size(), qsizetype(size));
    EXPECT_TRUE(journal.Flush());
    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Path());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[1].Field("single"), QStringLiteral("0"));
    EXPECT_EQ(entries[2].Kind, TDayJournal::KindInversion);
    EXPECT_EQ(ReadFileBytes(Path()).count('\n'), 3);
}

} // namespace
