/*
 * Tests switching the program's automatic start on and off, with one set of tests for the Windows
 * Run key and another for desktop entries in the autostart folder elsewhere. Both sets hold the
 * same rules: an existing entry counts as enabled whatever program it starts, enabling leaves it
 * unchanged, and disabling twice is harmless. The tests work on a separate value name or a
 * temporary home folder, so the user's own settings are not involved. The quoting of the Windows
 * command line is tested on each platform.
 */
#include "platform/Autostart.h"

#include "platform/Exception.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN

// A value name of its own, so the user's real entry is never touched.
const QString kTestName = QStringLiteral("VelmoraAutostartTest");
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value as the system reads it: its type and text, or nothing.
bool ReadRunValue(const QString& name, DWORD& type, QString& text)
{
    // The size is given in bytes and covers 1024 wide characters. A longer value makes the call
    // fail, and the function then returns false as it does for a missing one.
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, reinterpret_cast<const wchar_t*>(name.utf16()), RRF_RT_ANY, &type,
                       data, &size)
        != ERROR_SUCCESS)
        return false;
    text = QString::fromWCharArray(data);
    return true;
}

class AutostartRegistryTest : public ::testing::Test {
protected:
    // Cleans up before the test as well, in case an interrupted run left the value behind.
    void SetUp() override { Remove(); }
    void TearDown() override { Remove(); }
    static void Remove()
    {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, reinterpret_cast<const wchar_t*>(kTestName.utf16()));
    }
};

TEST_F(AutostartRegistryTest, EnableWritesTheQuotedPathAndDisableRemovesIt)
{
    const QString exe = QStringLiteral("C:\\Program Files\\Velmora\\TempVelmora.exe");
    EXPECT_FALSE(AutostartEnabled(kTestName));
    SetAutostart(kTestName, true, exe);
    EXPECT_TRUE(AutostartEnabled(kTestName));
    DWORD type = 0;
    QString text;
    ASSERT_TRUE(ReadRunValue(kTestName, type, text));
    EXPECT_EQ(type, DWORD(REG_SZ));
    // The path contains a space, so the stored command must include the quotes.
    EXPECT_EQ(text, QStringLiteral("\"C:\\Program Files\\Velmora\\TempVelmora.exe\""));
    SetAutostart(kTestName, false, exe);
    EXPECT_FALSE(AutostartEnabled(kTestName));
    EXPECT_FALSE(ReadRunValue(kTestName, type, text));
    SetAutostart(kTestName, false, exe); // already off: nothing to do
    EXPECT_FALSE(AutostartEnabled(kTestName));
}

TEST_F(AutostartRegistryTest, ExistingValueCountsWhateverItStartsAndIsLeftAlone)
{
    const std::wstring old = L"C:\\old\\TempVelmora.exe";
    // The registry wants the size in bytes with the terminating zero included, hence the + 1
    // before the multiplication.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, reinterpret_cast<const wchar_t*>(kTestName.utf16()), REG_SZ,
                                old.c_str(), DWORD((old.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_TRUE(AutostartEnabled(kTestName));
    SetAutostart(kTestName, true, QStringLiteral("C:\\new\\TempVelmora.exe"));
    DWORD type = 0;
    QString text;
    ASSERT_TRUE(ReadRunValue(kTestName, type, text));
    EXPECT_EQ(text, QString::fromStdWString(old));
}

#else

const QString kName = QStringLiteral("Velmora");

// A temporary HOME and XDG_CONFIG_HOME for each test; the old values come back after it.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FHome.isValid()); }
    // Repeats the file name that kName must lead to, so the two have to be changed together.
    QString EntryPath() const { return FConfig + QStringLiteral("/autostart/Velmora.desktop"); }

    QTemporaryDir FHome;
    // The order of these members matters: FConfig and both guards are built from FHome.
    // Destruction runs backwards, so the environment is restored before the temporary folder is
    // removed. The config folder itself is not created here.
    QString FConfig = FHome.filePath(QStringLiteral("config"));
    TEnvGuard FHomeEnv{"HOME", QFile::encodeName(FHome.path())};
    TEnvGuard FConfigEnv{"XDG_CONFIG_HOME", QFile::encodeName(FConfig)};
};

TEST_F(AutostartTest, EnableWritesAnEntryAndDisableRemovesIt)
{
    EXPECT_FALSE(AutostartEnabled(kName));
    SetAutostart(kName, true, QStringLiteral("/opt/Velmora Dir/TempVelmora"));
    EXPECT_TRUE(AutostartEnabled(kName));
    EXPECT_EQ(ReadFileOrMissing(EntryPath()),
              QByteArray("[Desktop Entry]\nType=Application\nName=Velmora\n"
                         "Exec=\"/opt/Velmora Dir/TempVelmora\"\nX-GNOME-Autostart-enabled=true\n"));
    SetAutostart(kName, false, QStringLiteral("/opt/Velmora Dir/TempVelmora"));
    EXPECT_FALSE(AutostartEnabled(kName));
    EXPECT_FALSE(QFile::exists(EntryPath()));
    SetAutostart(kName, false, QStringLiteral("/x")); // already off: nothing to do
    EXPECT_FALSE(AutostartEnabled(kName));
}

// A configuration folder that cannot be made (a file is in the way): the operator reads in
// Russian which entry and which folder failed.
TEST_F(AutostartTest, FolderThatCannotBeMadeIsNamedInTheError)
{
    // A plain file with the folder's name blocks mkpath, so the folder cannot be made.
    QFile blocker(FConfig);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        SetAutostart(kName, true, QStringLiteral("/opt/TempVelmora"));
        FAIL() << "no error";
    } catch (const EFileError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Не удалось записать файл"))) << e.Message().toStdString();
        EXPECT_TRUE(
            e.Message().contains(QStringLiteral("не удалось создать папку ") + FConfig + QStringLiteral("/autostart")))
            << e.Message().toStdString();
    }
}

TEST_F(AutostartTest, ExecLineEscapesReservedCharacters)
{
    SetAutostart(kName, true, QStringLiteral("/opt/a\"b$c`d\\e%f/TempVelmora"));
    const QByteArray entry = ReadFileOrMissing(EntryPath());
    // Quoting escapes " $ ` \ with a backslash; the entry file then doubles every
    // backslash and every percent sign.
    EXPECT_TRUE(entry.contains("Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/TempVelmora\"\n")) << entry.constData();
}

TEST_F(AutostartTest, ExistingEntryCountsWhateverItStartsAndIsLeftAlone)
{
    ASSERT_TRUE(QDir().mkpath(FConfig + QStringLiteral("/autostart")));
    QFile f(EntryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nType=Application\nExec=/old/place/TempVelmora\n");
    f.close();
    EXPECT_TRUE(AutostartEnabled(kName));
    SetAutostart(kName, true, QStringLiteral("/new/place/TempVelmora"));
    EXPECT_EQ(ReadFileOrMissing(EntryPath()),
              QByteArray("[Desktop Entry]\nType=Application\nExec=/old/place/TempVelmora\n"));
}

// An entry with Hidden=true exists as a file but counts as switched off. Enabling must therefore
// replace it, unlike a visible entry, which is left as it was.
TEST_F(AutostartTest, HiddenEntryCountsAsRemoved)
{
    ASSERT_TRUE(QDir().mkpath(FConfig + QStringLiteral("/autostart")));
    QFile f(EntryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n");
    f.close();
    EXPECT_FALSE(AutostartEnabled(kName));
    SetAutostart(kName, true, QStringLiteral("/opt/TempVelmora"));
    EXPECT_TRUE(AutostartEnabled(kName));
    EXPECT_TRUE(ReadFileOrMissing(EntryPath()).contains("Exec=\"/opt/TempVelmora\""));
}

TEST_F(AutostartTest, FolderFollowsTheEnvironment)
{
    EXPECT_EQ(AutostartFolder(), FConfig + QStringLiteral("/autostart"));
    // Without the variable the folder falls back to .config under HOME. The fixture's guard brings
    // the old value back after the test, so changing it directly here is allowed.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AutostartFolder(), FHome.path() + QStringLiteral("/.config/autostart"));
    qputenv("XDG_CONFIG_HOME", "relative/config"); // only absolute paths count
    EXPECT_EQ(AutostartFolder(), FHome.path() + QStringLiteral("/.config/autostart"));
    // Writing an entry confirms that SetAutostart uses the same fallback and creates the missing
    // folders.
    SetAutostart(kName, true, QStringLiteral("/opt/TempVelmora"));
    EXPECT_TRUE(QFile::exists(FHome.path() + QStringLiteral("/.config/autostart/Velmora.desktop")));
}

TEST_F(AutostartTest, UnwritableFolderRaises)
{
    // A file where the configuration folder should be: no entry can be made, even by root.
    QFile blocker(FConfig);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(SetAutostart(kName, true, QStringLiteral("/opt/TempVelmora")), EFileError);
    // After the failed attempt the state still reads as disabled; asking for it does not throw.
    EXPECT_FALSE(AutostartEnabled(kName));
}

#endif

// A quote inside the path is doubled, not escaped with a backslash: a"b becomes a""b. The
// backslashes of the path stay single.
TEST(AutostartCommand, QuotesThePathAndDoublesQuotes)
{
    EXPECT_EQ(AutostartCommand(QStringLiteral("C:\\Program Files\\Velmora\\TempVelmora.exe")),
              QStringLiteral("\"C:\\Program Files\\Velmora\\TempVelmora.exe\""));
    EXPECT_EQ(AutostartCommand(QStringLiteral("C:\\a\"b\\x.exe")), QStringLiteral("\"C:\\a\"\"b\\x.exe\""));
}

} // namespace
