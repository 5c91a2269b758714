// The bus scanner and address changer on a scripted line that answers at once.

#include "tests/tool/ToolTestSupport.h"

#include "bus/ModbusStrConsts.h"
#include "meter/ServiceAccess.h"
#include "tests/support/EnvGuard.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

namespace {

const QString AccessText = QStringLiteral("QWXYZ");

// Both ends are included: Range(1, 9) has nine entries. A last below first gives an empty list.
QList<int> Range(int first, int last)
{
    QList<int> r;
    for (int a = first; a <= last; ++a)
        r << a;
    return r;
}

class OXConnectorTest : public ::testing::Test {
protected:
    void SetUp() override { FOrvexa = FLine.MakeConnector(); }

    // Connects and scans; the scan's result.
    TOrvexaErrorInfo Scan(const QString& port = QStringLiteral("COM3"))
    {
        // A failed connection is recorded but does not stop the scan, so the returned result is
        // always that of FindDevices.
        const TOrvexaErrorInfo connected = FOrvexa->Connect(port);
        EXPECT_EQ(connected.ErrType, oxetOk);
        return FOrvexa->FindDevices();
    }

    // Declared before the connector made from it, so the line is destroyed last.
    TFakeLine FLine;
    std::unique_ptr<TOXConnector> FOrvexa;
};

TEST_F(OXConnectorTest, MetersAt3And17AreListedInAddressOrderAfterAskingEveryAddress)
{
    // Added in descending order, so the ascending list below is the scan's own work.
    FLine.AddMeter(17, 2002);
    FLine.AddMeter(3, 1001);

    const TOrvexaErrorInfo r = Scan();

    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_TRUE(r.Msg.isEmpty());
    EXPECT_EQ(Found(*FOrvexa), QStringLiteral("1001 at 3, 2002 at 17"));
    // One serial-number request per address, 1 to 255; address 0 is never asked.
    EXPECT_EQ(FLine.RequestAddrs(), Range(1, 255));
    // The round brackets matter: this is 255 entries of 4, while curly ones would give a list of
    // the two numbers 255 and 4. In Modbus, function 4 reads input registers.
    EXPECT_EQ(FLine.RequestCodes(), QList<int>(255, 4));
    EXPECT_FALSE(FOrvexa->ScanStopped());
    EXPECT_EQ(FOrvexa->AskedCount(), 255);
}

TEST_F(OXConnectorTest, EmptyBusGivesTheFailureOfAddress255AndAnEmptyList)
{
    const TOrvexaErrorInfo r = Scan();

    EXPECT_EQ(r.ErrType, oxetModbus);
    EXPECT_EQ(r.Msg, SModbusNoResponse());
    EXPECT_TRUE(FOrvexa->DeviceList().empty());
    EXPECT_EQ(FLine.RequestAddrs().size(), 255);
}

// The port's own reason is told at the connection; a scan started anyway stops at address 1.
TEST_F(OXConnectorTest, PortThatCannotBeOpenedIsToldAtConnectionWithItsReason)
{
    FLine.State->OpenFailures = -1;
    FLine.State->OpenFailureText = QString::fromUtf8("Не удалось открыть порт COM3: порт занят другой программой");
    QList<int> progress;
    FOrvexa->SetScanProgress([&](quint8 addr, int, bool) { progress << addr; });

    const TOrvexaErrorInfo connected = FOrvexa->Connect(QStringLiteral("COM3"));
    EXPECT_EQ(connected.ErrType, oxetCOM);
    EXPECT_EQ(connected.Msg, FLine.State->OpenFailureText);
    const TOrvexaErrorInfo r = FOrvexa->FindDevices();

    EXPECT_EQ(r.ErrType, oxetCOM);
    EXPECT_EQ(r.Msg, QString::fromUtf8("Не удалось подключиться к COM3"));
    // Progress is reported before the port is tried, so address 1 appears although nothing was
    // written to the line.
    EXPECT_EQ(progress, QList<int>{1});
    EXPECT_EQ(FOrvexa->AskedCount(), 1);
    EXPECT_TRUE(FLine.State->Writes.isEmpty());
}

TEST_F(OXConnectorTest, PortFailureMidScanEndsItAndKeepsTheMetersFoundSoFar)
{
    FLine.AddMeter(2, 222);
    FLine.AddMeter(5, 555);
    FLine.AddMeter(12, 1212);
    // The reads begin to fail at the request to address 9. That request has already been written,
    // so it is the last one in the list checked below, and the meter at 12 is not reached.
    FLine.AtAddr(9, [this] { FLine.State->ReadFailures = -1; });

    const TOrvexaErrorInfo r = Scan();

    EXPECT_EQ(r.ErrType, oxetCOM);
    // The scan gives its general message with the port's name; a detailed reason is only expected
    // from Connect.
    EXPECT_EQ(r.Msg, QString::fromUtf8("Не удалось подключиться к COM3"));
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{2, 5}));
    EXPECT_EQ(FLine.RequestAddrs(), Range(1, 9));
}

TEST_F(OXConnectorTest, MeterAnsweringSerialNumber0IsListed)
{
    FLine.AddMeter(4, 0);

    const TOrvexaErrorInfo r = Scan();

    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_EQ(Found(*FOrvexa), QStringLiteral("0 at 4"));
}

// An exception answer and silence both leave an address out of the list without ending the scan: 8
// is still found after the refusal at 7.
TEST_F(OXConnectorTest, RefusingOrSilentAddressesOnlyMeanNoMeterThere)
{
    FLine.AddMeter(6, 606);
    FLine.AddMeter(8, 808);
    FLine.Bus.Meters[7] = TFakeMeter{707, 0, 0, 0, false, 2}; // exception answer
    FLine.Bus.Meters[9] = TFakeMeter{909, 0, 0, 0, true, 0};  // silent

    const TOrvexaErrorInfo r = Scan();

    // Address 255 is silent here just as on the empty bus, but its failure becomes the scan's
    // result only if no meter was found.
    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{6, 8}));
}

TEST_F(OXConnectorTest, ProgressReportsEachAddressBeforeItIsAskedWithTheMetersFoundSoFar)
{
    FLine.AddMeter(2, 222);
    FLine.AddMeter(3, 333);
    QList<QPair<int, int>> progress;
    // Starts at -1, so a callback that never came to address 4 cannot be mistaken for a count of 0
    // requests.
    int requestsAtProgress = -1;
    FOrvexa->SetScanProgress([&](quint8 addr, int found, bool) {
        progress << qMakePair(int(addr), found);
        if (addr == 4)
            requestsAtProgress = int(FLine.State->Writes.size());
    });

    Scan();

    ASSERT_EQ(progress.size(), 255);
    EXPECT_EQ(progress[0], qMakePair(1, 0));
    // Entry 2 belongs to address 3. Only the meter at 2 has been found by then; the one at 3 is
    // counted from the next report on.
    EXPECT_EQ(progress[2], qMakePair(3, 1));
    EXPECT_EQ(progress[3], qMakePair(4, 2));
    EXPECT_EQ(progress[254], qMakePair(255, 2));
    // When address 4 is reported, only the requests to 1, 2 and 3 have been written.
    EXPECT_EQ(requestsAtProgress, 3);
}

// The scan runs on the tool's bus thread; the events of a thread are its window's business.
TEST_F(OXConnectorTest, ScanLeavesTheEventsOfItsThreadAlone)
{
    bool handled = false;
    // A zero timer fires the next time this thread handles events. If the scan handled events
    // itself, the flag would already be set when it returns.
    QTimer::singleShot(0, [&] { handled = true; });

    Scan();

    EXPECT_FALSE(handled);
    // Shows that the timer really was waiting, so the check before it meant something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled);
}

TEST_F(OXConnectorTest, StoppedScanKeepsTheMetersFoundSoFarAndReportsSuccess)
{
    FLine.AddMeter(3, 333);
    FLine.AddMeter(7, 777);
    FLine.AddMeter(40, 4040);
    // The stop comes while address 10 is being asked. That address is still completed and counted,
    // and the scan ends before 11, so the meter at 40 is missed.
    FLine.AtAddr(10, [this] { FOrvexa->StopScan(); });

    const TOrvexaErrorInfo r = Scan();

    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_TRUE(r.Msg.isEmpty());
    EXPECT_TRUE(FOrvexa->ScanStopped());
    EXPECT_FALSE(FOrvexa->Scanning());
    EXPECT_EQ(FOrvexa->AskedCount(), 10);
    EXPECT_EQ(FLine.RequestAddrs(), Range(1, 10));
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{3, 7}));

    // The next scan starts afresh and runs to the end.
    FLine.OnRequest = nullptr;
    // Emptied so that the count of 255 below covers the second scan alone.
    FLine.State->Writes.clear();
    EXPECT_EQ(Scan().ErrType, oxetOk);
    EXPECT_FALSE(FOrvexa->ScanStopped());
    EXPECT_EQ(FOrvexa->DeviceList().size(), 3u);
    EXPECT_EQ(FLine.RequestAddrs().size(), 255);
}

TEST_F(OXConnectorTest, StopOutsideAScanDoesNotCutTheNextOne)
{
    // With no scan running there is nothing to stop, and the request must not be remembered: the
    // scan that follows has to cover all 255 addresses.
    FOrvexa->StopScan();
    Scan();
    EXPECT_FALSE(FOrvexa->ScanStopped());
    EXPECT_EQ(FOrvexa->AskedCount(), 255);
}

TEST_F(OXConnectorTest, StoppedScanWithoutMetersGivesAnEmptyListAndSuccess)
{
    FLine.AtAddr(2, [this] { FOrvexa->StopScan(); });
    const TOrvexaErrorInfo r = Scan();
    // The same empty list after a full scan is a Modbus failure. A stop by the user is not an
    // error, whatever had been found.
    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_TRUE(FOrvexa->ScanStopped());
    EXPECT_TRUE(FOrvexa->DeviceList().empty());
}

TEST_F(OXConnectorTest, NarrowedScanRangeAsksOnlyItsAddresses)
{
    FLine.AddMeter(3, 333);
    FOrvexa->SetScanRange(2, 6);
    Scan();
    // Both limits belong to the range, so five addresses are asked.
    EXPECT_EQ(FLine.RequestAddrs(), Range(2, 6));
    EXPECT_EQ(FOrvexa->DeviceList().size(), 1u);
}

TEST_F(OXConnectorTest, ConnectSwitchesToTheNamedPortAndOpensIt)
{
    EXPECT_EQ(FOrvexa->Connect(QStringLiteral("COM7")).ErrType, oxetOk);
    EXPECT_EQ(FLine.State->PortName, QStringLiteral("COM7"));
    EXPECT_TRUE(FLine.State->Open);
}

// Checks a connector made without a scripted line: constructing it must only prepare the settings,
// and the port stays closed until Connect.
TEST(OXConnectorProtocol, ToolsBusHasNoReconnectOptionAndWaitsClosedOnCOM1At19200)
{
    TOXConnector orvexa;
    EXPECT_FALSE(orvexa.Bus().HasAutoReconnect());
    EXPECT_EQ(orvexa.Bus().Port(), QStringLiteral("COM1"));
    EXPECT_EQ(orvexa.Bus().ModbusBaudrate(), TBaudRate::br19200);
    EXPECT_FALSE(orvexa.Bus().Connected());
}

// ---------------------------------------------------------------- quick and thorough scan

// A scripted line whose meters may answer late or once with a bad checksum.  A late meter
// stays silent at its first request and its answer comes DelayMs later (on the fake clock,
// which moves by the pauses and the waits) into whatever read is running then: another
// address's wait, or the listening after the last address; one that Collides meets the next
// request on the line instead, and both come back damaged.  Asked again, it answers at once.
struct TLateLine {
    struct TLate {
        quint8 Addr;
        quint32 Serial;
        int DelayMs;
        bool Collides = false;
    };
    struct TDue {
        qint64 At;
        QByteArray Answer;
        bool Collides;
    };

    // Installs two hooks on the line: the responder decides what a request gets back, and the hook
    // before each read delivers late answers that have become due. Both hold a pointer to this
    // object, so it must stay where it was constructed. The two lists are copied into the
    // responder because the references end with the constructor.
    TLateLine(const std::vector<TLate>& Late, const std::vector<quint8>& BrokenOnce)
    {
        for (const TLate& l : Late)
            Line.AddMeter(l.Addr, l.Serial);
        Line.State->Responder = [this, Late, BrokenOnce](const QByteArray& request) {
            const auto addr = quint8(request[0]);
            // Counts the requests per address. Lateness and damage apply only to the first one, so
            // a repeated request gets a proper answer.
            const int n = ++Asked[addr];
            // Collisions are looked at before the address is answered: an answer already due
            // spoils whichever request comes next, no matter whom that request is for.
            for (auto it = Due.begin(); it != Due.end(); ++it)
                if (it->Collides && Line.Clock.MonotonicMs() >= it->At) {
                    // The request and the answer on the line at once: zeros win.
                    QByteArray garbled = request;
                    // A zero bit from either side wins, which is a bitwise AND. A request to 12
                    // meeting an answer from 5 begins with 0x0C & 0x05 = 0x04, which is neither
                    // address.
                    for (int i = 0; i < garbled.size() && i < it->Answer.size(); ++i)
                        garbled[i] = char(garbled[i] & it->Answer[i]);
                    Due.erase(it);
                    // The garbled bytes take the place of the echo, so the line must not add a
                    // clean one. The hook before the next read turns the echo on again.
                    Line.State->Echo = false;
                    return garbled;
                }
            QByteArray answer = Line.Bus.Answer(request);
            for (const TLate& l : Late)
                if (l.Addr == addr && n == 1) {
                    // The answer is made now but kept until the fake clock has moved on by
                    // DelayMs; the empty return value is the silence that the scan sees meanwhile.
                    Due.push_back({Line.Clock.MonotonicMs() + l.DelayMs, answer, l.Collides});
                    return QByteArray();
                }
            if (n == 1 && std::find(BrokenOnce.begin(), BrokenOnce.end(), addr) != BrokenOnce.end())
                answer[answer.size() - 1] = char(answer[answer.size() - 1] ^ 0x5A);
            // For a broken first answer the last byte, part of the checksum, has been XORed with a
            // value that is not zero. It is therefore certain to differ, while the data stay
            // intact.
            return answer;
        };
        Line.State->BeforeRead = [this] {
            Line.State->Echo = true;
            for (auto it = Due.begin(); it != Due.end();) {
                // Colliding answers are left in the list, as they are for the responder to use up
                // at the next request.
                if (!it->Collides && Line.Clock.MonotonicMs() >= it->At) {
                    Line.State->QueueInput(it->Answer);
                    // erase() returns the entry after the removed one, so the loop steps forward
                    // itself only when nothing was removed.
                    it = Due.erase(it);
                } else {
                    ++it;
                }
            }
        };
    }

    TFakeLine Line;
    std::map<quint8, int> Asked;
    std::vector<TDue> Due;
};

TEST(OXConnectorQuickScan, LateMetersAndBrokenAnswersAreAskedAgainWithTheFullTimeout)
{
    // Each case names the meters found and the addresses asked a second time, in ascending order
    // even when the late meters are given as 6 and 5. In the collision case 3 is missing from the
    // repeats because it had already answered.
    const struct {
        const char* name;
        std::vector<TLateLine::TLate> late;
        std::vector<quint8> brokenOnce;
        TScanMode mode;
        const char* found;
        QList<int> again;
    } cases[] = {
        {"healthy meters only", {}, {}, smQuick, "1001 at 3, 2002 at 17", {}},
        {"a meter answering 400 ms late", {{5, 555, 400}}, {}, smQuick, "1001 at 3, 555 at 5, 2002 at 17", {5}},
        {"two late meters",
         {{6, 666, 400}, {5, 555, 300}},
         {},
         smQuick,
         "1001 at 3, 555 at 5, 666 at 6, 2002 at 17",
         {5, 6}},
        {"a late meter at the last address, heard while listening",
         {{255, 2555, 400}},
         {},
         smQuick,
         "1001 at 3, 2002 at 17, 2555 at 255",
         {255}},
        {"an answer with a bad checksum once", {}, {9}, smQuick, "1001 at 3, 909 at 9, 2002 at 17", {9}},
        // Its answer meets the request to 12: every address that gave nothing in the second
        // before is asked again, and 12, whose echo came back damaged.
        {"a late answer that collides with a request",
         {{5, 555, 400, true}},
         {},
         smQuick,
         "1001 at 3, 555 at 5, 2002 at 17",
         {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"thorough: a bad answer is not asked again", {}, {9}, smThorough, "1001 at 3, 2002 at 17", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLateLine late(c.late, c.brokenOnce);
        TFakeLine& line = late.Line;
        line.AddMeter(3, 1001);
        line.AddMeter(17, 2002);
        // The meter at 9 exists only in the cases that damage its answer; otherwise it would turn
        // up in the other lists.
        if (!c.brokenOnce.empty())
            line.AddMeter(9, 909);
        auto orvexa = line.MakeConnector();
        orvexa->SetScanMode(c.mode);
        // Read before the scan, to check afterwards that the short wait of the quick pass has not
        // been left in place.
        const int full = orvexa->Bus().ReadTotalTimeout();

        ASSERT_EQ(orvexa->Connect(QStringLiteral("COM3")).ErrType, oxetOk);
        const TOrvexaErrorInfo r = orvexa->FindDevices();

        EXPECT_EQ(r.ErrType, oxetOk);
        EXPECT_EQ(Found(*orvexa), QLatin1String(c.found));
        EXPECT_EQ(QList<int>(orvexa->AskedAgain().begin(), orvexa->AskedAgain().end()), c.again);
        // The repeats come after the whole first pass and not in between: for the meter late at 5
        // the requests are 1 to 255 and then 5.
        EXPECT_EQ(line.RequestAddrs(), Range(1, 255) + c.again);
        // Repeated requests do not add to the count, which is of addresses and not of requests.
        EXPECT_EQ(orvexa->AskedCount(), 255);
        EXPECT_TRUE(orvexa->LineEchoes());
        EXPECT_FALSE(orvexa->LineSilent());
        EXPECT_EQ(orvexa->Bus().ReadTotalTimeout(), full);
        // The quick pass with the short wait; asked again with the full one.
        const int quick = TOXConnector::QuickAnswerWaitMs - TCOMLINProtocol::ResponsePauseMs;
        bool shortWait = false;
        // Goes through each timeout setting the port was given, because after the scan only the
        // full one is left to see.
        for (const TPortTimeouts& t : line.State->TimeoutsHistory)
            shortWait = shortWait || t.ReadTotalConstant == quick;
        // Works both ways: the quick scan must have used the short wait at some point, and the
        // thorough one at no point.
        EXPECT_EQ(shortWait, c.mode == smQuick);
    }
}

// A line that gives nothing back, not even the echo of the first request.
TEST_F(OXConnectorTest, SilentLineIsToldApartFromALineWithoutMeters)
{
    // Both rounds use the same connector, so the second scan must replace the verdict of the
    // first.
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echoing line" : "silent line");
        FLine.State->Echo = echo;
        // Starts as the opposite of what is expected, so the comparison below cannot pass by
        // chance if the callback never sets it.
        bool checked = false, echoes = !echo;
        FOrvexa->SetLineCheck([&](bool e) {
            checked = true;
            echoes = e;
        });

        // The error is the same in both rounds, an empty bus. Only the echo tells a line without
        // meters from a dead one.
        EXPECT_EQ(Scan().ErrType, oxetModbus);

        EXPECT_TRUE(checked);
        EXPECT_EQ(echoes, echo);
        EXPECT_EQ(FOrvexa->LineEchoes(), echo);
        EXPECT_EQ(FOrvexa->LineSilent(), !echo);
    }
}

// ---------------------------------------------------------------- address change

class OXConnectorAddrTest : public OXConnectorTest {
protected:
    // Leaves a scanned list in which index 0 is meter 1001 at address 3 and index 1 is meter 2002
    // at 17, and notes how many requests the scan wrote, so that the tests can count their own.
    void SetUp() override
    {
        OXConnectorTest::SetUp();
        FLine.AddMeter(3, 1001);
        FLine.AddMeter(17, 2002);
        ASSERT_EQ(Scan().ErrType, oxetOk);
        FWritesAfterScan = int(FLine.State->Writes.size());
    }

    int WritesSinceScan() const { return int(FLine.State->Writes.size()) - FWritesAfterScan; }

    int FWritesAfterScan = 0;
};

TEST_F(OXConnectorAddrTest, AddrIsEmptySkipsOnlyTheMeterItself)
{
    // The index names the meter that is left out of the comparison. Index 0 with address 3 is free
    // because only 2002 at 17 is compared, while index 1 with address 3 runs into 1001. Indexes 5
    // and -1 leave out nobody.
    struct Case {
        int index;
        int addr;
        bool empty;
    } cases[] = {
        {0, 17, false},                                                // the other meter has it
        {1, 17, true},                                                 // its own address
        {0, 3, true},    {1, 3, false},  {0, 99, true}, {5, 3, false}, // outside the list: every meter compared
        {-1, 17, false}, {-1, 99, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FOrvexa->AddrIsEmpty(c.index, quint8(c.addr)), c.empty)
            << "index " << c.index << ", address " << c.addr;
}

TEST_F(OXConnectorAddrTest, TheMetersOwnAddressSendsNothing)
{
    // No access text is set in this test, so the success also shows that an unchanged address is
    // settled before the text is needed.
    const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(1, 17);
    EXPECT_EQ(r.ErrType, oxetOk);
    EXPECT_TRUE(r.Msg.isEmpty());
    EXPECT_EQ(WritesSinceScan(), 0);
}

TEST_F(OXConnectorAddrTest, RefusalsSendNothing)
{
    // Set so that the refusals below come from the checks of index and address, and not from a
    // missing text.
    FLine.AccessText = AccessText;
    struct Case {
        const char* what;
        int index;
        int addr;
        QString msg;
    } cases[] = {
        {"address held by the other meter", 0, 17,
         QString::fromUtf8("Сетевой адрес 17 уже занят устройством с серийным номером 2002. Адрес не изменён")},
        {"address 0", 0, 0, QString::fromUtf8("Сетевой адрес должен быть от 1 до 255. Адрес не изменён")},
        {"index outside the list", 2, 9, QString::fromUtf8("Устройство не выбрано")},
        {"no index", -1, 9, QString::fromUtf8("Устройство не выбрано")},
    };
    for (const Case& c : cases) {
        const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(c.index, quint8(c.addr));
        EXPECT_EQ(r.ErrType, oxetOrvexa) << c.what;
        EXPECT_EQ(r.Msg, c.msg) << c.what;
    }
    // Checked once after all the cases, so a request sent by any one of them would show.
    EXPECT_EQ(WritesSinceScan(), 0);
}

TEST_F(OXConnectorAddrTest, ChangeWritesAtTheOldAddressAndTheRescanFindsTheMeterAtTheNewOne)
{
    FLine.AccessText = AccessText;

    const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(0, 9);

    EXPECT_EQ(r.ErrType, oxetOk);
    // The access record, then the address register, both to the meter's old address.
    ASSERT_EQ(WritesSinceScan(), 2);
    // The writes of the scan come first in the history, so the first request of the change is at
    // the index noted in SetUp.
    const QByteArray record = FLine.State->Writes[FWritesAfterScan];
    const QByteArray addrWrite = FLine.State->Writes[FWritesAfterScan + 1];
    // The cast matters for addresses above 127, which would come out negative where char is
    // signed. Function 16, checked next, writes several registers.
    EXPECT_EQ(quint8(record[0]), 3);
    EXPECT_EQ(quint8(record[1]), 16);
    // Address 3, function 6 (write a single register), register 0x01B8 = 440, value 9. The frame's
    // two checksum bytes come after these six and are not compared.
    EXPECT_EQ(addrWrite.left(6), HexBytes("03 06 01 B8 00 09"));
    // The list keeps the old address until the next scan.
    EXPECT_EQ(FOrvexa->DeviceList()[0].NetAddr, 3);

    // The scan finds the meter by asking the bus, so it appears at 9 only if the write took effect
    // there.
    ASSERT_EQ(Scan().ErrType, oxetOk);
    EXPECT_EQ(FoundAddrs(*FOrvexa), (QList<int>{9, 17}));
    EXPECT_EQ(FOrvexa->DeviceList()[0].Serial, 1001u);
}

TEST_F(OXConnectorAddrTest, FailedChangeGivesTheProtocolsError)
{
    FLine.AccessText = AccessText;
    // Set after the scan in SetUp, so the meter is in the list as usual and refuses only the
    // requests of the change.
    FLine.Bus.Meters[3].ExceptionCode = 4;

    const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(0, 9);

    EXPECT_EQ(r.ErrType, oxetModbus);
    EXPECT_EQ(r.Msg, QString::fromUtf8("Ответ-сообщение об ошибке с кодом 4"));
}

TEST_F(OXConnectorAddrTest, ChangeWithoutTheServiceAccessTextSendsNothing)
{
    const TOrvexaErrorInfo r = FOrvexa->UpdateNetAddr(0, 9);

    // Reported as the tool's own error and not as a Modbus one, since nothing reached the line.
    EXPECT_EQ(r.ErrType, oxetOrvexa);
    EXPECT_EQ(r.Msg, FLine.NotSetMessage);
    EXPECT_EQ(WritesSinceScan(), 0);
}

// The tool's own scanner takes the installation's access text at each change.
TEST(OXConnectorDefaults, AddressChangeTakesTheInstallationsAccessText)
{
    TOXConnector orvexa;
    {
        // Lives only in this block, so it is gone before the second guard sets the same variable.
        TEnvGuard noText(ServiceAccess::EnvironmentVariable, TEnvGuard::Unset);
        const TAccessText none = orvexa.AccessText();
        EXPECT_TRUE(none.Text.isEmpty());
        EXPECT_EQ(none.NotSetMessage, ServiceAccess::NotSetMessage());
    }
    TEnvGuard text(ServiceAccess::EnvironmentVariable, "QWXYZ");
    // The same connector as above, which has already been asked once while the variable was unset:
    // a text kept from that first call would be empty here.
    EXPECT_EQ(orvexa.AccessText().Text, QStringLiteral("QWXYZ")) << "asked again at the next change";
}

} // namespace
