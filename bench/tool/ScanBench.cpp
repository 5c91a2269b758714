// Bus scans through the tool's window against the meter simulator on a pseudo-terminal.
//
// 1. The window's event latency during a scan: while a scan of silent addresses runs on the
//    tool's bus thread, another thread posts an event to the window's thread every 10 ms;
//    printed are the median, 99th percentile and largest delay before each was handled.
// 2. A scan of addresses 1..last with two simulated meters, against its floor: every address
//    costs the 20 ms pause after the request plus the read total timeout when nobody answers.
// Prints figures; asserts nothing.
//
// Usage: bench_tool_scan [last-address [latency-addresses]]
//   last-address       the scan of part 2 asks 1 .. last-address (default 255)
//   latency-addresses  how many silent addresses the scan of part 1 asks (default 10)

#include "../BenchFigures.h"
#include "SerialPort.h"
#include "SimProcess.h"
#include "fm_Main.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double PauseMs = 20.0;   // after every request, before the read
constexpr double TargetOverheadPercent = 1.0;
constexpr int EventPeriodMs = 10;
constexpr double TargetEventP99Ms = 20.0;
constexpr double TargetEventMaxMs = 50.0;
constexpr quint8 SilentFirst = 101;   // no meter there

int Fail(const QString& text)
{
    std::fprintf(stderr, "bench_tool_scan: %s\n", qPrintable(text));
    return 1;
}

const char* Met(bool ok)
{
    return ok ? "met" : "NOT met";
}

std::unique_ptr<NetAddrSetter::TfmMain> MakeWindow(const TSimProcess& sim, quint8 first, quint8 last)
{
    auto orvexa = std::make_unique<TOXConnector>(std::make_unique<TOrvexaCOMLINProtocol>(
        QString(), TReconnectOption::Unavailable, CreateSerialPort()));
    orvexa->SetScanRange(first, last);
    const QString port = sim.LinkPath();
    auto window = std::make_unique<NetAddrSetter::TfmMain>(std::move(orvexa), [port] { return QStringList{port}; });
    window->show();
    return window;
}

// Runs "Подключить" and returns when its scan has ended, in ms.
double RunScan(NetAddrSetter::TfmMain& window)
{
    QEventLoop loop;
    QObject::connect(&window, &NetAddrSetter::TfmMain::BusCommandFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    window.findChild<QAction*>(QStringLiteral("actOXConnect"))->trigger();
    if (window.BusCommandRunning())
        loop.exec();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Part 1.
int EventLatency(int addresses)
{
    TSimProcess sim;
    if (!sim.Start({}))
        return Fail(sim.ErrorText());
    auto window = MakeWindow(sim, SilentFirst, quint8(SilentFirst + addresses - 1));

    std::mutex lock;
    std::vector<double> delays;
    std::atomic<bool> posting{true};
    std::thread poster([&] {
        auto next = std::chrono::steady_clock::now();
        while (posting) {
            const auto posted = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(window.get(), [&, posted] {
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count();
                std::lock_guard<std::mutex> l(lock);
                delays.push_back(ms);
            }, Qt::QueuedConnection);
            next += std::chrono::milliseconds(EventPeriodMs);
            std::this_thread::sleep_until(next);
        }
    });
    const double elapsedMs = RunScan(*window);
    posting = false;
    poster.join();
    QCoreApplication::processEvents();

    std::lock_guard<std::mutex> l(lock);
    std::sort(delays.begin(), delays.end());
    if (delays.empty())
        return Fail(QStringLiteral("no event was handled"));
    const double p99 = Percentile(delays, 0.99);
    const double worst = delays.back();
    std::printf("window event latency during a scan of %d silent addresses (%.1f s), an event every %d ms:\n",
                addresses, elapsedMs / 1000.0, EventPeriodMs);
    std::printf("  %zu events: median %.2f ms, p99 %.2f ms, max %.2f ms (target: p99 <= %.0f ms: %s, max <= %.0f ms: %s)\n",
                delays.size(), Percentile(delays, 0.5), p99, worst, TargetEventP99Ms, Met(p99 <= TargetEventP99Ms),
                TargetEventMaxMs, Met(worst <= TargetEventMaxMs));
    std::fflush(stdout);
    return 0;
}

// Part 2.
int FullScan(int last)
{
    const int addr1 = std::min(3, last - 1);
    const int addr2 = std::min(17, last);
    TSimProcess sim;
    if (!sim.Start(TSimProcess::Meter(addr1, 1001, 1.5, 100) + TSimProcess::Meter(addr2, 2002, 2.5, 200)))
        return Fail(sim.ErrorText());
    auto window = MakeWindow(sim, 1, quint8(last));
    const double readTimeoutMs = window->Orvexa().Protocol().ReadTotalTimeout();

    const double elapsedMs = RunScan(*window);

    const int found = window->findChild<QComboBox*>(QStringLiteral("cbCurrDevice"))->count();
    const double floorMs = last * (PauseMs + readTimeoutMs);
    const double overhead = (elapsedMs - floorMs) / floorMs * 100.0;
    std::printf("scan of addresses 1..%d, meters at %d and %d, read total timeout %.0f ms\n", last, addr1, addr2,
                readTimeoutMs);
    std::printf("  meters found: %d of 2\n", found);
    std::printf("  scan took %.1f ms (%.3f ms per address)\n", elapsedMs, elapsedMs / last);
    std::printf("  floor %d x (%.0f ms + %.0f ms) = %.1f ms: %+.3f %% (target: at most %.0f %% above: %s)\n", last,
                PauseMs, readTimeoutMs, floorMs, overhead, TargetOverheadPercent, Met(overhead <= TargetOverheadPercent));
    std::fflush(stdout);
    return found == 2 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int last = argc > 1 ? std::clamp(std::atoi(argv[1]), 2, 255) : 255;
    const int latencyAddresses = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 255 - SilentFirst + 1) : 10;

    if (const int rc = EventLatency(latencyAddresses))
        return rc;
    return FullScan(last);
}
