#include "platform/DataFolder.h"

#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString SettingsName = QStringLiteral("TempVelmora.ini");

// A program folder and a user data folder (not made yet) in one temporary folder.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        ASSERT_TRUE(QDir(FRoot.path()).mkpath(QStringLiteral("program")));
    }
    void TearDown() override { SetReadOnly(false); }

    QString ProgramFolder() const { return FRoot.filePath(QStringLiteral("program")); }
    QString UserFolder() const { return FRoot.filePath(QStringLiteral("home/.local/share/TempVelmora")); }
    TDataFolder Choose() const { return ChooseDataFolder(ProgramFolder(), SettingsName, UserFolder()); }

    // False when the folder is still writable for this user (root): permissions do not restrict it.
    bool SetReadOnly(bool ReadOnly) const
    {
        const auto rx = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
        QFile::setPermissions(ProgramFolder(), ReadOnly ? rx : rx | QFileDevice::WriteOwner);
        if (!ReadOnly)
            return true;
        QFile probe(QDir(ProgramFolder()).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.close();
        probe.remove();
        return false;
    }

    QTemporaryDir FRoot;
};

TEST_F(DataFolderTest, WritableProgramFolderIsUsedAndKeptClean)
{
    const TDataFolder folder = Choose();
    EXPECT_EQ(folder.Place, TDataFolderPlace::BesideProgram);
    EXPECT_EQ(folder.Path, QDir(ProgramFolder()).absolutePath());
    // The write probe leaves nothing behind, and the user folder is not made.
    EXPECT_TRUE(QDir(ProgramFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(UserFolder()));
}

// The rule on a read-only program folder, with and without the settings file: a copy that
// already keeps its settings beside itself stays there (the folder may have become
// read-only after it was set up); a fresh one goes to the user's folder.
struct TReadOnlyCase {
    const char* What;
    bool HoldsSettings;
    TDataFolderPlace Expected;
};

void PrintTo(const TReadOnlyCase& c, std::ostream* os)
{
    *os << c.What;
}

class DataFolderReadOnly : public DataFolderTest, public ::testing::WithParamInterface<TReadOnlyCase> {};

TEST_P(DataFolderReadOnly, ChoosesByTheSettingsFile)
{
    const TReadOnlyCase& c = GetParam();
    if (c.HoldsSettings)
        WriteFileBytes(QDir(ProgramFolder()).filePath(SettingsName), "[LIN]\r\n");
    if (!SetReadOnly(true))
        GTEST_SKIP() << "folder permissions do not restrict this user (root)";

    const TDataFolder folder = Choose();
    EXPECT_EQ(folder.Place, c.Expected);
    if (c.Expected == TDataFolderPlace::UserData) {
        EXPECT_EQ(folder.Path, QDir(UserFolder()).absolutePath());
        // Made on first use, with its parents, so the files can be written there.
        EXPECT_TRUE(QFileInfo(UserFolder()).isDir());
        EXPECT_TRUE(QFileInfo(UserFolder()).isWritable());
        // Chosen again, the same folder.
        EXPECT_EQ(Choose().Path, folder.Path);
    } else {
        EXPECT_EQ(folder.Path, QDir(ProgramFolder()).absolutePath());
        EXPECT_FALSE(QFileInfo::exists(UserFolder()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFolderReadOnly,
                         ::testing::Values(TReadOnlyCase{"fresh copy goes to the user folder", false,
                                                         TDataFolderPlace::UserData},
                                           TReadOnlyCase{"copy with its settings stays beside the program", true,
                                                         TDataFolderPlace::BesideProgram}),
                         CaseName<TReadOnlyCase>);

TEST_F(DataFolderTest, FolderThatBecomesReadOnlyKeepsTheFilesWrittenThere)
{
    // Set up writable: the program writes its settings beside itself.
    ASSERT_EQ(Choose().Place, TDataFolderPlace::BesideProgram);
    WriteFileBytes(QDir(ProgramFolder()).filePath(SettingsName), "[LIN]\r\n");
    if (!SetReadOnly(true))
        GTEST_SKIP() << "folder permissions do not restrict this user (root)";
    EXPECT_EQ(Choose().Place, TDataFolderPlace::BesideProgram);

    // Without its settings file the same read-only folder is left for the user's folder.
    SetReadOnly(false);
    ASSERT_TRUE(QFile::remove(QDir(ProgramFolder()).filePath(SettingsName)));
    ASSERT_TRUE(SetReadOnly(true));
    EXPECT_EQ(Choose().Place, TDataFolderPlace::UserData);
}

TEST_F(DataFolderTest, OtherProgramsSettingsFileDoesNotHoldTheFolder)
{
    WriteFileBytes(QDir(ProgramFolder()).filePath(QStringLiteral("OtherProgram.ini")), "[A]\r\n");
    if (!SetReadOnly(true))
        GTEST_SKIP() << "folder permissions do not restrict this user (root)";
    EXPECT_EQ(Choose().Place, TDataFolderPlace::UserData);
}

} // namespace
