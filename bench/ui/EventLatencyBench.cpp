// The window's event latency while a meter is silent.  Prints figures; asserts nothing.
//
// The monitoring program's window with its device set, as the program builds it, polls two
// meters on the simulator's pseudo-terminal; meter 2 is silent (a cable pulled), so every poll
// waits out its read timeout.  An event is posted to the window's thread every 10 ms; the
// delay from posting to handling is its latency.  Prints the median, the 99th percentile and
// the largest delay.  Target: p99 <= 20 ms, max <= 50 ms.
//
// Usage: bench_ui_event_latency [seconds] (default 60); run with QT_QPA_PLATFORM=offscreen when
// there is no display.

#include "bench/BenchFigures.h"
#include "platform/IniFile.h"
#include "tests/support/SimProcess.h"
#include "ui/fm_Main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int PostEveryMs = 10;

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::printf("window event latency, an event every %d ms for %d s, meter 2 silent\n", PostEveryMs, seconds);
    if (!TSimProcess::Available()) {
        std::printf("  skipped: orvexa-sim is not built\n");
        return 0;
    }
    TSimProcess sim;
    if (!sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + TSimProcess::Meter(2, 7, -1.5, 10, 2.25))
        || !sim.Command(QStringLiteral("silent 2"))) {
        std::printf("  skipped: %s\n", qPrintable(sim.ErrorText()));
        return 0;
    }
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("TempVelmora.ini"));
    {
        TIniFile f(ini);
        f.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), sim.LinkPath());
        f.WriteString(QStringLiteral("LIN"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
        f.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"), QString());
        f.WriteInteger(QStringLiteral("Device 2"), QStringLiteral("Addr"), 2);
    }
    TfmMainEnvironment env;
    env.DeviceSet.IniSettingsFileName = ini;
    env.Arguments = QStringList{QStringLiteral("TempVelmora")};
    env.TrayAvailable = [] { return false; };
    auto window = std::make_unique<TfmMain>(nullptr, std::move(env));
    window->show();

    std::vector<double> delays;
    QElapsedTimer clock;
    clock.start();
    QTimer poster;
    poster.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poster, &QTimer::timeout, [&] {
        const qint64 posted = clock.nsecsElapsed();
        QMetaObject::invokeMethod(
            &app, [&delays, &clock, posted] { delays.push_back(double(clock.nsecsElapsed() - posted) / 1e6); },
            Qt::QueuedConnection);
    });
    poster.start(PostEveryMs);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    QApplication::exec();
    poster.stop();
    window.reset();

    if (delays.empty()) {
        std::printf("  no event was handled\n");
        return 0;
    }
    std::sort(delays.begin(), delays.end());
    std::printf("  %zu events: median %.2f ms, p99 %.2f ms, max %.2f ms (target p99 <= 20 ms, max <= 50 ms)\n",
                delays.size(), Percentile(delays, 0.5), Percentile(delays, 0.99), delays.back());
    return 0;
}
