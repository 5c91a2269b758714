/*
 * Checks which information option FindInfoOption picks from a command line. Each table row pairs
 * an argument list with the expected TInfoOption, and the single parameterized test compares the
 * two.
 */
#include "platform/ProgramOptions.h"

#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

namespace {

struct TOptionCase {
    const char* What;
    QStringList Arguments; // the program path first
    TInfoOption Expected;
};

void PrintTo(const TOptionCase& c, std::ostream* os)
{
    *os << c.What;
}

class InfoOption : public ::testing::TestWithParam<TOptionCase> {};

TEST_P(InfoOption, IsFoundAmongTheProgramsOwnSwitches)
{
    EXPECT_EQ(FindInfoOption(GetParam().Arguments), GetParam().Expected);
}

// Takes the first place in the lists, as argv[0] would, so the switches begin at index 1.
const QString Path = QStringLiteral("/usr/bin/TempVelmora");

// Options match whole and in exact case: --helpme and --HELP give None. Of several the earliest
// wins, so --version before --help gives Version. In the last row --help sits at index 0, which
// does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoOption,
    ::testing::Values(
        TOptionCase{"no arguments", {Path}, TInfoOption::None},
        TOptionCase{"switches only",
                    {Path, QStringLiteral("-DEBUG"), QStringLiteral("/EMULATE"), QStringLiteral("-CHANGEDATA")},
                    TInfoOption::None},
        TOptionCase{"help", {Path, QStringLiteral("--help")}, TInfoOption::Help},
        TOptionCase{"version after a switch",
                    {Path, QStringLiteral("-DEBUG"), QStringLiteral("--version")},
                    TInfoOption::Version},
        TOptionCase{"the first of both wins",
                    {Path, QStringLiteral("--version"), QStringLiteral("--help")},
                    TInfoOption::Version},
        TOptionCase{
            "single dash is a switch", {Path, QStringLiteral("-help"), QStringLiteral("-version")}, TInfoOption::None},
        TOptionCase{
            "letter case counts", {Path, QStringLiteral("--HELP"), QStringLiteral("--Version")}, TInfoOption::None},
        TOptionCase{"unknown double dash option", {Path, QStringLiteral("--helpme")}, TInfoOption::None},
        TOptionCase{"program path is no option", {QStringLiteral("--help")}, TInfoOption::None}),
    CaseName<TOptionCase>);

} // namespace
