/*
 * Exercises the folder watcher on a real temporary directory: a symbolic link is added or removed,
 * and the test waits up to ten seconds for DevicesChanged, which the fixture counts in FChanges.
 * The counter is compared with a threshold, not an exact number, so a change signalled twice still
 * passes. The last test reverses this and waits out a fixed time with the count at zero.
 */
#include "platform/SerialDeviceWatcher.h"

#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SerialDeviceWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QObject::connect(&FWatcher, &TSerialDeviceWatcher::DevicesChanged, [this] { ++FChanges; });
    }

    QTemporaryDir FDir;
    // Declared after FDir and so destroyed before it; deleting the folder finds no watcher left.
    TSerialDeviceWatcher FWatcher;
    int FChanges = 0;
};

TEST_F(SerialDeviceWatcherTest, LinkAddedOrRemovedInAWatchedFolderIsReported)
{
    FWatcher.AddWatchedFolder(FDir.path());
    const QString link = FDir.filePath(QStringLiteral("COM3"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    ASSERT_TRUE(WaitUntil([&] { return FChanges >= 1; }, 10000));
    // The removal must raise the count above what the addition had already produced.
    const int afterAdd = FChanges;
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(WaitUntil([&] { return FChanges > afterAdd; }, 10000));
}

TEST_F(SerialDeviceWatcherTest, FolderThatAppearsLaterIsFollowed)
{
    const QString folder = FDir.filePath(QStringLiteral("ports"));
    // The folder does not exist yet when it is registered, so the signal may come from its
    // creation or from the link made in it.
    FWatcher.AddWatchedFolder(folder);
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), folder + QStringLiteral("/COM4")));
    ASSERT_TRUE(WaitUntil([&] { return FChanges >= 1; }, 10000));
}

TEST_F(SerialDeviceWatcherTest, UnrelatedChangeOutsideTheFoldersIsNotReported)
{
    FWatcher.AddWatchedFolder(FDir.filePath(QStringLiteral("ports")));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), elsewhere.filePath(QStringLiteral("COM5"))));
    // Long enough for a debounced check and a periodic comparison.
    EXPECT_FALSE(WaitUntil([&] { return FChanges > 0; }, 2600));
}

} // namespace
