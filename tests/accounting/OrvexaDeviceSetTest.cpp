// The device set over a scripted bus: the poll cycle, its reports and channels, the section
// "Common" and the operator commands.  Documents are read back from the diagnostics log,
// which receives every document the set sends.

#include "tests/accounting/DeviceSetTestSupport.h"

#include "platform/DurableFile.h"
#include "platform/IniFile.h"
#include "telemetry/QORAD_TCPClientTransmitter.h"
#include "tests/accounting/TwoFakeMeters.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/LocaleGuard.h"
#include "tests/support/Wait.h"

#include "tests/support/TestFiles.h"
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace devset;

namespace {

const QString Common = QStringLiteral("Common");
const QString LIN = QStringLiteral("LIN");
const QString Telemetry = QStringLiteral("QORADTCPClientTransmitter");
const QString Device1 = QStringLiteral("Device 1");
const QString Device2 = QStringLiteral("Device 2");
const QString NotConnectedCOM1 = QString::fromUtf8("Не удалось подключиться к COM1");

// The two fake meters (serials 111 and 222) on a fake bus.  The set runs on its own fake clock;
// the bus master's pauses move a second one, so only the test moves the set's time.
class DeviceSetTest : public TDeviceSetFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        AttachTwoMeters(Bus, *Port);
        StoreStartSettings(QString(), 17235); // no receiver here: an empty host sends nothing
    }

    QDate Today() const { return Clock.Now().date(); }

    // A point's section as a known meter left it.
    void StorePoint(const QString& section, int addr, quint32 serial, double zeroDay, double zeroWell,
                    double zeroWellGroup)
    {
        TIniFile ini(IniPath());
        ini.WriteInteger(section, QStringLiteral("Addr"), addr);
        ini.WriteInteger(section, QStringLiteral("Serial"), static_cast<int>(serial));
        ini.WriteDate(section, QStringLiteral("LastDayVZeroDate"), Today());
        ini.WriteFloat(section, QStringLiteral("VZeroDay"), zeroDay);
        ini.WriteFloat(section, QStringLiteral("VZeroWell"), zeroWell);
        ini.WriteFloat(section, QStringLiteral("VZeroWellGroup"), zeroWellGroup);
    }
    // Both meters known, with the given zeros.
    void StoreKnownMeters(double z1 = 0, double z2 = 0)
    {
        StorePoint(Device1, 1, 111, z1, z1, z1);
        StorePoint(Device2, 2, 222, z2, z2, z2);
    }

    // The set's environment with its bus on the fake port.
    TOrvexaDeviceSetEnvironment BusEnvironment()
    {
        TOrvexaDeviceSetEnvironment env = Environment();
        env.BusFactory = [this](const TLINSettings& lin) {
            return std::make_unique<TCOMLINProtocol>(lin.Port, lin.BaudRate, TReconnectOption::Available,
                                                     std::make_unique<TFakePort>(Port), BusClock);
        };
        return env;
    }
    TOrvexaDeviceSet& Create(const QStringList& switches = {}, TWiring wiring = TWiring::AllWired)
    {
        return CreateSet(BusEnvironment(), switches, wiring);
    }

    // Polls once and returns what was reported.
    QString Poll()
    {
        Reports.Clear();
        Set().OnPollTimer();
        return Reports.Sequence();
    }

    // The requests on the bus since the given index, as "address:function:register".
    QStringList Requests(int from = 0) const
    {
        QStringList list;
        for (int i = from; i < Port->Writes.size(); ++i) {
            const QByteArray& w = Port->Writes[i];
            list << QStringLiteral("%1:%2:%3")
                        .arg(quint8(w[0]))
                        .arg(quint8(w[1]))
                        .arg((quint8(w[2]) << 8) | quint8(w[3]));
        }
        return list;
    }

    QString LastDocument() const
    {
        const QStringList texts = Log->Texts();
        for (auto it = texts.crbegin(); it != texts.crend(); ++it)
            if (IsDocument(*it))
                return *it;
        return {};
    }
    QMap<int, TChannel> LastChannels() const { return ChannelsOf(LastDocument()); }
    int DocumentLines() const
    {
        int n = 0;
        for (const QString& t : Log->Texts())
            n += IsDocument(t);
        return n;
    }

    // The operator confirms these day / well / well group volumes in the next correction dialog.
    void EnterVolumes(double day, double well, double wellGroup)
    {
        Script.Outcome = TDialogOutcome::Confirm;
        Script.Deltas[0] = day;
        Script.Deltas[1] = well;
        Script.Deltas[2] = wellGroup;
    }
    // From now on PollingWhileOpen tells whether the set polled while a dialog was open.
    void WatchPollingWhileOpen()
    {
        Script.WhileOpen = [this] { PollingWhileOpen = Set().IsPolling(); };
    }
    std::optional<bool> PollingWhileOpen; // none: no dialog opened while watched

    // The settings and the data file as they are now, to show that a command wrote neither.
    QList<QByteArray> Files() const { return {ReadFileBytes(IniPath()), ReadFileBytes(DatPath())}; }
    // After a command that must change nothing: no report, the files as before, meter 1's zeros
    // as given and polling still running.
    void ExpectNothingChanged(const QList<QByteArray>& filesBefore, const std::vector<double>& zeros1, const char* what)
    {
        EXPECT_TRUE(Reports.Reports.empty()) << what;
        const QList<QByteArray> files = Files();
        EXPECT_EQ(files[0], filesBefore[0]) << what << ": the settings file";
        EXPECT_EQ(files[1], filesBefore[1]) << what << ": the data file";
        EXPECT_EQ(Zeros(0), zeros1) << what;
        EXPECT_TRUE(Set().IsPolling()) << what;
    }

    std::vector<double> Zeros(int index) const
    {
        std::vector<double> z;
        for (const TDeltaV& d : DeviceSet->Device(index).DeltaVs())
            z.push_back(d.Zero);
        return z;
    }
    std::vector<double> Deltas(int index) const
    {
        const TOrvexaDevice& p = DeviceSet->Device(index);
        return {p.DeltaVDay(), p.DeltaVWell(), p.DeltaVWellGroup()};
    }

    TFakeClock BusClock;
    std::shared_ptr<TFakePortState> Port = std::make_shared<TFakePortState>();
    TFakeMeterBus Bus;
};

using Figures = std::vector<double>;

// ---------------------------------------------------------------- creation and settings

TEST_F(DeviceSetTest, FirstStartCreatesEverySectionWithCommonKeysBothZero)
{
    QFile::remove(IniPath());
    Create();
    Set().Transmitter().SetTCPHost(QString()); // no receiver in these tests

    const TIniFile ini(IniPath());
    for (const QString& section : {LIN, Common, Device1, Device2, Telemetry})
        EXPECT_TRUE(ini.SectionExists(section)) << section.toStdString();
    EXPECT_EQ(ini.ReadSection(Common),
              (QStringList{QStringLiteral("SingleDeviceMode"), QStringLiteral("AutoReconnect")}));
    EXPECT_EQ(ini.ReadString(Common, QStringLiteral("SingleDeviceMode"), {}), QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(Common, QStringLiteral("AutoReconnect"), {}), QStringLiteral("0"));
    EXPECT_TRUE(TIniFile(DatPath()).SectionExists(Device2));
    EXPECT_FALSE(Set().IsSingleDeviceMode());
    EXPECT_FALSE(Set().AutoReconnect());
    EXPECT_EQ(Set().Transmitter().QORADDeviceName(), QStringLiteral("PC devices"));
}

struct TCommonCase {
    const char* What;
    const char* SingleDeviceMode;
    const char* AutoReconnect;
    bool ExpectSingle;
    bool ExpectAutoReconnect;
};

class StoredCommon : public DeviceSetTest, public ::testing::WithParamInterface<TCommonCase> {};

TEST_P(StoredCommon, IsLoadedAndLeftAsItIs)
{
    const TCommonCase& c = GetParam();
    TIniFile(IniPath()).WriteString(Common, QStringLiteral("SingleDeviceMode"),
                                    QString::fromLatin1(c.SingleDeviceMode));
    TIniFile(IniPath()).WriteString(Common, QStringLiteral("AutoReconnect"), QString::fromLatin1(c.AutoReconnect));
    Create();
    EXPECT_EQ(Set().IsSingleDeviceMode(), c.ExpectSingle);
    EXPECT_EQ(Set().AutoReconnect(), c.ExpectAutoReconnect);
    EXPECT_EQ(TIniFile(IniPath()).ReadString(Common, QStringLiteral("SingleDeviceMode"), {}),
              QString::fromLatin1(c.SingleDeviceMode));
    // The stored setting is not the bus master's reconnect option.
    EXPECT_FALSE(Set().Bus().AutoReconnect());
}

void PrintTo(const TCommonCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Values, StoredCommon,
                         ::testing::Values(TCommonCase{"single meter", "1", "0", true, false},
                                           TCommonCase{"auto reconnect", "0", "1", false, true},
                                           TCommonCase{"any non zero integer", "7", "-1", true, true},
                                           TCommonCase{"unreadable", "abc", "", false, false}),
                         CaseName<TCommonCase>);

TEST_F(DeviceSetTest, PollTimerIsIdleUntilStartedAndTicksEverySecondOr200MsUnderEmulate)
{
    Create();
    EXPECT_FALSE(Set().IsPolling());
    EXPECT_EQ(Set().PollIntervalMs(), 1000);
    DeviceSet.reset();

    Create({QStringLiteral("-emulate")});
    EXPECT_FALSE(Set().IsPolling());
    EXPECT_EQ(Set().PollIntervalMs(), 200);
}

// Under -EMULATE the polls send nothing (the port is only opened) and a reset takes the
// emulated meters' made-up figures as they are: neither inverted nor judged against the
// meter's largest credible flow.
TEST_F(DeviceSetTest, EmulatedPollsAskNoMeterAndResetsTakeTheEmulatedFiguresAsTheyAre)
{
    StoreKnownMeters(5000, 5000);
    TOrvexaDeviceSetEnvironment env = BusEnvironment();
    env.MaxFlow = 1e-9; // any move of a real counter would be rejected
    CreateSet(env, {QStringLiteral("-EMULATE")});
    Set().SetInversionAsNeeded(0, true);
    Poll();
    EXPECT_TRUE(Port->Open);
    double zeros[2] = {0, 0};
    for (int reset = 0; reset < 2; ++reset) {
        Set().ResetDeltaVWellGroup();
        for (int i = 0; i < 2; ++i) {
            const double zero = Set().Device(i).DeltaVs()[2].Zero;
            EXPECT_GT(zero, zeros[i]) << "reset " << reset << ", meter " << i + 1;
            EXPECT_LT(zero, zeros[i] + 10) << "reset " << reset << ", meter " << i + 1;
            zeros[i] = zero;
        }
    }
    EXPECT_TRUE(Port->Writes.isEmpty()) << "nothing went on the bus";
}

// In a folder the program may write (the build tree), the settings file sits beside it.
TEST_F(DeviceSetTest, ProgramSettingsFileInAWritableFolderIsTheExecutablePathWithIni)
{
    const QString exe = QCoreApplication::applicationFilePath();
    const int sep = exe.lastIndexOf(QLatin1Char('/'));
    const int dot = exe.lastIndexOf(QLatin1Char('.'));
    const QString expected = (dot > sep ? exe.left(dot) : exe) + QStringLiteral(".ini");
    EXPECT_EQ(TOrvexaDeviceSet::DefaultIniSettingsFileName(), expected);
}

TEST_F(DeviceSetTest, ConnectionPropertiesComeFromTheProtocolPointsAndTelemetry)
{
    StorePoint(Device1, 17, 0, 0, 0, 0);
    StorePoint(Device2, 34, 0, 0, 0, 0);
    TIniFile(IniPath()).WriteString(LIN, QStringLiteral("Port"), QStringLiteral("COM5"));
    TIniFile(IniPath()).WriteString(Telemetry, QStringLiteral("Port"), QStringLiteral("0x4353"));
    TIniFile(IniPath()).WriteInteger(Telemetry, QStringLiteral("QORADDeviceID"), 77);
    Create();

    EXPECT_EQ(Set().LINPort(), QStringLiteral("COM5"));
    EXPECT_EQ(Set().TransmitPort(), 17235);
    EXPECT_EQ(Set().QORADDeviceID(), 77);
    EXPECT_EQ(Set().Device1NetAddr(), 17);
    EXPECT_EQ(Set().Device2NetAddr(), 34);
}

// ---------------------------------------------------------------- the poll cycle

TEST_F(DeviceSetTest, StartPollReportsStoredSerialNumbersBeforeAnyBusTrafficThenPollsAtOnce)
{
    StoreKnownMeters();
    Create();
    std::vector<int> writesAtSerialReport;
    Reports.Hook = [&](const TReport& r) {
        if (r.Kind == TReport::TKind::Serial)
            writesAtSerialReport.push_back(static_cast<int>(Port->Writes.size()));
    };

    Set().StartPoll();

    EXPECT_TRUE(Set().IsPolling());
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("serial 0, serial 1, state 0, state 1, net, data"));
    EXPECT_EQ(Reports.Reports[0].SerialNumber, 111u);
    EXPECT_EQ(Reports.Reports[1].SerialNumber, 222u);
    EXPECT_EQ(writesAtSerialReport, (std::vector<int>{0, 0}));
    EXPECT_EQ(Port->Writes.size(), 4);
}

TEST_F(DeviceSetTest, StartPollReportsBothSerialNumbersAlsoInSingleMeterMode)
{
    StoreKnownMeters();
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("SingleDeviceMode"), true);
    Create();
    Set().StartPoll();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("serial 0, serial 1, state 0, net, data"));
}

TEST_F(DeviceSetTest, TakeoverPollReportsSerialThenStatePerMeterThenNetThenFigures)
{
    Create();
    EXPECT_EQ(Poll(), QStringLiteral("serial 0, state 0, serial 1, state 1, net, data"));
    EXPECT_EQ(Reports.Reports[0].SerialNumber, 111u);
    EXPECT_EQ(Reports.Reports[2].SerialNumber, 222u);
    EXPECT_EQ(Reports.Reports[1].StateInfo.ErrType, oxetOk);
    const TReport* net = Reports.Last(TReport::TKind::Net);
    ASSERT_NE(net, nullptr);
    EXPECT_TRUE(net->LINConnected);
    EXPECT_FALSE(net->TransmitterConnected);
    // A fresh point takes its meter over with the stored deltas, here 0.
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 0, 0, 0});
    EXPECT_EQ(Set().Device(0).SerialNumber(), 111u);
    EXPECT_EQ(TIniFile(IniPath()).ReadInteger(Device2, QStringLiteral("Serial"), 0), 222);

    // The same meters again: states only.
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
}

TEST_F(DeviceSetTest, TwoMeterPollAsksSerialThenDataOfEachMeterAndSendsMeter1MinusMeter2)
{
    StorePoint(Device1, 1, 111, 990, 900, 0);   // deltas 10, 100, 1000
    StorePoint(Device2, 2, 222, 297, 290, 200); // deltas 3, 10, 100
    Create();
    const int before = static_cast<int>(Port->Writes.size());
    Poll();

    EXPECT_EQ(Requests(before), (QStringList{QStringLiteral("1:4:570"), QStringLiteral("1:4:100"),
                                             QStringLiteral("2:4:570"), QStringLiteral("2:4:100")}));
    const QMap<int, TChannel> channels = LastChannels();
    EXPECT_EQ(channels.keys(), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(channels[1], Sent(350));
    EXPECT_EQ(channels[2], Sent(150));
    EXPECT_EQ(channels[3], Sent(700));
    EXPECT_EQ(channels[4], Sent(9000));
    EXPECT_EQ(channels[5], Sent(90000));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 7, 90, 900});
}

TEST_F(DeviceSetTest, SingleMeterModeNeverPollsMeter2AndSendsZeroOnChannel2)
{
    StorePoint(Device1, 1, 111, 990, 900, 0);
    StorePoint(Device2, 2, 222, 297, 290, 200);
    Create();
    Set().ChangeDeviceCount();
    const int before = static_cast<int>(Port->Writes.size());

    EXPECT_EQ(Poll(), QStringLiteral("state 0, net, data"));
    EXPECT_EQ(Requests(before), (QStringList{QStringLiteral("1:4:570"), QStringLiteral("1:4:100")}));
    const QMap<int, TChannel> channels = LastChannels();
    EXPECT_EQ(channels[1], Sent(350));
    EXPECT_EQ(channels[2], Sent(0));
    EXPECT_EQ(channels[3], Sent(1000));
    EXPECT_EQ(channels[4], Sent(10000));
    EXPECT_EQ(channels[5], Sent(100000));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 0, 0, 10, 100, 1000});

    // Back to two meters: meter 2 is polled again against its stored zeros.
    Set().ChangeDeviceCount();
    Bus.SetTotal(2, 310);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 310, -3, 80, 890});
}

// How a meter stops delivering data.
enum class TSilence { NoAnswer, SerialZero, DataRefused };

struct TSilenceCase {
    const char* What;
    TSilence Kind;
    TOrvexaErrorType State;
};

class Silence : public DeviceSetTest, public ::testing::WithParamInterface<TSilenceCase> {
protected:
    void Silence2(TSilence kind)
    {
        switch (kind) {
        case TSilence::NoAnswer: Bus.Meters[2].Silent = true; break;
        case TSilence::SerialZero: Bus.Meters[2].Serial = 0; break;
        case TSilence::DataRefused:
            Port->Responder = [this](const QByteArray& request) {
                if (request.size() >= 4 && quint8(request[0]) == 2 && quint8(request[3]) == 100)
                    return WithCRC(QByteArray::fromHex("028402"));
                return Bus.Answer(request);
            };
            break;
        }
    }
};

TEST_P(Silence, KeepsTheLastFiguresFor1500MsThenSendsNoFlowAndReportsTheState)
{
    const TSilenceCase& c = GetParam();
    StorePoint(Device1, 1, 111, 990, 990, 990);
    StorePoint(Device2, 2, 222, 297, 297, 297);
    Create();
    Poll();
    Silence2(c.Kind);

    Clock.Advance(1500);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, net, data")) << c.What;
    EXPECT_EQ(LastChannels()[2], Sent(150)) << c.What;
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 7, 7, 7});

    Clock.Advance(1);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data")) << c.What;
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, c.State) << c.What;
    if (c.Kind == TSilence::SerialZero) {
        EXPECT_TRUE(Reports.Last(TReport::TKind::State, 1)->StateInfo.Msg.contains(QStringLiteral("заводской номер")));
    }
    const QMap<int, TChannel> channels = LastChannels();
    EXPECT_EQ(channels[2], NoValue) << c.What;
    // Meter 1 minus a figure of meter 2 that is no longer current would be made up.
    for (int channel : {3, 4, 5})
        EXPECT_EQ(channels[channel], NoValue) << c.What << ", channel " << channel;
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, NaN, NaN, NaN, NaN, NaN});

    // Silent on every following poll, and back with the next good reading.
    Clock.Advance(1000);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data")) << c.What;
    Bus.Meters[2] = TFakeMeter{222, 1.5f, 301, 0};
    Port->Responder = [this](const QByteArray& r) { return Bus.Answer(r); };
    Poll();
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, oxetOk);
    EXPECT_EQ(LastChannels()[2], Sent(150));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 301, 6, 6, 6});
}

void PrintTo(const TSilenceCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Silence,
                         ::testing::Values(TSilenceCase{"no answer", TSilence::NoAnswer, oxetModbus},
                                           TSilenceCase{"serial number 0", TSilence::SerialZero, oxetOrvexa},
                                           TSilenceCase{"data refused", TSilence::DataRefused, oxetModbus}),
                         CaseName<TSilenceCase>);

// Silence is measured on the monotonic clock: setting the wall clock back or forward neither
// keeps a silent meter's figures alive nor silences it early.
TEST_F(DeviceSetTest, SilenceIsMeasuredOnTheMonotonicClockWhateverTheWallClockDoes)
{
    StoreKnownMeters(1000, 300);
    Create();
    Poll();
    Bus.Meters[2].Silent = true;
    const QDateTime wall = Clock.Now();
    for (const int jumpSecs : {-3600, 7200, 86400}) {
        Clock.SetNow(wall.addSecs(jumpSecs));
        EXPECT_EQ(Poll(), QStringLiteral("state 0, net, data")) << jumpSecs;
        ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 0, 0, 0});
    }
    Clock.Advance(1501);
    Clock.SetNow(wall);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, NaN, NaN, NaN, NaN, NaN});
}

TEST_F(DeviceSetTest, NewSerialWhoseDataRequestFailsReportsNothingAndKeepsTheOldSerial)
{
    StoreKnownMeters(1000, 300);
    Create();
    Poll();
    Bus.Meters[2].Serial = 333;
    Port->Responder = [this](const QByteArray& request) {
        if (quint8(request[0]) == 2 && quint8(request[3]) == 100)
            return QByteArray(); // the data request goes unanswered
        return Bus.Answer(request);
    };

    EXPECT_EQ(Poll(), QStringLiteral("state 0, net, data"));
    EXPECT_EQ(Set().Device(1).SerialNumber(), 222u);
    EXPECT_EQ(TIniFile(IniPath()).ReadInteger(Device2, QStringLiteral("Serial"), 0), 222);
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 0, 0, 0});

    // Past 1500 ms without data the old meter's flow is no longer sent as live.
    Clock.Advance(1501);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, oxetModbus);
    EXPECT_EQ(LastChannels()[2], NoValue);
    EXPECT_EQ(Set().Device(1).SerialNumber(), 222u);

    // With its data the new meter is taken over, its deltas carried on, once the old one is
    // gone for good.
    Port->Responder = [this](const QByteArray& r) { return Bus.Answer(r); };
    Bus.SetTotal(2, 50);
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, serial 1, state 1, net, data"));
    EXPECT_EQ(Reports.Last(TReport::TKind::Serial, 1)->SerialNumber, 333u);
    EXPECT_EQ(Zeros(1), (Figures{50, 50, 50}));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 50, 0, 0, 0});
}

// What flowed between the last reading before midnight and the first after it belongs to the
// new day: the day volumes add up to the well volume.
TEST_F(DeviceSetTest, NewDayStartsAtMidnightFromTheClosedDaysLastCounter)
{
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(23, 59, 59)));
    StoreKnownMeters(900, 300);
    Create();
    Poll();
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 100, 100, 100});

    Clock.Advance(2000);
    Bus.SetTotal(1, 1001);
    Poll();
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1001, 1.5, 300, 1, 101, 101});
    EXPECT_EQ(TIniFile(IniPath()).ReadDate(Device1, QStringLiteral("LastDayVZeroDate"), {}, QDate(2023, 12, 15)),
              QDate(2023, 12, 15));
    EXPECT_EQ(Zeros(0), (Figures{1000, 900, 900}));
}

TEST_F(DeviceSetTest, MissingStoredDayIsTheDayBeforeAndRollsOverAtTheFirstPoll)
{
    StoreKnownMeters(900, 300);
    // Without the date the point takes the day before the loading, as a new section does.
    TIniFile(IniPath()).DeleteKey(Device1, QStringLiteral("LastDayVZeroDate"));
    Create();
    EXPECT_EQ(Set().Device(0).LastZeroVDayDate(), QDateTime(QDate(2023, 12, 13), QTime(0, 0)));
    Poll();
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 100, 100, 100});
    EXPECT_EQ(Set().Device(0).LastZeroVDayDate(), QDateTime(QDate(2023, 12, 14), QTime(0, 0)));

    Clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 30)));
    Poll();
    EXPECT_EQ(Deltas(0)[0], 0);
    EXPECT_EQ(Deltas(0)[1], 100);
}

struct TClosedPortCase {
    const char* What;
    bool SingleMode;
    bool AutoReconnect;
};

class ClosedPort : public DeviceSetTest, public ::testing::WithParamInterface<TClosedPortCase> {};

TEST_P(ClosedPort, IsReportedForEachPolledMeterAndRetriedOnEveryPoll)
{
    const TClosedPortCase& c = GetParam();
    StoreKnownMeters();
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("SingleDeviceMode"), c.SingleMode);
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("AutoReconnect"), c.AutoReconnect);
    Port->OpenFailures = 2;
    Create();

    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(Poll(),
                  c.SingleMode ? QStringLiteral("state 0, net, data") : QStringLiteral("state 0, state 1, net, data"));
        for (const TReport& r : Reports.Reports) {
            if (r.Kind != TReport::TKind::State)
                continue;
            EXPECT_EQ(r.StateInfo.ErrType, oxetCOM);
            EXPECT_EQ(r.StateInfo.Msg, NotConnectedCOM1);
        }
        EXPECT_FALSE(Reports.Last(TReport::TKind::Net)->LINConnected);
        const QMap<int, TChannel> channels = LastChannels();
        EXPECT_EQ(channels[1], NoValue);
        EXPECT_EQ(channels[2], c.SingleMode ? Sent(0) : NoValue);
        EXPECT_EQ(channels[3], NoValue);
        EXPECT_EQ(Port->Events.count(QStringLiteral("open-failed")), attempt);
    }

    // The port can be opened again: the next poll reads the meters.
    Poll();
    EXPECT_TRUE(Reports.Last(TReport::TKind::Net)->LINConnected);
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 0)->StateInfo.ErrType, oxetOk);
    EXPECT_EQ(LastChannels()[1], Sent(350));
}

void PrintTo(const TClosedPortCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Modes, ClosedPort,
                         ::testing::Values(TClosedPortCase{"two meters", false, false},
                                           TClosedPortCase{"two meters with auto reconnect", false, true},
                                           TClosedPortCase{"single meter", true, false}),
                         CaseName<TClosedPortCase>);

struct TReconnectCase {
    const char* What;
    bool AutoReconnect;
    bool Meter1Answers;
    int Reopens; // after 11 polls
};

class AutoReconnect : public DeviceSetTest, public ::testing::WithParamInterface<TReconnectCase> {};

// "Автоматически переподключаться": a port on which no polled meter answers for 5 polls is
// closed and opened again, logged and counted; without it, or while a meter answers, it stays.
TEST_P(AutoReconnect, ReopensAPortWhereNoMeterAnswers)
{
    const TReconnectCase& c = GetParam();
    StoreKnownMeters(1000, 300);
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("AutoReconnect"), c.AutoReconnect);
    Create();
    Poll();
    Bus.Meters[1].Silent = !c.Meter1Answers;
    Bus.Meters[2].Silent = true;
    Port->Events.clear();
    for (int poll = 0; poll < 11; ++poll) {
        Clock.Advance(1000);
        Poll();
    }
    EXPECT_EQ(Port->Events.count(QStringLiteral("close")), c.Reopens) << c.What;
    EXPECT_EQ(Port->Events.count(QStringLiteral("open")), c.Reopens) << c.What;
    EXPECT_EQ(Set().BusStatistics().Reconnects(), c.Reopens);
    EXPECT_EQ(Log->Texts().filter(QStringLiteral("открыт заново")).size(), c.Reopens);
    EXPECT_TRUE(Set().Bus().Connected());
}

void PrintTo(const TReconnectCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Settings, AutoReconnect,
                         ::testing::Values(TReconnectCase{"on, all silent", true, false, 2},
                                           TReconnectCase{"on, meter 1 answers", true, true, 0},
                                           TReconnectCase{"off, all silent", false, false, 0}),
                         CaseName<TReconnectCase>);

TEST_F(DeviceSetTest, ExceptionInAPollIsLoggedAndEndsOnlyThatPoll)
{
    StoreKnownMeters();
    Create();
    bool thrown = false;
    Reports.Hook = [&](const TReport& r) {
        if (r.Kind == TReport::TKind::Net && !thrown) {
            thrown = true;
            throw std::runtime_error("window refused the net state");
        }
    };
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1"));
    EXPECT_EQ(Log->Texts().last(), QStringLiteral("window refused the net state"));

    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
}

TEST_F(DeviceSetTest, ChangeDataWithoutEmulateReadsTheMeters)
{
    StoreKnownMeters(1000, 300);
    Create({QStringLiteral("-CHANGEDATA")});
    EXPECT_EQ(Set().PollIntervalMs(), 1000);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, 0, 0, 0});
}

TEST_F(DeviceSetTest, PollStartedFromInsideAPollIsSkipped)
{
    StoreKnownMeters();
    Create();
    bool nested = false;
    Reports.Hook = [&](const TReport& r) {
        if (r.Kind == TReport::TKind::Net && !nested) {
            nested = true;
            Set().OnPollTimer();
        }
    };
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
}

TEST_F(DeviceSetTest, UnassignedCallbacksAreSkipped)
{
    Create({}, TWiring::NoCallbacks);
    Script.Outcome = TDialogOutcome::Confirm;
    Set().StartPoll();
    Set().OnPollTimer();
    Set().VDeltasSetup();
    EXPECT_EQ(Set().Device(1).SerialNumber(), 222u);
    EXPECT_EQ(LastChannels()[1], Sent(350));
}

TEST_F(DeviceSetTest, TimerPollsOnItsOwnOnceStarted)
{
    StoreKnownMeters();
    Create();
    Set().StartPoll();
    EXPECT_TRUE(WaitUntil([&] { return Reports.CountOf(TReport::TKind::Data) >= 3; }, 10000));
}

// ---------------------------------------------------------------- commands

struct TResetCase {
    const char* Command;
    void (TOrvexaDeviceSet::*Run)();
    Figures Zeros1; // meter 1 read 250 with zeros 900 / 800 / 700
    Figures Zeros2; // meter 2 read 350 with zeros 290 / 280 / 270
};

void PrintTo(const TResetCase& c, std::ostream* os)
{
    *os << c.Command;
}

class ResetCommand : public DeviceSetTest, public ::testing::WithParamInterface<std::tuple<TResetCase, bool>> {};

TEST_P(ResetCommand, MovesZerosDownTheCascadeOnBothMetersAndReportsNothing)
{
    const auto& [c, singleMode] = GetParam();
    StorePoint(Device1, 1, 111, 900, 800, 700);
    StorePoint(Device2, 2, 222, 290, 280, 270);
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("SingleDeviceMode"), singleMode);
    Create();
    Poll();
    Bus.SetTotal(1, 250);
    Bus.SetTotal(2, 350);
    Reports.Clear();

    (Set().*c.Run)();

    EXPECT_TRUE(Reports.Reports.empty()) << c.Command;
    EXPECT_EQ(Zeros(0), c.Zeros1) << c.Command;
    EXPECT_EQ(Zeros(1), c.Zeros2) << c.Command;
    const TIniFile ini(IniPath());
    EXPECT_EQ(ini.ReadFloat(Device1, QStringLiteral("VZeroWell"), -1), c.Zeros1[1]) << c.Command;
    EXPECT_EQ(TIniFile(DatPath()).ReadFloat(Device1, QStringLiteral("dVDay"), -1), 0) << c.Command;
    EXPECT_EQ(TIniFile(DatPath()).ReadFloat(Device1, QStringLiteral("dVWellGroup"), -1), 250 - c.Zeros1[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ResetCommand,
    ::testing::Combine(
        ::testing::Values(TResetCase{"day", &TOrvexaDeviceSet::ResetDeltaVDay, {250, 800, 700}, {350, 280, 270}},
                          TResetCase{"well", &TOrvexaDeviceSet::ResetDeltaVWell, {250, 250, 700}, {350, 350, 270}},
                          TResetCase{
                              "well group", &TOrvexaDeviceSet::ResetDeltaVWellGroup, {250, 250, 250}, {350, 350, 350}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TResetCase, bool>>& info) {
        return CaseNameOf(std::get<0>(info.param).Command, info.index)
               + (std::get<1>(info.param) ? "InSingleMeterMode" : "InTwoMeterMode");
    });

TEST_F(DeviceSetTest, ResetLeavesTheZerosOfAMeterThatDoesNotAnswer)
{
    StorePoint(Device1, 1, 111, 900, 800, 700);
    StorePoint(Device2, 2, 222, 290, 280, 270);
    Create();
    Poll();
    Bus.Meters[2].Silent = true;
    const int logged = Log->Count();

    Set().ResetDeltaVWellGroup();

    EXPECT_EQ(Zeros(0), (Figures{1000, 1000, 1000}));
    EXPECT_EQ(Zeros(1), (Figures{290, 280, 270}));
    EXPECT_EQ(Log->Count(), logged);
}

// A reset whose reading comes after midnight, before any poll of the new day: the closed day
// gets its line (with the day's figures up to midnight) before the reset's.
TEST_F(DeviceSetTest, ResetAfterMidnightClosesTheDayFirst)
{
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(23, 59, 58)));
    StoreKnownMeters(900, 300);
    Create();
    Poll();
    Clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 1)));
    Bus.SetTotal(1, 1001);

    Set().ResetDeltaVWell();

    QStringList kinds;
    double closedDay = NaN;
    for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName())) {
        kinds << e.Kind;
        if (e.Kind == TDayJournal::KindDay)
            closedDay = e.Number(QStringLiteral("m1.day"));
    }
    EXPECT_EQ(kinds, (QStringList{TDayJournal::KindDay, TDayJournal::KindReset}));
    EXPECT_EQ(closedDay, 100);
    EXPECT_EQ(Zeros(0), (Figures{1001, 1001, 900}));
    EXPECT_EQ(TIniFile(IniPath()).ReadDate(Device1, QStringLiteral("LastDayVZeroDate"), {}, QDate()),
              QDate(2023, 12, 15));
}

struct TCorrectionCase {
    const char* What;
    bool SingleMode;
    Figures StoredZeros2; // meter 2's stored zeros; meter 1's are 900 / 800 / 700 (deltas 100 / 200 / 300)
    Figures Shown;        // what the dialog is prepared with
    Figures Zeros1;       // meter 1's zeros once the operator entered 10 / 20 / 30
    Figures Reported;     // the data report that follows
    double DatWell;       // meter 1's well delta in the data file
};

class Correction : public DeviceSetTest, public ::testing::WithParamInterface<TCorrectionCase> {};

// Only meter 1's zeros move: alone it shows the entered volumes; with two meters the
// differences meter 1 minus meter 2 become the entered volumes.  Polling goes on meanwhile.
TEST_P(Correction, MovesOnlyMeter1SoTheVolumesSentBecomeTheEnteredOnes)
{
    const TCorrectionCase& c = GetParam();
    StorePoint(Device1, 1, 111, 900, 800, 700);
    StorePoint(Device2, 2, 222, c.StoredZeros2[0], c.StoredZeros2[1], c.StoredZeros2[2]);
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("SingleDeviceMode"), c.SingleMode);
    Create();
    Set().StartPoll();
    WatchPollingWhileOpen();
    EnterVolumes(10, 20, 30);
    Reports.Clear();

    Set().VDeltasSetup();

    ASSERT_EQ(Script.DeltasPrepared.size(), 1u);
    EXPECT_EQ(Script.DeltasPrepared[0], c.Shown);
    EXPECT_EQ(PollingWhileOpen, true);
    EXPECT_TRUE(Set().IsPolling());
    EXPECT_EQ(Zeros(0), c.Zeros1);
    EXPECT_EQ(Zeros(1), c.StoredZeros2);
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("data"));
    ExpectFigures(Reports.Last(TReport::TKind::Data), c.Reported);
    EXPECT_EQ(TIniFile(IniPath()).ReadFloat(Device1, QStringLiteral("VZeroWellGroup"), -1), c.Zeros1[2]);
    EXPECT_EQ(TIniFile(DatPath()).ReadFloat(Device1, QStringLiteral("dVWell"), -1), c.DatWell);

    Poll();
    EXPECT_EQ(LastChannels()[5], Sent(3000));
}

void PrintTo(const TCorrectionCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Modes, Correction,
                         ::testing::Values(TCorrectionCase{"single meter mode",
                                                           true,
                                                           {290, 280, 270},
                                                           {100, 200, 300},
                                                           {990, 980, 970},
                                                           {3.5, 1000, 0, 0, 10, 20, 30},
                                                           20},
                                           // meter 2's deltas 5 / 6 / 7
                                           TCorrectionCase{"two meter mode",
                                                           false,
                                                           {295, 294, 293},
                                                           {95, 194, 293},
                                                           {985, 974, 963},
                                                           {3.5, 1000, 1.5, 300, 10, 20, 30},
                                                           26}),
                         CaseName<TCorrectionCase>);

// Both points reading one meter (here meter 2's address answers with meter 1's serial): a
// warning on both meters' states and no volume channels while it lasts; flows go on.
TEST_F(DeviceSetTest, TheSameSerialOnBothPointsWarnsAndSendsNoVolumesWhileItLasts)
{
    StoreKnownMeters(900, 290);
    Create();
    Set().StartPoll();
    EXPECT_EQ(LastChannels()[3], Sent(9000));
    EXPECT_EQ(Set().SameMeterSerial(), 0u);

    // Meter 2's address now answers with meter 1's serial number, for longer than a point
    // keeps its meter: point 2 takes it.
    Bus.Meters[2].Serial = 111;
    Poll();
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs);
    Poll();
    Poll();
    EXPECT_EQ(Set().SameMeterSerial(), 111u);
    const QString warning = TOrvexaDeviceSet::SameMeterText(111);
    EXPECT_TRUE(
        warning.contains(QStringLiteral("Приборы №1 и №2 показывают один и тот же счётчик (серийный номер 111)")));
    for (int i = 0; i < 2; ++i) {
        const TReport* state = Reports.Last(TReport::TKind::State, i);
        ASSERT_NE(state, nullptr) << i;
        EXPECT_EQ(state->StateInfo.ErrType, oxetOk) << i;
        EXPECT_EQ(state->StateInfo.Msg, warning) << i;
    }
    const QMap<int, TChannel> channels = LastChannels();
    EXPECT_EQ(channels[1], Sent(350));
    EXPECT_EQ(channels[3], NoValue);
    EXPECT_EQ(channels[4], NoValue);
    EXPECT_EQ(channels[5], NoValue);
    EXPECT_TRUE(std::isnan(Reports.Last(TReport::TKind::Data)->Values[4]));
    EXPECT_TRUE(Log->Texts().join(QLatin1Char('\n')).contains(warning));

    // Single-meter mode polls one point: nothing to compare.
    Set().SetIsSingleDeviceMode(true);
    EXPECT_EQ(Set().SameMeterSerial(), 0u);
    Poll();
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 0)->StateInfo.Msg, QString());
    Set().SetIsSingleDeviceMode(false);

    Bus.Meters[2].Serial = 333; // the address set right: another meter answers there
    Poll();
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs);
    Poll();
    EXPECT_EQ(Set().SameMeterSerial(), 0u);
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 0)->StateInfo.Msg, QString());
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.Msg, QString());
    EXPECT_EQ(LastChannels()[3].Status, 1);
}

struct TAsOfOpeningCase {
    const char* What;
    bool SingleMode;
    Figures Reported; // the volumes right after the OK
};

class CorrectionAsOfOpening : public DeviceSetTest, public ::testing::WithParamInterface<TAsOfOpeningCase> {};

// Polls and documents go on while the dialog is open; the entered volumes stand for the moment
// it opened, so what flowed meanwhile (meter 1 +4, meter 2 +1) is kept on top of them.
TEST_P(CorrectionAsOfOpening, KeepsWhatFlowedWhileTheDialogWasOpen)
{
    const TAsOfOpeningCase& c = GetParam();
    StorePoint(Device1, 1, 111, 900, 800, 700);
    StorePoint(Device2, 2, 222, 295, 294, 293);
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("SingleDeviceMode"), c.SingleMode);
    Create();
    Set().StartPoll();
    EnterVolumes(10, 20, 30);
    int documentsWhileOpen = 0;
    Script.WhileOpen = [&] {
        const int before = DocumentLines();
        Bus.SetTotal(1, 1002);
        Bus.SetTotal(2, 300.5);
        Poll();
        Bus.SetTotal(1, 1004);
        Bus.SetTotal(2, 301);
        Poll();
        documentsWhileOpen = DocumentLines() - before;
    };

    Set().VDeltasSetup();

    EXPECT_EQ(documentsWhileOpen, 2);
    ASSERT_EQ(Script.DeltasPrepared.size(), 1u);
    EXPECT_EQ(Script.DeltasPrepared[0], c.SingleMode ? Figures({100, 200, 300}) : Figures({95, 194, 293}));
    const TReport* data = Reports.Last(TReport::TKind::Data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<double>(data->Values + 4, data->Values + 7), c.Reported);
    EXPECT_EQ(Zeros(0), c.SingleMode ? Figures({990, 980, 970}) : Figures({985, 974, 963}));
    Poll();
    EXPECT_EQ(LastChannels()[3], Sent(qint64(c.Reported[0] * 100)));
    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Set().JournalFileName());
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.back().Kind, TDayJournal::KindCorrection);
    EXPECT_EQ(entries.back().Field("new.day"), QStringLiteral("10"));
}

INSTANTIATE_TEST_SUITE_P(Modes, CorrectionAsOfOpening,
                         ::testing::Values(TAsOfOpeningCase{"single meter mode", true, {14, 24, 34}},
                                           TAsOfOpeningCase{"two meter mode", false, {13, 23, 33}}),
                         CaseName<TAsOfOpeningCase>);

// A change of the accounts while the dialog was open (here a reset) makes its figures stale:
// the correction is refused and the reset stands.
TEST_F(DeviceSetTest, CorrectionOvertakenByAResetWhileOpenIsRefused)
{
    StoreKnownMeters(900, 290);
    Create();
    Set().StartPoll();
    EnterVolumes(10, 20, 30);
    Script.WhileOpen = [this] { Set().ResetDeltaVDay(); };
    try {
        Set().VDeltasSetup();
        ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("учёт изменился"))) << e.what();
    }
    EXPECT_EQ(Zeros(0), Figures({1000, 900, 900}));
    EXPECT_TRUE(Set().IsPolling());
}

struct TOutOfRangeCase {
    const char* What;
    double Day;
    double Multiplier;
};

class CorrectionOutOfRange : public DeviceSetTest, public ::testing::WithParamInterface<TOutOfRangeCase> {};

// A figure beyond the limit, or one the document cannot carry with the receiver's multiplier,
// never reaches the accounts: the dialog's check refuses it, and so does the command itself
// when a dialog lets it through.
TEST_P(CorrectionOutOfRange, NeverReachesTheAccounts)
{
    const TOutOfRangeCase& c = GetParam();
    StoreKnownMeters(900, 290);
    TIniFile(IniPath()).WriteFloat(Telemetry, QStringLiteral("Multiplier"), c.Multiplier);
    Create();
    Set().StartPoll();
    EnterVolumes(c.Day, 0, 0);
    const QList<QByteArray> files = Files();
    for (const bool dialogChecks : {true, false}) {
        SCOPED_TRACE(dialogChecks ? "the dialog checks" : "the dialog lets it through");
        Script.SkipConfirmCheck = !dialogChecks;
        Script.Refusals.clear();
        Reports.Clear();
        if (dialogChecks) {
            Set().VDeltasSetup();
            ASSERT_EQ(Script.Refusals.size(), 1);
            EXPECT_TRUE(Script.Refusals[0].contains(QStringLiteral("не принят"))) << Script.Refusals[0].toStdString();
        } else {
            EXPECT_THROW(Set().VDeltasSetup(), Exception);
        }
        ExpectNothingChanged(files, {900, 900, 900}, c.What);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CorrectionOutOfRange,
    ::testing::Values(TOutOfRangeCase{"huge", 1e20, 100}, TOutOfRangeCase{"one past the limit", 1e9, 100},
                      TOutOfRangeCase{"negative past the limit", -1e9, 100},
                      TOutOfRangeCase{"infinite", std::numeric_limits<double>::infinity(), 100},
                      TOutOfRangeCase{"not a number", std::numeric_limits<double>::quiet_NaN(), 100},
                      TOutOfRangeCase{"beyond what the document carries", 1e7, 1e12}),
    CaseName<TOutOfRangeCase>);

struct TLimitCase {
    const char* What;
    double Multiplier;
    double Limit;
};

class CorrectionLimit : public DeviceSetTest, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(CorrectionLimit, IsNineDigitsOrWhatTheDocumentCarries)
{
    const TLimitCase& c = GetParam();
    StoreKnownMeters(900, 290);
    TIniFile(IniPath()).WriteFloat(Telemetry, QStringLiteral("Multiplier"), c.Multiplier);
    Create();
    Set().StartPoll();
    Set().VDeltasSetup();
    EXPECT_EQ(Script.DeltasLimit, c.Limit);
    EXPECT_EQ(Set().CorrectionLimit(), c.Limit);
    EXPECT_TRUE(Set().Transmitter().CanCarry(c.Limit));
    EXPECT_TRUE(Set().Transmitter().CanCarry(-c.Limit));
}

INSTANTIATE_TEST_SUITE_P(Multipliers, CorrectionLimit,
                         ::testing::Values(TLimitCase{"the default", 100, 999999999.99},
                                           TLimitCase{"a million", 1e6, 999999999.99},
                                           TLimitCase{"1e12", 1e12, 9200000}),
                         CaseName<TLimitCase>);

struct TDialogCase {
    const char* What;
    bool NetDialog;
    TDialogOutcome Outcome;
};

class UnconfirmedDialog : public DeviceSetTest, public ::testing::WithParamInterface<TDialogCase> {};

TEST_P(UnconfirmedDialog, ChangesAndWritesNothingAndLeavesPollingRunning)
{
    const TDialogCase& c = GetParam();
    StoreKnownMeters(900, 290);
    Create();
    Set().StartPoll();
    Script.Outcome = c.Outcome;
    Script.NetValues.LINPort = QStringLiteral("COM9");
    Script.NetValues.Device1NetAddr = 9;
    Script.Deltas[0] = 1;
    const QList<QByteArray> files = Files();
    Reports.Clear();

    if (c.NetDialog) {
        if (c.Outcome == TDialogOutcome::Fail)
            EXPECT_THROW(Set().NetSetup(), std::runtime_error) << c.What;
        else
            EXPECT_FALSE(Set().NetSetup()) << c.What;
        EXPECT_EQ(Script.NetOpened, 1);
    } else {
        if (c.Outcome == TDialogOutcome::Fail)
            EXPECT_THROW(Set().VDeltasSetup(), std::runtime_error) << c.What;
        else
            Set().VDeltasSetup();
        EXPECT_EQ(Script.DeltasOpened, 1);
    }

    ExpectNothingChanged(files, {900, 900, 900}, c.What);
    EXPECT_EQ(Set().LINPort(), QStringLiteral("COM1")) << c.What;
}

void PrintTo(const TDialogCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, UnconfirmedDialog,
                         ::testing::Values(TDialogCase{"connection settings cancelled", true, TDialogOutcome::Cancel},
                                           TDialogCase{"connection settings failing", true, TDialogOutcome::Fail},
                                           TDialogCase{"volume correction cancelled", false, TDialogOutcome::Cancel},
                                           TDialogCase{"volume correction failing", false, TDialogOutcome::Fail}),
                         CaseName<TDialogCase>);

class CorrectionOutcome : public DeviceSetTest, public ::testing::WithParamInterface<TDialogCase> {};

TEST_P(CorrectionOutcome, PollsWhileOpenAndAfterwardsAlsoWhenItWasIdle)
{
    const TDialogCase& c = GetParam();
    StoreKnownMeters(900, 290);
    Create();
    ASSERT_FALSE(Set().IsPolling());
    Script.Outcome = c.Outcome;
    WatchPollingWhileOpen();

    if (c.Outcome == TDialogOutcome::Fail)
        EXPECT_THROW(Set().VDeltasSetup(), std::runtime_error) << c.What;
    else
        Set().VDeltasSetup();

    EXPECT_EQ(PollingWhileOpen, true) << c.What;
    EXPECT_TRUE(Set().IsPolling()) << c.What;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CorrectionOutcome,
                         ::testing::Values(TDialogCase{"confirmed", false, TDialogOutcome::Confirm},
                                           TDialogCase{"cancelled", false, TDialogOutcome::Cancel},
                                           TDialogCase{"failing", false, TDialogOutcome::Fail}),
                         CaseName<TDialogCase>);

TEST_F(DeviceSetTest, ConnectionSettingsConfirmedAreAppliedAndStored)
{
    StoreKnownMeters();
    Create();
    Set().StartPoll();
    Script.Outcome = TDialogOutcome::Confirm;
    WatchPollingWhileOpen();
    TNetSetupValues chosen;
    chosen.LINPort = QStringLiteral("COM7");
    chosen.Device1NetAddr = 5;
    chosen.Device2NetAddr = 6;
    chosen.AutoReconnect = true;
    chosen.QORADDeviceID = 42;
    chosen.QORADMultiplier = 10;
    chosen.TCPHost = QStringLiteral("127.0.0.1");
    chosen.TCPPort = 9; // nothing listens there
    Script.NetValues = chosen;

    EXPECT_TRUE(Set().NetSetup());

    ASSERT_EQ(Script.NetPrepared.size(), 1u);
    const TNetSetupValues& shown = Script.NetPrepared[0];
    EXPECT_EQ(shown.LINPort, QStringLiteral("COM1"));
    EXPECT_EQ(shown.Device1NetAddr, 1);
    EXPECT_EQ(shown.Device2NetAddr, 2);
    EXPECT_FALSE(shown.AutoReconnect);
    EXPECT_EQ(shown.QORADDeviceID, 100);
    EXPECT_EQ(shown.QORADMultiplier, 100);
    EXPECT_EQ(shown.TCPHost, QString());
    EXPECT_EQ(shown.TCPPort, 17235);
    EXPECT_EQ(PollingWhileOpen, true);

    // Applied.
    EXPECT_EQ(Set().LINPort(), QStringLiteral("COM7"));
    EXPECT_EQ(Port->PortName, QStringLiteral("COM7"));
    EXPECT_EQ(Set().Device1NetAddr(), 5);
    EXPECT_EQ(Set().Device2NetAddr(), 6);
    EXPECT_TRUE(Set().AutoReconnect());
    EXPECT_FALSE(Set().Bus().AutoReconnect());
    EXPECT_EQ(Set().QORADDeviceID(), 42);
    EXPECT_EQ(Set().Transmitter().DataConvertMultiplier(), 10);
    EXPECT_EQ(Set().TransmitHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Set().TransmitPort(), 9);

    // Stored.
    const TIniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString(LIN, QStringLiteral("Port"), {}), QStringLiteral("COM7"));
    EXPECT_EQ(ini.ReadString(LIN, QStringLiteral("BaudRate"), {}), QStringLiteral("19200"));
    EXPECT_EQ(ini.ReadString(Common, QStringLiteral("AutoReconnect"), {}), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(Common, QStringLiteral("SingleDeviceMode"), {}), QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(Telemetry, QStringLiteral("Host"), {}), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadInteger(Telemetry, QStringLiteral("Port"), 0), 9);
    EXPECT_EQ(ini.ReadInteger(Telemetry, QStringLiteral("QORADDeviceID"), 0), 42);
    EXPECT_EQ(ini.ReadFloat(Telemetry, QStringLiteral("Multiplier"), 0), 10);
    EXPECT_EQ(ini.ReadInteger(Device1, QStringLiteral("Addr"), 0), 5);
    EXPECT_EQ(ini.ReadInteger(Device2, QStringLiteral("Addr"), 0), 6);
    EXPECT_EQ(ini.ReadInteger(Device1, QStringLiteral("Serial"), 0), 111);

    // The next poll asks the new addresses; nothing is written to the meters.
    const int before = static_cast<int>(Port->Writes.size());
    Poll();
    const QStringList requests = Requests(before);
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first(), QStringLiteral("5:4:570"));
    EXPECT_TRUE(requests.contains(QStringLiteral("6:4:570")));
    for (const QByteArray& w : Port->Writes)
        EXPECT_EQ(quint8(w[1]), 4) << "only reads go to the meters";
}

TEST_F(DeviceSetTest, NoDialogFactoryMeansTheDialogCommandsDoNothing)
{
    StoreKnownMeters();
    Create({}, TWiring::NoDialogs);
    Set().StartPoll();
    EXPECT_FALSE(Set().NetSetup());
    Set().VDeltasSetup();
    EXPECT_TRUE(Set().IsPolling());
}

TEST_F(DeviceSetTest, ChangeDeviceCountTwiceRestoresTheModeAndItsStoredValue)
{
    Create();
    const QString before = TIniFile(IniPath()).ReadString(Common, QStringLiteral("SingleDeviceMode"), {});

    Set().ChangeDeviceCount();
    EXPECT_TRUE(Set().IsSingleDeviceMode());
    EXPECT_EQ(TIniFile(IniPath()).ReadString(Common, QStringLiteral("SingleDeviceMode"), {}), QStringLiteral("1"));

    Set().ChangeDeviceCount();
    EXPECT_FALSE(Set().IsSingleDeviceMode());
    EXPECT_EQ(TIniFile(IniPath()).ReadString(Common, QStringLiteral("SingleDeviceMode"), {}), before);
    EXPECT_EQ(TIniFile(IniPath()).ReadString(Common, QStringLiteral("AutoReconnect"), {}), QStringLiteral("0"));
}

TEST_F(DeviceSetTest, InversionIsStoredAtOnceAndNegatesTheNextReading)
{
    StorePoint(Device1, 1, 111, 0, 0, 0);
    StorePoint(Device2, 2, 222, -400, -400, -400);
    Create();
    EXPECT_FALSE(Set().GetInversionAsNeeded(1));

    Set().SetInversionAsNeeded(1, true);

    EXPECT_TRUE(Set().GetInversionAsNeeded(1));
    EXPECT_TRUE(TIniFile(IniPath()).ReadBool(Device2, QStringLiteral("Inversion"), false));
    EXPECT_FALSE(TIniFile(IniPath()).ValueExists(Device1, QStringLiteral("Inversion")));
    Poll();
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, -1.5, -300, 900, 900, 900});
}

// ---------------------------------------------------------------- figures across days and files

// A meter that has not answered yet goes out as no data from the first poll on, and so do the
// site volumes that depend on it.
TEST_F(DeviceSetTest, StartWithASilentMeterSendsNoDataNeverALiveZero)
{
    StoreKnownMeters(990, 290);
    Bus.Meters[2].Silent = true;
    Create();
    EXPECT_EQ(Poll(), QStringLiteral("state 0, net, data"));
    const QMap<int, TChannel> channels = LastChannels();
    EXPECT_EQ(channels[1], Sent(350));
    EXPECT_EQ(channels[2], NoValue);
    EXPECT_EQ(channels[3], NoValue);
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, NaN, NaN, NaN, NaN, NaN});
}

struct TTakeoverCase {
    const char* What;
    QDateTime At;      // when the new meter 2 is met
    bool Restart;      // the program was off meanwhile
    double DayChannel; // meter 1 minus meter 2, in m3
};

class Takeover : public DeviceSetTest, public ::testing::WithParamInterface<TTakeoverCase> {};

// Meter 2 used 20 m3 on 14 December; a new meter 2 (serial 333, total 5) is met later.  Well and
// well group carry on; the day does so only on the same day, a later day starts from 0.
TEST_P(Takeover, CarriesWellAndGroupAndTheDayOnlyWithinTheSameDay)
{
    const TTakeoverCase& c = GetParam();
    StoreKnownMeters(1000, 280);
    Create();
    Poll();
    EXPECT_EQ(LastChannels()[3], Sent(-2000));

    Bus.Meters[2] = TFakeMeter{333, 1.5f, 5, 0};
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs); // the old meter is gone for good
    Clock.SetNow(c.At);
    if (c.Restart)
        Create();
    EXPECT_EQ(Poll(), QStringLiteral("state 0, serial 1, state 1, net, data")) << c.What;
    EXPECT_EQ(Reports.Last(TReport::TKind::Serial, 1)->SerialNumber, 333u);
    const QMap<int, TChannel> channels = LastChannels();
    EXPECT_EQ(channels[3], Sent(qint64(c.DayChannel * 100))) << c.What;
    EXPECT_EQ(channels[4], Sent(-2000)) << c.What;
    EXPECT_EQ(channels[5], Sent(-2000)) << c.What;
    const TIniFile ini(IniPath());
    EXPECT_EQ(ini.ReadInteger(Device2, QStringLiteral("Serial"), 0), 333);
    EXPECT_EQ(ini.ReadDate(Device2, QStringLiteral("LastDayVZeroDate"), {}, c.At.date()), c.At.date());
    EXPECT_EQ(ini.ReadFloat(Device2, QStringLiteral("VZeroDay"), 0), c.DayChannel == 0 ? 5 : -15);
    EXPECT_EQ(ini.ReadFloat(Device2, QStringLiteral("VZeroWellGroup"), 0), -15);

    Bus.SetTotal(2, 7);
    Clock.Advance(1000);
    Poll();
    EXPECT_EQ(LastChannels()[3], Sent(qint64(c.DayChannel * 100) - 200)) << c.What;
}

void PrintTo(const TTakeoverCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Days, Takeover,
    ::testing::Values(TTakeoverCase{"same day", QDateTime(QDate(2023, 12, 14), QTime(15, 0)), false, -20},
                      TTakeoverCase{"next morning", QDateTime(QDate(2023, 12, 15), QTime(8, 0)), false, 0},
                      TTakeoverCase{"swapped while the program was off", QDateTime(QDate(2023, 12, 17), QTime(8, 0)),
                                    true, 0}),
    CaseName<TTakeoverCase>);

// A new meter whose reading has no counter cannot be taken over: it is not reported as taken
// over, its figures go out as no data and the old meter's accounts stay, until a counter comes.
TEST_F(DeviceSetTest, NewSerialWithoutACounterIsNotReportedAsTakenOver)
{
    StoreKnownMeters(1000, 290);
    Create();
    Poll();
    Bus.Meters[2] = TFakeMeter{333, 1.5f, NaN, 0};
    for (int poll = 0; poll < 2; ++poll) {
        Clock.Advance(1000);
        EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
        const TOrvexaErrorInfo& state = Reports.Last(TReport::TKind::State, 1)->StateInfo;
        EXPECT_EQ(state.ErrType, oxetOrvexa);
        EXPECT_TRUE(state.Msg.contains(QStringLiteral("333"))) << state.Msg.toStdString();
        EXPECT_EQ(LastChannels()[2], NoValue);
        EXPECT_EQ(LastChannels()[3], NoValue);
        ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, NaN, NaN, NaN, NaN, NaN});
        EXPECT_EQ(Set().Device(1).SerialNumber(), 222u);
        EXPECT_EQ(TIniFile(IniPath()).ReadInteger(Device2, QStringLiteral("Serial"), 0), 222);
    }
    Bus.SetTotal(2, 50);
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs); // the old meter is gone for good
    EXPECT_EQ(Poll(), QStringLiteral("state 0, serial 1, state 1, net, data"));
    EXPECT_EQ(Reports.Last(TReport::TKind::Serial, 1)->SerialNumber, 333u);
    EXPECT_EQ(LastChannels()[3], Sent(-1000));
}

// ---------------------------------------------------------------- counters nobody should believe

struct TCounterCase {
    const char* What;
    QTime Start;                  // on 14 December; readings follow one a second
    std::vector<double> Counters; // meter 1's, after a first reading of 1000 (day 10)
    quint32 NewSerialAt = 0;      // the reading from which meter 1 is another meter (333)
    double Well;                  // meter 1's well volume at the end
    int CounterLines;             // COUNTER lines in the journal
    double ClosedDay = NaN;       // meter 1's figure in the day line, when a day closes
    double Day = NaN;             // meter 1's day volume at the end, when a day closes
};

class Counters : public DeviceSetTest, public ::testing::WithParamInterface<TCounterCase> {};

// Meter 1 at 400 m3/h at most: no reading it cannot have sent reaches the volumes, the files or
// the journal; a reset or a jump that stays is taken over with the volumes carried on.
TEST_P(Counters, NoIncredibleReadingIsAccounted)
{
    const TCounterCase& c = GetParam();
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), c.Start));
    StoreKnownMeters(990, 300);
    TOrvexaDeviceSetEnvironment env = BusEnvironment();
    env.MaxFlow = 400;
    CreateSet(env);
    Poll();
    for (std::size_t i = 0; i < c.Counters.size(); ++i) {
        if (c.NewSerialAt != 0 && i + 1 >= c.NewSerialAt)
            Bus.Meters[1].Serial = 333;
        Bus.SetTotal(1, c.Counters[i]);
        Clock.Advance(1000);
        Poll();
        const QMap<int, TChannel> channels = LastChannels();
        for (int channel : {3, 4, 5})
            EXPECT_LT(std::llabs(channels[channel].Value), 100000) << "reading " << i << ", channel " << channel;
        const TOrvexaErrorInfo& state = Reports.Last(TReport::TKind::State, 0)->StateInfo;
        if (channels[1] == NoValue) {
            EXPECT_EQ(state.ErrType, oxetOrvexa) << "the reason is shown: " << i;
        }
    }
    EXPECT_NEAR(Deltas(0)[1], c.Well, 1e-6);
    EXPECT_NEAR(TIniFile(IniPath()).ReadFloat(Device1, QStringLiteral("VZeroWell"), 0) + c.Well,
                Set().Device(0).LastCounter(), 1e-6)
        << "the settings file holds the zeros in use";
    int counterLines = 0;
    double closedDay = NaN;
    for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName())) {
        counterLines += e.Kind == TDayJournal::KindCounter;
        if (e.Kind == TDayJournal::KindDay)
            closedDay = e.Number(QStringLiteral("m1.day"));
    }
    EXPECT_EQ(counterLines, c.CounterLines);
    if (!std::isnan(c.ClosedDay)) {
        EXPECT_NEAR(closedDay, c.ClosedDay, 1e-6);
        EXPECT_NEAR(Deltas(0)[0], c.Day, 1e-6);
    }
    const QStringList rejected = Log->Texts().filter(QStringLiteral("Счётчик 1: "));
    EXPECT_LE(rejected.size(), 2) << "logged once per episode: " << rejected.join(QStringLiteral(" | ")).toStdString();
}

void PrintTo(const TCounterCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Counters,
    ::testing::Values(
        TCounterCase{"negative", QTime(12, 0), {-5, -5, 1000.1}, 0, 10.1, 0},
        TCounterCase{"not a number", QTime(12, 0), {NaN, 1000.1}, 0, 10.1, 0},
        TCounterCase{"a jump of 1e9 once", QTime(12, 0), {1e9, 1000.1}, 0, 10.1, 0},
        TCounterCase{"backwards once", QTime(12, 0), {500, 1000.1}, 0, 10.1, 0},
        TCounterCase{"a reset held: no series yet", QTime(12, 0), {0, 0.05, 0.1, 0.15}, 0, 10, 0},
        TCounterCase{"a jump held: no series yet", QTime(12, 0), {5000, 5000.05, 5000.1, 5000.15}, 0, 10, 0},
        TCounterCase{
            "first reading of a day absurd", QTime(23, 59, 58), {1000.05, -1e9, 1000.15}, 0, 10.15, 0, 10.05, 0.1},
        TCounterCase{"last reading of a day absurd", QTime(23, 59, 58), {1e9, 1000.05, 1000.1}, 0, 10.1, 0, 10, 0.1}),
    CaseName<TCounterCase>);

// ---------------------------------------------------------------- the counter is the truth

struct TTruthCase {
    const char* What;
    double Flow; // m3/h: what meter 1 truly counts
    int Seconds; // readings, one a second, after a first one at 1000
    // The counter meter 1 sends at a second, given what it truly counted since the first.
    std::function<double(int Second, double Counted)> Sends;
    double MaxShort; // how far the accounted volume may lag what was counted, at the end
    int CounterLines;
};

class CountedVolume : public DeviceSetTest, public ::testing::WithParamInterface<TTruthCase> {};

// Meter 1 at 400 m3/h at most: whatever its register does, the well volume accounted follows
// what the meter counted, never more, and less only by what the register has not shown yet
// (a coarse register) or by the one poll in which a service reset happened.
TEST_P(CountedVolume, FollowsWhatTheMeterCounted)
{
    const TTruthCase& c = GetParam();
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(12, 0)));
    StoreKnownMeters(990, 300);
    TOrvexaDeviceSetEnvironment env = BusEnvironment();
    env.MaxFlow = 400;
    CreateSet(env);
    Bus.Meters[1].Flow = float(c.Flow);
    Poll();
    const auto counted = [&](int second) { return c.Flow * second / 3600.0; };
    for (int second = 1; second <= c.Seconds; ++second) {
        Bus.SetTotal(1, c.Sends(second, counted(second)));
        Clock.Advance(1000);
        Poll();
        for (int channel : {3, 4, 5})
            ASSERT_LT(std::llabs(LastChannels()[channel].Value), 100000) << "second " << second;
    }
    const double accounted = Deltas(0)[1] - 10;
    const double truth = counted(c.Seconds);
    EXPECT_LE(accounted, truth + 1e-6);
    EXPECT_GE(accounted, truth - c.MaxShort - 1e-6);
    EXPECT_NEAR(Deltas(0)[2] - 10, accounted, 1e-6);
    EXPECT_NEAR(TIniFile(IniPath()).ReadFloat(Device1, QStringLiteral("VZeroWell"), 0) + Deltas(0)[1],
                Set().Device(0).LastCounter(), 1e-6)
        << "the settings file holds the zeros in use";
    int counterLines = 0;
    for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName()))
        counterLines += e.Kind == TDayJournal::KindCounter;
    EXPECT_EQ(counterLines, c.CounterLines);
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 0)->StateInfo.ErrType, oxetOk);
    EXPECT_EQ(LastChannels()[1], Sent(qint64(std::lround(c.Flow * 100))));
}

void PrintTo(const TTruthCase& c, std::ostream* os)
{
    *os << c.What;
}

// A register the meter updates every Period seconds.
std::function<double(int, double)> PublishedEvery(int Period, double Flow)
{
    return [Period, Flow](int Second, double) { return 1000 + Flow * (Second / Period * Period) / 3600.0; };
}
// The counter as it should be, but Value from second From to To.
std::function<double(int, double)> Glitch(int From, int To, double Value)
{
    return [=](int Second, double Counted) { return Second >= From && Second <= To ? Value : 1000 + Counted; };
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CountedVolume,
    ::testing::Values(
        TTruthCase{"steady", 250, 30, [](int, double v) { return 1000 + v; }, 0, 0},
        TTruthCase{"published every 10 s at 250 m3/h", 250, 125, PublishedEvery(10, 250), 250 * 10 / 3600.0, 0},
        TTruthCase{"published every 60 s at 250 m3/h", 250, 185, PublishedEvery(60, 250), 250 * 60 / 3600.0, 0},
        TTruthCase{"published every 60 s at 390 m3/h", 390, 185, PublishedEvery(60, 390), 390 * 60 / 3600.0, 0},
        TTruthCase{"whole cubic metres at 100 m3/h", 100, 200, [](int, double v) { return std::floor(1000 + v); }, 1,
                   0},
        TTruthCase{"a sentinel of 1e17 for 3 answers, then back", 100, 20, Glitch(5, 7, 1e17), 0, 0},
        TTruthCase{"a sentinel of 1e17 that stays a minute, then back", 100, 90, Glitch(5, 70, 1e17), 0, 0},
        TTruthCase{"three equal bogus 5000s, then back", 100, 20, Glitch(5, 7, 5000), 0, 0},
        TTruthCase{"a reset to 0 for 3 answers, then back", 100, 20, Glitch(5, 7, 0), 0, 0},
        TTruthCase{"a reset by service between seconds 4 and 5", 100, 120,
                   [](int s, double v) { return s < 5 ? 1000 + v : v - 100 * 4.5 / 3600; }, 100 / 3600.0, 1},
        TTruthCase{"a jump that stays", 100, 120, [](int s, double v) { return s < 5 ? 1000 + v : 5000 + v; },
                   100 / 3600.0, 1},
        TTruthCase{"reverse flow", -50, 30, [](int, double v) { return 1000 + v; }, 0, 0}),
    CaseName<TTruthCase>);

// Two meters at meter 2's address answering in turns (a new meter still at its factory
// address), for longer than any hold: meter 2 keeps its meter.  The other one's readings are
// held as a second device (no figures, the warning, counted); nothing is taken over, and when
// meter 2 answers alone again its series goes on from its last counter with what it counted
// meanwhile.
TEST_F(DeviceSetTest, TwoMetersAnsweringInTurnsAtOneAddressKeepThePointsMeter)
{
    StoreKnownMeters(1000, 290);
    Create();
    Poll();
    TFakeMeter own = Bus.Meters[2];
    const TFakeMeter other{333, 9.5f, 5000, 0};
    const int polls = int((TOrvexaDeviceSet::TakeoverHoldMs + TOrvexaDeviceSet::TwoDevicesWindowMs) / 10000);
    int withheld = 0;
    int logged = 0; // the log keeps its last lines only: counted as they come
    for (int poll = 0; poll < polls; ++poll) {
        const uint32_t before = Log->Log().LastDebugStrIndex();
        own.Counter1 += 0.02; // 7.2 m3/h, counting on whoever answers
        Bus.Meters[2] = poll % 2 == 0 ? other : own;
        Clock.Advance(10000);
        Poll();
        EXPECT_EQ(LastChannels()[2], NoValue) << poll;
        EXPECT_EQ(LastChannels()[3], NoValue) << poll;
        const TOrvexaErrorInfo& state = Reports.Last(TReport::TKind::State, 1)->StateInfo;
        if (poll == 0) {
            EXPECT_EQ(state.ErrType, oxetOrvexa) << "another meter, held: " << state.Msg.toStdString();
            EXPECT_TRUE(state.Msg.contains(QStringLiteral("333"))) << state.Msg.toStdString();
            continue;
        }
        EXPECT_EQ(state.ErrType, oxetTwoDevices) << poll;
        EXPECT_EQ(state.Msg, QStringLiteral("На адресе 2 отвечают два прибора"));
        ++withheld;
        logged += Log->Log().GetDebugStrings(before + 1).count(QStringLiteral("отвечают два прибора"));
    }
    int takeovers = 0;
    for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName()))
        takeovers += e.Kind == TDayJournal::KindTakeover || e.Kind == TDayJournal::KindCounter;
    EXPECT_EQ(takeovers, 0);
    EXPECT_EQ(Set().Device(1).SerialNumber(), 222u);
    EXPECT_EQ(logged, 1) << "logged once";
    qint64 counted = 0;
    for (const TBusStatistics::TMeter& m : Set().BusStatistics().Meters())
        if (m.Address == 2)
            counted = m.TwoDevices;
    EXPECT_EQ(counted, withheld);

    // The other meter is taken away: meter 2, alone again, gives figures after three polls
    // with all it counted meanwhile.
    Bus.Meters[2] = own;
    for (int poll = 0; poll < 3; ++poll) {
        Clock.Advance(1000);
        Poll();
    }
    EXPECT_EQ(Set().Device(1).SerialNumber(), 222u);
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, oxetOk);
    const double used = own.Counter1 - 300;
    EXPECT_NEAR(Deltas(1)[1], 10 + used, 1e-6);
    EXPECT_EQ(LastChannels()[4], Sent(std::lround(-(10 + used) * 100)));
}

// Another serial number while the point's meter answered a moment ago is held; once the
// point's meter has been gone for the hold it is a replacement, taken over from its first
// reading, so nothing it counted meanwhile is lost.
TEST_F(DeviceSetTest, ReplacementIsTakenOverFromItsFirstReadingOnceTheOldMeterIsGone)
{
    StoreKnownMeters(1000, 290);
    Create();
    Poll();
    TFakeMeter replacement{333, 36, 5, 0}; // 0.1 m3 every 10 s
    const int polls = int(TOrvexaDeviceSet::TakeoverHoldMs / 10000) - 1;
    for (int poll = 0; poll < polls; ++poll) {
        Bus.Meters[2] = replacement;
        Clock.Advance(10000);
        Poll();
        EXPECT_EQ(Set().Device(1).SerialNumber(), 222u) << poll;
        EXPECT_EQ(LastChannels()[2], NoValue) << poll;
        EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, oxetOrvexa) << poll;
        replacement.Counter1 += 0.1;
    }
    Bus.Meters[2] = replacement;
    Clock.Advance(10000);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, serial 1, state 1, net, data"));
    EXPECT_EQ(Set().Device(1).SerialNumber(), 333u);
    EXPECT_NEAR(Deltas(1)[1], 10 + replacement.Counter1 - 5, 1e-6);
    EXPECT_EQ(LastChannels()[2], Sent(3600));
    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Set().JournalFileName());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].Kind, TDayJournal::KindTakeover);
    EXPECT_EQ(entries[0].Number(QStringLiteral("counter")), 5);
    EXPECT_EQ(Log->Texts().filter(QStringLiteral("отвечают два прибора")).size(), 0);
}

// The operator gives the points each other's addresses: each names another meter now, taken
// over at its first reading, with no hold.
TEST_F(DeviceSetTest, PointGivenAnotherAddressTakesItsMeterAtOnce)
{
    StoreKnownMeters(1000, 290);
    Create();
    Poll();
    Script.Outcome = TDialogOutcome::Confirm;
    Script.NetValues.LINPort = QStringLiteral("COM1");
    Script.NetValues.Device1NetAddr = 2;
    Script.NetValues.Device2NetAddr = 1;
    ASSERT_TRUE(Set().NetSetup());
    Clock.Advance(1000);
    EXPECT_EQ(Poll(), QStringLiteral("serial 0, state 0, serial 1, state 1, net, data"));
    EXPECT_EQ(Set().Device(0).SerialNumber(), 222u);
    EXPECT_EQ(Set().Device(1).SerialNumber(), 111u);
}

// A counter that stands still while the flow says it should move is a warning on the meter's
// state and one journal line per episode; its figures still go out.
TEST_F(DeviceSetTest, StuckCounterIsAWarningOncePerEpisode)
{
    StoreKnownMeters(990, 290);
    Create();
    Bus.Meters[1].Flow = 100;
    const auto pollFor = [&](int seconds) {
        for (int s = 0; s < seconds; s += 10) {
            Clock.Advance(10000);
            Poll();
            EXPECT_EQ(LastChannels()[1], Sent(10000));
        }
    };
    const auto stuckLines = [&] {
        int n = 0;
        for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName()))
            n += e.Kind == TDayJournal::KindStuck;
        return n;
    };
    const auto state = [&] { return Reports.Last(TReport::TKind::State, 0)->StateInfo; };
    Poll();
    pollFor(100);
    EXPECT_TRUE(state().Msg.isEmpty()) << "no flow yet to tell";
    pollFor(60);
    EXPECT_EQ(state().ErrType, oxetOk);
    EXPECT_TRUE(state().Msg.contains(QStringLiteral("не меняются"))) << state().Msg.toStdString();
    pollFor(300);
    EXPECT_EQ(stuckLines(), 1);
    const TDayJournal::TEntry line = TDayJournal::Read(Set().JournalFileName()).back();
    EXPECT_EQ(line.Field(QStringLiteral("meter")), QStringLiteral("1"));
    EXPECT_EQ(line.Field(QStringLiteral("serial")), QStringLiteral("111"));
    EXPECT_EQ(line.Number(QStringLiteral("counter")), 1000);
    EXPECT_EQ(Log->Texts().filter(QStringLiteral("не меняются")).size(), 1);

    // It moves: the warning goes; it sticks again: a new episode.
    Bus.SetTotal(1, 1001);
    Clock.Advance(10000);
    Poll();
    EXPECT_TRUE(state().Msg.isEmpty()) << state().Msg.toStdString();
    EXPECT_EQ(Deltas(0)[1], 11);
    pollFor(180);
    EXPECT_TRUE(state().Msg.contains(QStringLiteral("не меняются")));
    EXPECT_EQ(stuckLines(), 2);
    // No flow: nothing to tell, whatever the counter does.
    Bus.SetTotal(1, 1002);
    Bus.Meters[1].Flow = 0;
    Clock.Advance(10000);
    Poll();
    for (int s = 0; s < 600; s += 10) {
        Clock.Advance(10000);
        Poll();
    }
    EXPECT_TRUE(state().Msg.isEmpty());
    EXPECT_EQ(stuckLines(), 2);
}

struct TLocaleCase {
    const char* What;
    const char* Writer;
    const char* Reader;
};

class FilesUnderAnotherLocale : public DeviceSetTest, public ::testing::WithParamInterface<TLocaleCase> {};

// Files written under one locale and read by the next start under another keep their zeros,
// deltas and day: the day rolls over at the first reading of the next day, and no wrong zero
// is written back.
TEST_P(FilesUnderAnotherLocale, KeepTheirFiguresAndTheirDay)
{
    const TLocaleCase& c = GetParam();
    {
        TLocaleGuard writer{QString::fromLatin1(c.Writer)};
        StorePoint(Device1, 1, 111, 999.5, 900.25, 800.125);
        StorePoint(Device2, 2, 222, 290, 290, 290);
        TIniFile dat(DatPath());
        dat.WriteValues(Device1, {{QStringLiteral("dVDay"), TIniFile::FloatText(0.5)},
                                  {QStringLiteral("dVWell"), TIniFile::FloatText(99.75)},
                                  {QStringLiteral("dVWellGroup"), TIniFile::FloatText(199.875)}});
    }
    TLocaleGuard reader{QString::fromLatin1(c.Reader)};
    Create();
    EXPECT_EQ(Zeros(0), (Figures{999.5, 900.25, 800.125})) << c.What;
    EXPECT_EQ(Deltas(0), (Figures{0.5, 99.75, 199.875})) << c.What;
    EXPECT_EQ(Set().Device(0).LastZeroVDayDate(), QDateTime(Today(), QTime(0, 0))) << c.What;
    EXPECT_FALSE(Log->Texts().join(QLatin1Char('\n')).contains(QStringLiteral("не прочитано"))) << c.What;

    Poll();
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000, 1.5, 300, -9.5, 89.75, 189.875});
    Clock.SetNow(QDateTime(Today().addDays(1), QTime(0, 0, 5)));
    Bus.SetTotal(1, 1001);
    Poll();
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1001, 1.5, 300, 1, 90.75, 190.875});
}

void PrintTo(const TLocaleCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Pairs, FilesUnderAnotherLocale,
                         ::testing::Values(TLocaleCase{"Russian files under C", "ru_RU", "C"},
                                           TLocaleCase{"C files under Russian", "C", "ru_RU"},
                                           TLocaleCase{"German files under Hungarian", "de_DE", "hu_HU"},
                                           TLocaleCase{"Korean files under Bulgarian", "ko_KR", "bg_BG"},
                                           TLocaleCase{"Bulgarian files under English", "bg_BG", "en_US"}),
                         CaseName<TLocaleCase>);

// A value that is present but cannot be read gives its default and is logged with its place.
TEST_F(DeviceSetTest, UnreadableStoredValuesAreLoggedWithSectionAndKey)
{
    StoreKnownMeters(1000, 300);
    TIniFile(IniPath()).WriteString(Device1, QStringLiteral("VZeroWell"), QStringLiteral("12 кубов"));
    TIniFile(DatPath()).WriteString(Device2, QStringLiteral("dVDay"), QStringLiteral("NAN"));
    Create();
    const QString log = Log->Texts().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("секция [Device 1], ключ \"VZeroWell\": значение \"12 кубов\"")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("секция [Device 2], ключ \"dVDay\""))
                && log.contains(QStringLiteral(".dat")))
        << log.toStdString();
    EXPECT_EQ(Zeros(0)[1], 0);
}

struct TRefusalCase {
    const char* What;
    bool SingleMode;
    bool DialogSkipsTheCheck; // a dialog that confirms without asking the check
};

class CorrectionWithoutCounter : public DeviceSetTest, public ::testing::WithParamInterface<TRefusalCase> {};

// Meter 1 has no counter reading: the correction is refused with the reason and writes nothing.
TEST_P(CorrectionWithoutCounter, IsRefusedWithTheReasonAndWritesNothing)
{
    const TRefusalCase& c = GetParam();
    StoreKnownMeters(900, 290);
    TIniFile(IniPath()).WriteBool(Common, QStringLiteral("SingleDeviceMode"), c.SingleMode);
    Bus.Meters[1].Silent = true;
    Create();
    Set().StartPoll();
    EnterVolumes(10, 0, 0);
    Script.SkipConfirmCheck = c.DialogSkipsTheCheck;
    const QList<QByteArray> files = Files();
    Reports.Clear();

    if (c.DialogSkipsTheCheck) {
        try {
            Set().VDeltasSetup();
            ADD_FAILURE() << "not refused";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Нет показаний счётчика 1"))) << e.what();
        }
    } else {
        Set().VDeltasSetup();
        ASSERT_EQ(Script.Refusals.size(), 1) << c.What;
        EXPECT_EQ(Script.Refusals[0], QStringLiteral("Нет показаний счётчика 1: объёмы нельзя скорректировать. "
                                                     "Проверьте связь со счётчиком и повторите."));
    }
    ExpectNothingChanged(files, {900, 900, 900}, c.What);
}

void PrintTo(const TRefusalCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Modes, CorrectionWithoutCounter,
                         ::testing::Values(TRefusalCase{"two meters", false, false},
                                           TRefusalCase{"single meter", true, false},
                                           TRefusalCase{"dialog without the check", false, true}),
                         CaseName<TRefusalCase>);

// ---------------------------------------------------------------- files that cannot be written

// Writes of one file fail with the given reason while Failing is set, as on a full disk, in a
// folder that became read-only, or with the file locked by another program.
class TFailingFile {
public:
    TFailingFile(const QString& Path, const QString& Reason) : TFailingFile(QStringList{Path}, Reason) {}
    TFailingFile(const QStringList& Paths, const QString& Reason) : FPaths(Paths), FReason(Reason)
    {
        SetFileWriteFault([this](const QString& path) {
            if (!FPaths.contains(path))
                return QString();
            ++Attempts;
            return Failing ? FReason : QString();
        });
    }
    ~TFailingFile() { SetFileWriteFault(nullptr); }
    TFailingFile(const TFailingFile&) = delete;
    TFailingFile& operator=(const TFailingFile&) = delete;

    bool Failing = true;
    int Attempts = 0;

private:
    QStringList FPaths;
    QString FReason;
};

struct TWriteFailureCase {
    const char* What;
    const char* Reason;
};

const TWriteFailureCase WriteFailures[] = {
    {"disk full", "No space left on device"},
    {"read-only folder", "Read-only file system"},
    {"file locked by another program",
     "The process cannot access the file because it is being used by another process."},
};

class FailingWrite : public DeviceSetTest, public ::testing::WithParamInterface<TWriteFailureCase> {
protected:
    // The log lines about files, without the documents.
    QStringList FileLines() const
    {
        QStringList lines;
        for (const QString& t : Log->Texts())
            if (!IsDocument(t) && t.contains(QStringLiteral("файл"), Qt::CaseInsensitive))
                lines << t;
        return lines;
    }
    QString Reason() const { return QString::fromUtf8(GetParam().Reason); }
};

// The data file cannot be written: every poll still reads, sends and reports; the figures are
// right; the write is retried on every poll and made up once the file can be written; the
// operator sees the file and the reason; the log has one line at the start and one at the end.
TEST_P(FailingWrite, DataFileLeavesThePollsAndTheirFiguresAlone)
{
    StoreKnownMeters(1000, 300);
    Create();
    Poll();
    TFailingFile failing(DatPath(), Reason());
    const QByteArray datBefore = ReadFileBytes(DatPath());
    for (int poll = 1; poll <= 3; ++poll) {
        Clock.Advance(poll == 1 ? 6000 : 1000);
        Bus.SetTotal(1, 1000 + poll);
        EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
        EXPECT_EQ(LastChannels()[1], Sent(350));
        EXPECT_EQ(LastChannels()[3], Sent(100 * poll));
        const double used = poll;
        ExpectFigures(Reports.Last(TReport::TKind::Data), {3.5, 1000 + used, 1.5, 300, used, used, used});
        const TOrvexaErrorInfo& state = Reports.Last(TReport::TKind::State, 0)->StateInfo;
        EXPECT_EQ(state.ErrType, oxetOk) << "still connected: its figures go out";
        EXPECT_TRUE(state.Msg.contains(QDir::toNativeSeparators(DatPath())) && state.Msg.contains(Reason()))
            << state.Msg.toStdString();
        EXPECT_EQ(failing.Attempts, 2 * poll) << "retried on every poll, by each meter";
    }
    EXPECT_EQ(ReadFileBytes(DatPath()), datBefore);
    ASSERT_EQ(FileLines().size(), 1) << FileLines().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(FileLines()[0].contains(QDir::toNativeSeparators(DatPath())) && FileLines()[0].contains(Reason()));

    failing.Failing = false;
    Clock.Advance(1000);
    Poll();
    EXPECT_EQ(TIniFile(DatPath()).ReadFloat(Device1, QStringLiteral("dVDay"), -1), 3);
    EXPECT_TRUE(Reports.Last(TReport::TKind::State, 0)->StateInfo.Msg.isEmpty());
    ASSERT_EQ(FileLines().size(), 2);
    EXPECT_TRUE(FileLines()[1].contains(QDir::toNativeSeparators(DatPath()))) << FileLines()[1].toStdString();
    Clock.Advance(1000);
    Poll();
    EXPECT_EQ(FileLines().size(), 2);
}

// A takeover or a rollover that can be written neither to the journal nor to the settings file:
// the meters' accounts stay as last written and their figures go out as no data, never the new
// counter against the old zeros; the write is retried and goes through once it can.  With the
// journal writable the change is held there and takes effect at once; the settings file follows.
TEST_P(FailingWrite, TakeoverOrRolloverWaitsUntilTheJournalOrTheSettingsFileHoldsIt)
{
    for (const bool journalFails : {true, false}) {
        for (const bool takeover : {true, false}) {
            SCOPED_TRACE(std::string(takeover ? "takeover at noon" : "rollover at midnight")
                         + (journalFails ? ", journal failing too" : ", journal writable"));
            Clock.SetNow(QDateTime(QDate(2023, 12, 14), takeover ? QTime(12, 0) : QTime(23, 59, 58)));
            QFile::remove(Dir.filePath(QStringLiteral("TempVelmora.journal")));
            StoreKnownMeters(1000, 290);
            Bus.Meters[2] = TFakeMeter{222, 1.5f, 300, 0};
            Create();
            Poll();
            const QString journal = Set().JournalFileName();
            TFailingFile failing(journalFails ? QStringList{IniPath(), journal} : QStringList{IniPath()}, Reason());
            const QByteArray iniBefore = ReadFileBytes(IniPath());
            if (takeover) {
                Bus.Meters[2] = TFakeMeter{333, 1.5f, 5, 0};
                Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs); // the old meter is gone for good
            } else
                Clock.Advance(3000); // past midnight
            const QDate day = takeover ? QDate(2023, 12, 14) : QDate(2023, 12, 15);
            for (int poll = 0; poll < 2; ++poll) {
                Clock.Advance(1000);
                const bool firstTakeover = takeover && poll == 0 && !journalFails;
                EXPECT_EQ(Poll(), firstTakeover ? QStringLiteral("state 0, serial 1, state 1, net, data")
                                                : QStringLiteral("state 0, state 1, net, data"));
                const TOrvexaErrorInfo& state = Reports.Last(TReport::TKind::State, 1)->StateInfo;
                EXPECT_EQ(state.ErrType == oxetOk, !journalFails);
                EXPECT_TRUE(state.Msg.contains(QDir::toNativeSeparators(IniPath())) && state.Msg.contains(Reason()))
                    << state.Msg.toStdString();
                const QMap<int, TChannel> channels = LastChannels();
                EXPECT_EQ(ReadFileBytes(IniPath()), iniBefore);
                if (journalFails) {
                    EXPECT_EQ(channels[2], NoValue);
                    // At midnight meter 1's rollover waits for the same files as well.
                    EXPECT_EQ(channels[1], takeover ? Sent(350) : NoValue);
                    EXPECT_EQ(channels[3], NoValue);
                    EXPECT_EQ(Set().Device(1).SerialNumber(), 222u);
                    EXPECT_EQ(Zeros(1), (Figures{290, 290, 290}));
                    EXPECT_EQ(Set().Device(1).LastZeroVDayDate().date(), QDate(2023, 12, 14));
                } else {
                    EXPECT_EQ(channels[1], Sent(350));
                    EXPECT_EQ(channels[2], Sent(150));
                    EXPECT_EQ(channels[4], Sent(-1000));
                    EXPECT_EQ(Set().Device(1).SerialNumber(), takeover ? 333u : 222u);
                    EXPECT_EQ(Set().Device(1).LastZeroVDayDate().date(), day);
                }
            }

            failing.Failing = false;
            Clock.Advance(1000);
            EXPECT_EQ(Poll(), takeover && journalFails ? QStringLiteral("state 0, serial 1, state 1, net, data")
                                                       : QStringLiteral("state 0, state 1, net, data"));
            EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, oxetOk);
            EXPECT_TRUE(Reports.Last(TReport::TKind::State, 1)->StateInfo.Msg.isEmpty());
            EXPECT_EQ(LastChannels()[1], Sent(350));
            EXPECT_EQ(LastChannels()[2], Sent(150));
            EXPECT_EQ(Set().Device(0).LastZeroVDayDate().date(), day);
            EXPECT_EQ(Set().Device(1).LastZeroVDayDate().date(), day);
            EXPECT_EQ(TIniFile(IniPath()).ReadDate(Device2, QStringLiteral("LastDayVZeroDate"), {}, day), day);
            EXPECT_EQ(TIniFile(IniPath()).ReadInteger(Device2, QStringLiteral("Serial"), 0), takeover ? 333 : 222);
            // Taken over on the same day: all three carry on; a new day starts from 0.
            EXPECT_EQ(Deltas(1), takeover ? (Figures{10, 10, 10}) : (Figures{0, 10, 10}));
            // Exactly one journal line for the change, whichever way it was held.
            int lines = 0;
            for (const TDayJournal::TEntry& e : TDayJournal::Read(journal))
                lines += e.Kind == (takeover ? TDayJournal::KindTakeover : TDayJournal::KindDay);
            EXPECT_EQ(lines, 1);
            const QStringList logged = FileLines().filter(QDir::toNativeSeparators(IniPath()));
            ASSERT_EQ(logged.size(), 2) << logged.join(QStringLiteral(" | ")).toStdString();
            EXPECT_TRUE(logged[0].contains(Reason()));
            EXPECT_TRUE(logged[1].contains(QStringLiteral("снова")));
        }
    }
}

void PrintTo(const TWriteFailureCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Reasons, FailingWrite, ::testing::ValuesIn(WriteFailures), CaseName<TWriteFailureCase>);

// ---------------------------------------------------------------- day journal

class DayJournal : public DeviceSetTest {
protected:
    QVector<TDayJournal::TEntry> Entries() const { return TDayJournal::Read(Set().JournalFileName()); }
    const TOrvexaDeviceSet& Set() const { return *DeviceSet; }
    using DeviceSetTest::Set;
};

// A day line closes each day before its rollover, with the figures as last known; a takeover
// is an event; days the program did not run are covered by the next day line, not invented.
TEST_F(DayJournal, DayLinesAcrossARolloverATakeoverAndAGap)
{
    StoreKnownMeters(990, 297); // meter 1 day 10, meter 2 day 3
    Create();
    EXPECT_EQ(Set().JournalFileName(), Dir.filePath(QStringLiteral("TempVelmora.journal")));
    Poll();
    Bus.SetTotal(1, 1005);
    Clock.Advance(1000);
    Poll();
    EXPECT_TRUE(Entries().isEmpty());

    Clock.RunTo(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 5)));
    Bus.SetTotal(1, 1006);
    Poll();
    QVector<TDayJournal::TEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 1);
    const TDayJournal::TEntry& day = entries[0];
    EXPECT_EQ(day.Kind, TDayJournal::KindDay);
    EXPECT_EQ(day.LocalTime(), QDateTime(QDate(2023, 12, 15), QTime(0, 0, 5)));
    EXPECT_EQ(day.Field("from"), QStringLiteral("2023-12-14"));
    EXPECT_EQ(day.Field("to"), QStringLiteral("2023-12-14"));
    EXPECT_EQ(day.Field("m1.serial"), QStringLiteral("111"));
    EXPECT_EQ(day.Number("m1.counter"), 1005); // last known before the rollover
    EXPECT_EQ(day.Number("m1.day"), 15);
    EXPECT_EQ(day.Field("m2.serial"), QStringLiteral("222"));
    EXPECT_EQ(day.Number("m2.day"), 3);
    EXPECT_EQ(day.Number("day"), 12);
    EXPECT_EQ(day.Number("well"), 12);
    EXPECT_EQ(day.Number("group"), 12);
    EXPECT_EQ(Deltas(0)[0], 1) << "the new day starts from the closed day's last counter";

    Bus.Meters[2] = TFakeMeter{333, 1.5f, 50, 0};
    Bus.SetTotal(1, 1007);
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs); // the old meter is gone for good
    Poll();
    entries = Entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].Kind, TDayJournal::KindTakeover);
    EXPECT_EQ(entries[1].Field("meter"), QStringLiteral("2"));
    EXPECT_EQ(entries[1].Field("old"), QStringLiteral("222"));
    EXPECT_EQ(entries[1].Field("new"), QStringLiteral("333"));
    EXPECT_EQ(entries[1].Number("counter"), 50);

    // The program is off from the 15th to the 19th.
    Clock.SetNow(QDateTime(QDate(2023, 12, 19), QTime(10, 0)));
    Create();
    Poll();
    entries = Entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[2].Field("from"), QStringLiteral("2023-12-15"));
    EXPECT_EQ(entries[2].Field("to"), QStringLiteral("2023-12-18"));
    EXPECT_EQ(entries[2].Number("m1.day"), 2);
    EXPECT_EQ(entries[2].Number("m2.counter"), 50);
}

// Every operator change to the accounted volumes, the mode and the inversion is journaled.
TEST_F(DayJournal, EventLinesForEveryCommand)
{
    StoreKnownMeters(900, 290);
    Create();
    Set().StartPoll();
    Bus.Meters[2].Silent = true;
    Set().ResetDeltaVWell();
    Bus.Meters[2].Silent = false;
    Set().ResetDeltaVWellGroup();
    EnterVolumes(10, 20.5, 30);
    Set().VDeltasSetup();
    Set().ChangeDeviceCount();
    Set().SetInversionAsNeeded(1, true);

    const QVector<TDayJournal::TEntry> entries = Entries();
    QStringList lines;
    for (const TDayJournal::TEntry& e : entries) {
        QStringList fields;
        // The new state of the meters a change touched is checked below.
        for (const auto& f : e.Fields)
            if (!f.first.contains(QRegularExpression(QStringLiteral("^s\\d\\."))) && f.first != QLatin1String("gen"))
                fields << f.first + QLatin1Char('=') + f.second;
        lines << e.Kind + QLatin1Char(' ') + fields.join(QLatin1Char(' '));
    }
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].Field("s1.zero"), QStringLiteral("1000,1000,900"));
    EXPECT_EQ(entries[0].Field("s2.serial"), QString()) << "meter 2 did not answer";
    EXPECT_EQ(entries[1].Field("s2.zero"), QStringLiteral("300,300,300"));
    EXPECT_EQ(entries[1].Field("s2.delta"), QStringLiteral("0,0,0"));
    EXPECT_EQ(entries[2].Field("s1.delta"), QStringLiteral("10,20.5,30"));
    EXPECT_EQ(entries[2].Number("gen"), entries[1].Number("gen") + 1);
    EXPECT_EQ(lines, QStringList({"RESET volumes=day,well meters=1 old.day=90 old.well=90 old.group=90",
                                  "RESET volumes=day,well,group meters=1,2 old.day=-10 old.well=-10 old.group=90",
                                  "CORRECTION old.day=0 old.well=0 old.group=0 new.day=10 new.well=20.5 new.group=30",
                                  "MODE single=1", "INVERSION meter=2 on=1"}));
    const QDateTime now = Clock.Now();
    for (const TDayJournal::TEntry& e : entries)
        EXPECT_EQ(e.LocalTime(), now.addMSecs(-now.time().msec())) << "to the second";
}

// A meter that answers without a counter reading moves no zero, so its reset is no event.
TEST_F(DayJournal, ResetOfAMeterWithoutACounterReadingIsNotJournaled)
{
    StoreKnownMeters(900, 290);
    Create();
    Set().StartPoll();
    Bus.Meters[2].Counter1 = std::numeric_limits<double>::quiet_NaN();
    Set().ResetDeltaVWell();
    EXPECT_EQ(Zeros(1), Figures({290, 290, 290}));
    QVector<TDayJournal::TEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].Field("meters"), QStringLiteral("1"));

    Bus.Meters[1].Counter1 = std::numeric_limits<double>::quiet_NaN();
    Set().ResetDeltaVWellGroup();
    EXPECT_EQ(Entries().size(), 1) << "no meter was reset";
}

// A journal that cannot be written is logged once and stops nothing; its lines are written,
// in order, once it can be.
TEST_F(DayJournal, UnwritableJournalStopsNoPollAndCatchesUpLater)
{
    StoreKnownMeters(990, 297);
    Create();
    Poll();
    bool failing = true;
    const QString path = Set().JournalFileName();
    SetFileWriteFault(
        [&](const QString& p) { return failing && p == path ? QStringLiteral("Read-only file system") : QString(); });
    Clock.RunTo(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 5)));
    EXPECT_EQ(Poll(), QStringLiteral("state 0, state 1, net, data"));
    EXPECT_EQ(Deltas(0)[0], 0) << "the rollover went on";
    Set().ChangeDeviceCount();
    Clock.Advance(1000);
    EXPECT_EQ(Poll(), QStringLiteral("state 0, net, data"));
    EXPECT_TRUE(Entries().isEmpty());
    const QStringList logged = Log->Texts().filter(QDir::toNativeSeparators(path));
    ASSERT_EQ(logged.size(), 1) << logged.join(QStringLiteral(" | ")).toStdString();

    failing = false;
    Clock.Advance(1000);
    Poll();
    SetFileWriteFault(nullptr);
    const QVector<TDayJournal::TEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].Kind, TDayJournal::KindDay);
    EXPECT_EQ(entries[1].Kind, TDayJournal::KindMode);
    EXPECT_EQ(Log->Texts().filter(QDir::toNativeSeparators(path)).size(), 2);
}

} // namespace
