#pragma once

// Figures the benchmarks print about themselves (Linux: /proc and the process clocks).

#include "platform/Clock.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// The value at fraction p (0..1) of sorted, the nearest rank.
inline double Percentile(const std::vector<double>& sorted, double p)
{
    const size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return sorted[i];
}

// Median time this machine takes for a sleep of Ms on the system clock: on a loaded machine
// the bus master's pauses run over, and a transaction cannot be quicker than they are.
inline double SleptMs(int Ms)
{
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        SystemClock().Sleep(Ms);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return Percentile(ms, 0.5);
}

// Processor time this process has used so far.
inline double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Resident memory of this process now, -1 when unknown.
inline long ResidentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> f = statm.readAll().split(' ');
    return f.size() > 1 ? f[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// The most resident memory this process has had.
inline long PeakResidentKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
