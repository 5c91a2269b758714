// The quick and the thorough scan against the meter simulator over a pseudo-terminal, at
// 19200 baud, with the tool's own read timeout: late meters, a broken answer, a line without
// echo and a stopped scan.

#include "tests/tool/ToolTestSupport.h"

#include "tests/support/SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs the scanner against a simulated line once per table row and compares what it lists with
// what the row expects. Each row sets up the simulator's meters, options and faults, then the
// scan's mode, range and stopping point. The simulator must be running and have taken its commands
// before the scanner connects to its link path. After the scan returns, the checks read the
// scanner's own record of it: meters found, addresses asked and asked again, echo and timeout.
struct TQuickScanCase {
    const char* Name;
    QStringList Meters;   // besides those at 3 and 17
    QStringList Commands; // to the simulator before the scan
    QStringList Options;  // of the simulator
    TScanMode Mode;
    int Last;   // the scan asks 1 .. Last
    int StopAt; // 0: not stopped; else stopped before this address is asked
    const char* Found;
    QList<int> AskedAgain; // among the addresses asked again
    bool Echoes;
};

QStringList Meter(int address, quint32 serial)
{
    return TSimProcess::Meter(address, serial, 1, 10);
}

TEST(QuickScanSim, FindsEveryMeterOfAFullScanInOrder)
{
    if (!TSimProcess::Available())
        GTEST_SKIP() << "orvexa-sim is not built in this tree";
    const QStringList noEcho{QStringLiteral("--no-echo")};
    // Found covers only addresses within 1 .. Last: the thorough case ends at 5, so the meter at
    // 17 is on the line but not expected.
    const TQuickScanCase cases[] = {
        {"meters at 3 and 17", {}, {}, {}, smQuick, 20, 0, "1001 at 3, 2002 at 17", {}, true},
        {"a meter answering 400 ms late",
         Meter(8, 808),
         {QStringLiteral("delay 8 400")},
         {},
         smQuick,
         20,
         0,
         "1001 at 3, 808 at 8, 2002 at 17",
         {8},
         true},
        {"two late meters",
         Meter(5, 505) + Meter(6, 606),
         {QStringLiteral("delay 5 300"), QStringLiteral("delay 6 450")},
         {},
         smQuick,
         20,
         0,
         "1001 at 3, 505 at 5, 606 at 6, 2002 at 17",
         {5, 6},
         true},
        {"a late meter at the last address",
         Meter(20, 2020),
         {QStringLiteral("delay 20 400")},
         {},
         smQuick,
         20,
         0,
         "1001 at 3, 2002 at 17, 2020 at 20",
         {20},
         true},
        {"a bad checksum once",
         Meter(9, 909),
         {QStringLiteral("badcrc 9 once")},
         {},
         smQuick,
         20,
         0,
         "1001 at 3, 909 at 9, 2002 at 17",
         {9},
         true},
        {"a line without echo", {}, {}, noEcho, smQuick, 20, 0, "1001 at 3, 2002 at 17", {}, false},
        {"stopped halfway", Meter(8, 808), {QStringLiteral("delay 8 400")}, {}, smQuick, 20, 10, "1001 at 3", {}, true},
        {"thorough, a late meter within the timeout",
         Meter(4, 404),
         {QStringLiteral("delay 4 400")},
         {},
         smThorough,
         5,
         0,
         "1001 at 3, 404 at 4",
         {},
         true},
    };
    for (const TQuickScanCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new simulator for each case keeps delays and the one-time bad checksum from reaching
        // the next case.
        TSimProcess sim;
        ASSERT_TRUE(sim.Start(Meter(3, 1001) + Meter(17, 2002) + c.Meters + c.Options
                              + QStringList{QStringLiteral("--baud"), QStringLiteral("19200")}))
            << qPrintable(sim.ErrorText());
        for (const QString& command : c.Commands)
            ASSERT_TRUE(sim.Command(command)) << qPrintable(sim.ErrorText());
        TOXConnector orvexa(CreateSerialPort());
        orvexa.SetScanMode(c.Mode);
        orvexa.SetScanRange(1, quint8(c.Last));
        // Runs inside FindDevices, before the address is asked. The scan starts at 1, so a StopAt
        // of 0 matches no address.
        orvexa.SetScanProgress([&](quint8 addr, int, bool) {
            if (addr == c.StopAt)
                orvexa.StopScan();
        });
        ASSERT_EQ(orvexa.Connect(sim.LinkPath()).ErrType, oxetOk);

        const TOrvexaErrorInfo r = orvexa.FindDevices();

        EXPECT_EQ(r.ErrType, oxetOk) << qPrintable(r.Msg);
        // The order counts too: 808 at 8 is asked again, yet must stand between 3 and 17.
        EXPECT_EQ(Found(orvexa), QLatin1String(c.Found));
        EXPECT_EQ(orvexa.ScanStopped(), c.StopAt > 0);
        // Repeats don't count: 20 addresses with 8 asked again still give 20. A stop at 10 gives
        // 9.
        EXPECT_EQ(orvexa.AskedCount(), c.StopAt > 0 ? c.StopAt - 1 : c.Last);
        // Only the listed addresses must be present; others asked again as well don't fail the
        // case.
        for (const int a : c.AskedAgain)
            EXPECT_NE(std::find(orvexa.AskedAgain().begin(), orvexa.AskedAgain().end(), quint8(a)),
                      orvexa.AskedAgain().end())
                << "address " << a << " asked again";
        // In the stopped case the late meter at 8 is asked before the stop at 10, but gets no
        // second request and so is missing from Found.
        if (c.Mode == smThorough || c.StopAt > 0) {
            EXPECT_TRUE(orvexa.AskedAgain().empty());
        }
        EXPECT_EQ(orvexa.LineEchoes(), c.Echoes);
        EXPECT_FALSE(orvexa.LineSilent());
        // Also checked after the stopped scan, so the timeout must be back even when a scan ends
        // early.
        EXPECT_EQ(orvexa.Bus().ReadTotalTimeout(), 1000) << "the full timeout is back";
    }
}

} // namespace
