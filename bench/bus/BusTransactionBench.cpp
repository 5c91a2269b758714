// Time of one bus transaction (a read of 12 input registers) over a pseudo-terminal against
// the meter simulator, and what it costs above the protocol's own floor: the 20 ms pause after
// the write (the read ends as soon as echo and answer are in, which on the unpaced
// pseudo-terminal is during the pause), without an observer and with the statistics and the
// trace line of every transaction.  Prints figures; asserts nothing.
//
// Then the processor time of a transaction on a scripted line (no pauses, no pseudo-terminal)
// without an observer, and with the statistics and the trace line of every transaction: an
// observer that is not attached must cost nothing measurable.
//
// Usage: bench_bus_transaction [runs] [scripted transactions]   (defaults 300, 200000)

#include "bench/BenchFigures.h"
#include "bus/BusStatistics.h"
#include "bus/COMLIN.h"
#include "bus/ModbusTypes.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/SimProcess.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr double FloorMs = 20.0;
constexpr double TargetMedianOverheadMs = 1.0;

double ScriptedTransactionUs(int transactions, IBusObserver* observer)
{
    TFakeClock clock;
    auto port = std::make_unique<TFakePort>();
    TFakeMeterBus meters;
    meters.Meters[1] = TFakeMeter{123456, 3.75f, 1234.5, 12.5};
    meters.Attach(port->State());
    TCOMLINProtocol bus(TReconnectOption::Available, std::move(port), clock);
    bus.SetModbusBaudrate(TBaudRate::br19200);
    bus.SetConnected(true);
    bus.SetObserver(observer);
    uint16_t regs[12];
    for (int i = 0; i < 1000; ++i)
        bus.ReadInputRegisters(1, 100, 12, regs);
    const double start = CpuSeconds();
    for (int i = 0; i < transactions; ++i)
        bus.ReadInputRegisters(1, 100, 12, regs);
    return (CpuSeconds() - start) * 1e6 / transactions;
}

// Wall time of each of runs reads of 12 input registers from the simulator, in ms (sorted);
// false after a port failure, which it prints.
bool PtyTransactionsMs(const TSimProcess& sim, int runs, IBusObserver* observer, std::vector<double>& ms, int& failures)
{
    try {
        TCOMLINProtocol bus(TReconnectOption::Available, CreateSerialPort());
        bus.SetPort(sim.LinkPath());
        bus.SetModbusBaudrate(TBaudRate::br19200);
        bus.SetObserver(observer);
        bus.SetConnected(true);
        uint16_t regs[12];
        for (int i = 0; i < 5; ++i) // warm-up
            bus.ReadInputRegisters(1, 100, 12, regs);
        ms.reserve(size_t(runs));
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            try {
                bus.ReadInputRegisters(1, 100, 12, regs);
            } catch (const EModbus&) {
                ++failures;
                continue;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_bus_transaction: %s\n", qPrintable(e.Message()));
        return false;
    }
    if (ms.empty()) {
        std::fprintf(stderr, "bench_bus_transaction: no transaction succeeded (%d failed)\n", failures);
        return false;
    }
    std::sort(ms.begin(), ms.end());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int scripted = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200000;

    TSimProcess sim;
    if (!sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5))) {
        std::fprintf(stderr, "bench_bus_transaction: %s\n", qPrintable(sim.ErrorText()));
        return 1;
    }
    // The observer the monitoring program attaches: statistics and a trace line of each
    // transaction (timed by the pieces the port tells of).
    TBusStatistics statistics;
    qint64 traced = 0;
    statistics.SetTraceSink([&traced](const QString& line) { traced += line.size(); });
    const double slept = SleptMs(20);
    for (IBusObserver* observer : {static_cast<IBusObserver*>(nullptr), static_cast<IBusObserver*>(&statistics)}) {
        std::vector<double> ms;
        int failures = 0;
        if (!PtyTransactionsMs(sim, runs, observer, ms, failures))
            return 1;
        const double median = Percentile(ms, 0.5);
        const double p99 = Percentile(ms, 0.99);
        std::printf("bus transaction: read of 12 input registers over a pseudo-terminal, %s, %zu runs, %d failed\n",
                    observer ? "with statistics and trace lines" : "no observer", ms.size(), failures);
        std::printf("  min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", ms.front(), median, p99, ms.back());
        std::printf("  protocol floor %.1f ms (the pause after the write; the read ends when the answer is whole)\n",
                    FloorMs);
        std::printf("  overhead above the floor: median %.3f ms, p99 %.3f ms (target: median <= %.1f ms: %s)\n",
                    median - FloorMs, p99 - FloorMs, TargetMedianOverheadMs,
                    median - FloorMs <= TargetMedianOverheadMs ? "met" : "NOT met");
        std::printf("  this machine's 20 ms pause takes %.3f ms (median); above that: median %.3f ms (target %s)\n",
                    slept, median - slept, median - slept <= TargetMedianOverheadMs ? "met" : "NOT met");
    }
    statistics.Reset();

    const double bare = ScriptedTransactionUs(scripted, nullptr);
    const double observed = ScriptedTransactionUs(scripted, &statistics);
    const double bareAgain = ScriptedTransactionUs(scripted, nullptr);
    std::printf("processor time of a transaction on a scripted line, %d transactions each:\n", scripted);
    std::printf("  no observer %.2f us and %.2f us (two runs), with statistics and trace lines %.2f us (%+.2f us)\n",
                bare, bareAgain, observed, observed - std::min(bare, bareAgain));
    std::printf("  against the %.1f ms floor of a transaction: the observer adds %.4f %%\n", FloorMs,
                100.0 * (observed - std::min(bare, bareAgain)) / (FloorMs * 1000.0));
    return 0;
}
