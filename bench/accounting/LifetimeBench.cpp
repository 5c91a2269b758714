// A site's life, simulated (tests/accounting/SiteLife.h): how fast the simulation runs the real
// accounting through years of random life with power cuts, and whether every invariant held.
// Prints figures; asserts nothing (a broken invariant is printed with its seed and step, and
// the exit code is 1).
//
// Usage: bench_accounting_lifetime [days] [seed]   (defaults 3650, 1)

#include "tests/accounting/SiteLife.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int days = argc > 1 ? std::atoi(argv[1]) : 3650;
    const quint64 seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    // The power-cut model keeps the disk: a folder in memory spares the real one its syncs.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString folder = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();

    QElapsedTimer timer;
    timer.start();
    TSiteLife life(seed, folder);
    const bool held = life.Live(days);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const TSiteLifeFigures& f = life.Figures();
    std::printf("seed %llu, %s\n", static_cast<unsigned long long>(seed), qPrintable(QDir::toNativeSeparators(folder)));
    std::printf("simulated days       %10lld  %10.1f per second\n", static_cast<long long>(f.Days),
                double(f.Days) / seconds);
    std::printf("events               %10lld  %10.1f per second\n", static_cast<long long>(f.Events),
                double(f.Events) / seconds);
    std::printf("polls                %10lld  %10.1f per second\n", static_cast<long long>(f.Polls),
                double(f.Polls) / seconds);
    std::printf("power cuts           %10lld  %10.1f per second\n", static_cast<long long>(f.PowerCuts),
                double(f.PowerCuts) / seconds);
    std::printf("  during a restart   %10lld\n", static_cast<long long>(f.CutsDuringRestart));
    std::printf("restarts             %10lld  %10.1f per second\n", static_cast<long long>(f.Restarts),
                double(f.Restarts) / seconds);
    std::printf("invariant checks     %10lld  %10.1f per second\n", static_cast<long long>(f.Checks),
                double(f.Checks) / seconds);
    std::printf("wall time            %10.1f s\n", seconds);
    if (!held) {
        std::printf("BROKEN: %s\n", qPrintable(life.Failure()));
        return 1;
    }
    std::printf("every invariant held\n");
    return 0;
}
