/*
 * Checks that a durable write leaves either the complete old content or the complete new one, and
 * no temporary file after a handled failure. Writes are made to fail through a missing folder, a
 * file held open, a size limit and a read-only folder, and the old bytes are compared afterwards.
 * An observer records the order of the disk steps. For a real crash the test program starts itself
 * as a child process, which gets the path through an environment variable and rewrites the file
 * until it is killed.
 */
#include "platform/DurableFile.h"
#include "platform/IniFile.h"

#include "tests/support/TestFiles.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Carries the path from the killing test to its child; without it the child test skips itself, so
// an ordinary run of the whole program does not loop forever.
const char* const kChildPathVar = "VELMORA_DURABLE_CHILD_PATH";

// The running number makes every line different, so a lost, doubled or mixed block shows up in a
// comparison.
QByteArray Content(char fill, int lines)
{
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += QByteArray(60, fill) + QByteArray::number(i) + "\r\n";
    return out;
}

// 3000 lines of 62 bytes plus their digits make 196890 bytes, and ContentB has 328890. Different
// lengths and letters let a torn or mixed file match neither.
const QByteArray& ContentA()
{
    static const QByteArray a = Content('a', 3000);
    return a;
}
const QByteArray& ContentB()
{
    static const QByteArray b = Content('b', 5000);
    return b;
}

// Each test gets its own temporary folder. FPath is only a name at first, so the test itself
// decides what stands there before the write.
class DurableFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FPath = FDir.filePath(QStringLiteral("TempVelmora.dat"));
    }
    // Hidden and system files are listed too, so that a leftover temporary file cannot escape the
    // check.
    QStringList Entries() const
    {
        return QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir FDir;
    QString FPath;
};

TEST_F(DurableFileTest, CreatesAndReplacesTheWholeFile)
{
    // The contents go from long to short to empty, because a write that failed to cut the file
    // would leave a tail of the longer content.
    WriteFileDurably(FPath, ContentB());
    EXPECT_EQ(ReadFileOrMissing(FPath), ContentB());
    WriteFileDurably(FPath, "short");
    EXPECT_EQ(ReadFileOrMissing(FPath), QByteArray("short"));
    WriteFileDurably(FPath, QByteArray());
    EXPECT_EQ(ReadFileOrMissing(FPath), QByteArray());
    EXPECT_EQ(Entries(), QStringList({"TempVelmora.dat"})) << "no temporary file stays behind";
}

#ifndef Q_OS_WIN
TEST_F(DurableFileTest, WriteThroughALinkReplacesTheTarget)
{
    const QString target = FDir.filePath(QStringLiteral("real.ini"));
    WriteFileDurably(target, "old");
    ASSERT_TRUE(QFile::link(target, FPath));
    WriteFileDurably(FPath, "new");
    // A rename onto the link's own name would put a plain file in its place and leave the target
    // with the old text.
    EXPECT_TRUE(QFileInfo(FPath).isSymLink());
    EXPECT_EQ(ReadFileOrMissing(target), QByteArray("new"));
}

#endif

TEST_F(DurableFileTest, MissingFolderRaisesWithThePath)
{
    const QString path = FDir.filePath(QStringLiteral("no-such-folder/TempVelmora.ini"));
    try {
        WriteFileDurably(path, "x");
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(path))) << e.what();
    }
}

#ifdef Q_OS_WIN
// Another program holds the file open without sharing (as an editor or a scanner may):
// the replace gives up after its retries, the old file stays and no temporary file.
TEST_F(DurableFileTest, FileHeldByAnotherProgramKeepsTheOldFile)
{
    WriteFileDurably(FPath, "old content\r\n");
    // Share mode 0 refuses other opens of the file for as long as this handle lives.
    const HANDLE held = ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(FPath).utf16()),
                                      GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(WriteFileDurably(FPath, ContentB()), EFileError);
    ::CloseHandle(held);
    EXPECT_EQ(ReadFileOrMissing(FPath), QByteArray("old content\r\n"));
    EXPECT_EQ(Entries(), QStringList({"TempVelmora.dat"}));
}

#else
// A write that fails half-way (here the file size limit, which binds root too) leaves
// the old file as it was and no temporary file.
TEST_F(DurableFileTest, WriteFailingMidwayKeepsTheOldFile)
{
    WriteFileDurably(FPath, "old content\r\n");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; once it is ignored, the write over the limit returns an
    // error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again. The 4096 bytes allowed
    // are far fewer than the 328890 of ContentB, so the write breaks off midway.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    QString message;
    try {
        WriteFileDurably(FPath, ContentB());
    } catch (const EFileError& e) {
        raised = true;
        message = e.Message();
    }
    // The limit holds for the whole process, so it is lifted before the checks, which may
    // themselves write output.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(message.contains(QStringLiteral("TempVelmora.dat"))) << message.toStdString();
    EXPECT_EQ(ReadFileOrMissing(FPath), QByteArray("old content\r\n"));
    EXPECT_EQ(Entries(), QStringList({"TempVelmora.dat"}));
}

#endif

TEST_F(DurableFileTest, ReadOnlyFolderKeepsTheOldFile)
{
    WriteFileDurably(FPath, "old");
    const auto writable = QFile::permissions(FDir.path());
    ASSERT_TRUE(QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QFile probe(FDir.filePath(QStringLiteral("probe")));
    // If the probe opens, the permissions have no effect on this user and the expected failure
    // would not come. The permissions are put back before the skip.
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        QFile::setPermissions(FDir.path(), writable);
        GTEST_SKIP() << "folder permissions do not restrict this user (root)";
    }
    EXPECT_THROW(WriteFileDurably(FPath, "new"), EFileError);
    // Restored before the checks, and also needed so that the temporary folder can be emptied and
    // removed at the end.
    QFile::setPermissions(FDir.path(), writable);
    EXPECT_EQ(ReadFileOrMissing(FPath), QByteArray("old"));
}

// What a crash between writing the temporary file and the rename leaves: the old file
// and a stray temporary file.  Neither reading nor the next write is disturbed by it.
TEST_F(DurableFileTest, StrayTemporaryFileFromACrashIsHarmless)
{
    const QString ini = FDir.filePath(QStringLiteral("TempVelmora.ini"));
    WriteFileDurably(ini, "[LIN]\r\nPort=COM3\r\n");
    // Has the form of the writer's own temporary names: the file name, a dot, twelve hex digits
    // and ".tmp".
    QFile stray(ini + QStringLiteral(".00a1b2c3d4e5.tmp"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("[LIN]\r\nPo");
    stray.close();
    TIniFile settings(ini);
    EXPECT_EQ(settings.ReadString("LIN", "Port", "COM1"), "COM3");
    settings.WriteString("LIN", "BaudRate", "19200");
    // The new key joins the complete old content, not the cut text of the stray file.
    EXPECT_EQ(ReadFileOrMissing(ini), QByteArray("[LIN]\r\nPort=COM3\r\nBaudRate=19200\r\n"));
}

// At start the program clears what cuts left of its own writes, and nothing else.
TEST_F(DurableFileTest, StaleTemporaryFilesOfAFileAreRemovedOthersStay)
{
    const QString ini = FDir.filePath(QStringLiteral("TempVelmora.ini"));
    WriteFileDurably(ini, "[LIN]\r\n");
    const QStringList stale{"TempVelmora.ini.00a1b2c3d4e5.tmp", "TempVelmora.ini.ffffffffffff.tmp"};
    // Each name misses the pattern in one way: another ending, eleven digits instead of twelve, or
    // the name of another file.
    QStringList kept{"TempVelmora.ini.bak", "TempVelmora.ini.00a1b2c3d4e.tmp", "Other.ini.00a1b2c3d4e5.tmp",
                     "TempVelmora.dat.00a1b2c3d4e5.tmp"};
#ifndef Q_OS_WIN
    kept << "TempVelmora.ini.00A1B2C3D4E5.tmp"; // another name only where case counts
#endif
    for (const QString& name : stale + kept) {
        QFile f(FDir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[LIN]\r\nPo");
    }
    EXPECT_EQ(RemoveStaleTemporaryFiles(ini), 2);
    QStringList expected = kept + QStringList{"TempVelmora.ini"};
    // Both lists are sorted the same way, because the folder listing and the list built here may
    // order names differently.
    expected.sort();
    QStringList entries = Entries();
    entries.sort();
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(ReadFileOrMissing(ini), QByteArray("[LIN]\r\n"));
}

// Every step a replace and an append take is told, in order, with the bytes written.
TEST_F(DurableFileTest, StepsAreToldInTheOrderTheyReachTheDisk)
{
    QStringList steps;
    SetFileOperationObserver([&](const TFileOperation& op) {
        // The twelve hex digits of a temporary name are replaced by "~", so that the expected
        // steps can be written as fixed text.
        const QString name = QFileInfo(op.Path).fileName().replace(QRegularExpression("\\.[0-9a-f]{12}\\.tmp$"), ".~");
        // Indexed by op.Kind, so the words must stand in the order of the enumeration's values.
        const char* kinds[] = {"create", "write", "sync", "rename", "folder"};
        steps << QStringLiteral("%1 %2%3").arg(QLatin1String(kinds[op.Kind]), name,
                                               op.Kind == fokWrite ? QLatin1Char(' ') + QString::fromUtf8(op.Bytes)
                                                                   : QString());
    });
    WriteFileDurably(FPath, "abc");
    AppendFileDurably(FDir.filePath("j"), "1\n");
    AppendFileDurably(FDir.filePath("j"), "2\n");
    // The observer holds a reference to the local steps list, so it must be gone before this test
    // returns.
    SetFileOperationObserver(nullptr);
    // The content is synced before the rename, or a crash could leave the new name on incomplete
    // data. The second append has no folder step, as "j" already has its folder entry by then.
    EXPECT_EQ(steps, QStringList({"create TempVelmora.dat.~", "write TempVelmora.dat.~ abc", "sync TempVelmora.dat.~",
                                  "rename TempVelmora.dat.~", "folder TempVelmora.dat", "create j", "write j 1\n",
                                  "sync j", "folder j", "write j 2\n", "sync j"}));
}

// Runs only as the child of KilledWriterLeavesOldOrNewFile: rewrites the file until killed.
TEST(DurableWriteChild, RewritesUntilKilled)
{
    const QString path = qEnvironmentVariable(kChildPathVar);
    if (path.isEmpty())
        GTEST_SKIP() << "helper process of DurableFileTest.KilledWriterLeavesOldOrNewFile";
    // Starts with ContentB because the parent has written ContentA, so in the first round the very
    // first rewrite is already a visible change.
    for (quint64 i = 0;; ++i)
        WriteFileDurably(path, i % 2 ? ContentA() : ContentB());
}

TEST_F(DurableFileTest, KilledWriterLeavesOldOrNewFile)
{
    WriteFileDurably(FPath, ContentA());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildPathVar), FPath);
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        // The child is this same test program, limited by the filter to the one test that rewrites
        // the file.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--gtest_filter=DurableWriteChild.RewritesUntilKilled")});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        ASSERT_TRUE(child.waitForStarted(10000));
        // The child is writing once the file has changed from what it was.
        const QByteArray before = ReadFileOrMissing(FPath);
        // Without this wait the kill could come before the child's first write, and the round
        // would prove nothing.
        ASSERT_TRUE(WaitUntil([&] { return ReadFileOrMissing(FPath) != before; }, 20000));
        // Crash at a moment of no relation to the child's progress.
        QThread::msleep(QRandomGenerator::global()->bounded(1, 25));
        // The process is ended from outside without a chance to clean up. A stray temporary file
        // may therefore remain, and only the content of the target is checked.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        const QByteArray after = ReadFileOrMissing(FPath);
        EXPECT_TRUE(after == ContentA() || after == ContentB())
            << "round " << round << ": " << after.size() << " bytes";
    }
}

} // namespace
