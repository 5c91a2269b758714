// The poll cycle end to end: the device set on its production bus (a real serial port)
// against the meter simulator on a pseudo-terminal, and a loopback receiver that takes the
// telemetry documents over TCP.  Polls are driven directly; only the set's clock is fake.

#include "tests/accounting/DeviceSetTestSupport.h"

#include "platform/IniFile.h"
#include "platform/SerialPort.h"
#include "sim/receiver/DocumentCheck.h"
#include "telemetry/QORAD_TCPClientTransmitter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LocaleGuard.h"
#include "tests/support/SimProcess.h"
#include "tests/support/ThreadRecordingPort.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QProcess>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

using namespace devset;

namespace {

constexpr int Soon = 10000;
const QString Device1 = QStringLiteral("Device 1");

// Takes the documents of every connection on the test's thread; events flow while the
// test waits with WaitUntil.
class TLoopbackReceiver {
public:
    bool Listen()
    {
        if (!FServer.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] { Accept(); });
        return true;
    }
    quint16 Port() const { return FServer.serverPort(); }
    const std::vector<TReceivedDocument>& Documents() const { return FDocuments; }
    int Count() const { return static_cast<int>(FDocuments.size()); }

private:
    void Accept()
    {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            TDocumentSplitter& splitter = FSplitters[socket];
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, &splitter] {
                splitter.Feed(socket->readAll());
                for (const QByteArray& bytes : splitter.TakeDocuments())
                    FDocuments.push_back(CheckDocument(bytes));
            });
        }
    }

    QTcpServer FServer; // owns the sockets
    std::map<QTcpSocket*, TDocumentSplitter> FSplitters;
    std::vector<TReceivedDocument> FDocuments;
};

QMap<int, TChannel> ReceivedChannels(const TReceivedDocument& doc)
{
    QMap<int, TChannel> channels;
    for (const TReceivedChannel& c : doc.Channels)
        if (c.Number && c.Value && c.Status)
            channels[static_cast<int>(*c.Number)] = TChannel{*c.Value, static_cast<int>(*c.Status)};
    return channels;
}

// Meter 1: address 1, serial 123456, 3.75 m3/h, total 1234.5 - 12.5 = 1222.
// Meter 2: address 2, serial 7, -1.5 m3/h, total 10 - 2.25 = 7.75.
QStringList TwoMeters()
{
    return TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + TSimProcess::Meter(2, 7, -1.5, 10, 2.25);
}

class DeviceSetOverPty : public TDeviceSetFixture {
protected:
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built";
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(Sim.Start(TwoMeters())) << Sim.ErrorText().toStdString();
        ASSERT_TRUE(Receiver.Listen());
        SetUpSettings(QStringLiteral("19200"));
    }

    // The settings file of a start: the simulator's port at the rate, the loopback receiver.
    void SetUpSettings(const QString& Rate)
    {
        TIniFile ini(IniPath());
        ini.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), Sim.LinkPath());
        ini.WriteString(QStringLiteral("LIN"), QStringLiteral("BaudRate"), Rate);
        StoreStartSettings(QStringLiteral("127.0.0.1"), Receiver.Port());
    }

    // The set as the program builds it, on its own settings file and clock.
    TOrvexaDeviceSet& Create(const QStringList& switches = {})
    {
        CreateSet(Environment(), switches);
        // A silent meter costs 100 ms per request instead of a second.
        DeviceSet->Bus().SetReadTotalTimeout(100);
        return *DeviceSet;
    }

    void Command(const QString& line) { ASSERT_TRUE(Sim.Command(line)) << Sim.ErrorText().toStdString(); }

    // Polls once and waits (bounded) for the document the poll sent; returns its channels.
    QMap<int, TChannel> PollAndReceive()
    {
        Reports.Clear();
        const int before = Receiver.Count();
        Set().OnPollTimer();
        if (!WaitUntil([&] { return Receiver.Count() > before; }, Soon)) {
            ADD_FAILURE() << "no document arrived";
            return {};
        }
        const TReceivedDocument& doc = Receiver.Documents().back();
        EXPECT_TRUE(doc.Errors.isEmpty()) << doc.Errors.join(QStringLiteral("; ")).toStdString();
        return ReceivedChannels(doc);
    }

    // Polls once without waiting for a document; returns the log lines the poll added.
    QStringList PollLogged()
    {
        Reports.Clear();
        const QStringList before = Log->Texts();
        const int submittedBefore = Log->Count() ? int(Log->Log().LastDebugStrIndex()) + 1 : 0;
        Set().OnPollTimer();
        const int submitted = (Log->Count() ? int(Log->Log().LastDebugStrIndex()) + 1 : 0) - submittedBefore;
        const QStringList after = Log->Texts();
        return after.mid(after.size() - std::min<int>(submitted, int(after.size())));
    }

    TSimProcess Sim;
    TLoopbackReceiver Receiver;
};

TEST_F(DeviceSetOverPty, TwoMetersReachTheReceiverAsFlowsAndMeter1MinusMeter2)
{
    Create();
    QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("serial 0, state 0, serial 1, state 1, net, data"));
    EXPECT_EQ(Reports.Last(TReport::TKind::Serial, 0)->SerialNumber, 123456u);
    EXPECT_EQ(Reports.Last(TReport::TKind::Serial, 1)->SerialNumber, 7u);
    EXPECT_TRUE(Reports.Last(TReport::TKind::Net)->LINConnected);
    EXPECT_EQ(channels.keys(), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(channels[1], Sent(375));
    EXPECT_EQ(channels[2], Sent(-150));
    EXPECT_EQ(channels[3], Sent(0));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.75, 1222, -1.5, 7.75, 0, 0, 0});
    const TReceivedDocument& doc = Receiver.Documents().back();
    EXPECT_EQ(doc.Id.value_or(-1), 100);
    EXPECT_EQ(doc.Name.value_or(QString()), QStringLiteral("PC devices"));

    Command(QStringLiteral("set 1 3.75 1244.5 12.5")); // meter 1 +10
    Command(QStringLiteral("set 2 -1.5 13 2.25"));     // meter 2 +3
    ASSERT_TRUE(WaitUntil([&] { return Set().Transmitter().GetConnected(); }, Soon));
    channels = PollAndReceive();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("state 0, state 1, net, data"));
    EXPECT_TRUE(Reports.Last(TReport::TKind::Net)->TransmitterConnected);
    EXPECT_EQ(channels[1], Sent(375));
    EXPECT_EQ(channels[2], Sent(-150));
    EXPECT_EQ(channels[3], Sent(700));
    EXPECT_EQ(channels[4], Sent(700));
    EXPECT_EQ(channels[5], Sent(700));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.75, 1232, -1.5, 10.75, 7, 7, 7});
}

TEST_F(DeviceSetOverPty, SingleMeterModeSendsMeter1AloneAndZeroForMeter2)
{
    Create();
    Set().ChangeDeviceCount();
    QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("serial 0, state 0, net, data"));
    EXPECT_EQ(channels[1], Sent(375));
    EXPECT_EQ(channels[2], Sent(0));
    EXPECT_EQ(Set().Device(1).SerialNumber(), 0u); // meter 2 never asked

    Command(QStringLiteral("set 1 3.75 1244.5 12.5"));
    channels = PollAndReceive();
    EXPECT_EQ(channels[2], Sent(0));
    EXPECT_EQ(channels[3], Sent(1000));
    EXPECT_EQ(channels[4], Sent(1000));
    EXPECT_EQ(channels[5], Sent(1000));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.75, 1232, 0, 0, 10, 10, 10});
}

TEST_F(DeviceSetOverPty, SilentMeterKeepsItsFiguresFor1500MsThenSendsNoFlowAndReportsItsError)
{
    Create();
    PollAndReceive();
    Command(QStringLiteral("set 2 -1.5 13 2.25"));
    PollAndReceive(); // meter 2 volumes 3
    Command(QStringLiteral("silent 2"));

    Clock.Advance(1000);
    QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("state 0, net, data"));
    EXPECT_EQ(channels[2], Sent(-150));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.75, 1222, -1.5, 10.75, -3, -3, -3});

    Clock.Advance(501);
    channels = PollAndReceive();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("state 0, state 1, net, data"));
    const TReport* state = Reports.Last(TReport::TKind::State, 1);
    EXPECT_EQ(state->StateInfo.ErrType, oxetModbus);
    EXPECT_FALSE(state->StateInfo.Msg.isEmpty());
    EXPECT_EQ(channels[2], NoValue);
    EXPECT_EQ(channels[3], NoValue);
    ExpectFigures(Reports.Last(TReport::TKind::Data), {3.75, 1222, NaN, NaN, NaN, NaN, NaN});

    Command(QStringLiteral("ok 2"));
    channels = PollAndReceive();
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, oxetOk);
    EXPECT_EQ(channels[2], Sent(-150));
}

// As the program runs it: the bus on its own thread, a meter's cable pulled.  The window's
// thread handles what is posted to it while the silent meter's request is still waiting for
// its answer; a stop in that wait ends the set and writes the data file.
TEST_F(DeviceSetOverPty, WindowThreadStaysFreeWhileMeter2IsSilentAndAStopWritesTheFiles)
{
    Command(QStringLiteral("silent 2"));
    auto calls = std::make_shared<TPortCalls>();
    TOrvexaDeviceSetEnvironment env = Environment();
    env.BusThread = true;
    env.Clock = nullptr; // the real clock: the bus waits its real read timeouts
    env.BusFactory = [calls](const TLINSettings& lin) {
        return std::make_unique<TCOMLINProtocol>(lin.Port, lin.BaudRate, TReconnectOption::Available,
                                                 std::make_unique<TThreadRecordingPort>(CreateSerialPort(), calls));
    };
    CreateSet(env);
    Set().StartPoll();
    ASSERT_TRUE(WaitUntil([&] { return Reports.CountOf(TReport::TKind::Data) >= 1; }, Soon));

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(WaitUntil([&] { return calls->LastAddress == 2 && calls->Reading; }, Soon));
        const int request = calls->Writes;
        int handled = 0;
        constexpr int Posted = 20;
        for (int i = 0; i < Posted; ++i)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&handled] { ++handled; }, Qt::QueuedConnection);
        ASSERT_TRUE(WaitUntil([&] { return handled == Posted; }, Soon));
        EXPECT_EQ(calls->Writes, request) << "the events waited for the silent meter's request";
        // On to the next poll's silent request.
        ASSERT_TRUE(WaitUntil([&] { return calls->Writes > request; }, Soon));
    }

    ASSERT_TRUE(WaitUntil([&] { return calls->LastAddress == 2 && calls->Reading; }, Soon));
    const double wellGroup = Set().Device(0).DeltaVWellGroup(); // no event is handled after this
    DeviceSet.reset();
    EXPECT_FALSE(calls->CalledFrom(QThread::currentThread()));
    EXPECT_EQ(TIniFile(DatPath()).ReadFloat(Device1, QStringLiteral("dVWellGroup"), -1), wellGroup);
}

TEST_F(DeviceSetOverPty, ReplacedMeterIsTakenOverWithItsVolumesCarriedOn)
{
    Create();
    PollAndReceive();
    Command(QStringLiteral("set 1 3.75 1244.5 12.5"));
    EXPECT_EQ(PollAndReceive()[3], Sent(1000));

    // Another meter 1 (and the same meter 2) on the line.
    TSimProcess replaced;
    ASSERT_TRUE(replaced.Start(TSimProcess::Meter(1, 654321, 2.5, 500) + TSimProcess::Meter(2, 7, -1.5, 10, 2.25)))
        << replaced.ErrorText().toStdString();
    Set().Bus().SwitchPort(replaced.LinkPath());
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs); // the old meter is gone for good

    QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("serial 0, state 0, state 1, net, data"));
    EXPECT_EQ(Reports.Last(TReport::TKind::Serial, 0)->SerialNumber, 654321u);
    EXPECT_EQ(channels[1], Sent(250));
    EXPECT_EQ(channels[3], Sent(1000));
    EXPECT_EQ(channels[5], Sent(1000));
    EXPECT_EQ(TIniFile(IniPath()).ReadInteger(Device1, QStringLiteral("Serial"), 0), 654321);

    ASSERT_TRUE(replaced.Command(QStringLiteral("set 1 2.5 505"))) << replaced.ErrorText().toStdString();
    channels = PollAndReceive();
    EXPECT_EQ(channels[3], Sent(1500));
    ExpectFigures(Reports.Last(TReport::TKind::Data), {2.5, 505, -1.5, 7.75, 15, 15, 15});
    DeviceSet.reset(); // closes the port before the simulator goes
}

TEST_F(DeviceSetOverPty, DayVolumeStartsAgainWithTheFirstReadingAfterMidnight)
{
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(23, 59, 59)));
    Create();
    PollAndReceive();
    Command(QStringLiteral("set 1 3.75 1244.5 12.5"));
    QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(channels[3], Sent(1000));

    Clock.Advance(2000);
    channels = PollAndReceive();
    EXPECT_EQ(channels[3], Sent(0));
    EXPECT_EQ(channels[4], Sent(1000));
    EXPECT_EQ(channels[5], Sent(1000));
    EXPECT_EQ(TIniFile(IniPath()).ReadDate(Device1, QStringLiteral("LastDayVZeroDate"), {}, QDate(2023, 12, 15)),
              QDate(2023, 12, 15));
}

// The program across midnight on a fake clock: meter 1 runs on, meter 2 falls silent before
// midnight and is replaced the next morning.  Both days start at midnight from the meters' last
// counters, the site volumes are no data while meter 2 is silent, the well and well-group
// volumes carry on, and the files hold the new day.
TEST_F(DeviceSetOverPty, AcrossMidnightEveryDayStartsAtMidnightAlsoForAMeterSilentThenReplaced)
{
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(23, 59, 50)));
    Create();
    PollAndReceive();
    Command(QStringLiteral("set 1 3.75 1244.5 12.5")); // meter 1 +10
    Command(QStringLiteral("set 2 -1.5 30 2.25"));     // meter 2 +20
    Clock.Advance(1000);
    QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(channels[3], Sent(-1000));
    EXPECT_EQ(channels[5], Sent(-1000));

    Command(QStringLiteral("silent 2"));
    Clock.Advance(2000);
    Clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 1)));
    Command(QStringLiteral("set 1 3.75 1246.5 12.5")); // meter 1 +2 after midnight
    channels = PollAndReceive();
    EXPECT_EQ(channels[2], NoValue);
    EXPECT_EQ(channels[3], NoValue); // meter 2 is silent: no difference can be made
    EXPECT_EQ(channels[4], NoValue);
    EXPECT_EQ(Set().Device(0).DeltaVDay(), 2); // from its last counter before midnight
    EXPECT_EQ(Set().Device(1).DeltaVDay(), 0); // rolled over though silent

    // Next morning another meter 2 (serial 8, total 100) on the line.
    TSimProcess replaced;
    ASSERT_TRUE(replaced.Start(TSimProcess::Meter(1, 123456, 3.75, 1250.5, 12.5) + TSimProcess::Meter(2, 8, -1.5, 100)))
        << replaced.ErrorText().toStdString();
    Set().Bus().SwitchPort(replaced.LinkPath());
    Clock.Advance(TOrvexaDeviceSet::TakeoverHoldMs); // the old meter is gone for good
    Clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(8, 0)));
    channels = PollAndReceive();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("state 0, serial 1, state 1, net, data"));
    EXPECT_EQ(channels[2], Sent(-150));
    EXPECT_EQ(channels[3], Sent(600));  // 6 - 0: the replaced meter carries its day of 0
    EXPECT_EQ(channels[4], Sent(-400)); // 16 - 20
    EXPECT_EQ(channels[5], Sent(-400));

    const TIniFile ini(IniPath());
    for (const QString& section : {Device1, QStringLiteral("Device 2")})
        EXPECT_EQ(ini.ReadDate(section, QStringLiteral("LastDayVZeroDate"), {}, QDate(2023, 12, 15)),
                  QDate(2023, 12, 15))
            << section.toStdString();
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Device 2"), QStringLiteral("Serial"), 0), 8);
    EXPECT_EQ(ini.ReadFloat(Device1, QStringLiteral("VZeroDay"), 0), 1232); // its counter before midnight
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("Device 2"), QStringLiteral("VZeroDay"), 0), 100);
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("Device 2"), QStringLiteral("VZeroWell"), 0), 80);
    const TIniFile dat(DatPath());
    EXPECT_EQ(dat.ReadFloat(QStringLiteral("Device 2"), QStringLiteral("dVDay"), -1), 0);
    EXPECT_EQ(dat.ReadFloat(QStringLiteral("Device 2"), QStringLiteral("dVWellGroup"), -1), 20);
    DeviceSet.reset(); // closes the port before the simulator goes
}

// Midnight inside a poll, while meter 2 answers late: the poll's moment decides the day, so the
// closed day's line is written once, at the next poll, from both meters' figures of that day,
// before either rolls over, and the day volumes add up across it.
class MidnightInAPoll : public DeviceSetOverPty, public ::testing::WithParamInterface<int> {
protected:
    // Outlives the set, which the fixture frees last.
    TRunningClock clock{QDateTime(QDate(2023, 12, 14), QTime(23, 50))};
};

TEST_P(MidnightInAPoll, ClosesTheDayOnceFromEveryMetersFiguresOfThatDay)
{
    const int lateMs = GetParam();
    TOrvexaDeviceSetEnvironment env = Environment();
    env.Clock = &clock;
    CreateSet(env);                                    // the default read timeout: a late answer still comes within it
    PollAndReceive();                                  // both meters taken over
    Command(QStringLiteral("set 1 3.75 1244.5 12.5")); // meter 1 +10
    Command(QStringLiteral("set 2 -1.5 30 2.25"));     // meter 2 +20
    if (lateMs > 0)
        Command(QStringLiteral("delay 2 %1").arg(lateMs));
    EXPECT_EQ(PollAndReceive()[3], Sent(-1000));

    // Midnight falls after the poll began and before meter 2 answers.
    clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 0)).addMSecs(-(5 + lateMs / 2)));
    PollAndReceive();
    Command(QStringLiteral("set 1 3.75 1246.5 12.5")); // meter 1 +2 after midnight
    Command(QStringLiteral("set 2 -1.5 31 2.25"));     // meter 2 +1
    const QMap<int, TChannel> channels = PollAndReceive();

    const QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Set().JournalFileName());
    QVector<TDayJournal::TEntry> days;
    for (const TDayJournal::TEntry& e : entries)
        if (e.Kind == TDayJournal::KindDay)
            days << e;
    ASSERT_EQ(days.size(), 1) << lateMs << " ms late";
    EXPECT_EQ(days[0].Field(QStringLiteral("to")), QStringLiteral("2023-12-14"));
    EXPECT_EQ(days[0].Number(QStringLiteral("m1.day")), 10);
    EXPECT_EQ(days[0].Number(QStringLiteral("m2.day")), 20);
    EXPECT_EQ(days[0].Number(QStringLiteral("day")), -10);
    EXPECT_EQ(channels[3], Sent(100)) << "2 - 1 since midnight";
    EXPECT_EQ(channels[4], Sent(-900)) << "12 - 21 in all: the days add up";
    DeviceSet.reset();
}

INSTANTIATE_TEST_SUITE_P(MeterTwoLate, MidnightInAPoll, ::testing::Values(0, 100, 700),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

// A start after midnight while meter 1 is silent: the closed day is journaled from the figures
// of the last readings (which the clean stop wrote), marked with their time; the site volumes are no data until it answers,
// and then what it used while silent belongs to the new day.
TEST_F(DeviceSetOverPty, StartAfterMidnightWithASilentMeter)
{
    Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(23, 59, 40)));
    Create();
    PollAndReceive();
    Command(QStringLiteral("set 1 3.75 1244.5 12.5")); // meter 1 +10
    Clock.Advance(1000);
    PollAndReceive();
    DeviceSet.reset(); // a clean stop writes the data file

    Command(QStringLiteral("silent 1"));
    Clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 5)));
    Create();
    QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(channels[1], NoValue);
    EXPECT_EQ(channels[3], NoValue);
    EXPECT_EQ(channels[4], NoValue);
    QVector<TDayJournal::TEntry> entries = TDayJournal::Read(Set().JournalFileName());
    ASSERT_FALSE(entries.isEmpty());
    const TDayJournal::TEntry& day = entries.last();
    ASSERT_EQ(day.Kind, TDayJournal::KindDay);
    EXPECT_EQ(day.Number(QStringLiteral("m1.day")), 10);
    EXPECT_EQ(day.Field(QStringLiteral("m1.lastread")), QStringLiteral("2023-12-14T23:59:41"));
    // The program was off at midnight: no meter had been read in the new day.
    EXPECT_EQ(day.Field(QStringLiteral("m2.lastread")), QStringLiteral("2023-12-14T23:59:41"));

    Command(QStringLiteral("set 1 3.75 1247.5 12.5")); // +3 while silent
    Command(QStringLiteral("ok 1"));
    Clock.Advance(1000);
    channels = PollAndReceive();
    EXPECT_EQ(channels[3], Sent(300));
    EXPECT_EQ(channels[4], Sent(1300));
    DeviceSet.reset();
}

// A new meter still at its factory address answers 21 ms after meter 2: nothing is taken from
// that address, nothing is taken over, the frame and the statistics say why; once it is gone
// meter 2 goes on with its volumes as they were.
TEST_F(DeviceSetOverPty, TwoMetersAtOneAddressGiveNoFiguresAndNoTakeover)
{
    Create();
    PollAndReceive();
    Command(QStringLiteral("twin 2 999 21"));
    for (int poll = 0; poll < 3; ++poll) {
        const QMap<int, TChannel> channels = PollAndReceive();
        const TReport* state = Reports.Last(TReport::TKind::State, 1);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->StateInfo.ErrType, oxetTwoDevices);
        EXPECT_EQ(state->StateInfo.Msg, QStringLiteral("На адресе 2 отвечают два прибора"));
        EXPECT_EQ(channels[1], Sent(375));
        EXPECT_EQ(channels[2], NoValue);
        EXPECT_EQ(channels[3], NoValue);
    }
    EXPECT_EQ(Set().Device(1).SerialNumber(), 7u);
    for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName()))
        EXPECT_FALSE(e.Kind == TDayJournal::KindTakeover && e.Field(QStringLiteral("new")) == QLatin1String("999"));
    qint64 counted = 0;
    for (const TBusStatistics::TMeter& m : Set().BusStatistics().Meters())
        if (m.Address == 2)
            counted = m.TwoDevices;
    EXPECT_GE(counted, 3);

    Command(QStringLiteral("twin 2 off"));
    const QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(Reports.Last(TReport::TKind::State, 1)->StateInfo.ErrType, oxetOk);
    EXPECT_EQ(channels[2], Sent(-150));
    EXPECT_EQ(channels[3], Sent(0));
    DeviceSet.reset();
}

// A second meter comes to meter 2's address and answers each request 0 to 100 ms after meter
// 2's answer has ended, at 19200 and 9600 baud: it is found within a check period of the bus,
// no figure of it is ever taken (neither its serial number nor its counters), and what meter 2
// metered while it was there is accounted once it has gone.
TEST_F(DeviceSetOverPty, SecondMeterAnsweringLateIsFoundAndMeter2LosesNothing)
{
    constexpr int CheckPeriodMs = 500;
    constexpr int PollsToFind = 20; // bounded: a poll takes 100 ms or more
    for (const char* rate : {"19200", "9600"}) {
        for (int gap : {0, 20, 60, 100}) {
            SCOPED_TRACE(std::string(rate) + " baud, second meter " + std::to_string(gap) + " ms behind");
            Command(QStringLiteral("baud %1").arg(QLatin1String(rate)));
            Command(QStringLiteral("set 2 -1.5 10 2.25"));
            DeviceSet.reset();
            QFile::remove(IniPath());
            QFile::remove(Dir.filePath(QStringLiteral("TempVelmora.dat")));
            QFile::remove(Dir.filePath(QStringLiteral("TempVelmora.journal")));
            SetUpSettings(QLatin1String(rate));
            Create();
            Set().Bus().SetReadTotalTimeout(400); // a second meter answers within it
            Set().Bus().SetTwinCheckPeriod(CheckPeriodMs);
            PollAndReceive();
            Command(QStringLiteral("twin 2 999 %1").arg(gap));
            bool told = false;
            for (int poll = 0; poll < PollsToFind && !told; ++poll) {
                const QMap<int, TChannel> channels = PollAndReceive();
                told = Set().Device(1).CurrState().ErrType == oxetTwoDevices;
                if (!told) {
                    EXPECT_EQ(channels[2], Sent(-150)) << "meter 2's own flow, or nothing";
                }
            }
            ASSERT_TRUE(told);
            Command(QStringLiteral("set 2 -1.5 13 2.25")); // meter 2 +3 while both answer
            for (int poll = 0; poll < 2; ++poll) {
                const QMap<int, TChannel> channels = PollAndReceive();
                EXPECT_EQ(Set().Device(1).CurrState().ErrType, oxetTwoDevices);
                EXPECT_EQ(channels[2], NoValue);
                EXPECT_EQ(channels[3], NoValue);
            }
            Command(QStringLiteral("twin 2 off"));
            const QMap<int, TChannel> channels = PollAndReceive();
            EXPECT_EQ(Set().Device(1).CurrState().ErrType, oxetOk);
            EXPECT_EQ(channels[2], Sent(-150));
            EXPECT_EQ(channels[3], Sent(-300)) << "meter 1 still, meter 2 +3";
            EXPECT_EQ(Set().Device(1).SerialNumber(), 7u);
            for (const TDayJournal::TEntry& e : TDayJournal::Read(Set().JournalFileName())) {
                EXPECT_NE(e.Kind, TDayJournal::KindCounter);
                EXPECT_FALSE(e.Kind == TDayJournal::KindTakeover
                             && e.Field(QStringLiteral("new")) == QLatin1String("999"));
            }
        }
    }
    DeviceSet.reset();
}

TEST_F(DeviceSetOverPty, PortThatCannotBeOpenedIsReportedForBothMetersOnEveryPoll)
{
    const QString missing = Dir.filePath(QStringLiteral("no-such-port"));
    TIniFile(IniPath()).WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), missing);
    Create();
    for (int poll = 0; poll < 2; ++poll) {
        const QMap<int, TChannel> channels = PollAndReceive();
        EXPECT_EQ(Reports.Sequence(), QStringLiteral("state 0, state 1, net, data"));
        for (int index : {0, 1}) {
            const TReport* state = Reports.Last(TReport::TKind::State, index);
            EXPECT_EQ(state->StateInfo.ErrType, oxetCOM);
            EXPECT_EQ(state->StateInfo.Msg, QString::fromUtf8("Не удалось подключиться к %1").arg(missing));
        }
        EXPECT_FALSE(Reports.Last(TReport::TKind::Net)->LINConnected);
        EXPECT_EQ(channels[1], NoValue);
        EXPECT_EQ(channels[2], NoValue);
    }
}

struct TEmulationCase {
    const char* What;
    QStringList Switches;
    bool ChangeData;
};

class Emulation : public DeviceSetOverPty, public ::testing::WithParamInterface<TEmulationCase> {};

TEST_P(Emulation, SendsTenDocumentsPerTickAndReportsTheirFigures)
{
    const TEmulationCase& c = GetParam();
    Create(c.Switches);
    EXPECT_EQ(Set().PollIntervalMs(), 200);

    // Each document reaches the log once.
    const QStringList lines = PollLogged();
    EXPECT_EQ(Reports.Sequence(), QStringLiteral("net, data")) << c.What;
    EXPECT_TRUE(Reports.Last(TReport::TKind::Net)->LINConnected) << "the port is opened in emulation too";
    QStringList documents;
    for (const QString& line : lines)
        if (IsDocument(line))
            documents << line;
    EXPECT_EQ(documents.size(), TOrvexaDeviceSet::EmulatedDocumentsPerPoll) << c.What;
    ASSERT_FALSE(documents.isEmpty());
    const QMap<int, TChannel> tenth = ChannelsOf(documents.last());
    ASSERT_EQ(tenth.keys(), (QList<int>{1, 2, 3, 4, 5}));

    const TReport* data = Reports.Last(TReport::TKind::Data);
    ASSERT_NE(data, nullptr);
    if (!c.ChangeData) {
        for (const QString& d : documents)
            EXPECT_EQ(ChannelsOf(d), tenth);
        for (int ch = 1; ch <= 5; ++ch)
            EXPECT_EQ(tenth[ch], Sent(100 * ch));
        ExpectFigures(data, {1, 6, 2, 7, 3, 4, 5});
    } else {
        EXPECT_NE(ChannelsOf(documents.first()), tenth) << "fresh values for every document";
        // Flow1, V1, Flow2, V2 and the day volume are the tenth document's channels.
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(data->Values[i] * 100, double(tenth[i + 1].Value), 0.5 + 1e-9) << "figure " << i;
            EXPECT_EQ(tenth[i + 1].Status, 1);
        }
        for (double v : data->Values) {
            EXPECT_GE(v, 0);
            EXPECT_LT(v, 10);
        }
    }

    // The receiver ends up with the tenth document of the tick.
    EXPECT_TRUE(
        WaitUntil([&] { return Receiver.Count() > 0 && ReceivedChannels(Receiver.Documents().back()) == tenth; }, Soon))
        << c.What;
}

void PrintTo(const TEmulationCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Switches, Emulation,
                         ::testing::Values(TEmulationCase{"fixed figures", {QStringLiteral("-EMULATE")}, false},
                                           TEmulationCase{"random figures",
                                                          {QStringLiteral("/emulate"), QStringLiteral("-ChangeData")},
                                                          true},
                                           TEmulationCase{"a longer CHANGEDATA name is no switch",
                                                          {QStringLiteral("-emulate"), QStringLiteral("-debugx"),
                                                           QStringLiteral("-changedatax")},
                                                          false}),
                         CaseName<TEmulationCase>);

struct TUnwritableCase {
    const char* What;
    bool SettingsFile; // else the data file
};

class UnwritableFile : public DeviceSetOverPty, public ::testing::WithParamInterface<TUnwritableCase> {};

// A file that cannot be replaced (a folder in its place): the poll still sends its document;
// the failure is logged once when it starts and once when it ends, and the pending write goes
// through afterwards.
TEST_P(UnwritableFile, IsLoggedOnceWhilePollsGoOnAndIsWrittenAfterwards)
{
    const TUnwritableCase& c = GetParam();
    if (c.SettingsFile)
        Clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(23, 59, 59)));
    Create();
    PollAndReceive();

    const QString path = c.SettingsFile ? IniPath() : DatPath();
    const QString saved = path + QStringLiteral(".saved");
    ASSERT_TRUE(QFile::rename(path, saved));
    ASSERT_TRUE(QDir().mkdir(path));
    // The next poll must write: a new day for the settings file, 5 s on for the data file.
    Clock.Advance(c.SettingsFile ? 2000 : 6000);
    Command(QStringLiteral("set 1 3.75 1244.5 12.5"));

    // Bus exchanges may miss now and then on a busy machine: what counts is that every poll
    // sends and that the failure shows, not each poll's exact reports.
    QStringList fileLines;
    bool shown = false;
    for (int poll = 0; poll < 2; ++poll) {
        const int documents = Receiver.Count();
        for (const QString& line : PollLogged())
            if (!IsDocument(line))
                fileLines << line;
        EXPECT_EQ(Reports.CountOf(TReport::TKind::Data), 1) << c.What;
        EXPECT_TRUE(WaitUntil([&] { return Receiver.Count() > documents; }, Soon)) << "documents go on";
        const TReport* state = Reports.Last(TReport::TKind::State, 0);
        shown = shown || (state && state->StateInfo.Msg.contains(QDir::toNativeSeparators(path)));
        Clock.Advance(1000);
    }
    EXPECT_TRUE(shown) << "the failure shows on meter 1's error line";
    const QMap<int, TChannel> during = ReceivedChannels(Receiver.Documents().back());
    // The day journal holds the rollover the settings file cannot take; a data file that waits
    // holds nothing back either: meter 1's figures go on.
    EXPECT_EQ(during[1], Sent(375)) << c.What;
    EXPECT_EQ(during[4], Sent(1000)) << c.What;
    ASSERT_EQ(fileLines.size(), 1) << c.What << ": " << fileLines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(fileLines[0].startsWith(QString::fromUtf8("Не удалось записать файл"))) << fileLines[0].toStdString();
    EXPECT_TRUE(fileLines[0].contains(QDir::toNativeSeparators(path))) << fileLines[0].toStdString();

    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(saved, path));
    QStringList endLines;
    for (int poll = 0; poll < 5 && endLines.isEmpty(); ++poll) {
        endLines = PollLogged().filter(QDir::toNativeSeparators(path));
        Clock.Advance(1000);
    }
    EXPECT_EQ(endLines.size(), 1) << "the end is logged once";
    EXPECT_TRUE(Set().Device(0).WriteErrors().isEmpty());
    const QMap<int, TChannel> channels = PollAndReceive();
    EXPECT_EQ(channels[1], Sent(375));
    EXPECT_EQ(channels[3], Sent(1000)); // the new day from the counter before midnight
    EXPECT_EQ(channels[4], Sent(1000));
    if (c.SettingsFile) {
        EXPECT_EQ(TIniFile(IniPath()).ReadDate(Device1, QStringLiteral("LastDayVZeroDate"), {}, QDate(2023, 12, 15)),
                  QDate(2023, 12, 15));
    } else {
        EXPECT_EQ(TIniFile(DatPath()).ReadFloat(Device1, QStringLiteral("dVWell"), -1), 10);
    }
}

void PrintTo(const TUnwritableCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(Files, UnwritableFile,
                         ::testing::Values(TUnwritableCase{"settings file at the day rollover", true},
                                           TUnwritableCase{"data file after 5 s", false}),
                         CaseName<TUnwritableCase>);

// ---------------------------------------------------------------- a full or read-only disk

const char* const kFullDiskChildVar = "VELMORA_FULL_DISK_CHILD";

// The program's files on a small tmpfs (mounted in the private mount namespace the parent test
// gives this process): the disk fills up, a meter is replaced, the disk becomes read-only, and
// the documents keep coming with every poll of the real timer.
class FullDisk : public DeviceSetOverPty {
protected:
    void TearDown() override
    {
        DeviceSet.reset();
        if (!Mount.isEmpty())
            ::umount2(QFile::encodeName(Mount).constData(), MNT_DETACH);
    }

    QString FilesIniPath() const { return Mount + QStringLiteral("/TempVelmora.ini"); }
    QString FilesDatPath() const { return Mount + QStringLiteral("/TempVelmora.dat"); }

    // Polls on the timer until Count more polls have reported; true when each sent a document.
    bool DocumentPerPoll(int Count)
    {
        const int polls = Reports.CountOf(TReport::TKind::Data);
        const int documents = Receiver.Count();
        if (!WaitUntil([&] { return Reports.CountOf(TReport::TKind::Data) >= polls + Count; }, Count * 1000 + Soon)) {
            ADD_FAILURE() << "the timer stopped polling";
            return false;
        }
        // The sender may still hold the last one.
        WaitUntil([&] { return Receiver.Count() >= documents + Count; }, Soon);
        return Receiver.Count() >= documents + Count;
    }
    QStringList FileLines() const
    {
        QStringList lines;
        for (const QString& t : Log->Texts())
            if (!IsDocument(t)
                && (t.contains(QStringLiteral("TempVelmora.ini")) || t.contains(QStringLiteral("TempVelmora.dat"))))
                lines << t;
        return lines;
    }

    QTemporaryDir MountDir;
    QString Mount;
};

TEST_F(FullDisk, Child)
{
    if (qEnvironmentVariableIsEmpty(kFullDiskChildVar))
        GTEST_SKIP() << "helper process of DeviceSetOnAFullDisk.DocumentsKeepComingWithEveryPoll";
    ASSERT_TRUE(MountDir.isValid());
    if (::mount("tmpfs", QFile::encodeName(MountDir.path()).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    Mount = MountDir.path();
    ASSERT_TRUE(QFile::copy(IniPath(), FilesIniPath()));

    TOrvexaDeviceSetEnvironment env; // the real clock and timer
    env.IniSettingsFileName = FilesIniPath();
    env.MaxFlow = 1e12;     // the counters below move by whole cubic metres
    env.BusThread = false;  // the test switches the port under the set
    env.TakeoverHoldMs = 0; // the real clock: a replaced meter is taken at once
    CreateSet(env, {}, TWiring::NoDialogs);
    Set().Bus().SetReadTotalTimeout(100);
    Set().StartPoll();
    ASSERT_TRUE(DocumentPerPoll(2));

    // The disk fills up while the volumes move: the data file falls due within 5 s.
    {
        QFile filler(Mount + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    Command(QStringLiteral("set 1 3.75 1244.5 12.5"));
    ASSERT_TRUE(WaitUntil([&] { return !FileLines().isEmpty(); }, 6000 + Soon)) << "the failure is logged";
    EXPECT_TRUE(DocumentPerPoll(3)) << "documents keep coming on a full disk";
    const TOrvexaErrorInfo& state = Reports.Last(TReport::TKind::State, 0)->StateInfo;
    EXPECT_EQ(state.ErrType, oxetOk) << "still connected: its figures go out";
    EXPECT_TRUE(state.Msg.contains(FilesDatPath()) && state.Msg.contains(QStringLiteral("No space left")))
        << state.Msg.toStdString();
    EXPECT_EQ(ReceivedChannels(Receiver.Documents().back())[3], Sent(1000));

    // Meter 2 replaced meanwhile: the settings file cannot take the takeover, but the journal's
    // last block still has room for its line, which holds it: the new meter goes out at once
    // and the settings file follows when it can.
    TSimProcess replaced;
    ASSERT_TRUE(replaced.Start(TSimProcess::Meter(1, 123456, 3.75, 1244.5, 12.5) + TSimProcess::Meter(2, 8, -1.5, 100)))
        << replaced.ErrorText().toStdString();
    Set().Bus().SwitchPort(replaced.LinkPath());
    EXPECT_TRUE(DocumentPerPoll(3)) << "documents keep coming while a takeover waits";
    QMap<int, TChannel> channels = ReceivedChannels(Receiver.Documents().back());
    EXPECT_EQ(channels[1], Sent(375));
    EXPECT_EQ(channels[2], Sent(-150));
    EXPECT_EQ(channels[4], Sent(1000));
    EXPECT_EQ(Set().Device(1).SerialNumber(), 8u) << Set().Device(1).CurrState().Msg.toStdString();
    EXPECT_EQ(TIniFile(FilesIniPath()).ReadInteger(QStringLiteral("Device 2"), QStringLiteral("Serial"), 0), 7);

    // Room again: the takeover and the data file go through, the end is logged.
    ASSERT_TRUE(QFile::remove(Mount + QStringLiteral("/filler")));
    EXPECT_TRUE(DocumentPerPoll(2));
    EXPECT_EQ(Set().Device(1).SerialNumber(), 8u);
    channels = ReceivedChannels(Receiver.Documents().back());
    EXPECT_EQ(channels[2], Sent(-150));
    EXPECT_EQ(channels[4], Sent(1000));
    EXPECT_EQ(TIniFile(FilesIniPath()).ReadInteger(QStringLiteral("Device 2"), QStringLiteral("Serial"), 0), 8);
    EXPECT_EQ(TIniFile(FilesDatPath()).ReadFloat(Device1, QStringLiteral("dVWell"), -1), 10);

    // Each file's failure logged once at its start and once at its end.
    QStringList lines = FileLines();
    ASSERT_EQ(lines.size(), 4) << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(lines[0].contains(FilesDatPath()) && lines[0].contains(QStringLiteral("No space left")));
    EXPECT_TRUE(lines[1].contains(FilesIniPath()) && lines[1].contains(QStringLiteral("No space left")));
    EXPECT_TRUE(lines[2].contains(FilesDatPath()) && lines[2].contains(QStringLiteral("снова")));
    EXPECT_TRUE(lines[3].contains(FilesIniPath()) && lines[3].contains(QStringLiteral("снова")));

    // The folder becomes read-only.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(Mount).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
    ASSERT_TRUE(replaced.Command(QStringLiteral("set 1 3.75 1254.5 12.5")));
    ASSERT_TRUE(WaitUntil([&] { return FileLines().size() >= 5; }, 6000 + Soon)) << "the failure is logged";
    EXPECT_TRUE(DocumentPerPoll(2)) << "documents keep coming on a read-only disk";
    EXPECT_TRUE(Reports.Last(TReport::TKind::State, 0)->StateInfo.Msg.contains(FilesDatPath()))
        << Reports.Last(TReport::TKind::State, 0)->StateInfo.Msg.toStdString();
    EXPECT_EQ(ReceivedChannels(Receiver.Documents().back())[4], Sent(2000));
    lines = FileLines();
    ASSERT_EQ(lines.size(), 5) << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(lines[4].contains(FilesDatPath()) && lines[4].contains(QStringLiteral("Не удалось")));
    DeviceSet.reset(); // closes the port before the simulator goes
}

TEST(DeviceSetOnAFullDisk, DocumentsKeepComingWithEveryPoll)
{
    if (!TSimProcess::Available())
        GTEST_SKIP() << "orvexa-sim is not built";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the files go to a tmpfs mounted in a private mount namespace";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFullDiskChildVar), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProgram(QStringLiteral("unshare"));
    child.setArguments({QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=FullDisk.Child")});
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    if (!child.waitForStarted(10000))
        GTEST_SKIP() << "unshare could not be started: " << child.errorString().toStdString();
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        FAIL() << "the helper did not finish: " << child.readAll().toStdString();
    }
    const QString output = QString::fromUtf8(child.readAll());
    if (output.contains(QStringLiteral("unshare failed")) || output.contains(QStringLiteral("cannot mount a tmpfs")))
        GTEST_SKIP() << "no private mount namespace with a tmpfs here: " << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

} // namespace
