// The accounts across a power cut: each workload (a rollover, a takeover, a reset, a
// correction, a first start) is recorded step by step on the disk, and for every step a cut
// could follow, the program starts again on what the disk kept, with the same meters, with
// meter 1 replaced meanwhile, or with meter 1 silent at first.  The figures it then sends and
// its journal must be those of the change undone or of the change done, never a mix.
#include "tests/support/PowerCut.h"
#include "tests/accounting/DeviceSetTestSupport.h"
#include "tests/accounting/TwoFakeMeters.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace devset;

namespace {

// What a restart shows: the volume channels (at multiplier 100) and the journal.
struct TOutcome {
    TChannel Day, Well, Group;
    qint64 ClosedDays = 0; // the site day volumes of the journal's day lines, x100
    int ChangeLines = 0;   // journal lines of the workload's kind
    bool operator==(const TOutcome& o) const
    {
        return Day == o.Day && Well == o.Well && Group == o.Group && ClosedDays == o.ClosedDays
               && ChangeLines == o.ChangeLines;
    }
    // The day volumes add up: today's plus the closed days'.
    qint64 DayTotal() const { return Day.Value + ClosedDays; }
};

std::ostream& operator<<(std::ostream& os, const TOutcome& o)
{
    return os << "{day " << o.Day << ", well " << o.Well << ", group " << o.Group << ", closed days " << o.ClosedDays
              << ", lines " << o.ChangeLines << "}";
}

// The workloads drive the fixture from outside the class: what they use is public.
class PowerCut : public TDeviceSetFixture {
public:
    using TDeviceSetFixture::Clock;
    using TDeviceSetFixture::Script;
    using TDeviceSetFixture::Set;
    using TDeviceSetFixture::StoreStartSettings;

    void SetUp() override { AttachTwoMeters(Bus, *Port); }

    // The set on the files of Folder, its bus on the fake port.
    TOrvexaDeviceSet& CreateIn(const QString& Folder)
    {
        TOrvexaDeviceSetEnvironment env = Environment();
        env.IniSettingsFileName = QDir(Folder).filePath(QStringLiteral("TempVelmora.ini"));
        env.BusFactory = [this](const TLINSettings& lin) {
            return std::make_unique<TCOMLINProtocol>(lin.Port, lin.BaudRate, TReconnectOption::Available,
                                                     std::make_unique<TFakePort>(Port), BusClock);
        };
        return CreateSet(env);
    }
    TOrvexaDeviceSet& Create() { return CreateIn(Dir.path()); }
    void Poll()
    {
        Reports.Clear();
        Set().OnPollTimer();
    }
    QMap<int, TChannel> LastChannels() const
    {
        const QStringList texts = Log->Texts();
        for (auto it = texts.crbegin(); it != texts.crend(); ++it)
            if (IsDocument(*it))
                return ChannelsOf(*it);
        return {};
    }
    // Both meters known since the 14th with meter 1 at day 10 / well 20 / group 30 and meter 2
    // at 3 / 4 / 5; a poll, the counters move, and a poll 6 s later writes the data file.
    void KnownMeters()
    {
        StoreStartSettings(QString(), 17235);
        TIniFile ini(IniPath());
        const QDate day = Clock.Now().date();
        for (const auto& [section, serial, zeros] :
             {std::tuple{QStringLiteral("Device 1"), 111, std::array<double, 3>{990, 980, 970}},
              std::tuple{QStringLiteral("Device 2"), 222, std::array<double, 3>{297, 296, 295}}}) {
            ini.WriteInteger(section, QStringLiteral("Serial"), serial);
            ini.WriteDate(section, QStringLiteral("LastDayVZeroDate"), day);
            ini.WriteFloat(section, QStringLiteral("VZeroDay"), zeros[0]);
            ini.WriteFloat(section, QStringLiteral("VZeroWell"), zeros[1]);
            ini.WriteFloat(section, QStringLiteral("VZeroWellGroup"), zeros[2]);
        }
        Create();
        Poll();
        Bus.SetTotal(1, 1001.5);
        Bus.SetTotal(2, 300.25);
        Clock.Advance(6000);
        Poll();
    }

    // Starts the program on Folder after a cut, runs the restart and tells what it shows.
    TOutcome Restart(const QString& Folder, const QString& Kind, const std::function<void()>& Script)
    {
        const TFakeMeterBus meters = Bus;
        Script();
        Bus = meters;
        TOutcome o;
        const QMap<int, TChannel> channels = LastChannels();
        o.Day = channels.value(3);
        o.Well = channels.value(4);
        o.Group = channels.value(5);
        for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName())) {
            if (e.Kind == TDayJournal::KindDay)
                o.ClosedDays += qRound64(e.Number(QStringLiteral("day")) * 100);
            if (e.Kind == Kind
                && (Kind != TDayJournal::KindTakeover || e.Field(QStringLiteral("old")) == QLatin1String("222")
                    || e.Field(QStringLiteral("old")) == QLatin1String("0")))
                ++o.ChangeLines;
        }
        DeviceSet.reset();
        const QStringList left = QDir(Folder).entryList({QStringLiteral("*.tmp")}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << "temporary files left: " << left.join(QLatin1Char(' ')).toStdString();
        return o;
    }

    TFakeClock BusClock;
    std::shared_ptr<TFakePortState> Port = std::make_shared<TFakePortState>();
    TFakeMeterBus Bus;
};

struct TWorkload {
    const char* What;
    QTime At;                              // on 14 December 2023
    std::function<void(PowerCut&)> Before; // not recorded
    std::function<void(PowerCut&)> Change; // recorded step by step
    QString Kind;                          // its journal line
    bool Repeats;                          // a restart makes the change again if it was cut
};

// How the program starts again after the cut.
struct TRestart {
    const char* What;
    std::function<void(TFakeMeterBus&)> Meters; // the line as the restart finds it
    bool SilentAtFirst;
};

const TRestart Restarts[] = {
    {"same meters", [](TFakeMeterBus&) {}, false},
    {"meter 1 replaced",
     [](TFakeMeterBus& b) {
         b.Meters[1] = TFakeMeter{777, 2.5f, 50, 0};
     },
     false},
    {"meter 1 silent at first", [](TFakeMeterBus&) {}, true},
};

class PowerCutAt : public PowerCut, public ::testing::WithParamInterface<TWorkload> {};

TEST_P(PowerCutAt, EveryStepLeavesTheChangeUndoneOrDoneForEveryMeter)
{
    const TWorkload& w = GetParam();
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), w.At));
    w.Before(*this);
    int steps = 0;
    {
        TPowerCutRecorder recorder(Dir.path());
        w.Change(*this);
        steps = recorder.Count();
        ASSERT_GT(steps, 0);
        RecordProperty("cut_points", steps + 1);
        const QDateTime restartAt = Clock.Now().addSecs(2);
        const qint64 restartMono = Clock.MonotonicMs();
        for (const TRestart& r : Restarts) {
            SCOPED_TRACE(r.What);
            auto restart = [&](int cutAfter) {
                QTemporaryDir folder;
                recorder.BuildStateAfter(cutAfter, folder.path());
                Clock.SetNow(restartAt);
                Clock.Advance(restartMono + 2000 - Clock.MonotonicMs());
                return Restart(folder.path(), w.Kind, [&] {
                    r.Meters(Bus);
                    CreateIn(folder.path());
                    if (r.SilentAtFirst) {
                        Bus.Meters[1].Silent = true;
                        Poll();
                        Clock.Advance(1000);
                        Poll();
                        Bus.Meters[1].Silent = false;
                    }
                    Clock.Advance(1000);
                    Poll();
                    Clock.Advance(1000);
                    Poll();
                });
            };
            const TOutcome undone = restart(0);
            const TOutcome done = restart(steps);
            if (w.Repeats)
                EXPECT_EQ(undone, done) << "a change cut before it began is made by the restart";
            else
                EXPECT_EQ(done.ChangeLines, undone.ChangeLines + 1);
            for (int k = 1; k < steps; ++k) {
                const TOutcome o = restart(k);
                EXPECT_TRUE(o == done || o == undone) << recorder.Describe(k - 1).toStdString() << ": " << o
                                                      << ", undone " << undone << ", done " << done;
                EXPECT_EQ(o.DayTotal(), done.DayTotal() + (o == undone ? undone.DayTotal() - done.DayTotal() : 0));
            }
        }
    }
    DeviceSet.reset();
}

void PrintTo(const TWorkload& w, std::ostream* os)
{
    *os << w.What;
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, PowerCutAt,
    ::testing::Values(TWorkload{"rollover", QTime(23, 59, 50), [](PowerCut& f) { f.KnownMeters(); },
                                [](PowerCut& f) {
                                    f.Clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 1)));
                                    f.Bus.SetTotal(1, 1003);
                                    f.Poll();
                                },
                                TDayJournal::KindDay, true},
                      TWorkload{"takeover", QTime(12, 0), [](PowerCut& f) { f.KnownMeters(); },
                                [](PowerCut& f) {
                                    f.Bus.Meters[2] = TFakeMeter{333, 1.5f, 5, 0};
                                    // The old meter is gone for good.
                                    f.Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs);
                                    f.Poll();
                                },
                                TDayJournal::KindTakeover, true},
                      TWorkload{"reset of the well group", QTime(12, 0), [](PowerCut& f) { f.KnownMeters(); },
                                [](PowerCut& f) { f.Set().ResetDeltaVWellGroup(); }, TDayJournal::KindReset, false},
                      TWorkload{"correction", QTime(12, 0), [](PowerCut& f) { f.KnownMeters(); },
                                [](PowerCut& f) {
                                    f.Script.Outcome = TDialogOutcome::Confirm;
                                    f.Script.Deltas[0] = 10;
                                    f.Script.Deltas[1] = 20;
                                    f.Script.Deltas[2] = 30;
                                    f.Set().VDeltasSetup();
                                },
                                TDayJournal::KindCorrection, false},
                      TWorkload{"clock set back a day", QTime(12, 0), [](PowerCut& f) { f.KnownMeters(); },
                                [](PowerCut& f) {
                                    f.Clock.SetNow(QDateTime(QDate(2023, 12, 13), QTime(12, 0, 6)));
                                    f.Poll();
                                },
                                TDayJournal::KindClock, false},
                      TWorkload{"first start", QTime(12, 0),
                                [](PowerCut& f) { f.StoreStartSettings(QString(), 17235); },
                                [](PowerCut& f) {
                                    f.Create();
                                    f.Poll();
                                    f.Clock.Advance(1000);
                                    f.Poll();
                                },
                                TDayJournal::KindTakeover, true}),
    [](const ::testing::TestParamInfo<TWorkload>& info) {
        std::string name;
        for (const char* c = info.param.What; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

} // namespace
