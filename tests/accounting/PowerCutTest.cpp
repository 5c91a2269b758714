// The accounts across a power cut: each workload (a rollover, a takeover, a new counter
// series, a reset, a correction, a first start) is recorded step by step on the disk, and for
// every step a cut could follow, the program starts again on what the disk kept, with the same
// meters, with meter 1 replaced meanwhile, with meter 1 silent at first, or with both meters
// counting through a longer outage.  The figures it then sends and its journal must be those
// of the change undone or of the change done, never a mix; what the meters counted during the
// outage is accounted wherever the state knows the meter; no new series is seen where none
// began.  A start that repairs the files from the journal is itself cut at each of its steps,
// and the start after that must end where the uncut one did.
#include "tests/support/PowerCut.h"
#include "tests/accounting/DeviceSetTestSupport.h"
#include "tests/accounting/TwoFakeMeters.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <vector>

using namespace devset;

namespace {

// What a restart shows: the volume channels (at multiplier 100) and the journal.
struct TOutcome {
    TChannel Day, Well, Group;
    qint64 ClosedDays = 0; // the site day volumes of the journal's day lines, x100
    int ChangeLines = 0;   // journal lines of the workload's kind
    int CounterLines = 0;  // new counter series journaled
    bool operator==(const TOutcome& o) const
    {
        return Day == o.Day && Well == o.Well && Group == o.Group && ClosedDays == o.ClosedDays
               && ChangeLines == o.ChangeLines && CounterLines == o.CounterLines;
    }
    // The day volumes add up: today's plus the closed days'.
    qint64 DayTotal() const { return Day.Value + ClosedDays; }
    // The same with Volume (x100) more accounted on every volume channel that has a figure.
    TOutcome Plus(qint64 Volume) const
    {
        TOutcome o = *this;
        for (TChannel* c : {&o.Day, &o.Well, &o.Group})
            if (c->Status == 1)
                c->Value += Volume;
        return o;
    }
};

std::ostream& operator<<(std::ostream& os, const TOutcome& o)
{
    return os << "{day " << o.Day << ", well " << o.Well << ", group " << o.Group << ", closed days " << o.ClosedDays
              << ", lines " << o.ChangeLines << ", counter lines " << o.CounterLines << "}";
}

// One state of the disk, for telling states apart.
QByteArray StateKey(const QMap<QString, QByteArray>& Files)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (auto it = Files.cbegin(); it != Files.cend(); ++it) {
        hash.addData(it.key().toUtf8() + '\0' + QByteArray::number(it.value().size()) + '\0');
        hash.addData(it.value());
    }
    return hash.result();
}

// The journal entries of a folder's state as a cut left it.
QVector<TDayJournal::TEntry> JournalOf(const QMap<QString, QByteArray>& Files)
{
    QVector<TDayJournal::TEntry> entries;
    for (const QByteArray& line : Files.value(QStringLiteral("TempVelmora.journal")).split('\n')) {
        TDayJournal::TEntry e;
        if (TDayJournal::ParseLine(line, e))
            entries.append(e);
    }
    return entries;
}

// The workloads drive the fixture from outside the class: what they use is public.
class PowerCut : public TDeviceSetFixture {
public:
    using TDeviceSetFixture::Clock;
    using TDeviceSetFixture::Script;
    using TDeviceSetFixture::Set;
    using TDeviceSetFixture::StoreStartSettings;

    void SetUp() override { AttachTwoMeters(Bus, *Port); }

    // A site's largest credible flow, m3/h: the counters' steps below stay within it.
    static constexpr double MaxFlow = 400;

    // The set on the files of Folder, its bus on the fake port.
    TOrvexaDeviceSet& CreateIn(const QString& Folder)
    {
        TOrvexaDeviceSetEnvironment env = Environment();
        env.IniSettingsFileName = QDir(Folder).filePath(QStringLiteral("TempVelmora.ini"));
        env.MaxFlow = MaxFlow;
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
    // at 3 / 4 / 5; a poll, the counters move, and a poll 15 s later writes the data file.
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
        Clock.Advance(15000);
        Poll();
    }

    // Runs Script, the program's life on Folder after a cut, and tells what it showed at the end.
    TOutcome Restart(const QString& Folder, const QString& Kind, const std::function<void()>& Script)
    {
        Script();
        TOutcome o;
        const QMap<int, TChannel> channels = LastChannels();
        o.Day = channels.value(3);
        o.Well = channels.value(4);
        o.Group = channels.value(5);
        for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName())) {
            if (e.Kind == TDayJournal::KindDay)
                o.ClosedDays += qRound64(e.Number(QStringLiteral("day")) * 100);
            if (e.Kind == TDayJournal::KindCounter)
                ++o.CounterLines;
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
    // Whether the last start finished a change from the journal.
    bool Repaired() const { return Log->Texts().filter(QStringLiteral("восстановлен по журналу")).size() > 0; }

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
    std::vector<int> NewMeters;            // the meters the change takes over first
};

// How the program starts again after the cut.
struct TRestart {
    const char* What;
    std::function<void(TFakeMeterBus&)> Meters; // the line as the restart finds it
    bool SilentAtFirst;
    qint64 OutageMs; // from the cut to the start
    // What each meter counted during the outage (meters 1 and 2).
    std::array<double, 2> Counted;
};

constexpr qint64 OutageMs = 10 * 60 * 1000;
constexpr std::array<double, 2> OutageFlow{20, 7};

const TRestart Restarts[] = {
    {"same meters", [](TFakeMeterBus&) {}, false, 2000, {0, 0}},
    {"meter 1 replaced",
     [](TFakeMeterBus& b) {
         b.Meters[1] = TFakeMeter{777, 2.5f, 50, 0};
     },
     false,
     2000,
     {0, 0}},
    {"meter 1 silent at first", [](TFakeMeterBus&) {}, true, 2000, {0, 0}},
    {"meters counting through the outage",
     [](TFakeMeterBus& b) {
         b.Meters[1].Counter1 += OutageFlow[0];
         b.Meters[2].Counter1 += OutageFlow[1];
     },
     false, OutageMs, OutageFlow},
};
const TRestart& SameMeters = Restarts[0];

class PowerCutAt : public PowerCut, public ::testing::WithParamInterface<TWorkload> {};

TEST_P(PowerCutAt, EveryStepLeavesTheChangeUndoneOrDoneForEveryMeter)
{
    const TWorkload& w = GetParam();
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), w.At));
    w.Before(*this);
    TPowerCutRecorder recorder(Dir.path());
    w.Change(*this);
    const int steps = recorder.Count();
    ASSERT_GT(steps, 0);
    RecordProperty("cut_points", steps + 1);
    const QDateTime cutAt = Clock.Now();
    const qint64 cutMono = Clock.MonotonicMs();
    const TFakeMeterBus line = Bus; // the meters as the cut left them

    // The program's start on Folder, as r finds the meters; what it shows after a few polls.
    const auto start = [&](const QString& folder, const TRestart& r) {
        Bus = line;
        r.Meters(Bus);
        Clock.Advance(cutMono + r.OutageMs - Clock.MonotonicMs());
        Clock.SetNow(cutAt.addMSecs(r.OutageMs));
        const TOutcome o = Restart(folder, w.Kind, [&] {
            CreateIn(folder);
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
        Bus = line;
        return o;
    };
    // Many steps leave the disk as the one before (a write before its sync): each state the
    // disk can hold is started on once per kind of restart.
    std::map<std::pair<const TRestart*, QByteArray>, TOutcome> started;
    const auto restart = [&](int cutAfter, const TRestart& r) {
        const auto key = std::make_pair(&r, StateKey(recorder.StateAfter(cutAfter)));
        const auto it = started.find(key);
        if (it != started.end())
            return it->second;
        QTemporaryDir folder;
        recorder.BuildStateAfter(cutAfter, folder.path());
        return started[key] = start(folder.path(), r);
    };
    // The change's lines the cut state holds, and whether it knows each meter as the line has
    // it: what a meter counted before it was first seen is no one's volume.
    const auto changeLines = [&](int cutAfter) {
        int lines = 0;
        for (const TDayJournal::TEntry& e : JournalOf(recorder.StateAfter(cutAfter)))
            lines += e.Kind == w.Kind;
        return lines;
    };
    const auto knows = [&](int cutAfter, int meter) {
        if (std::find(w.NewMeters.begin(), w.NewMeters.end(), meter) == w.NewMeters.end())
            return true;
        const QString serial = QString::number(line.Meters.at(static_cast<uint8_t>(meter)).Serial);
        for (const TDayJournal::TEntry& e : JournalOf(recorder.StateAfter(cutAfter)))
            if (e.Kind == TDayJournal::KindTakeover && e.Field(QStringLiteral("meter")).toInt() == meter
                && e.Field(QStringLiteral("new")) == serial)
                return true;
        return false;
    };

    for (const TRestart& r : Restarts) {
        SCOPED_TRACE(r.What);
        const TOutcome undone = restart(0, r);
        const TOutcome done = restart(steps, r);
        const bool counted = r.Counted != std::array<double, 2>{0, 0};
        if (w.Repeats && !counted) {
            EXPECT_EQ(undone, done) << "a change cut before it began is made by the restart";
        } else if (!w.Repeats) {
            EXPECT_EQ(done.ChangeLines, undone.ChangeLines + 1);
        }
        for (int k = 0; k <= steps; ++k) {
            const TOutcome o = restart(k, r);
            const std::string at = k == 0 ? "before the change" : recorder.Describe(k - 1).toStdString();
            EXPECT_EQ(o.CounterLines, w.Kind == TDayJournal::KindCounter ? o.ChangeLines : 0)
                << at << ": a new counter series where none began";
            if (!counted) {
                EXPECT_TRUE(o == done || o == undone) << at << ": " << o << ", undone " << undone << ", done " << done;
                EXPECT_EQ(o.DayTotal(), done.DayTotal() + (o == undone ? undone.DayTotal() - done.DayTotal() : 0));
                continue;
            }
            // What the meters counted meanwhile is accounted where the state knows the meter:
            // nothing lost, nothing made up.
            qint64 volume = 0;
            for (int m = 1; m <= 2; ++m)
                if (knows(k, m))
                    volume += (m == 1 ? 1 : -1) * qRound64(r.Counted[static_cast<std::size_t>(m - 1)] * 100);
            EXPECT_EQ(o, restart(k, SameMeters).Plus(volume))
                << at << " (change lines in the journal: " << changeLines(k) << ")";
        }
    }

    // A second cut, at every step of a start that repairs the files (with the meters counting
    // through the outage): the start after it ends where the uncut one did.
    const TRestart& outage = Restarts[std::size(Restarts) - 1];
    std::set<QByteArray> repairedStates;
    for (int k = 1; k < steps; ++k) {
        const QMap<QString, QByteArray> cut = recorder.StateAfter(k);
        if (!repairedStates.insert(StateKey(cut)).second)
            continue;
        QTemporaryDir first;
        recorder.BuildStateAfter(k, first.path());
        TPowerCutRecorder during(first.path());
        const TOutcome uncut = start(first.path(), outage);
        if (!Repaired())
            continue;
        std::set<QByteArray> seconds;
        for (int j = 1; j < during.Count(); ++j) {
            if (!seconds.insert(StateKey(during.StateAfter(j))).second)
                continue;
            QTemporaryDir second;
            during.BuildStateAfter(j, second.path());
            const TOutcome o = start(second.path(), outage);
            EXPECT_EQ(o, uncut) << recorder.Describe(k - 1).toStdString() << ", then "
                                << during.Describe(j - 1).toStdString();
        }
    }
    RecordProperty("disk_states", int(started.size()));
    DeviceSet.reset();
}

// A takeover that only the journal holds is finished at the start as if the program had run
// on: the new meter's counter was read when the line says, and the meter it replaced answering
// again is a second meter at the address, not a meter to take back.
TEST_F(PowerCut, ATakeoverFinishedFromTheJournalStartsWhereTheProgramLeftIt)
{
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(12, 0)));
    KnownMeters();
    TPowerCutRecorder recorder(Dir.path());
    Bus.Meters[2] = TFakeMeter{333, 1.5f, 5, 0};
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs); // the old meter is gone for the hold
    const QDateTime takenAt = Clock.Now();
    Poll();
    DeviceSet.reset();
    // The cut comes right after the journal took the line, before either file did.
    int cut = 0;
    const auto takeovers = [](const QVector<TDayJournal::TEntry>& entries) {
        return std::count_if(entries.begin(), entries.end(),
                             [](const TDayJournal::TEntry& e) { return e.Kind == TDayJournal::KindTakeover; });
    };
    while (cut < recorder.Count() && takeovers(JournalOf(recorder.StateAfter(cut))) == 0)
        ++cut;
    ASSERT_LT(cut, recorder.Count());
    QTemporaryDir folder;
    recorder.BuildStateAfter(cut, folder.path());

    Clock.Advance(60000);
    Bus.Meters[2] = TFakeMeter{222, 1.5f, 300.25, 0};
    CreateIn(folder.path());
    ASSERT_TRUE(Repaired());
    EXPECT_EQ(Set().Device(1).SerialNumber(), 333u);
    EXPECT_EQ(Set().Device(1).LastReadingTime(), takenAt);
    Poll();
    const TReport* state = Reports.Last(TReport::TKind::State, 1);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->StateInfo.ErrType, oxetTwoDevices) << state->StateInfo.Msg.toStdString();
    EXPECT_EQ(Set().Device(1).SerialNumber(), 333u);
    const QString journal = Set().JournalFileName();
    DeviceSet.reset();
    EXPECT_EQ(takeovers(TDayJournal::Read(journal)), 1);
}

void PrintTo(const TWorkload& w, std::ostream* os)
{
    *os << w.What;
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerCutAt,
                         ::testing::Values(TWorkload{"rollover",
                                                     QTime(23, 59, 40),
                                                     [](PowerCut& f) { f.KnownMeters(); },
                                                     [](PowerCut& f) {
                                                         f.Clock.Advance(15000); // 00:00:10 on the 15th
                                                         f.Bus.SetTotal(1, 1003);
                                                         f.Poll();
                                                     },
                                                     TDayJournal::KindDay,
                                                     true,
                                                     {}},
                                           TWorkload{"takeover",
                                                     QTime(12, 0),
                                                     [](PowerCut& f) { f.KnownMeters(); },
                                                     [](PowerCut& f) {
                                                         f.Bus.Meters[2] = TFakeMeter{333, 1.5f, 5, 0};
                                                         // The old meter is gone for good.
                                                         f.Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs);
                                                         f.Poll();
                                                     },
                                                     TDayJournal::KindTakeover,
                                                     true,
                                                     {2}},
                                           TWorkload{"counter series",
                                                     QTime(12, 0),
                                                     [](PowerCut& f) {
                                                         f.KnownMeters();
                                                         // Reset by service: the readings off the series are held
                                                         // until they have lasted; the recorded poll confirms them.
                                                         f.Bus.SetTotal(1, 2);
                                                         f.Clock.Advance(1000);
                                                         f.Poll();
                                                         for (int i = 1; i < TCounterCheck::ConfirmingReadings; ++i) {
                                                             f.Clock.Advance(TCounterCheck::SeriesHoldMs / 2 - 1000);
                                                             f.Poll();
                                                         }
                                                     },
                                                     [](PowerCut& f) {
                                                         f.Clock.Advance(3000);
                                                         f.Poll();
                                                     },
                                                     TDayJournal::KindCounter,
                                                     false,
                                                     {}},
                                           TWorkload{"reset of the well group",
                                                     QTime(12, 0),
                                                     [](PowerCut& f) { f.KnownMeters(); },
                                                     [](PowerCut& f) { f.Set().ResetDeltaVWellGroup(); },
                                                     TDayJournal::KindReset,
                                                     false,
                                                     {}},
                                           TWorkload{"correction",
                                                     QTime(12, 0),
                                                     [](PowerCut& f) { f.KnownMeters(); },
                                                     [](PowerCut& f) {
                                                         f.Script.Outcome = TDialogOutcome::Confirm;
                                                         f.Script.Deltas[0] = 10;
                                                         f.Script.Deltas[1] = 20;
                                                         f.Script.Deltas[2] = 30;
                                                         f.Set().VDeltasSetup();
                                                     },
                                                     TDayJournal::KindCorrection,
                                                     false,
                                                     {}},
                                           TWorkload{"clock set back a day",
                                                     QTime(12, 0),
                                                     [](PowerCut& f) { f.KnownMeters(); },
                                                     [](PowerCut& f) {
                                                         f.Clock.SetNow(
                                                             QDateTime(QDate(2023, 12, 13), QTime(12, 0, 15)));
                                                         f.Poll();
                                                     },
                                                     TDayJournal::KindClock,
                                                     false,
                                                     {}},
                                           TWorkload{"first start",
                                                     QTime(12, 0),
                                                     [](PowerCut& f) { f.StoreStartSettings(QString(), 17235); },
                                                     [](PowerCut& f) {
                                                         f.Create();
                                                         f.Poll();
                                                         f.Clock.Advance(1000);
                                                         f.Poll();
                                                     },
                                                     TDayJournal::KindTakeover,
                                                     true,
                                                     {1, 2}}),
                         [](const ::testing::TestParamInfo<TWorkload>& info) {
                             std::string name;
                             for (const char* c = info.param.What; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
