// Bus scans through the tool's window against the meter simulator on a pseudo-terminal.
//
// latency:  the window's event latency during a scan: while a quick scan of silent addresses
//           runs on the tool's bus thread, another thread posts an event to the window's
//           thread every 10 ms; printed are the median, 99th percentile and largest delay
//           before each was handled.
// quick, thorough:  the quick and the thorough scan of addresses 1..255 with two meters (at 3
//           and 17), the line paced at 19200 and at 2400 baud, each against its floor.
//           The quick scan's floor is that of the line: per address the request and the answer
//           on the wire and the 20 ms pause.  The thorough scan's floor is its waits: per silent
//           address the pause, the read total timeout and the time the bus master allows for
//           the echo and the answer on the line; per meter the pause and that line time.
// Prints figures; asserts nothing.
//
// Usage: bench_tool_scan [latency|quick|thorough|all [last-address]]   (default: all 255)
// The thorough scans take over four minutes each.

#include "bench/BenchFigures.h"
#include "bus/COMLIN.h"
#include "platform/BytePort.h"
#include "platform/SerialPort.h"
#include "tests/support/SimProcess.h"
#include "tool/fm_Main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int EventPeriodMs = 10;
constexpr double TargetEventP99Ms = 20.0;
constexpr double TargetEventMaxMs = 50.0;
constexpr double TargetQuick19200S = 20.0;
constexpr double TargetThoroughPercent = 1.0;
constexpr int RequestBytes = 8; // a serial number request
constexpr int AnswerBytes = 9;  // its answer
constexpr int BitsPerChar = 10; // 8N1
constexpr int Meter1 = 3;
constexpr int Meter2 = 17;

int Fail(const QString& text)
{
    std::fprintf(stderr, "bench_tool_scan: %s\n", qPrintable(text));
    return 1;
}

const char* Met(bool ok)
{
    return ok ? "met" : "NOT met";
}

// The tool's port held at one baud rate, whatever the bus master sets: the tool itself always
// works at 19200 baud.
class TFixedRatePort final : public TBytePortWrapper {
public:
    TFixedRatePort(std::unique_ptr<IBytePort> inner, TBaudRate rate) : TBytePortWrapper(std::move(inner)), FRate(rate)
    {
        Inner().SetBaudRate(FRate);
    }
    void SetBaudRate(TBaudRate) override { Inner().SetBaudRate(FRate); }

private:
    TBaudRate FRate;
};

// The tool's window over the simulator's port at the baud rate, scanning first..last.
std::unique_ptr<NetAddrSetter::TfmMain> MakeWindow(const TSimProcess& sim, TBaudRate rate, int first, int last,
                                                   bool thorough)
{
    const QString port = sim.LinkPath();
    auto window = std::make_unique<NetAddrSetter::TfmMain>(
        [rate, first, last] {
            auto orvexa = std::make_unique<TOXConnector>(std::make_unique<TFixedRatePort>(CreateSerialPort(), rate));
            orvexa->SetScanRange(quint8(first), quint8(last));
            return orvexa;
        },
        [port] { return QStringList{port}; });
    window->findChild<QCheckBox*>(QStringLiteral("cbThoroughScan"))->setChecked(thorough);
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

bool StartSim(TSimProcess& sim, int baud, const QStringList& meters)
{
    return sim.Start(meters + QStringList{QStringLiteral("--baud"), QString::number(baud)});
}

int EventLatency(int last)
{
    TSimProcess sim;
    if (!StartSim(sim, 19200, {}))
        return Fail(sim.ErrorText());
    auto window = MakeWindow(sim, TBaudRate::br19200, 1, last, false);

    std::mutex lock;
    std::vector<double> delays;
    std::atomic<bool> posting{true};
    std::thread poster([&] {
        auto next = std::chrono::steady_clock::now();
        while (posting) {
            const auto posted = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                window.get(),
                [&, posted] {
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count();
                    std::lock_guard<std::mutex> l(lock);
                    delays.push_back(ms);
                },
                Qt::QueuedConnection);
            next += std::chrono::milliseconds(EventPeriodMs);
            std::this_thread::sleep_until(next);
        }
    });
    const double elapsedMs = RunScan(*window);
    posting = false;
    poster.join();
    QCoreApplication::processEvents();

    std::lock_guard<std::mutex> l(lock);
    if (delays.empty())
        return Fail(QStringLiteral("no event was handled"));
    std::sort(delays.begin(), delays.end());
    const double p99 = Percentile(delays, 0.99);
    const double worst = delays.back();
    std::printf("window event latency during a quick scan of 1..%d, silent addresses, 19200 baud (%.1f s), an event "
                "every %d ms:\n",
                last, elapsedMs / 1000.0, EventPeriodMs);
    std::printf(
        "  %zu events: median %.2f ms, p99 %.2f ms, max %.2f ms (target: p99 <= %.0f ms: %s, max <= %.0f ms: %s)\n",
        delays.size(), Percentile(delays, 0.5), p99, worst, TargetEventP99Ms, Met(p99 <= TargetEventP99Ms),
        TargetEventMaxMs, Met(worst <= TargetEventMaxMs));
    std::fflush(stdout);
    return 0;
}

double LineMs(int bytes, int baud)
{
    return 1000.0 * bytes * BitsPerChar / baud;
}

// The bus master's allowance for the echo and the answer on the line, whole ms as it counts.
double AllowanceMs(int baud)
{
    return std::ceil(LineMs(RequestBytes + AnswerBytes, baud));
}

int Scan(bool thorough, int baud, TBaudRate rate, int last)
{
    TSimProcess sim;
    if (!StartSim(sim, baud, TSimProcess::Meter(Meter1, 1001, 1.5, 100) + TSimProcess::Meter(Meter2, 2002, 2.5, 200)))
        return Fail(sim.ErrorText());
    auto window = MakeWindow(sim, rate, 1, last, thorough);
    const double readTimeoutMs = window->Orvexa().Bus().ReadTotalTimeout();

    const double elapsedMs = RunScan(*window);

    const int found = window->findChild<QComboBox*>(QStringLiteral("cbCurrDevice"))->count();
    const int meters = (Meter1 <= last) + (Meter2 <= last);
    const double pause = TCOMLINProtocol::ResponsePauseMs;
    const double s = elapsedMs / 1000.0;
    if (thorough) {
        const double floorMs =
            (last - meters) * (pause + readTimeoutMs + AllowanceMs(baud)) + meters * (pause + AllowanceMs(baud));
        const double over = (elapsedMs - floorMs) / floorMs * 100.0;
        std::printf("thorough scan 1..%d at %d baud: %.1f s; floor %.1f s (%+.2f %%; target within %.0f %%: %s); "
                    "meters found %d of %d\n",
                    last, baud, s, floorMs / 1000.0, over, TargetThoroughPercent, Met(over <= TargetThoroughPercent),
                    found, meters);
    } else {
        const double floorMs = last * (LineMs(RequestBytes, baud) + pause + LineMs(AnswerBytes, baud));
        std::printf("quick scan 1..%d at %d baud: %.1f s; floor %.1f s (x %.2f)", last, baud, s, floorMs / 1000.0,
                    elapsedMs / floorMs);
        if (baud == 19200 && last == 255)
            std::printf("; target within %.0f s: %s", TargetQuick19200S, Met(s <= TargetQuick19200S));
        std::printf("; meters found %d of %d; asked again: %zu\n", found, meters, window->Orvexa().AskedAgain().size());
    }
    std::fflush(stdout);
    return found == meters ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    const int last = argc > 2 ? std::clamp(std::atoi(argv[2]), Meter2, 255) : 255;
    const bool all = part == QLatin1String("all");
    int rc = 0;
    if (all || part == QLatin1String("latency"))
        rc |= EventLatency(last);
    for (const bool thorough : {false, true}) {
        if (!all && part != QLatin1String(thorough ? "thorough" : "quick"))
            continue;
        rc |= Scan(thorough, 19200, TBaudRate::br19200, last);
        rc |= Scan(thorough, 2400, TBaudRate::br2400, last);
    }
    return rc;
}
