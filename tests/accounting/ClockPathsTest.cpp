// The accounts' days against what a site computer's clock does: set back by seconds or years,
// set forward, a dead battery set right, a time-zone change, and the regional format of the
// settings file changed between two starts.  Every path is checked against the timeline of the
// day journal: each date closed once, in order, never before the first day accounted, and the
// closed days plus the open day adding up to the well volume.

#include "tests/accounting/DeviceSetTestSupport.h"

#include "accounting/DayClock.h"
#include "platform/IniFile.h"
#include "tests/accounting/TwoFakeMeters.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/LocaleGuard.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

using namespace devset;

namespace {

const QString Device1 = QStringLiteral("Device 1");
const QString Device2 = QStringLiteral("Device 2");

// A poll every this long while time passes in the tests (the figures do not depend on it).
constexpr qint64 StepMs = 60 * 1000;
// Meter 1's flow while time passes: 1 m3 a minute; meter 2 stands still.
constexpr double M3PerStep = 1;

// The paths drive the fixture from outside the class: what they use is public.
class ClockFixture : public TDeviceSetFixture {
public:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        AttachTwoMeters(Bus, *Port);
        StoreStartSettings(QString(), 17235);
    }

    // Both meters known on the day the clock shows, every volume 0.
    void StoreKnownMeters()
    {
        TIniFile ini(IniPath());
        const QDate today = Clock.Now().date();
        for (const auto& [section, addr, serial, counter] :
             {std::tuple{Device1, 1, 111, Counter1}, std::tuple{Device2, 2, 222, 300.0}}) {
            ini.WriteInteger(section, QStringLiteral("Addr"), addr);
            ini.WriteInteger(section, QStringLiteral("Serial"), serial);
            ini.WriteDate(section, QStringLiteral("LastDayVZeroDate"), today);
            for (const char* key : {"VZeroDay", "VZeroWell", "VZeroWellGroup"})
                ini.WriteFloat(section, QLatin1String(key), counter);
        }
    }

    TOrvexaDeviceSet& Create()
    {
        TOrvexaDeviceSetEnvironment env = Environment();
        env.BusFactory = [this](const TLINSettings& lin) {
            return std::make_unique<TCOMLINProtocol>(lin.Port, lin.BaudRate, TReconnectOption::Available,
                                                     std::make_unique<TFakePort>(Port), BusClock);
        };
        return CreateSet(env);
    }

    void Poll()
    {
        Bus.SetTotal(1, Counter1);
        Set().OnPollTimer();
    }
    // Time passes on both clocks, meter 1 metering, with a poll at every step.
    void Pass(qint64 Ms)
    {
        for (qint64 done = 0; done < Ms; done += StepMs) {
            Clock.Advance(std::min(StepMs, Ms - done));
            Counter1 += M3PerStep * double(std::min(StepMs, Ms - done)) / double(StepMs);
            Poll();
        }
    }
    // The wall clock is set; the monotonic clock runs on.
    void SetWall(const QDateTime& Wall)
    {
        Clock.SetNow(Wall);
        Poll();
    }

    QVector<TDayJournal::TEntry> Lines(const QString& Kind) const
    {
        QVector<TDayJournal::TEntry> lines;
        for (const TDayJournal::TEntry& e : TDayJournal::Read(DeviceSet->JournalFileName()))
            if (e.Kind == Kind)
                lines.append(e);
        return lines;
    }

    // The journal's days are a timeline that only moves forward, and adds up.
    void ExpectTimeline(const char* What)
    {
        QDate lastTo = FirstDay.addDays(-1);
        double closed = 0;
        for (const TDayJournal::TEntry& e : Lines(TDayJournal::KindDay)) {
            const QDate from = QDate::fromString(e.Field(QStringLiteral("from")), Qt::ISODate);
            const QDate to = QDate::fromString(e.Field(QStringLiteral("to")), Qt::ISODate);
            EXPECT_TRUE(from.isValid() && to.isValid()) << What;
            EXPECT_LE(from, to) << What << ": a line ends before it starts";
            EXPECT_EQ(from, lastTo.addDays(1)) << What << ": a day closed twice, or skipped";
            lastTo = to;
            closed += e.Number(QStringLiteral("day"));
        }
        const TOrvexaDevice& p1 = Set().Device(0);
        const TOrvexaDevice& p2 = Set().Device(1);
        const double well = p1.DeltaVWell() - p2.DeltaVWell();
        const double open = p1.DeltaVDay() - p2.DeltaVDay();
        EXPECT_NEAR(closed + open, well, 1e-6) << What << ": the closed days and the open day against the well";
        EXPECT_NEAR(well, Counter1 - StartCounter1, 1e-6) << What << ": the well against the meter";
        EXPECT_GT(p1.LastZeroVDayDate().date(), lastTo) << What << ": the open day is a closed one";
    }

    double OpenDayVolume() const { return DeviceSet->Device(0).DeltaVDay(); }
    QDate OpenDay() const { return DeviceSet->Device(0).LastZeroVDayDate().date(); }

    static constexpr double StartCounter1 = 1000;
    QDate FirstDay{2026, 12, 20}; // the first day the accounts know
    double Counter1 = StartCounter1;
    TFakeClock BusClock;
    std::shared_ptr<TFakePortState> Port = std::make_shared<TFakePortState>();
    TFakeMeterBus Bus;
};

QDateTime At(int Day, int Hour, int Minute, int Second = 0, int Month = 12, int Year = 2026)
{
    return QDateTime(QDate(Year, Month, Day), QTime(Hour, Minute, Second));
}

// ---------------------------------------------------------------- the day clock alone

TEST(DayClock, FollowsTheWallClockAndNoticesItsChanges)
{
    TDayClock clock;
    const QDate open(2026, 12, 21);
    TDayClock::TMoment m = clock.Take(At(21, 0, 0, 10), 1000, open);
    EXPECT_FALSE(m.Changed);
    EXPECT_FALSE(m.Behind);
    EXPECT_EQ(m.Accounting, At(21, 0, 0, 10));

    // Set back 30 minutes: the accounts carry on from where they were.
    m = clock.Take(At(20, 23, 30, 11), 2000, open);
    EXPECT_TRUE(m.Changed);
    EXPECT_EQ(m.Expected, At(21, 0, 0, 11));
    EXPECT_TRUE(m.Behind);
    EXPECT_EQ(m.Accounting, At(21, 0, 0, 11));

    // A few seconds are no change: the poll's own timing.
    m = clock.Take(At(20, 23, 30, 14), 4000, open);
    EXPECT_FALSE(m.Changed);
    EXPECT_EQ(m.Accounting, At(21, 0, 0, 13));

    // The clock shows the open day again: its time rules once more.
    m = clock.Take(At(21, 0, 0, 1), 4000 + 30 * 60 * 1000 - 13000 + 1000, open);
    EXPECT_FALSE(m.Behind);
    EXPECT_EQ(m.Accounting, At(21, 0, 0, 1));

    // Forward: taken at once.
    m = clock.Take(At(24, 0, 0, 1), 4000 + 30 * 60 * 1000 - 12000 + 1000, open);
    EXPECT_TRUE(m.Changed);
    EXPECT_FALSE(m.Behind);
    EXPECT_EQ(m.Accounting, At(24, 0, 0, 1));
}

TEST(DayClock, BehindFromTheStartCarriesOnFromTheLastKnownMoment)
{
    TDayClock clock;
    const QDate open(2026, 12, 21);
    clock.Anchor(At(21, 18, 0), 500);
    const TDayClock::TMoment m = clock.Take(QDateTime(QDate(2000, 1, 1), QTime(0, 5)), 500 + 7 * 3600 * 1000, open);
    EXPECT_TRUE(m.Behind);
    EXPECT_FALSE(m.Changed) << "nothing is known of the clock before the start";
    EXPECT_EQ(m.Accounting, At(22, 1, 0));
}

// ---------------------------------------------------------------- clock paths over the device set

struct TClockPath {
    const char* What;
    std::function<void(ClockFixture&)> Run;
    int DayLines;         // DAY lines at the end
    int ClockLines;       // CLOCK lines at the end
    QDate OpenDay;        // the day open at the end
    double OpenDayVolume; // meter 1's figure of it (channel 3: meter 2 stands still)
    bool WarningAtTheEnd; // the clock still behind the accounts
};

// Each path starts at 20.12 23:00 with the meters known and no volume, and meter 1 uses 1 m3 a
// minute whenever running time passes.
const TClockPath Paths[] = {
    {"back 2 s over midnight",
     [](ClockFixture& f) {
         f.Pass(60 * 60 * 1000); // 21.12 00:00: the 20th closed
         f.SetWall(At(20, 23, 59, 58));
         f.Pass(10 * 60 * 1000);
     },
     1, 0, QDate(2026, 12, 21), 11, false},
    {"back 30 min over midnight",
     [](ClockFixture& f) {
         f.Pass(61 * 60 * 1000); // 21.12 00:01: 20.12 closed with its 60 m3
         f.SetWall(At(20, 23, 31));
         f.Pass(60 * 60 * 1000); // the clock passes its midnight again: nothing closes
     },
     1, 1, QDate(2026, 12, 21), 62, false},
    {"back a day over midnight, the clock left wrong",
     [](ClockFixture& f) {
         f.Pass(61 * 60 * 1000);
         f.SetWall(At(20, 0, 1));
         f.Pass(30 * 60 * 60 * 1000); // 30 hours of running time: the 21st still ends after its 24 hours
     },
     2, 1, QDate(2026, 12, 22), 362, true},
    {"dead battery, then set right",
     [](ClockFixture& f) {
         f.Pass(10 * 60 * 1000);
         f.SetWall(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
         f.Pass(2 * 60 * 60 * 1000); // runs past the 20th's midnight on running time
         f.SetWall(At(21, 1, 12));
         f.Pass(60 * 60 * 1000);
     },
     1, 2, QDate(2026, 12, 21), 131, false},
    {"forward 3 days",
     [](ClockFixture& f) {
         f.Pass(30 * 60 * 1000);
         f.SetWall(At(23, 23, 30));
         f.Pass(60 * 60 * 1000);
     },
     2, 1, QDate(2026, 12, 24), 31, false},
    {"forward a year and back after 10 minutes",
     [](ClockFixture& f) {
         f.Pass(30 * 60 * 1000);
         f.SetWall(At(20, 23, 30, 0, 12, 2027));
         f.Pass(10 * 60 * 1000);
         f.SetWall(At(20, 23, 40));
         f.Pass(60 * 60 * 1000);
     },
     2, 2, QDate(2027, 12, 21), 41, true},
    {"time zone east 3 h at 23:30",
     [](ClockFixture& f) {
         f.Pass(30 * 60 * 1000);
         f.SetWall(At(21, 2, 30));
         f.Pass(60 * 60 * 1000);
     },
     1, 1, QDate(2026, 12, 21), 60, false},
    {"time zone west 3 h at 23:30",
     [](ClockFixture& f) {
         f.Pass(30 * 60 * 1000);
         f.SetWall(At(20, 20, 30));
         f.Pass(4 * 60 * 60 * 1000); // the clock's midnight comes 3 hours later
     },
     1, 1, QDate(2026, 12, 21), 31, false},
};

class ClockPath : public ClockFixture, public ::testing::WithParamInterface<TClockPath> {};

TEST_P(ClockPath, DaysOnlyMoveForwardAndAddUp)
{
    const TClockPath& path = GetParam();
    Clock.SetNow(At(20, 23, 0));
    StoreKnownMeters();
    Create();
    Poll();
    path.Run(*this);

    ExpectTimeline(path.What);
    EXPECT_EQ(Lines(TDayJournal::KindDay).size(), path.DayLines);
    EXPECT_EQ(Lines(TDayJournal::KindClock).size(), path.ClockLines);
    EXPECT_EQ(OpenDay(), path.OpenDay);
    EXPECT_NEAR(OpenDayVolume(), path.OpenDayVolume, 1e-6);
    EXPECT_EQ(!Set().ClockWarning().isEmpty(), path.WarningAtTheEnd);

    // A start over the same files keeps every closed day closed.
    const int dayLines = Lines(TDayJournal::KindDay).size();
    Create();
    Poll();
    EXPECT_EQ(Lines(TDayJournal::KindDay).size(), dayLines);
    ExpectTimeline(path.What);
}

void PrintTo(const TClockPath& p, std::ostream* os)
{
    *os << p.What;
}

INSTANTIATE_TEST_SUITE_P(Paths, ClockPath, ::testing::ValuesIn(Paths), CaseName<TClockPath>);

// A clock behind the accounts' days is told once per episode, and its end too.
TEST_F(ClockFixture, ClockBehindIsToldOncePerEpisode)
{
    Clock.SetNow(At(20, 23, 0));
    StoreKnownMeters();
    Create();
    QStringList told;
    Set().SetClockWarningCallback([&told](const QString& w) { told << w; });
    Pass(61 * 60 * 1000);
    SetWall(At(20, 23, 50)); // minutes behind across midnight: no news
    Pass(5 * 60 * 1000);
    EXPECT_TRUE(told.isEmpty());
    Pass(10 * 60 * 1000);
    SetWall(At(20, 12, 0)); // half a day behind
    Pass(5 * 60 * 1000);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Часы компьютера отстают"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("21.12.2026"))) << told[0].toStdString();
    EXPECT_EQ(Log->Texts().filter(QStringLiteral("Часы компьютера отстают")).size(), 1);
    Pass(12 * 60 * 60 * 1000); // the clock shows the 21st again
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1].isEmpty());
    Pass(5 * 60 * 1000);
    EXPECT_EQ(told.size(), 2);
    const QVector<TDayJournal::TEntry> clock = Lines(TDayJournal::KindClock);
    ASSERT_EQ(clock.size(), 2);
    EXPECT_EQ(clock[0].Field(QStringLiteral("old")), QStringLiteral("2026-12-21T00:01:00"));
    EXPECT_EQ(clock[0].Field(QStringLiteral("new")), QStringLiteral("2026-12-20T23:50:00"));
    EXPECT_EQ(Lines(TDayJournal::KindDay).size(), 1);
    ExpectTimeline("told once");
}

// A start while the clock shows a day before the accounts' days accounts into the open day
// and closes nothing.
TEST_F(ClockFixture, StartWithADeadBatteryClosesNothing)
{
    Clock.SetNow(At(20, 23, 0));
    StoreKnownMeters();
    Create();
    Poll();
    Pass(90 * 60 * 1000); // 21.12 00:30: the 20th closed
    ASSERT_EQ(Lines(TDayJournal::KindDay).size(), 1);
    DeviceSet.reset();

    Clock.SetNow(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    Create();
    Pass(10 * 60 * 1000);
    EXPECT_EQ(Lines(TDayJournal::KindDay).size(), 1);
    EXPECT_EQ(OpenDay(), QDate(2026, 12, 21));
    EXPECT_FALSE(Set().ClockWarning().isEmpty());
    ExpectTimeline("dead battery at start");
}

// ---------------------------------------------------------------- the regional format between starts

struct TLocalePair {
    const char* What;
    const char* Before;
    const char* After;
};

class RegionalFormatChange : public ClockFixture, public ::testing::WithParamInterface<TLocalePair> {};

TEST_P(RegionalFormatChange, OneLinePerDateAndTheDaysAddUp)
{
    const TLocalePair& pair = GetParam();
    const QDate day(2026, 10, 8);
    FirstDay = day;
    Clock.SetNow(QDateTime(day, QTime(23, 0)));
    {
        TLocaleGuard before{QString::fromLatin1(pair.Before)};
        StoreKnownMeters();
        Create();
        Poll();
        Pass(2 * 60 * 60 * 1000); // past the midnight of the 9th, written in this format
        DeviceSet.reset();
    }
    for (int start = 0; start < 3; ++start) {
        TLocaleGuard after{QString::fromLatin1(pair.After)};
        Create();
        Pass(30 * 60 * 1000);
        EXPECT_EQ(OpenDay(), QDate(2026, 10, 9)) << pair.What << ", start " << start;
        DeviceSet.reset();
    }
    TLocaleGuard after{QString::fromLatin1(pair.After)};
    Create();
    ASSERT_EQ(Lines(TDayJournal::KindDay).size(), 1) << pair.What;
    ExpectTimeline(pair.What);
}

const TLocalePair LocalePairs[] = {
    {"en_US then ru_RU", "en_US", "ru_RU"}, {"ru_RU then en_US", "ru_RU", "en_US"},
    {"en_GB then en_US", "en_GB", "en_US"}, {"C then ru_RU", "C", "ru_RU"},
    {"ru_RU then C", "ru_RU", "C"},
};

void PrintTo(const TLocalePair& p, std::ostream* os)
{
    *os << p.What;
}

INSTANTIATE_TEST_SUITE_P(Pairs, RegionalFormatChange, ::testing::ValuesIn(LocalePairs), CaseName<TLocalePair>);

// A first start whose fresh sections are dated the day before: a meter taken over today whose
// partner's section still stands on yesterday (its rollover not written) gives yesterday no
// line with today's figures.
TEST_F(ClockFixture, FreshSectionsNeverCloseADayNobodyAccounted)
{
    Clock.SetNow(At(20, 10, 0));
    Create();
    Set().SetIsSingleDeviceMode(true);
    Poll(); // meter 1 taken over today; meter 2's fresh section rolled without a line
    TIniFile(IniPath()).WriteDate(Device2, QStringLiteral("LastDayVZeroDate"), QDate(2026, 12, 19));
    Create();
    Set().SetIsSingleDeviceMode(true);
    Pass(20 * 60 * 1000);
    DeviceSet.reset(); // a clean stop
    for (const TDayJournal::TEntry& e : TDayJournal::Read(Dir.filePath(QStringLiteral("TempVelmora.journal"))))
        EXPECT_NE(e.Kind, TDayJournal::KindDay) << "a day line on the first day: " << e.Field("from").toStdString();
}

} // namespace
