#include "accounting/CounterCheck.h"

#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

struct TReadingsCase {
    const char* What;
    std::vector<double> Counters; // one every StepMs, after a first taken reading of 1000
    std::vector<TCounterCheck::TVerdict> Verdicts;
    qint64 StepMs = 1000;
    double SeriesStart = 0; // of a confirmed new series
};

class CounterReadings : public ::testing::TestWithParam<TReadingsCase> {};

// 400 m3/h is 0.111 m3 a second (with 2 s of slack for the poll's timing: 0.33 m3).  A new
// series is taken (AcceptSeries) as soon as it is confirmed.
TEST_P(CounterReadings, AreJudgedAgainstTheSeriesAndANewSeriesMustLast)
{
    const TReadingsCase& c = GetParam();
    TCounterCheck check(400);
    check.Taken(1000, 0);
    std::vector<TCounterCheck::TVerdict> verdicts;
    qint64 ms = 0;
    for (double counter : c.Counters) {
        ms += c.StepMs;
        QString why;
        verdicts.push_back(check.Judge(counter, ms, why));
        if (verdicts.back() != TCounterCheck::ccvTake) {
            EXPECT_FALSE(why.isEmpty());
        }
        if (verdicts.back() == TCounterCheck::ccvNewSeries) {
            EXPECT_EQ(check.SeriesStart(), c.SeriesStart);
            check.AcceptSeries();
        }
    }
    EXPECT_EQ(verdicts, c.Verdicts);
}

using V = TCounterCheck::TVerdict;
constexpr V T = TCounterCheck::ccvTake;
constexpr V R = TCounterCheck::ccvReject;
constexpr V N = TCounterCheck::ccvNewSeries;

void PrintTo(const TReadingsCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CounterReadings,
    ::testing::Values(
        TReadingsCase{"steady flow", {1000.1, 1000.2, 1000.2}, {T, T, T}},
        TReadingsCase{"reverse flow within the limit", {999.9, 999.8}, {T, T}},
        TReadingsCase{"negative", {-5, 1000.1}, {R, T}},
        TReadingsCase{"not a number or infinite", {NaN, Inf, -Inf, 1000.1}, {R, R, R, T}},
        TReadingsCase{"a jump of 1e9 once", {1e9, 1000.1}, {R, T}},
        TReadingsCase{"backwards once", {500, 1000.1}, {R, T}},
        TReadingsCase{"a sentinel three times, then back", {1e17, 1e17, 1e17, 1000.4}, {R, R, R, T}},
        TReadingsCase{"three equal bogus readings, then back", {5000, 5000, 5000, 1000.4}, {R, R, R, T}},
        TReadingsCase{"a reset, then back", {0, 0, 0.05, 1000.4}, {R, R, R, T}},
        TReadingsCase{"a reset within the hold is held", {0, 0.05, 0.1, 0.15}, {R, R, R, R}},
        TReadingsCase{"a reset that stays", {0, 0.05, 0.1, 0.15}, {R, R, N, T}, 30000, 0},
        TReadingsCase{"a jump that stays", {5000, 5000.1, 5000.2, 5000.3}, {R, R, N, T}, 30000, 5000},
        TReadingsCase{"a sentinel that stays makes no series", {1e17, 1e17, 1e17, 1e17}, {R, R, R, R}, 30000},
        TReadingsCase{"noise that never settles", {5000, 0, 7000, 300}, {R, R, R, R}, 30000},
        TReadingsCase{"a new series broken by a good reading", {0, 0.05, 1000.2, 0.1}, {R, R, T, R}, 30000},
        TReadingsCase{"an absurd reading does not break a held series", {0, 1e17, 0.05, 0.1}, {R, R, R, N}, 30000, 0}),
    CaseName<TReadingsCase>);

// Without a reference (a new meter) any finite, non-negative reading that is not absurd is
// taken; a long silence allows a change as large as the credible flow over it.
TEST(CounterCheck, NewMeterAndLongSilence)
{
    TCounterCheck check(400);
    QString why;
    EXPECT_EQ(check.Judge(-1, 0, why), TCounterCheck::ccvReject);
    EXPECT_EQ(check.Judge(1e17, 0, why), TCounterCheck::ccvReject) << "a sentinel is no first reading";
    EXPECT_EQ(check.Judge(0, 0, why), TCounterCheck::ccvTake);
    EXPECT_EQ(check.Judge(399, 3600 * 1000, why), TCounterCheck::ccvTake) << "an hour at 399 m3/h";
    EXPECT_EQ(check.Judge(1200, 2 * 3600 * 1000, why), TCounterCheck::ccvReject) << "801 m3 in an hour";
}

// The bound of an absurd counter: what the credible flow adds over a meter's life, and never
// above what a double holds to a litre.
TEST(CounterCheck, AbsurdLimit)
{
    EXPECT_NEAR(TCounterCheck(400).AbsurdLimit(), 400 * 50 * 8766.0, 1);
    EXPECT_EQ(TCounterCheck(1e12).AbsurdLimit(), TCounterCheck::LitreExactLimit);
    // The step of a double there is finer than a litre.
    const double limit = TCounterCheck::LitreExactLimit;
    EXPECT_LT(std::nextafter(limit, 2 * limit) - limit, 0.001);
    EXPECT_TRUE(TCounterCheck::LitreExact(-limit));
    EXPECT_FALSE(TCounterCheck::LitreExact(1e17));
    EXPECT_FALSE(TCounterCheck::LitreExact(NaN));
    TCounterCheck check(400);
    QString why;
    EXPECT_EQ(check.Judge(2e8, 0, why), TCounterCheck::ccvReject);
    EXPECT_EQ(check.Judge(1.7e8, 0, why), TCounterCheck::ccvTake);
}

// A step is judged against the time since the counter last moved: a counter published every
// minute, or in whole cubic metres, is taken at each step; one that stood still for hours
// cannot jump by hours of flow.
TEST(CounterCheck, StepsAreJudgedAgainstTheTimeSinceTheCounterMoved)
{
    TCounterCheck check(400);
    QString why;
    check.Taken(1000, 0);
    for (qint64 s = 1; s < 60; ++s)
        ASSERT_EQ(check.Judge(1000, s * 1000, why), TCounterCheck::ccvTake);
    EXPECT_EQ(check.Judge(1004.2, 60000, why), TCounterCheck::ccvTake) << "a minute at 250 m3/h";
    for (qint64 s = 61; s < 120; ++s)
        ASSERT_EQ(check.Judge(1004.2, s * 1000, why), TCounterCheck::ccvTake);
    EXPECT_EQ(check.Judge(1008.4, 120000, why), TCounterCheck::ccvTake) << "the next minute";

    // Still for three hours: a jump of 20 m3 is no flow of the last two minutes.
    for (qint64 s = 121; s < 3 * 3600; ++s)
        ASSERT_EQ(check.Judge(1008.4, s * 1000, why), TCounterCheck::ccvTake);
    EXPECT_EQ(check.Judge(1028.4, 3 * 3600 * 1000, why), TCounterCheck::ccvReject);
    EXPECT_EQ(check.Judge(1009.4, 3 * 3600 * 1000 + 1000, why), TCounterCheck::ccvTake) << "a whole cubic metre";

    // A step that came early is held, then taken once the time allows it.
    TCounterCheck early(400);
    early.Taken(1000, 0);
    EXPECT_EQ(early.Judge(1010, 1000, why), TCounterCheck::ccvReject);
    EXPECT_EQ(early.Judge(1010, 60000, why), TCounterCheck::ccvReject);
    EXPECT_EQ(early.Judge(1010, 90000, why), TCounterCheck::ccvTake);
}

// A confirmed series that is not taken (its takeover could not be written) stays confirmed.
TEST(CounterCheck, NewSeriesStaysHeldUntilAccepted)
{
    TCounterCheck check(400);
    QString why;
    check.Taken(1000, 0);
    EXPECT_EQ(check.Judge(0, 1000, why), TCounterCheck::ccvReject);
    EXPECT_EQ(check.Judge(0.01, 2000, why), TCounterCheck::ccvReject);
    EXPECT_EQ(check.Judge(0.2, 61000, why), TCounterCheck::ccvNewSeries);
    EXPECT_EQ(check.Judge(0.21, 62000, why), TCounterCheck::ccvNewSeries);
    EXPECT_EQ(check.SeriesStart(), 0);
    check.AcceptSeries();
    EXPECT_EQ(check.Judge(0.22, 63000, why), TCounterCheck::ccvTake);
    EXPECT_FALSE(check.Rejecting());
}

struct TStuckCase {
    const char* What;
    double Flow;               // m3/h, every reading
    qint64 StepMs;             // between readings
    int Readings;              // of an unchanged counter
    std::vector<double> Steps; // counters read before, one StepMs apart (the resolution seen)
    bool Stuck;
};

class StuckCounter : public ::testing::TestWithParam<TStuckCase> {};

TEST_P(StuckCounter, IsAWarningOnlyWhenTheFlowShouldHaveMovedIt)
{
    const TStuckCase& c = GetParam();
    TStuckCounter watch;
    qint64 ms = 0;
    bool changed = false;
    for (double counter : c.Steps) {
        EXPECT_FALSE(watch.Observe(counter, c.Flow, ms));
        ms += c.StepMs;
    }
    for (int i = 0; i < c.Readings; ++i) {
        changed = watch.Observe(1000, c.Flow, ms) || changed;
        ms += c.StepMs;
    }
    EXPECT_EQ(watch.Stuck(), c.Stuck);
    EXPECT_EQ(changed, c.Stuck);
    if (c.Stuck) {
        EXPECT_TRUE(watch.Observe(1000.001, c.Flow, ms)) << "the episode ends when it moves";
        EXPECT_FALSE(watch.Stuck());
    }
}

void PrintTo(const TStuckCase& c, std::ostream* os)
{
    *os << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StuckCounter,
    ::testing::Values(TStuckCase{"100 m3/h, whole cubic metres assumed, 3 minutes", 100, 1000, 180, {}, true},
                      TStuckCase{"100 m3/h, one minute: a coarse publisher", 100, 1000, 60, {}, false},
                      TStuckCase{"3.5 m3/h, 3 minutes: less than two cubic metres", 3.5, 1000, 180, {}, false},
                      TStuckCase{
                          "3.5 m3/h, litre resolution seen, 3 minutes", 3.5, 1000, 180, {999.998, 999.999}, true},
                      TStuckCase{"no flow", 0, 1000, 600, {}, false},
                      TStuckCase{"flow unknown", NaN, 1000, 600, {}, false},
                      TStuckCase{"reverse flow", -100, 1000, 180, {}, true},
                      TStuckCase{"readings a minute apart: no flow assumed across", 100, 60000, 60, {}, false}),
    CaseName<TStuckCase>);

} // namespace
