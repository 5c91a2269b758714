// Where the monitoring program, started as a process, writes its settings file: beside itself
// in a folder it may write, in the user's data folder when it may not.

#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef VELMORA_TEMPVELMORA

namespace {

const QString Settings = QStringLiteral("TempVelmora.ini");

class DataFolderProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(Program.Install(QStringLiteral(VELMORA_TEMPVELMORA))) << Program.ErrorText().toStdString();
        // The user's folders of the started program (TProgramProcess), made ahead so that
        // they stay writable in a program folder made read-only.
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("data")));
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("config")));
    }
    void TearDown() override
    {
        Program.Stop();
        QFile::setPermissions(Dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString Beside() const { return Dir.filePath(Settings); }
    QString InUserFolder() const { return Dir.filePath(QStringLiteral("data/TempVelmora/") + Settings); }

    QTemporaryDir Dir;
    TProgramProcess Program{Dir.path()};
};

TEST_F(DataFolderProgram, WritableFolderKeepsTheFilesBesideTheProgram)
{
    ASSERT_TRUE(Program.Start({QStringLiteral("-EMULATE")})) << Program.ErrorText().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(Beside()); }, 15000));
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("data/TempVelmora"))));
}

TEST_F(DataFolderProgram, ReadOnlyFolderSendsTheFilesToTheUsersDataFolder)
{
    ASSERT_TRUE(QFile::setPermissions(Dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QFile probe(Dir.filePath(QStringLiteral("probe")));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        GTEST_SKIP() << "folder permissions do not restrict this user (root)";
    }
    ASSERT_TRUE(Program.Start({QStringLiteral("-EMULATE")})) << Program.ErrorText().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(InUserFolder()); }, 15000));
    EXPECT_FALSE(QFileInfo::exists(Beside()));
    // The program runs on with its files there: it ends normally on a termination signal.
    EXPECT_TRUE(Program.Stop());
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath(QStringLiteral("data/TempVelmora/TempVelmora.dat"))));
}

} // namespace

#endif
