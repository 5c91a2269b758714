/*
 * Plays out a random working life of a two-meter site against the accounting program and compares
 * the program with a model kept beside it. A step picks a random event, changes the simulated
 * meters or runs the program's work through Change, and Poll books the same readings in FTruth by
 * the expected rules. When a power cut is due, CutDuring rebuilds the disk as it stood after a
 * random file operation, Settle rolls the model back to what the journal kept, and Start loads the
 * program from those files. The first failed check is stored and ends the life.
 */
#include "tests/accounting/SiteLife.h"

#include "accounting/OrvexaDeviceSet.h"
#include "accounting/SetupDialogs.h"
#include "platform/IniFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/FakePort.h"
#include "tests/support/PowerCut.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double MaxFlow = 400;      // m3/h, the site's largest credible flow
constexpr double MaxDrawnFlow = 200; // the meters never carry more: every reading of a meter is credible
// Between the polls of a held new series: it lasts SeriesHoldMs over a few readings.
constexpr qint64 ConfirmGapMs = TCounterCheck::SeriesHoldMs / 3 + 1000;
constexpr double ServiceResetDrop = 60; // a reset by service takes a counter down by at least this
const QString Ini = QStringLiteral("TempVelmora.ini");
const qint64 MsPerDay = 24LL * 3600 * 1000;

// What a meter on the line is.
struct TMeter {
    quint32 Serial = 0;
    double Counter = 0;
    double Flow = 0; // m3/h
    bool Silent = false;
};

// What the program should have accounted for one point: its volumes, the counter of the last
// reading it accounted, the meter it accounts, a new series not yet taken over, and the journal
// lines it made.
struct TPointTruth {
    // Volumes of this meter alone. The site's well and group channels are the difference, point 1
    // minus point 2, as CheckPoll compares them.
    double Well = 0;
    double Group = 0;
    double Last = 0;
    quint32 Serial = 0;
    bool Pending = false;
    // Held readings seen so far. It goes back to 0 when a series is taken over and after a cut,
    // because the held readings live in the program's memory and the count must begin again with
    // it.
    int Confirming = 0;
    double HeldFirst = 0;   // the first held reading of a new series: it starts there
    qint64 HeldFirstMs = 0; // when it was read (monotonic)
    int Takeovers = 0;
    int Series = 0;
    // The accounted readings (counter, well, group) since the last change of the account,
    // that change first: what the data file may hold when a cut comes.
    std::vector<std::array<double, 3>> Trail;

    void Accounted(bool Change)
    {
        // A change makes all older states unreachable, so the trail restarts with it. Otherwise
        // the second entry is dropped when 16 are held: the first is the change itself and has to
        // stay, since the data file may still be as old as that.
        if (Change)
            Trail.clear();
        else if (Trail.size() >= TrailLength)
            Trail.erase(Trail.begin() + 1);
        Trail.push_back({Last, Well, Group});
    }
    static constexpr std::size_t TrailLength = 16;
};

// A plain value, so CutDuring can copy it before a change and Settle can put the copy back whole,
// trails included. Resets and Corrections count lines of the whole site, while Takeovers and
// Series are counted per point.
struct TTruth {
    std::array<TPointTruth, 2> Points;
    int Resets = 0;
    int Corrections = 0;
};

// The operator confirms the volumes the life chose.
class TCorrection final : public IVDeltasDialog {
public:
    explicit TCorrection(const std::array<double, 3>& Values) : FValues(Values) {}
    void Prepare(double, double, double) override {}
    void SetLimit(double) override {}
    void SetConfirmCheck(std::function<void()> Check) override { FCheck = std::move(Check); }
    bool Execute() override
    {
        // The check has to be set before Execute runs: calling an empty std::function throws. It
        // runs before the dialog reports acceptance, as a confirmation by the operator would.
        FCheck();
        return true;
    }
    double DeltaVDay() const override { return FValues[0]; }
    double DeltaVWell() const override { return FValues[1]; }
    double DeltaVWellGroup() const override { return FValues[2]; }

private:
    std::array<double, 3> FValues;
    std::function<void()> FCheck;
};

class TCorrectionDialogs final : public ISetupDialogFactory {
public:
    explicit TCorrectionDialogs(const std::array<double, 3>& Values) : FValues(Values) {}
    std::unique_ptr<INetSetupDialog> CreateNetSetupDialog() override { return nullptr; }
    std::unique_ptr<IVDeltasDialog> CreateVDeltasDialog() override { return std::make_unique<TCorrection>(FValues); }

private:
    // A reference, not a copy: Correct fills the owner's FEntered shortly before the dialog is
    // made, and CreateVDeltasDialog then copies the values of that moment. The array must outlive
    // the device set that holds this factory.
    const std::array<double, 3>& FValues;
};

bool Near(double A, double B)
{
    // An absolute part for values around zero and a relative part for large ones: at 5000 the
    // allowance is 1e-6 + 5e-6 = 6e-6. A NaN on either side compares as not near.
    return std::fabs(A - B) <= 1e-6 + 1e-9 * std::fabs(B);
}

} // namespace

class TSiteLife::TImpl {
public:
    TImpl(quint64 Seed, const QString& Folder) : FSeed(Seed), FFolder(Folder), FRandom(Seed)
    {
        FBus.Attach(*FPort);
        // Serials start at 1001 and go up with every new meter, so a replacement can't be mistaken
        // for an earlier meter, and 0 stays free to mean that a point has accounted no meter yet.
        for (TMeter& m : FMeters)
            m = TMeter{FNextSerial++, Uniform(0, 5000), Uniform(0, MaxDrawnFlow), false};
        FDisk = NewDisk();
        TIniFile ini(IniPath());
        const QString telemetry = QStringLiteral("QORADTCPClientTransmitter");
        ini.WriteString(telemetry, QStringLiteral("Host"), QString());
        ini.WriteInteger(telemetry, QStringLiteral("Port"), 17235);
        // The second meter answers at address 2, which matches Poll, where meter index p is put on
        // the bus at address p + 1.
        ini.WriteInteger(QStringLiteral("Device 2"), QStringLiteral("Addr"), 2);
        FStep = QStringLiteral("first start");
        // Comes last because the program reads the settings written above. A failure here is only
        // stored in FFailure, so the caller has to look at it before living on.
        Start();
    }

    // The device set writes its files when it is destroyed and holds callbacks into this object,
    // so it goes first, while the disk folder, the clocks and the bus are still alive.
    ~TImpl() { FSet.reset(); }

    bool Live(int Days)
    {
        // The span is measured on the simulated clock from now, so a further call continues the
        // same life. Steps that let no time pass, such as a change of flow, still count as events.
        const QDateTime until = FClock.Now().addDays(Days);
        while (FFailure.isEmpty() && FClock.Now() < until) {
            ++FFigures.Events;
            ++FStepNumber;
            Step();
            // The last steps, for the message of a failure.
            FHistory.push_back(
                Verbose ? QStringLiteral("%1 %2 [%3 | %4]").arg(FStepNumber).arg(FStep, MeterText(0), MeterText(1))
                        : QStringLiteral("%1 %2").arg(FStepNumber).arg(FStep));
            if (FHistory.size() > (Verbose ? 200u : 20u))
                FHistory.pop_front();
            FFigures.Days = FBorn.msecsTo(FClock.Now()) / MsPerDay;
        }
        if (FFailure.isEmpty()) {
            // The end: a clean stop and a start on what it left.
            FStep = QStringLiteral("the end");
            ++FStepNumber;
            FSet.reset();
            Start();
        }
        return FFailure.isEmpty();
    }

    QString FFailure;
    TSiteLifeFigures FFigures;

private:
    // ---------------------------------------------------------------- the random life

    double Uniform(double From, double To) { return std::uniform_real_distribution<double>(From, To)(FRandom); }
    bool Chance(double P) { return Uniform(0, 1) < P; }
    int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }

    bool AnyPending() const { return FTruth.Points[0].Pending || FTruth.Points[1].Pending; }

    void Step()
    {
        // The draw selects a band of events. When the guard of a band fails, the draw falls on to
        // the later bands and at last to a plain poll: with r = 30 and a silent meter without a
        // pending series, the absurd reading and the service reset are passed over and the meter
        // is replaced.
        const double r = Uniform(0, 100);
        const int p = Pick(2);
        TMeter& m = FMeters[static_cast<std::size_t>(p)];
        TPointTruth& t = FTruth.Points[static_cast<std::size_t>(p)];
        if (r < 14) {
            FStep = QStringLiteral("power cut during the next change");
            // Only arms the cut. It stays armed through steps that do not go through Change, such
            // as a replacement or a clean stop, and strikes in the next one that does.
            FCutNext = true;
            return;
        }
        if (r < 24) {
            FStep = QStringLiteral("flow of meter %1 changes").arg(p + 1);
            m.Flow = Chance(0.3) ? 0 : Uniform(0, MaxDrawnFlow);
            return;
        }
        if (r < 29) {
            FStep = QStringLiteral("meter %1 %2").arg(p + 1).arg(m.Silent ? "answers again" : "falls silent");
            // A meter may fall silent only when no series is pending, because ConfirmingPolls
            // needs its readings to finish the series. A silent meter may answer again at any
            // time.
            if (m.Silent || !t.Pending)
                m.Silent = !m.Silent;
            return;
        }
        // Restricted to a meter already accounted and in no pending series, so the model has one
        // simple expectation: the reading changes nothing in the account and the point is not
        // current for that poll.
        if (r < 32 && !m.Silent && !t.Pending && t.Serial == m.Serial) {
            FStep = QStringLiteral("absurd reading of meter %1").arg(p + 1);
            const double absurd[] = {std::numeric_limits<double>::quiet_NaN(), -5, 1e9};
            const double value = absurd[Pick(3)];
            Change([&] { Poll(Gap(), p, value); });
            return;
        }
        if (r < 34 && FCurrent[static_cast<std::size_t>(p)] && !m.Silent && !t.Pending
            && m.Counter >= 2 * ServiceResetDrop) {
            FStep = QStringLiteral("counter of meter %1 reset by service").arg(p + 1);
            // The data file takes a reading of the meter first: a cut that loses more than the
            // last seconds could make the step credible reverse flow, which the rules account.
            for (int i = 0; i < 2; ++i)
                Poll(qint64(TOrvexaDevice::DatSaveIntervalMs) + 1000);
            if (!FCurrent[static_cast<std::size_t>(p)])
                return;
            // Taken from the counter after the two polls above, so the drop is at least 60 below
            // the last reading. The guard of 120 keeps the range wide enough: a counter of 120
            // restarts somewhere between 0 and 60.
            m.Counter = Uniform(0, m.Counter - ServiceResetDrop);
            // Set before Change, so that the copy CutDuring takes already knows of the pending
            // series. The meter's counter stays reset whatever the disk loses, and a rollback must
            // still expect the series to be confirmed.
            t.Pending = true;
            t.Confirming = 0;
            Change([&] { ConfirmingPolls(); });
            return;
        }
        if (r < 36 && !t.Pending) {
            FStep = QStringLiteral("meter %1 replaced while running").arg(p + 1);
            // The line is down while the meter is changed: longer than the point keeps its meter.
            Pass(TOrvexaDeviceSet::TakeoverHoldMs + qint64(Uniform(1e3, 600e3)));
            // The account keeps the old serial here. The next poll sees the new one and books the
            // takeover, so that poll is where a due cut can hit it.
            m = TMeter{FNextSerial++, Uniform(0, 3000), m.Flow, false};
            return;
        }
        if (r < 38 && FCurrent[0] && FCurrent[1] && !AnyPending()) {
            const int kind = Pick(3);
            FStep = QStringLiteral("operator resets the %1").arg(kind == 0 ? "day" : kind == 1 ? "well" : "well group");
            Change([&] { OperatorReset(kind); });
            return;
        }
        if (r < 40 && FCurrent[0] && FCurrent[1] && !AnyPending()) {
            FStep = QStringLiteral("operator corrects the volumes");
            Change([&] { Correct(); });
            return;
        }
        if (r < 43 && !AnyPending()) {
            FStep = QStringLiteral("clean stop");
            // Destroying the set is the clean stop. It does not go through Change, so no cut falls
            // into it. Each meter then has a one in five chance of being replaced while the
            // program is down.
            FSet.reset();
            Pass(Chance(0.5) ? qint64(Uniform(60e3, 3600e3)) : qint64(Uniform(3600e3, 2 * MsPerDay)));
            for (TMeter& meter : FMeters)
                if (Chance(0.2))
                    meter = TMeter{FNextSerial++, Uniform(0, 3000), meter.Flow, false};
            Start();
            return;
        }
        FStep = QStringLiteral("poll");
        Change([&] { Poll(Gap()); });
    }

    // Between two polls: mostly seconds, often minutes, sometimes hours.
    qint64 Gap()
    {
        // Three of these gaps add up to more than SeriesHoldMs, so the fourth held reading meets
        // the time rule. With a hold of 60000 ms, for example, the gap is 21000 ms and the fourth
        // reading comes 63000 ms after the first.
        if (AnyPending())
            return ConfirmGapMs;
        const double r = Uniform(0, 1);
        if (r < 0.6)
            return qint64(Uniform(2e3, 30e3));
        if (r < 0.9)
            return qint64(Uniform(60e3, 1800e3));
        return qint64(Uniform(3600e3, 6 * 3600e3));
    }

    // Time passes; the meters count on, silent or not.
    void Pass(qint64 Ms)
    {
        // Flow is per hour and time in milliseconds: 120 m3/h over 30000 ms adds 1 m3. The
        // counters move together with both clocks, so advancing a clock elsewhere would break the
        // link between time and volume.
        for (TMeter& m : FMeters)
            m.Counter += m.Flow * double(Ms) / 3600e3;
        FClock.Advance(Ms);
        FBusClock.Advance(Ms);
    }

    // ---------------------------------------------------------------- the program's work

    // Runs what the program does, and when a cut is due, cuts the power at a random one of its
    // operations and starts again on what the disk kept.
    void Change(const std::function<void()>& Work)
    {
        if (!FCutNext) {
            Work();
            return;
        }
        FCutNext = false;
        CutDuring(Work, false);
    }

    void CutDuring(const std::function<void()>& Work, bool Restart)
    {
        // The work runs to its end on the old disk and in the model. The cut is made afterwards by
        // rebuilding an earlier disk state, so this copy is needed to undo in the model what that
        // state does not contain.
        const TTruth before = FTruth;
        std::unique_ptr<QTemporaryDir> disk;
        {
            TPowerCutRecorder recorder(FDisk->path());
            Work();
            if (!FFailure.isEmpty())
                return;
            disk = NewDisk();
            // Draws from 0 to Count inclusive: 0 means nothing of the change reached the disk,
            // Count means all of it did and only the program's memory was lost.
            const int cut = Pick(recorder.Count() + 1);
            recorder.BuildStateAfter(cut, disk->path());
            FStep += QStringLiteral(", cut after %1 of %2 operations").arg(cut).arg(recorder.Count());
        }
        ++FFigures.PowerCuts;
        FFigures.CutsDuringRestart += Restart;
        // This has to come before the folders are swapped: the set's last writes go to the old
        // folder, which is removed by the assignment below. The recorder is already gone, so they
        // do not count as operations of the change.
        FSet.reset(); // writes the old disk, which is gone with the power
        FDisk = std::move(disk);
        if (!Settle(before))
            return;
        Pass(AnyPending() ? ConfirmGapMs : qint64(Uniform(2e3, 6 * 3600e3)));
        // The nested call brings its own copy of the settled model and ends with its own start, or
        // with yet another cut, so this level returns without starting again.
        if (Chance(0.3)) {
            // The start that repairs the files is cut too.
            CutDuring(
                [&] {
                    Start();
                    Poll(ConfirmGapMs);
                },
                true);
            return;
        }
        Start();
    }

    // After a cut: each change the journal kept stands, every other is undone.
    bool Settle(const TTruth& Before)
    {
        const QVector<TDayJournal::TEntry> journal = TDayJournal::Read(JournalPath());
        TTruth counted;
        for (const TDayJournal::TEntry& e : journal) {
            const int meter = e.Field(QStringLiteral("meter")).toInt();
            if (e.Kind == TDayJournal::KindReset)
                ++counted.Resets;
            else if (e.Kind == TDayJournal::KindCorrection)
                ++counted.Corrections;
            else if (e.Kind == TDayJournal::KindTakeover && (meter == 1 || meter == 2))
                ++counted.Points[static_cast<std::size_t>(meter - 1)].Takeovers;
            else if (e.Kind == TDayJournal::KindCounter && (meter == 1 || meter == 2))
                ++counted.Points[static_cast<std::size_t>(meter - 1)].Series;
        }
        // Tells for one kind of line whether the change survived: 1 for kept or nothing to keep, 0
        // for lost, -1 for a count that fits neither side. With 3 lines before and 4 after, a
        // journal of 4 gives 1, of 3 gives 0, and of 5 fails. The count after is tested first, so
        // equal counts undo nothing.
        const auto kept = [&](int Got, int B, int A, const QString& What) {
            if (Got == A)
                return 1;
            if (Got == B)
                return 0;
            Fail(QStringLiteral("%1 lines: %2 in the journal after the cut, %3 before the change, %4 after it")
                     .arg(What)
                     .arg(Got)
                     .arg(B)
                     .arg(A));
            return -1;
        };
        const int resets = kept(counted.Resets, Before.Resets, FTruth.Resets, QStringLiteral("RESET"));
        const int corrections =
            kept(counted.Corrections, Before.Corrections, FTruth.Corrections, QStringLiteral("CORRECTION"));
        if (resets < 0 || corrections < 0)
            return false;
        if (resets == 0 || corrections == 0) {
            // Operator changes touch the accounts of the site as a whole, so a lost one restores
            // everything. The old trails come back with it, and Rewind needs them to recognise the
            // state in the data file.
            if (FTruth.Resets != Before.Resets || FTruth.Corrections != Before.Corrections)
                FTruth = Before;
        }
        for (std::size_t p = 0; p < 2; ++p) {
            TPointTruth& t = FTruth.Points[p];
            const TPointTruth& b = Before.Points[p];
            const int takeover = kept(counted.Points[p].Takeovers, b.Takeovers, t.Takeovers,
                                      QStringLiteral("TAKEOVER of meter %1").arg(p + 1));
            const int series =
                kept(counted.Points[p].Series, b.Series, t.Series, QStringLiteral("COUNTER of meter %1").arg(p + 1));
            if (takeover < 0 || series < 0)
                return false;
            // A lost takeover brings back the old serial, a lost series line brings back Pending.
            // Readings lost without any journal line are not handled here but by Rewind.
            if (takeover == 0 || series == 0)
                t = b;
            t.Confirming = 0; // a start knows no reading of a new series yet
        }
        return true;
    }

    bool Start()
    {
        TOrvexaDeviceSetEnvironment env;
        env.IniSettingsFileName = IniPath();
        env.Clock = &FClock;
        env.MaxFlow = MaxFlow;
        // Poll looks at FHasData as soon as OnPollTimer returns, so the bus has to do its work
        // within that call.
        env.BusThread = false;
        env.BusFactory = [this](const TLINSettings& Lin) {
            // Every bus the program opens gets a new port object over the same shared state, so
            // the simulated line outlives the restarts of the program.
            return std::make_unique<TCOMLINProtocol>(Lin.Port, Lin.BaudRate, TReconnectOption::Available,
                                                     std::make_unique<TFakePort>(FPort), FBusClock);
        };
        // The old set must be gone before the new one is constructed. Assigning alone would
        // destroy it afterwards, and its closing writes would land on files the new set has
        // already loaded.
        FSet.reset();
        FSet = std::make_unique<TOrvexaDeviceSet>(
            nullptr,
            [this](double F1, double V1, double F2, double V2, double D, double W, double G) {
                FData = {F1, V1, F2, V2, D, W, G};
                FHasData = true;
            },
            nullptr, nullptr, std::make_unique<TCorrectionDialogs>(FEntered), env);
        ++FFigures.Restarts;
        FCurrent = {false, false};
        // Both look at the program as loaded, so they come before any poll. Rewind sets the model
        // to the state found in the files, and the confirming polls below account from there.
        if (!Rewind() || !CheckFiles())
            return false;
        // A new series the cut left unconfirmed is confirmed by the readings after the start.
        if (AnyPending())
            ConfirmingPolls();
        return FFailure.isEmpty();
    }

    // A start takes each account from the files: the state of an accounted reading since the
    // last change, at most what the data file had not yet taken is gone.  It is what a meter
    // taken over before it is read again carries on.
    bool Rewind()
    {
        for (int p = 0; p < 2; ++p) {
            TPointTruth& t = FTruth.Points[static_cast<std::size_t>(p)];
            const TOrvexaDevice& d = FSet->Device(p);
            if (t.Serial == 0)
                continue;
            const std::array<double, 3> loaded{d.LastCounter(), d.DeltaVWell(), d.DeltaVWellGroup()};
            // Searched from the newest entry back, so of equal states, as with zero flow, the
            // latest is taken and the least is thrown away.
            auto it = std::find_if(t.Trail.rbegin(), t.Trail.rend(), [&](const std::array<double, 3>& a) {
                return Near(a[0], loaded[0]) && Near(a[1], loaded[1]) && Near(a[2], loaded[2]);
            });
            Check(d.SerialNumber() == t.Serial && it != t.Trail.rend(), [&] {
                return QStringLiteral("meter %1 starts as %2 at counter %3, well %4, group %5; the accounts "
                                      "never were (last: %6 at %7, well %8, group %9)")
                    .arg(p + 1)
                    .arg(d.SerialNumber())
                    .arg(loaded[0], 0, 'g', 12)
                    .arg(loaded[1], 0, 'g', 12)
                    .arg(loaded[2], 0, 'g', 12)
                    .arg(t.Serial)
                    .arg(t.Last, 0, 'g', 12)
                    .arg(t.Well, 0, 'g', 12)
                    .arg(t.Group, 0, 'g', 12);
            });
            if (it == t.Trail.rend())
                return false;
            // No volume is lost by going back, because the meter's counter kept running. If the
            // file holds counter 100 and well 10 and a later reading of 104 was lost, the next
            // reading of 106 gives 10 + 6 = 16, just as without the cut.
            t.Last = (*it)[0];
            t.Well = (*it)[1];
            t.Group = (*it)[2];
            // The base of a reverse iterator points one past its element, so the matched entry
            // stays and those after it go. With entries A, B, C, D and a match on B, A and B
            // remain.
            t.Trail.erase(it.base(), t.Trail.end());
        }
        return true;
    }

    void ConfirmingPolls()
    {
        // Allows one poll more than ConfirmingReadings and stops as soon as the series is taken
        // over. If one is still pending after that, the polls of later steps go on with it.
        for (int i = 0; i <= TCounterCheck::ConfirmingReadings && FFailure.isEmpty() && AnyPending(); ++i)
            Poll(ConfirmGapMs);
    }

    void OperatorReset(int Kind)
    {
        if (Kind == 0)
            FSet->ResetDeltaVDay();
        else if (Kind == 1)
            FSet->ResetDeltaVWell();
        else
            FSet->ResetDeltaVWellGroup();
        // A well reset leaves the group volume, a group reset clears both, and a day reset changes
        // neither. The trail restarts even for the day, since the journal line fixes the state
        // from here on. Last is untouched, so counting goes on without a gap.
        for (TPointTruth& t : FTruth.Points) {
            if (Kind >= 1)
                t.Well = 0;
            if (Kind == 2)
                t.Group = 0;
            t.Accounted(true);
        }
        ++FTruth.Resets;
    }

    void Correct()
    {
        // Has to be set before VDeltasSetup, which creates the dialog that copies these values.
        FEntered = {Uniform(-50, 500), Uniform(-50, 2000), Uniform(-50, 5000)};
        FSet->VDeltasSetup();
        TPointTruth& t0 = FTruth.Points[0];
        const TPointTruth& t1 = FTruth.Points[1];
        // The operator enters site volumes, which are point 1 minus point 2. Point 2 keeps its
        // account and point 1 takes up the rest: with 300 entered and 120 on point 2, point 1
        // becomes 420. The day value is not modelled here; CheckFiles covers it through the
        // journal.
        t0.Well = FEntered[1] + t1.Well;
        t0.Group = FEntered[2] + t1.Group;
        t0.Accounted(true);
        ++FTruth.Corrections;
    }

    // One poll after GapMs; Absurd: that meter's reading is Value this time.
    void Poll(qint64 GapMs, int Absurd = -1, double Value = 0)
    {
        Pass(GapMs);
        for (std::size_t p = 0; p < 2; ++p) {
            const TMeter& m = FMeters[p];
            // The line is set up anew for every poll, so an absurd value lasts for one reading and
            // the meter's true counter is never altered by it.
            TFakeMeter& line = FBus.Meters[static_cast<uint8_t>(p + 1)];
            line = TFakeMeter{m.Serial, float(m.Flow), int(p) == Absurd ? Value : m.Counter, 0, m.Silent, 0};
        }
        FHasData = false;
        FSet->OnPollTimer();
        ++FFigures.Polls;
        // What the rules account of it.
        for (std::size_t p = 0; p < 2; ++p) {
            const TMeter& m = FMeters[p];
            TPointTruth& t = FTruth.Points[p];
            // Stays false for a silent meter, an absurd reading or a series still held. CheckPoll
            // then expects the site channels to carry no finite value.
            FCurrent[p] = false;
            if (m.Silent || int(p) == Absurd)
                continue;
            if (m.Serial != t.Serial) {
                // A new meter: the volumes carry on from its first reading.
                t.Serial = m.Serial;
                // No volume is booked for the change itself. If the old meter stood at 4000 and
                // the new one first reads 25, the well volume stays as it is, and a next reading
                // of 27 adds 2.
                t.Last = m.Counter;
                t.Pending = false;
                t.Confirming = 0;
                ++t.Takeovers;
                t.Accounted(true);
            } else if (t.Pending) {
                // Held until the readings off the series have lasted; the series starts at the
                // first of them.
                if (++t.Confirming == 1) {
                    t.HeldFirst = m.Counter;
                    t.HeldFirstMs = FClock.MonotonicMs();
                }
                if (t.Confirming < TCounterCheck::ConfirmingReadings
                    || FClock.MonotonicMs() - t.HeldFirstMs < TCounterCheck::SeriesHoldMs)
                    continue;
                t.Pending = false;
                t.Confirming = 0;
                // Counted from the first held reading, so the drop itself is never booked. After a
                // last reading of 900, held readings of 200, 203 and 206 add 6, not -694.
                t.Well += m.Counter - t.HeldFirst;
                t.Group += m.Counter - t.HeldFirst;
                t.Last = m.Counter;
                ++t.Series;
                t.Accounted(true);
            } else {
                // The difference to the last accounted reading also covers polls without a usable
                // one, so volume that passed while a meter was silent arrives with its next
                // answer.
                t.Well += m.Counter - t.Last;
                t.Group += m.Counter - t.Last;
                t.Last = m.Counter;
                t.Accounted(false);
            }
            FCurrent[p] = true;
        }
        CheckPoll();
    }

    // ---------------------------------------------------------------- invariants

    void Fail(const QString& What)
    {
        // Only the first failure is kept, since those after it may be mere consequences. The seed
        // in the message lets the same sequence of random events be played again.
        if (FFailure.isEmpty())
            FFailure = QStringLiteral("seed %1, step %2 (%3, %4): %5\nthe steps before: %6\nthe meters: %7, %8")
                           .arg(FSeed)
                           .arg(FStepNumber)
                           .arg(FStep, FClock.Now().toString(Qt::ISODate), What,
                                QStringList(FHistory.begin(), FHistory.end()).join(QStringLiteral("; ")), MeterText(0),
                                MeterText(1));
    }

    QString MeterText(int P) const
    {
        const TMeter& m = FMeters[static_cast<std::size_t>(P)];
        const TPointTruth& t = FTruth.Points[static_cast<std::size_t>(P)];
        return QStringLiteral("%1 counting %2 at %3 m3/h%4 (accounted as %5%6)")
            .arg(m.Serial)
            .arg(m.Counter, 0, 'g', 12)
            .arg(m.Flow, 0, 'g', 4)
            .arg(m.Silent ? QStringLiteral(", silent") : QString())
            .arg(t.Serial)
            .arg(t.Pending ? QStringLiteral(", new series after %1 readings").arg(t.Confirming) : QString());
    }

    // The text comes as a function so that it is built only on failure. Checks are counted either
    // way.
    void Check(bool Holds, const std::function<QString()>& What)
    {
        ++FFigures.Checks;
        if (!Holds)
            Fail(What());
    }

    void CheckPoll()
    {
        Check(FHasData, [] { return QStringLiteral("the poll reported no figures"); });
        if (!FHasData)
            return;
        const bool both = FCurrent[0] && FCurrent[1];
        const char* names[3] = {"day", "well", "group"};
        for (int c = 0; c < 3; ++c) {
            const double v = FData[static_cast<std::size_t>(4 + c)];
            // Demanded in both directions: with both meters current the channels must be finite,
            // and with one missing they must not be. A stale figure left on a channel therefore
            // fails as surely as a missing one.
            Check(both == std::isfinite(v), [&] {
                return QStringLiteral("the %1 channel carries %2 while meter readings are current: %3, %4")
                    .arg(names[c])
                    .arg(v)
                    .arg(FCurrent[0])
                    .arg(FCurrent[1]);
            });
        }
        const TPointTruth& t0 = FTruth.Points[0];
        const TPointTruth& t1 = FTruth.Points[1];
        if (both) {
            Check(Near(FData[5], t0.Well - t1.Well),
                  [&] { return QStringLiteral("well channel %1, truth %2").arg(FData[5]).arg(t0.Well - t1.Well); });
            Check(Near(FData[6], t0.Group - t1.Group),
                  [&] { return QStringLiteral("group channel %1, truth %2").arg(FData[6]).arg(t0.Group - t1.Group); });
        }
        for (int p = 0; p < 2; ++p) {
            if (!FCurrent[static_cast<std::size_t>(p)])
                continue;
            // The points are compared one by one as well, because equal errors in both would
            // cancel out in the difference the channels show. Points that are not current are left
            // out.
            const TPointTruth& t = FTruth.Points[static_cast<std::size_t>(p)];
            const TOrvexaDevice& d = FSet->Device(p);
            Check(d.SerialNumber() == t.Serial && Near(d.DeltaVWell(), t.Well) && Near(d.DeltaVWellGroup(), t.Group),
                  [&] {
                      return QStringLiteral("meter %1: serial %2, well %3, group %4; truth %5, %6, %7")
                          .arg(p + 1)
                          .arg(d.SerialNumber())
                          .arg(d.DeltaVWell(), 0, 'g', 12)
                          .arg(d.DeltaVWellGroup(), 0, 'g', 12)
                          .arg(t.Serial)
                          .arg(t.Well, 0, 'g', 12)
                          .arg(t.Group, 0, 'g', 12);
                  });
        }
    }

    // After every start: the files and the journal against the truth.
    bool CheckFiles()
    {
        // Read after the program has loaded, so whatever a cut left half written must have been
        // cleared up by the start.
        const QStringList left = QDir(FDisk->path()).entryList({QStringLiteral("*.tmp")}, QDir::Files);
        Check(left.isEmpty(), [&] { return QStringLiteral("temporary files left: ") + left.join(QLatin1Char(' ')); });

        const QVector<TDayJournal::TEntry> journal = TDayJournal::Read(JournalPath());
        TTruth counted;
        qint64 generation = 0;
        QDate closedUntil;
        // Per meter: the day and well volumes the last operator change set, and the days closed since.
        std::array<std::array<double, 2>, 2> base{};
        std::array<double, 2> closedDays{};
        for (const TDayJournal::TEntry& e : journal) {
            bool ok = false;
            const qint64 gen = e.Field(QStringLiteral("gen")).toLongLong(&ok);
            if (ok) {
                // Lines without a readable number are passed over. The others must rise strictly
                // through the whole journal, starting above 0, so a number used again after a cut
                // is noticed.
                Check(gen > generation,
                      [&] { return QStringLiteral("generation %1 after %2").arg(gen).arg(generation); });
                generation = gen;
            }
            const int meter = e.Field(QStringLiteral("meter")).toInt();
            if (e.Kind == TDayJournal::KindDay) {
                const QDate from = QDate::fromString(e.Field(QStringLiteral("from")), Qt::ISODate);
                const QDate to = QDate::fromString(e.Field(QStringLiteral("to")), Qt::ISODate);
                // Closed ranges must follow each other without gap or overlap: after a range
                // ending on 3 March the next has to begin on 4 March. One line may span several
                // days, as after a long stop.
                Check(from.isValid() && from <= to && (!closedUntil.isValid() || from == closedUntil.addDays(1)), [&] {
                    return QStringLiteral("days %1..%2 closed after %3")
                        .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate), closedUntil.toString(Qt::ISODate));
                });
                closedUntil = to;
                for (int m = 0; m < 2; ++m)
                    closedDays[static_cast<std::size_t>(m)] += e.Number(QStringLiteral("m%1.day").arg(m + 1));
            } else if (e.Kind == TDayJournal::KindReset || e.Kind == TDayJournal::KindCorrection) {
                ++(e.Kind == TDayJournal::KindReset ? counted.Resets : counted.Corrections);
                for (int m = 0; m < 2; ++m) {
                    const QStringList delta = e.Field(QStringLiteral("s%1.delta").arg(m + 1)).split(QLatin1Char(','));
                    if (delta.size() != 3)
                        continue;
                    // The first value is the day volume and the second the well volume the change
                    // left behind. Earlier closed days no longer count towards the sum, so it
                    // starts again from 0.
                    base[static_cast<std::size_t>(m)] = {delta[0].toDouble(), delta[1].toDouble()};
                    closedDays[static_cast<std::size_t>(m)] = 0;
                }
            } else if (e.Kind == TDayJournal::KindTakeover && (meter == 1 || meter == 2)) {
                ++counted.Points[static_cast<std::size_t>(meter - 1)].Takeovers;
            } else if (e.Kind == TDayJournal::KindCounter && (meter == 1 || meter == 2)) {
                ++counted.Points[static_cast<std::size_t>(meter - 1)].Series;
            }
        }
        Check(counted.Resets == FTruth.Resets && counted.Corrections == FTruth.Corrections, [&] {
            return QStringLiteral("%1 RESET and %2 CORRECTION lines for %3 and %4 made")
                .arg(counted.Resets)
                .arg(counted.Corrections)
                .arg(FTruth.Resets)
                .arg(FTruth.Corrections);
        });
        for (int m = 0; m < 2; ++m) {
            const std::size_t i = static_cast<std::size_t>(m);
            Check(counted.Points[i].Takeovers == FTruth.Points[i].Takeovers
                      && counted.Points[i].Series == FTruth.Points[i].Series,
                  [&] {
                      return QStringLiteral("meter %1: %2 TAKEOVER and %3 COUNTER lines for %4 and %5 made")
                          .arg(m + 1)
                          .arg(counted.Points[i].Takeovers)
                          .arg(counted.Points[i].Series)
                          .arg(FTruth.Points[i].Takeovers)
                          .arg(FTruth.Points[i].Series);
                  });
            // The closed days and the open day add up to the well volume since the last change
            // an operator made.
            const TOrvexaDevice& d = FSet->Device(m);
            // The day open at the change already held base[i][0], which is not growth and is taken
            // off. With a base of day 10 and well 100, closed days of 50 and an open day of 5 give
            // 45, so the well volume must stand at 145.
            const double days = closedDays[i] + d.DeltaVDay() - base[i][0];
            const double well = d.DeltaVWell() - base[i][1];
            // Wider than Near, since the sum runs over the figures of many closed days and their
            // rounding adds up.
            Check(std::fabs(days - well) <= 1e-4 + 1e-9 * std::fabs(well), [&] {
                return QStringLiteral("meter %1: the days add up to %2, the well volume grew by %3")
                    .arg(m + 1)
                    .arg(days, 0, 'g', 15)
                    .arg(well, 0, 'g', 15);
            });
        }
        return FFailure.isEmpty();
    }

    // ---------------------------------------------------------------- files

    std::unique_ptr<QTemporaryDir> NewDisk()
    {
        // QTemporaryDir replaces the X's with a unique name and removes the folder when the object
        // goes, so giving up a disk also deletes its files.
        return std::make_unique<QTemporaryDir>(QDir(FFolder).filePath(QStringLiteral("site-XXXXXX")));
    }
    QString IniPath() const { return QDir(FDisk->path()).filePath(Ini); }
    QString JournalPath() const { return TDayJournal::FileNameOf(IniPath()); }

    // VELMORA_SITELIFE_VERBOSE set: a failure tells the last 200 steps with the meters after each.
    const bool Verbose = qEnvironmentVariableIsSet("VELMORA_SITELIFE_VERBOSE");
    quint64 FSeed;
    QString FFolder;
    std::mt19937_64 FRandom;
    TFakeClock FClock{QDateTime(QDate(2025, 3, 1), QTime(10, 0))};
    TFakeClock FBusClock;
    const QDateTime FBorn = FClock.Now();
    std::shared_ptr<TFakePortState> FPort = std::make_shared<TFakePortState>();
    TFakeMeterBus FBus;
    std::array<TMeter, 2> FMeters;
    quint32 FNextSerial = 1001;
    TTruth FTruth;
    std::array<bool, 2> FCurrent{};
    // In the order of the program's report: flow and volume of meter 1, the same for meter 2, then
    // the day, well and group volumes at 4 to 6.
    std::array<double, 7> FData{};
    bool FHasData = false;
    std::array<double, 3> FEntered{};
    bool FCutNext = false;
    std::unique_ptr<QTemporaryDir> FDisk;
    // Declared after the disk, the clocks, the bus and FEntered, which it refers to while it
    // lives.
    std::unique_ptr<TOrvexaDeviceSet> FSet;
    qint64 FStepNumber = 0;
    std::deque<QString> FHistory;
    QString FStep;
};

TSiteLife::TSiteLife(quint64 Seed, const QString& Folder) : FImpl(std::make_unique<TImpl>(Seed, Folder)) {}

// Defined here, where TImpl is complete, because the unique_ptr needs the full type to delete it.
TSiteLife::~TSiteLife() = default;

bool TSiteLife::Live(int Days)
{
    // The first start already happens in the constructor, so a life that failed there is not
    // continued.
    return FImpl->FFailure.isEmpty() && FImpl->Live(Days);
}

const QString& TSiteLife::Failure() const
{
    return FImpl->FFailure;
}

const TSiteLifeFigures& TSiteLife::Figures() const
{
    return FImpl->FFigures;
}
