// Both programs answer --help and --version on standard output and end with exit code 0,
// without a display and without touching their files.

#include "platform/AboutUtils.h"
#include "tests/support/CaseName.h"
#include "tests/support/ProgramProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if defined(VELMORA_TEMPVELMORA) && defined(VELMORA_NETADDRSETTER)

namespace {

// Each case copies one built program into an empty temporary folder, runs the copy there with the
// case's arguments, and then judges how it ended, what it printed and what it left in the folder.
// The table at the end of the file supplies the cases for both programs. The expected version
// comes from GetVersionText as linked into the test, so the test and the programs have to be built
// from the same version.
struct TInfoCase {
    const char* What;
    const char* Executable;
    const char* Name;
    QStringList Arguments;
    QStringList Expected; // lines the answer holds; for --version the whole answer
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TInfoCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const TInfoCase& c, std::ostream* os)
{
    *os << c.What;
}

class InfoOptions : public ::testing::TestWithParam<TInfoCase> {};

TEST_P(InfoOptions, AnswerWithoutADisplayAndEnd)
{
    const TInfoCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A copy in a folder of its own: whatever it writes beside itself shows there.
    const QString program = dir.filePath(QString::fromLatin1(c.Name));
    // Qt's copy carries the permissions over, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(QString::fromLatin1(c.Executable), program));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A program that made its application object here would fail: no display to open.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Naming the platform overrides one inherited from the test run, such as offscreen, which
    // needs no display and would hide an application object made too early.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Both user folders are redirected into the same temporary folder and not created here, so the
    // listing at the end shows them if the program makes them.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, c.Arguments);
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    const bool ended = process.waitForFinished(30000);
    // The process is stopped before the assertion, because ASSERT_TRUE leaves the test at once.
    if (!ended)
        StopByPid(process);
    ASSERT_TRUE(ended) << "still running";
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Checked apart from the exit code, which means nothing after a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    for (const QString& line : c.Expected)
        EXPECT_TRUE(out.contains(line)) << line.toStdString() << "\nin:\n" << out.toStdString();
    EXPECT_TRUE(out.endsWith(QLatin1Char('\n')));
    // Help cases list only fragments, while a version answer must match to the last character: the
    // expected strings joined, plus one line feed.
    if (c.Arguments.contains(QStringLiteral("--version")) && !c.Arguments.contains(QStringLiteral("--help"))) {
        EXPECT_EQ(out, c.Expected.join(QString()) + QLatin1Char('\n'));
    }
    // Nothing written: neither beside the program nor in the user's folders.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QString::fromLatin1(c.Name)});
}

const QString Help = QStringLiteral("--help");
const QString Version = QStringLiteral("--version");

// Shared by the plain version case and the one among switches: -EMULATE and -DEBUG around
// --version must not change the answer.
QStringList TempVelmoraVersion()
{
    return {QStringLiteral("TempVelmora ") + GetVersionText()};
}

// The blanks in the help fragments matter: "  -EMULATE " with two leading spaces matches the
// option's own row, not the usage line, where a bracket precedes the switch.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoOptions,
    ::testing::Values(TInfoCase{"TempVelmora help",
                                VELMORA_TEMPVELMORA,
                                "TempVelmora",
                                {Help},
                                {QStringLiteral("Использование: TempVelmora [-DEBUG] [-EMULATE [-CHANGEDATA]]\n"),
                                 QStringLiteral("  -EMULATE "), QStringLiteral("  --version "),
                                 QStringLiteral("~/.local/share/TempVelmora")}},
                      TInfoCase{
                          "TempVelmora version", VELMORA_TEMPVELMORA, "TempVelmora", {Version}, TempVelmoraVersion()},
                      TInfoCase{"TempVelmora version among switches",
                                VELMORA_TEMPVELMORA,
                                "TempVelmora",
                                {QStringLiteral("-EMULATE"), Version, QStringLiteral("-DEBUG")},
                                TempVelmoraVersion()},
                      TInfoCase{"OrvexaNetAddrSetter help",
                                VELMORA_NETADDRSETTER,
                                "OrvexaNetAddrSetter",
                                {Help},
                                {QStringLiteral("Использование: OrvexaNetAddrSetter\n"), QStringLiteral("  --help "),
                                 QStringLiteral("ORVEXA_SERVICE_ACCESS_TEXT")}},
                      TInfoCase{"OrvexaNetAddrSetter version",
                                VELMORA_NETADDRSETTER,
                                "OrvexaNetAddrSetter",
                                {Version},
                                {QStringLiteral("OrvexaNetAddrSetter ") + GetVersionText()}}),
    CaseName<TInfoCase>);

} // namespace

#endif
