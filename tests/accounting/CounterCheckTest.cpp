#include "accounting/CounterCheck.h"

#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

struct TReadingsCase {
    const char* What;
    std::vector<double> Counters; // one a second, after a first taken reading of 1000
    std::vector<TCounterCheck::TVerdict> Verdicts;
};

class CounterReadings : public ::testing::TestWithParam<TReadingsCase> {};

// 400 m3/h is 0.111 m3 a second (with 2 s of slack for the poll's timing: 0.33 m3).
TEST_P(CounterReadings, AreJudgedAgainstTheLastTakenOneAndANewSeriesNeedsThreeReadings)
{
    const TReadingsCase& c = GetParam();
    TCounterCheck check(400);
    check.Taken(1000, 0);
    std::vector<TCounterCheck::TVerdict> verdicts;
    qint64 ms = 0;
    for (double counter : c.Counters) {
        ms += 1000;
        QString why;
        verdicts.push_back(check.Judge(counter, ms, why));
        if (verdicts.back() != TCounterCheck::ccvTake) {
            EXPECT_FALSE(why.isEmpty());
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
    ::testing::Values(TReadingsCase{"steady flow", {1000.1, 1000.2, 1000.2}, {T, T, T}},
                      TReadingsCase{"reverse flow within the limit", {999.9, 999.8}, {T, T}},
                      TReadingsCase{"negative", {-5, 1000.1}, {R, T}},
                      TReadingsCase{"not a number or infinite", {NaN, Inf, -Inf, 1000.1}, {R, R, R, T}},
                      TReadingsCase{"a jump of 1e9 once", {1e9, 1000.1}, {R, T}},
                      TReadingsCase{"backwards once", {500, 1000.1}, {R, T}},
                      TReadingsCase{"reset to 0 that stays", {0, 0.05, 0.1, 0.15}, {R, R, N, T}},
                      TReadingsCase{"a jump that stays", {5000, 5000.1, 5000.2, 5000.3}, {R, R, N, T}},
                      TReadingsCase{"noise that never settles", {5000, 0, 7000, 300}, {R, R, R, R}},
                      TReadingsCase{"a new series broken by a good reading", {0, 0.05, 1000.2, 0.1}, {R, R, T, R}}),
    CaseName<TReadingsCase>);

// Without a reference (a new meter) any finite, non-negative reading is taken; a long silence
// allows a change as large as the credible flow over it.
TEST(CounterCheck, NewMeterAndLongSilence)
{
    TCounterCheck check(400);
    QString why;
    EXPECT_EQ(check.Judge(-1, 0, why), TCounterCheck::ccvReject);
    EXPECT_EQ(check.Judge(0, 0, why), TCounterCheck::ccvTake);
    EXPECT_EQ(check.Judge(399, 3600 * 1000, why), TCounterCheck::ccvTake) << "an hour at 399 m3/h";
    EXPECT_EQ(check.Judge(1200, 2 * 3600 * 1000, why), TCounterCheck::ccvReject) << "801 m3 in an hour";
}

} // namespace
