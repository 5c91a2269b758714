// A scan of the bus through the tool's window, with two simulated meters on a pseudo-terminal,
// against its floor: every address costs the 20 ms pause after the request plus the read total
// timeout when nobody answers.  Also the longest time the window went without handling its
// events during the scan.  Prints figures; asserts nothing.
//
// Usage: bench_tool_scan [last-address [read-timeout-ms]]
//   last-address     the scan asks 1 .. last-address (default 255, the full scan)
//   read-timeout-ms  holds the port's read total timeout at this value (default: the tool's
//                    own, 1000 ms; a full scan then takes over four minutes)
// A quick run: bench_tool_scan 40 100

#include "ReadTimeoutPort.h"
#include "SerialPort.h"
#include "SimProcess.h"
#include "fm_Main.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double PauseMs = 20.0;            // after every request, before the read
constexpr double TargetOverheadPercent = 1.0;
constexpr double TargetEventGapMs = 1100.0;

int Fail(const QString& text)
{
    std::fprintf(stderr, "bench_tool_scan: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int last = argc > 1 ? std::clamp(std::atoi(argv[1]), 2, 255) : 255;
    const int timeoutArg = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;

    // Two meters inside the range: at 3 and 17 when it reaches them.
    const int addr1 = std::min(3, last - 1);
    const int addr2 = std::min(17, last);
    TSimProcess sim;
    if (!sim.Start(TSimProcess::Meter(addr1, 1001, 1.5, 100) + TSimProcess::Meter(addr2, 2002, 2.5, 200)))
        return Fail(sim.ErrorText());

    std::unique_ptr<IBytePort> port = CreateSerialPort();
    if (timeoutArg > 0)
        port = std::make_unique<TReadTimeoutPort>(std::move(port), timeoutArg);
    auto orvexa = std::make_unique<TOXConnector>(
        std::make_unique<TOrvexaCOMLINProtocol>(QString(), TReconnectOption::Unavailable, std::move(port)));
    orvexa->SetScanRange(1, quint8(last));
    const double readTimeoutMs = orvexa->Protocol().ReadTotalTimeout();

    NetAddrSetter::TfmMain window(std::move(orvexa), [&] { return QStringList{sim.LinkPath()}; });
    window.show();

    // A fine timer stands for the window's events: it can fire only while events are handled.
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 maxGap = 0;
    int ticks = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0)
            maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
        ++ticks;
    });

    std::printf("scan of addresses 1..%d, meters at %d and %d, read total timeout %.0f ms%s\n", last, addr1, addr2,
                readTimeoutMs, timeoutArg > 0 ? " (held by the benchmark)" : " (the tool's own)");
    std::fflush(stdout);

    clock.start();
    probe.start();
    lastTick = 0;
    window.findChild<QAction*>(QStringLiteral("actOXConnect"))->trigger();
    const double elapsedMs = double(clock.nsecsElapsed()) / 1e6;
    probe.stop();

    const int found = window.findChild<QComboBox*>(QStringLiteral("cbCurrDevice"))->count();
    const double floorMs = last * (PauseMs + readTimeoutMs);
    const double answeredFloorMs = (last - 2) * (PauseMs + readTimeoutMs) + 2 * PauseMs;
    const double overhead = (elapsedMs - floorMs) / floorMs * 100.0;
    const double perAddressMs = elapsedMs / last;

    std::printf("  meters found: %d of 2\n", found);
    std::printf("  scan took %.1f ms (%.3f ms per address)\n", elapsedMs, perAddressMs);
    std::printf("  floor %d x (%.0f ms + %.0f ms) = %.1f ms: %+.3f %% (target: at most %.0f %% above: %s)\n", last,
                PauseMs, readTimeoutMs, floorMs, overhead, TargetOverheadPercent,
                overhead <= TargetOverheadPercent ? "met" : "NOT met");
    std::printf("  floor with the two answering meters costing only the pause: %.1f ms: %+.3f %%\n", answeredFloorMs,
                (elapsedMs - answeredFloorMs) / answeredFloorMs * 100.0);
    std::printf("  window events: handled %d times, longest gap %lld ms (target: at most %.0f ms: %s)\n", ticks,
                static_cast<long long>(maxGap), TargetEventGapMs, double(maxGap) <= TargetEventGapMs ? "met" : "NOT met");
    return found == 2 ? 0 : 1;
}
