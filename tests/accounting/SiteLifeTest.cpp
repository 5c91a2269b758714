// A site's life, simulated over two weeks for a few seeds: every invariant holds after every poll,
// every start and at the end (TSiteLife).  A failure names the seed and the step to replay.

#include "tests/accounting/SiteLife.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The power-cut model keeps the disk: a folder in memory spares the real one its syncs.
QString LifeFolder()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

class SiteLife : public ::testing::TestWithParam<quint64> {};

TEST_P(SiteLife, EveryInvariantHoldsThroughWeeksOfLife)
{
    constexpr int Days = 14;
    TSiteLife life(GetParam(), LifeFolder());
    ASSERT_TRUE(life.Live(Days)) << life.Failure().toStdString();
    const TSiteLifeFigures& f = life.Figures();
    EXPECT_GE(f.Days, Days);
    EXPECT_GT(f.PowerCuts, 0);
    EXPECT_GT(f.Restarts, f.PowerCuts);
    RecordProperty("power_cuts", int(f.PowerCuts));
    RecordProperty("checks", int(f.Checks));
}

INSTANTIATE_TEST_SUITE_P(Seeds, SiteLife, ::testing::Values(1u, 2u, 20261218u));

} // namespace
