/*
 * Checks a debug log that stamps each submitted line with the time, numbers it and passes it to
 * one of three sinks: nowhere, the system's debug output or a list in memory. Most tests build a
 * log from a made-up command line and a clock they control, submit lines, then compare the count,
 * the last index and the text read back. Indices count accepted submissions whatever the sink, so
 * they run on past lines that were dropped or scrolled out. The expected stamps need the clock's
 * fixed start time and the Russian regional formats. The process-wide log pointer is shared by the
 * tests, so a test that changes it has to put it back.
 */
#include "core/DebugUtils.h"

#include "platform/Regional.h"
#include "tests/support/DebugMonitorWin.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LocaleGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The list starts with a program path, as a real command line does, because the log does not look
// for switches in the first entry. Args({}) therefore means a program started without switches.
QStringList Args(std::initializer_list<const char*> args)
{
    QStringList list{QStringLiteral("/opt/velmora/TempVelmora")};
    for (const char* a : args)
        list << QString::fromUtf8(a);
    return list;
}

class DebugLogTest : public ::testing::Test {
protected:
    TFakeClock clock;
    TLocaleGuard locale{QStringLiteral("ru_RU")};

    // A log whose sink holds lines, with n lines "line <i>" submitted.
    std::unique_ptr<TDebugLog> ListLog(int n)
    {
        // The log goes on reading the fixture's clock object after construction, so a later SetNow
        // changes the next stamp, and the log must not outlive the fixture.
        auto log = std::make_unique<TDebugLog>(fdtStringList, Args({}), clock);
        for (int i = 0; i < n; ++i)
            log->AddDebugStr(QStringLiteral("line %1").arg(i));
        return log;
    }
};

// The dots are fixed parts of the stamp, 042 is the milliseconds, and the final colon is the time
// separator of the ru_RU formats.
const QString Stamp = QStringLiteral("14.12.23 09.05.07.042 :");

// A clock whose time cannot be read while Broken: submissions fail.
class TBrokenClock final : public IClock {
public:
    QDateTime Now() const override
    {
        if (Broken)
            throw std::runtime_error("no clock");
        return QDateTime(QDate(2023, 12, 14), QTime(9, 5, 7, 42));
    }
    qint64 MonotonicMs() const override { return 0; }
    // Adds up the requested time instead of waiting, so a test can tell how often and how long the
    // log paused.
    void Sleep(int ms) override { Slept += ms; }
    bool Broken = true;
    int Slept = 0;
};

} // namespace

TEST(DebugLogSwitches, AreReadByNameWithEitherSwitchCharacterInAnyCase)
{
    struct Case {
        QStringList args;
        TDebugType sink;
        bool emulate;
        bool changeData;
    };
    // One '-' or '/' must come directly before the whole name. "--debug" leaves "-debug" after its
    // first character and "-DEBUGX" is longer than the name, so neither counts as a switch.
    const Case cases[] = {
        {Args({}), fdtNone, false, false},
        {Args({"-debug"}), fdtDebugString, false, false},
        {Args({"/DEBUG"}), fdtDebugString, false, false},
        {Args({"-Debug"}), fdtDebugString, false, false},
        {Args({"-DEBUGX"}), fdtNone, false, false},
        {Args({"DEBUG"}), fdtNone, false, false},
        {Args({"--debug"}), fdtNone, false, false},
        {Args({"-"}), fdtNone, false, false},
        {Args({"-emulate", "/ChangeData"}), fdtNone, true, true},
        {Args({"/CHANGEDATA"}), fdtNone, false, true},
        {Args({"/Emulate", "-debug"}), fdtDebugString, true, false},
        {QStringList{QStringLiteral("/DEBUG")}, fdtNone, false, false}, // the program path is no switch
    };
    for (const auto& c : cases) {
        const TDebugLog log(fdtNone, c.args);
        const std::string what = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(log.DebugType(), c.sink) << what;
        EXPECT_EQ(log.IsEmulate(), c.emulate) << what;
        EXPECT_EQ(log.NeedChangeData(), c.changeData) << what;
    }
}

TEST(DebugLogSwitches, DebugOverridesTheRequestedSinkAndItsAbsenceKeepsIt)
{
    // The sink passed to the constructor is only a request: -debug replaces it, and without that
    // switch it stands.
    EXPECT_EQ(TDebugLog(fdtStringList, Args({"-debug"})).DebugType(), fdtDebugString);
    EXPECT_EQ(TDebugLog(fdtStringList, Args({})).DebugType(), fdtStringList);
}

TEST(DebugLogSwitches, DefaultConstructorReadsTheApplicationsArguments)
{
    // The test program is started without any of the switches.
    const TDebugLog log(fdtNone);
    EXPECT_EQ(log.DebugType(), fdtNone);
    EXPECT_FALSE(log.IsEmulate());
    EXPECT_FALSE(log.NeedChangeData());
}

TEST(DebugLogSwitches, EmulateModeFollowsTheProcessLogAndIsOffWithoutOne)
{
    // The global pointer is saved here and restored on the last line. The checks between are
    // EXPECTs, which do not leave the function on failure, so the pointer cannot be left aimed at
    // one of the local logs.
    TDebugLog* const saved = DebugLog;
    DebugLog = nullptr;
    EXPECT_FALSE(EmulateMode());
    TDebugLog emulating(fdtNone, Args({"-emulate"}));
    DebugLog = &emulating;
    EXPECT_TRUE(EmulateMode());
    TDebugLog plain(fdtNone, Args({"-debug"}));
    DebugLog = &plain;
    EXPECT_FALSE(EmulateMode());
    DebugLog = saved;
}

TEST_F(DebugLogTest, NoneSinkDropsLinesButCountsThem)
{
    TDebugLog log(fdtNone, Args({}), clock);
    for (int i = 0; i < 3; ++i)
        log.AddDebugStr(QStringLiteral("dropped"));
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(log.GetDebugStrings(), QString());
    log.SetDebugType(fdtStringList);
    log.AddDebugStr(QStringLiteral("kept"));
    // The three dropped lines took indices 0 to 2, so the first line that is kept has index 3.
    EXPECT_EQ(log.LastDebugStrIndex(), 3u);
    EXPECT_EQ(log.GetDebugStrings(3), Stamp + QStringLiteral("kept"));
}

TEST_F(DebugLogTest, LineIsStampedWithLocalTimeAndTheTimeSeparator)
{
    auto log = ListLog(0);
    log->AddDebugStr(QStringLiteral("abc"));
    EXPECT_EQ(log->Lines(), QStringList{QStringLiteral("14.12.23 09.05.07.042 :abc")});

    // One-digit parts are padded: day 2 becomes 02, and 5 milliseconds become 005.
    clock.SetNow(QDateTime(QDate(2009, 1, 2), QTime(23, 0, 9, 5)));
    log->AddDebugStr(QString::fromUtf8("текст"));
    EXPECT_EQ(log->Lines().last(), QString::fromUtf8("02.01.09 23.00.09.005 :текст"));
}

TEST_F(DebugLogTest, StampUsesTheRegionalTimeSeparator)
{
    // This guard replaces the fixture's Russian formats until the test ends.
    const TLocaleGuard fi(QStringLiteral("fi_FI"));
    const QChar sep = Regional::TimeSeparator();
    // With a colon as separator the result would be the same as under ru_RU and would prove
    // nothing, so the test is skipped.
    if (sep == QLatin1Char(':'))
        GTEST_SKIP() << "this system's fi_FI locale separates time with a colon";
    auto log = ListLog(0);
    log->AddDebugStr(QStringLiteral("x"));
    EXPECT_EQ(log->Lines().last(), QStringLiteral("14.12.23 09.05.07.042 ") + sep + QStringLiteral("x"));
}

TEST_F(DebugLogTest, DebugStringSinkWritesTheStampedLineToTheDebugOutput)
{
    // The log asks for no sink at all, so it is the switch that turns the debug output on.
    TDebugLog log(fdtNone, Args({"-debug"}), clock);
#ifdef Q_OS_WIN
    TDebugMonitor monitor;
    ASSERT_TRUE(monitor.IsValid());
    DWORD pid = 0;
    QByteArray out;
    ASSERT_TRUE(monitor.Capture([&] { log.AddDebugStr(QStringLiteral("abc")); }, pid, out));
    EXPECT_EQ(out, QByteArray("14.12.23 09.05.07.042 :abc"));
#else
    ::testing::internal::CaptureStderr();
    log.AddDebugStr(QStringLiteral("abc"));
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The captured stream may hold more than the line itself, so the line is searched for and not
    // compared whole.
    EXPECT_NE(out.find("14.12.23 09.05.07.042 :abc"), std::string::npos) << out;
#endif
    // Lines sent to the debug output are not held in the list as well.
    EXPECT_EQ(log.Count(), 0);
}

TEST_F(DebugLogTest, ListKeepsTheNewestHundredLines)
{
    auto log = ListLog(150);
    const QStringList lines = log->Lines();
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.first(), Stamp + QStringLiteral("line 50"));
    EXPECT_EQ(lines.last(), Stamp + QStringLiteral("line 149"));
    EXPECT_EQ(log->LastDebugStrIndex(), 149u);
}

TEST_F(DebugLogTest, ReadingFromAnIndex)
{
    auto log = ListLog(150);
    const QString all = log->GetDebugStrings();
    // Read without an index, each line ends with a line break, the last one included.
    EXPECT_EQ(all.count(QStringLiteral("\r\n")), 100);
    EXPECT_TRUE(all.endsWith(QStringLiteral("line 149\r\n")));

    const QString from120 = log->GetDebugStrings(120);
    const QStringList parts = from120.split(QStringLiteral("\r\n"));
    // Indices 120 to 149 make 30 lines. Read from a held index, the text has no break after the
    // last line, otherwise the split would give an empty 31st part.
    ASSERT_EQ(parts.size(), 30);
    EXPECT_EQ(parts.first(), Stamp + QStringLiteral("line 120"));
    EXPECT_EQ(parts.last(), Stamp + QStringLiteral("line 149"));

    EXPECT_EQ(log->GetDebugStrings(10), all); // scrolled out: everything held
    EXPECT_EQ(log->GetDebugStrings(49), all);
    // Index 49 is just below the oldest held line and gives the full text with its final break.
    // Index 50 gives the same 100 lines without that break, which is two characters shorter.
    EXPECT_EQ(log->GetDebugStrings(50), all.chopped(2)); // the oldest held line itself
    EXPECT_EQ(log->GetDebugStrings(150), QString());     // newer than the newest
    EXPECT_EQ(log->GetDebugStrings(0xFFFFFFFFu), QString());
}

TEST_F(DebugLogTest, IndexInAGapBetweenHeldLinesGivesNothing)
{
    auto log = ListLog(2); // indices 0, 1
    log->SetDebugType(fdtNone);
    log->AddDebugStr(QStringLiteral("dropped")); // index 2
    log->SetDebugType(fdtStringList);
    log->AddDebugStr(QStringLiteral("line 3")); // index 3
    EXPECT_EQ(log->GetDebugStrings(2), QString());
    EXPECT_EQ(log->GetDebugStrings(3), Stamp + QStringLiteral("line 3"));
    EXPECT_EQ(log->GetDebugStrings(1), Stamp + QStringLiteral("line 1\r\n") + Stamp + QStringLiteral("line 3"));
}

TEST_F(DebugLogTest, EmptyListReadsAsIndexZeroAndEmptyText)
{
    auto log = ListLog(0);
    // Zero is the answer for an empty list and also for a list whose only line has index 0, so the
    // index alone does not tell the two apart.
    EXPECT_EQ(log->LastDebugStrIndex(), 0u);
    EXPECT_EQ(log->GetDebugStrings(), QString());
    EXPECT_EQ(log->GetDebugStrings(0), QString());
    log->AddDebugStr(QStringLiteral("first"));
    EXPECT_EQ(log->LastDebugStrIndex(), 0u);
    EXPECT_EQ(log->GetDebugStrings(0), Stamp + QStringLiteral("first"));
}

TEST(DebugLogFailures, FailedSubmissionIsSwallowedAndLost)
{
    TBrokenClock clock;
    TDebugLog log(fdtStringList, Args({}), clock);
    EXPECT_NO_THROW(log.AddDebugStr(QStringLiteral("lost")));
    // The failed submission pauses once, for 1 ms, and is not tried again.
    EXPECT_EQ(clock.Slept, 1);
    EXPECT_EQ(log.Count(), 0);
    // The index did not advance: the next line that gets through takes index 0.
    clock.Broken = false;
    log.AddDebugStr(QStringLiteral("kept"));
    EXPECT_EQ(log.GetDebugStrings(0), Stamp + QStringLiteral("kept"));
    // Still 1: a submission that succeeds does not pause.
    EXPECT_EQ(clock.Slept, 1);
}

TEST_F(DebugLogTest, LinesFromSeveralThreadsGetDistinctConsecutiveIndices)
{
    auto log = ListLog(0);
    std::vector<std::thread> threads;
    // Four threads with 500 lines each make 2000 submissions, so the last index must be 1999. The
    // 100 lines still held are then 1900 to 1999, and a lost or repeated index would upset these
    // numbers.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log] {
            for (int i = 0; i < 500; ++i)
                log->AddDebugStr(QStringLiteral("x"));
        });
    // The threads use log by reference, so they have to end before the results are read and before
    // log is destroyed.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(log->Count(), 100);
    EXPECT_EQ(log->LastDebugStrIndex(), 1999u);
    EXPECT_EQ(log->GetDebugStrings(1900).split(QStringLiteral("\r\n")).size(), 100);
}

TEST(DebugLogGlobal, IsNullUntilTheMainWindowCreatesIt)
{
    // Holds only while no test leaves a log in the global pointer.
    EXPECT_EQ(DebugLog, nullptr);
}
