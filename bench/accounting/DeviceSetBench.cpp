// Device set figures.  Prints figures; asserts nothing.
//
// 1. One poll of two healthy meters over a pseudo-terminal against the meter simulator, against
//    the line's own floor: four bus transactions, each lasting the 20 ms pause after the write
//    or, when longer, the time the request and the answer take on the line plus the meter's
//    reply delay (the read ends when the answer is whole).  Once on an unpaced line, once on a
//    line paced at 19200 baud with meters that answer 5 ms after the request.  Target: the
//    median within 5 % of the floor.
// 2. CPU time and resident memory of many polls of two meters on a scripted bus (the set's
//    clock moves one second per poll, the totals move, so the data file is rewritten as in
//    the field); resident memory after warm-up and at the end, and the peak.
// 3. The same for emulated polls (ten documents each).
//
// Usage: bench_accounting_deviceset [fake-bus polls] [emulated polls] [pty polls]
//        (defaults 100000, 20000, 50)

#include "accounting/OrvexaDeviceSet.h"
#include "bench/BenchFigures.h"
#include "core/DebugUtils.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/SimProcess.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double PauseMs = 20.0;
constexpr double TargetAboveFloor = 0.05;
// Bytes on the line per meter: the serial request (8) and answer (9), the data request (8)
// and answer (29).
constexpr int SerialBytes = 8 + 9;
constexpr int DataBytes = 8 + 29;

// The floor of a poll of two meters: per transaction the pause, or the bytes on the line (ten
// bits each) and the reply delay when they take longer.
double PollFloorMs(int baud, int replyDelayMs, double pauseMs = PauseMs)
{
    const double charMs = baud > 0 ? 10 * 1000.0 / baud : 0.0;
    const auto transaction = [&](int bytes) { return std::max(pauseMs, bytes * charMs + replyDelayMs); };
    return 2 * (transaction(SerialBytes) + transaction(DataBytes));
}

// Settings of a bench run: meter 2 at address 2, no receiver (an empty host sends nothing).
void WriteSettings(const QString& ini, const QString& port)
{
    TIniFile f(ini);
    f.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), port);
    f.WriteString(QStringLiteral("LIN"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
    f.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"), QString());
    f.WriteInteger(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Port"), 17235);
    f.WriteInteger(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("QORADDeviceID"), 100);
    f.WriteFloat(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Multiplier"), 100);
    f.WriteInteger(QStringLiteral("Device 2"), QStringLiteral("Addr"), 2);
}

int g_dataReports = 0;

std::unique_ptr<TOrvexaDeviceSet> CreateSet(const TOrvexaDeviceSetEnvironment& env)
{
    return std::make_unique<TOrvexaDeviceSet>(
        nullptr, [](double, double, double, double, double, double, double) { ++g_dataReports; }, nullptr, nullptr,
        nullptr, env);
}

void PtyPoll(int polls, int baud, int replyDelayMs)
{
    if (baud > 0)
        std::printf("one poll of two healthy meters on a line paced at %d baud, reply delay %d ms\n", baud,
                    replyDelayMs);
    else
        std::printf("one poll of two healthy meters over an unpaced pseudo-terminal\n");
    if (!TSimProcess::Available()) {
        std::printf("  skipped: orvexa-sim is not built\n\n");
        return;
    }
    TSimProcess sim;
    const QStringList line{QStringLiteral("--baud"), QString::number(baud)};
    if (!sim.Start(TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5) + TSimProcess::Meter(2, 7, -1.5, 10, 2.25) + line)
        || !sim.Command(QStringLiteral("delay 1 %1").arg(replyDelayMs))
        || !sim.Command(QStringLiteral("delay 2 %1").arg(replyDelayMs))) {
        std::printf("  skipped: %s\n\n", qPrintable(sim.ErrorText()));
        return;
    }
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("TempVelmora.ini"));
    WriteSettings(ini, sim.LinkPath());
    TDebugLog log(fdtNone, QStringList{QStringLiteral("TempVelmora")});
    DebugLog = &log;
    std::vector<double> ms;
    {
        TOrvexaDeviceSetEnvironment env;
        env.BusThread = false; // each poll stepped here, on this thread
        env.IniSettingsFileName = ini;
        auto set = CreateSet(env);
        for (int i = 0; i < 3; ++i) // warm-up, the takeover of both meters among them
            set->OnPollTimer();
        int failures = 0;
        for (int i = 0; i < polls; ++i) {
            const int before = g_dataReports;
            const auto start = std::chrono::steady_clock::now();
            set->OnPollTimer();
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const bool healthy = g_dataReports > before && set->Device(0).CurrState().ErrType == oxetOk
                                 && set->Device(1).CurrState().ErrType == oxetOk;
            if (healthy)
                ms.push_back(elapsed);
            else
                ++failures;
        }
        std::printf("  %zu polls, %d with a failed meter\n", ms.size(), failures);
    }
    DebugLog = nullptr;
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const double floor = PollFloorMs(baud, replyDelayMs);
    const double median = Percentile(ms, 0.5);
    std::printf("  min %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f ms\n", ms.front(), median, Percentile(ms, 0.99),
                ms.back());
    std::printf("  floor %.2f ms (4 transactions, each the 20 ms pause or the line time plus reply delay)\n", floor);
    std::printf("  median %.2f ms above the floor, %+.1f %% (target: within %.0f %%: %s)\n", median - floor,
                100.0 * (median / floor - 1), 100 * TargetAboveFloor,
                median <= floor * (1 + TargetAboveFloor) ? "met" : "NOT met");
    const double slept = SleptMs(int(PauseMs));
    const double floorAsSlept = PollFloorMs(baud, replyDelayMs, slept);
    std::printf("  this machine's 20 ms pause takes %.2f ms (median); with it the floor is %.2f ms and the median "
                "%+.1f %% of it (%s)\n\n",
                slept, floorAsSlept, 100.0 * (median / floorAsSlept - 1),
                median <= floorAsSlept * (1 + TargetAboveFloor) ? "met" : "NOT met");
}

// Polls a set many times; prints CPU time per poll and resident memory after warm-up and at the end.
void ManyPolls(const char* title, TOrvexaDeviceSet& set, int polls, const std::function<void(int)>& beforePoll)
{
    const int warmUp = std::max(1, std::min(polls / 10, 1000));
    for (int i = 0; i < warmUp; ++i) {
        beforePoll(i);
        set.OnPollTimer();
    }
    const long rssWarm = ResidentKiB();
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    long rssMax = rssWarm;
    for (int i = 0; i < polls; ++i) {
        beforePoll(warmUp + i);
        set.OnPollTimer();
        if ((i + 1) % 10000 == 0)
            rssMax = std::max(rssMax, ResidentKiB());
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const long rssEnd = ResidentKiB();
    rssMax = std::max(rssMax, rssEnd);
    std::printf("%s: %d polls after %d warm-up polls\n", title, polls, warmUp);
    std::printf("  CPU %.3f s (%.1f us a poll), wall %.3f s\n", cpu, cpu * 1e6 / polls, wall);
    std::printf("  resident after warm-up %ld KiB, highest sampled %ld KiB, at the end %ld KiB (growth %+ld KiB); "
                "peak of the process %ld KiB\n\n",
                rssWarm, rssMax, rssEnd, rssEnd - rssWarm, PeakResidentKiB());
}

void FakeBusPolls(int polls)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("TempVelmora.ini"));
    WriteSettings(ini, QStringLiteral("FAKE"));
    TDebugLog log(fdtNone, QStringList{QStringLiteral("TempVelmora")});
    DebugLog = &log;
    {
        TFakeClock clock;
        TFakeClock busClock; // the bus master's pauses cost no time here
        auto state = std::make_shared<TFakePortState>();
        TFakeMeterBus bus;
        bus.Meters[1] = TFakeMeter{123456, 3.75f, 1234.5, 12.5};
        bus.Meters[2] = TFakeMeter{7, -1.5f, 10, 2.25};
        bus.Attach(*state);
        TOrvexaDeviceSetEnvironment env;
        env.BusThread = false; // each poll stepped here, on this thread
        env.IniSettingsFileName = ini;
        env.Clock = &clock;
        env.BusFactory = [&](const TLINSettings& lin) {
            return std::make_unique<TCOMLINProtocol>(lin.Port, lin.BaudRate, TReconnectOption::Available,
                                                     std::make_unique<TFakePort>(state), busClock);
        };
        auto set = CreateSet(env);
        ManyPolls("polls of two meters on a scripted bus", *set, polls, [&](int i) {
            clock.Advance(1000);
            bus.Meters[1].Counter1 += 0.001;
            bus.Meters[2].Counter1 += 0.0004;
            // The scripted port keeps a record of every call; keep it from growing.
            if (i % 64 == 0) {
                state->Writes.clear();
                state->Events.clear();
                state->ReadCounts.clear();
                state->Purges.clear();
                state->TimeoutsHistory.clear();
            }
        });
    }
    DebugLog = nullptr;
}

void EmulatedPolls(int polls)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("TempVelmora.ini"));
    WriteSettings(ini, dir.filePath(QStringLiteral("no-port")));
    TDebugLog log(
        fdtNone, QStringList{QStringLiteral("TempVelmora"), QStringLiteral("-EMULATE"), QStringLiteral("-CHANGEDATA")});
    DebugLog = &log;
    {
        TFakeClock clock;
        TOrvexaDeviceSetEnvironment env;
        env.BusThread = false; // each poll stepped here, on this thread
        env.IniSettingsFileName = ini;
        env.Clock = &clock;
        auto set = CreateSet(env);
        ManyPolls("emulated polls (ten documents each, random figures)", *set, polls, [&](int) { clock.Advance(200); });
    }
    DebugLog = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int fakePolls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int emulatedPolls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
    const int ptyPolls = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    try {
        PtyPoll(ptyPolls, 0, 0);
        PtyPoll(ptyPolls, 19200, 5);
        FakeBusPolls(fakePolls);
        EmulatedPolls(emulatedPolls);
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_accounting_deviceset: %s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
