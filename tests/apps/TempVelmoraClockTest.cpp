// The monitoring program against the meter simulator while its wall clock is moved under it
// (libfaketime, the monotonic clock left real): the day journal's days only move forward.

#include "platform/IniFile.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef VELMORA_TEMPVELMORA

namespace {

// Runs the monitoring program under a preloaded library that shifts its wall clock, lets it pass
// midnight, sets the clock back and checks the journal and the data file. SetUp prepares the
// simulator, the settings and the environment; SetWall rewrites the offset file the program's
// clock follows, and has to be called before the program starts. The test changes meter 1's
// counter through the simulator and waits until the program's files show each step before it takes
// the next.
const QString FakeTimeLibrary = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");
const QString Device1 = QStringLiteral("Device 1");
// Upper limit of one wait, in milliseconds.
constexpr int Soon = 20000;

class TempVelmoraClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs.
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built";
        if (!QFile::exists(FakeTimeLibrary))
            GTEST_SKIP() << "libfaketime is not installed (scripts/setup installs it)";
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(Program.Install(QStringLiteral(VELMORA_TEMPVELMORA))) << Program.ErrorText().toStdString();
        // Meter 1 starts at a total of 1000, the base for the day volumes the test expects; meter
        // 2 stands still with a flow of 0.
        ASSERT_TRUE(Sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1000) + TSimProcess::Meter(2, 7, 0, 10)))
            << Sim.ErrorText().toStdString();
        TIniFile ini(Dir.filePath(QStringLiteral("TempVelmora.ini")));
        ini.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), Sim.LinkPath());
        ini.WriteString(QStringLiteral("LIN"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
        // No receiver: an empty host sends nothing.
        ini.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"), QString());
        for (int meter = 1; meter <= 2; ++meter) {
            const QString section = QStringLiteral("Device %1").arg(meter);
            ini.WriteInteger(section, QStringLiteral("Addr"), meter);
            // The test moves the counters by whole cubic metres within seconds.
            ini.WriteFloat(section, QStringLiteral("MaxFlow"), 1e9);
        }
        // The program's wall clock is the real one plus the offset in this file, read anew on
        // every call; its monotonic clock stays real.
        Program.SetEnvironmentVariable(QStringLiteral("LD_PRELOAD"), FakeTimeLibrary);
        Program.SetEnvironmentVariable(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), OffsetFile());
        Program.SetEnvironmentVariable(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        Program.SetEnvironmentVariable(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // The test's midnight is in UTC; in another time zone the program's day would end at
        // another moment.
        Program.SetEnvironmentVariable(QStringLiteral("TZ"), QStringLiteral("UTC"));
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        // The address sanitizer refuses to start when another library is loaded ahead of its
        // runtime, as LD_PRELOAD does; this option turns that check off. Options already set are
        // kept, joined by a colon.
        Program.SetEnvironmentVariable(QStringLiteral("ASAN_OPTIONS"),
                                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                                           + QStringLiteral("verify_asan_link_order=0"));
    }

    void TearDown() override { Program.Stop(); }

    QString OffsetFile() const { return Dir.filePath(QStringLiteral("faketime")); }

    // From now on the program's clock shows Wall (UTC) and runs on from there.
    void SetWall(const QDateTime& Wall)
    {
        // Whole seconds, negative when Wall lies behind the real clock: 30 minutes back gives
        // -1800.
        const qint64 offset = QDateTime::currentDateTimeUtc().secsTo(Wall);
        // The new content replaces the old in one step at commit, so the program, which reads the
        // file on every call, never meets a half-written offset.
        QSaveFile f(OffsetFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The sign marks the number as relative; a negative number brings its own, so 90 becomes
        // "+90" and -1800 stays "-1800".
        f.write((offset >= 0 ? QByteArray("+") : QByteArray()) + QByteArray::number(offset) + '\n');
        ASSERT_TRUE(f.commit());
    }

    // Reads the journal anew on each call and gives an empty list while it cannot be opened, so a
    // wait may poll before the first line is written. Kind has to stand between blanks, which
    // keeps it from matching part of a longer word.
    QStringList JournalLines(const QString& Kind) const
    {
        QFile f(Dir.filePath(QStringLiteral("TempVelmora.journal")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.contains(' ' + Kind.toUtf8() + ' '))
                lines << QString::fromUtf8(line);
        return lines;
    }

    // The default of -1 keeps a value not yet written apart from a day volume of 0.
    double DayVolume1() const
    {
        return TIniFile(Dir.filePath(QStringLiteral("TempVelmora.dat")))
            .ReadFloat(Device1, QStringLiteral("dVDay"), -1);
    }

    // Dir is declared before Program, whose initializer uses its path, and is destroyed after it.
    QTemporaryDir Dir;
    TProgramProcess Program{Dir.path()};
    TSimProcess Sim;
};

TEST_F(TempVelmoraClock, SetBackOverMidnightClosesNoDayTwice)
{
    const QDateTime midnight(QDate(2026, 12, 21), QTime(0, 0), Qt::UTC);
    // Six seconds before midnight, so the program starts on the 20th and passes into the 21st by
    // itself.
    SetWall(midnight.addSecs(-6));
    ASSERT_TRUE(Program.Start()) << Program.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return JournalLines(QStringLiteral("DAY")).size() == 1; }, Soon))
        << "the 20th was not closed";
    // Sent only once the 20th is closed, so the step from 1000 to 1010 counts as 10 m3 of the
    // 21st.
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 1 3.75 1010 0"))) << Sim.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return DayVolume1() == 10; }, Soon)) << "day volume " << DayVolume1();

    // A time service sets the clock back 30 minutes: the 21st stays open, the 20th closed.
    SetWall(midnight.addSecs(-30 * 60));
    // The next step of the counter has to come after the program has noticed the change.
    ASSERT_TRUE(WaitUntil([&] { return JournalLines(QStringLiteral("CLOCK")).size() == 1; }, Soon))
        << "the change of the clock was not journaled";
    // The clock now shows the 20th again, yet the day volume must go on from 10 to 20 rather than
    // start anew.
    ASSERT_TRUE(Sim.Command(QStringLiteral("set 1 3.75 1020 0"))) << Sim.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return DayVolume1() == 20; }, Soon)) << "day volume " << DayVolume1();
    ASSERT_TRUE(Program.Stop());

    const QStringList days = JournalLines(QStringLiteral("DAY"));
    // The clock was set back half an hour, longer than the waits that follow can last, so a second
    // DAY line could not come from a real second midnight.
    ASSERT_EQ(days.size(), 1) << days.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(days[0].contains(QStringLiteral(" from=2026-12-20 to=2026-12-20 "))) << days[0].toStdString();
    const QString clock = JournalLines(QStringLiteral("CLOCK")).value(0);
    // Allows for the time the steps take: the old time within the first ten minutes of the 21st,
    // the new one from 23:29:50 to 23:30:59. The offset is in whole seconds, so the new time can
    // fall just short of 23:30:00.
    EXPECT_TRUE(clock.contains(
        QRegularExpression(QStringLiteral(" old=2026-12-21T00:0\\d:\\d\\d new=2026-12-20T23:(29:5\\d|30:\\d\\d) "))))
        << clock.toStdString();
    EXPECT_EQ(DayVolume1(), 20) << "what flowed after the change belongs to the open day";
}

} // namespace

#endif
