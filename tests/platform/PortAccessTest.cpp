/*
 * Checks the texts shown when a serial port cannot be opened, first from hand-built TPortAccess
 * values and then on a real pseudo-terminal. The device tests share PortAccessDevice: SetUp opens
 * the terminal and records its path and group, Restrict takes rights away, and OpenFailure opens
 * the port through CreateSerialPort and returns the message of the EComPort it throws. Tests that
 * rely on a refusal skip themselves when the new mode does not stop this user.
 */
#include "platform/PortAccess.h"
#include "platform/SerialPort.h"

#include "tests/support/CaseName.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TTextCase {
    const char* What;
    TPortAccess Access;
    const char* Expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// TTextCase; failures then show What, not raw bytes.
void PrintTo(const TTextCase& c, std::ostream* os)
{
    *os << c.What;
}

TPortAccess Denied(const char* Group, bool GroupMayUse, bool InGroup)
{
    TPortAccess a;
    a.Denied = true;
    a.Group = QString::fromUtf8(Group);
    a.GroupMayUse = GroupMayUse;
    a.InGroup = InGroup;
    a.User = QStringLiteral("ivan");
    return a;
}

class PortPermissionTextOf : public ::testing::TestWithParam<TTextCase> {};

TEST_P(PortPermissionTextOf, NamesTheFixOnlyWhenTheGroupGivesAccess)
{
    EXPECT_EQ(PortPermissionText(GetParam().Access), QString::fromUtf8(GetParam().Expected));
}

// The command appears only when the group has access and the user is outside it: dialout with
// (true, false) gets it, while dialout with (true, true) and tty with (false, false) get the plain
// sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortPermissionTextOf,
    ::testing::Values(
        TTextCase{"allowed", TPortAccess{}, ""},
        TTextCase{"group gives access", Denied("dialout", true, false),
                  "нет прав доступа. Порт открывают члены группы dialout: добавьте в неё пользователя командой "
                  "\"sudo usermod -aG dialout ivan\" и войдите в систему заново (группа действует с нового входа)"},
        TTextCase{"already in the group", Denied("dialout", true, true),
                  "нет прав на чтение и запись устройства порта"},
        TTextCase{"group gives no access", Denied("tty", false, false), "нет прав на чтение и запись устройства порта"},
        TTextCase{"group unknown", Denied("", true, false), "нет прав на чтение и запись устройства порта"}),
    CaseName<TTextCase>);

TEST(PortOpenErrorText, KeepsTheSystemReasonWhenPermissionIsNotWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("ttyVelmora7"));
    // Nothing exists at this path in the fresh directory, so rights are not the cause and the
    // given system reason must stay in the text.
    EXPECT_EQ(PortOpenErrorText(missing, QStringLiteral("No such file or directory")),
              QStringLiteral("Не удалось открыть порт %1: No such file or directory").arg(missing));
    EXPECT_TRUE(PortPermissionText(missing).isEmpty());
    EXPECT_TRUE(PortPermissionText(QStringLiteral("COM1")).isEmpty());
}

// A pseudo-terminal whose device file this user owns, so the test can take its rights away.
class PortAccessDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process. The slave needs grantpt and unlockpt before it can be opened, and the master
        // stays open until TearDown because closing it hangs up the slave.
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_TRUE(FMaster >= 0 && grantpt(FMaster) == 0 && unlockpt(FMaster) == 0) << std::strerror(errno);
        const char* name = ptsname(FMaster);
        ASSERT_NE(name, nullptr);
        FPath = QString::fromLocal8Bit(name);
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        FGid = st.st_gid;
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a fatal failure in SetUp, so FMaster may still be
        // -1.
        if (FMaster >= 0)
            ::close(FMaster);
    }

    // Sets the device's mode; false when this user may still open it (root).
    bool Restrict(mode_t Mode) const
    {
        const QByteArray path = QFile::encodeName(FPath);
        if (::chmod(path.constData(), Mode) != 0)
            return false;
        // Asks the system instead of trusting the mode bits, since root gets through whatever they
        // say. A failed chmod also gives false, so the callers skip then too.
        return ::access(path.constData(), R_OK | W_OK) != 0;
    }

    QString GroupName() const
    {
        const group* g = ::getgrgid(FGid);
        return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(FGid);
    }

    bool InGroup() const
    {
        gid_t groups[256];
        const int n = ::getgroups(256, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] == FGid)
                return true;
        // getgroups may leave out the effective group, so it is checked separately; a result of -1
        // just skips the loop.
        return ::getegid() == FGid;
    }

    QString OpenFailure() const
    {
        const auto port = CreateSerialPort();
        port->SetPortName(FPath);
        // Open is expected to throw. Only non-fatal checks fit here, because googletest's ASSERT
        // macros return no value and this function returns a QString.
        try {
            port->Open();
        } catch (const EComPort& e) {
            EXPECT_FALSE(port->IsOpen());
            return e.Message();
        }
        ADD_FAILURE() << "the port opened";
        return {};
    }

    int FMaster = -1;
    QString FPath;
    gid_t FGid = 0;
};

TEST_F(PortAccessDevice, OpenRefusedToTheGroupNamesTheGroupTheCommandAndANewLogin)
{
    // Read and write for the group only: this user (the owner) is refused.
    if (!Restrict(S_IRGRP | S_IWGRP))
        GTEST_SKIP() << "permissions do not restrict this user (root)";
    if (FGid == 0 || InGroup())
        GTEST_SKIP() << "the pseudo-terminal's group " << GroupName().toStdString() << " is no fix to offer here";
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    const QString user = QString::fromLocal8Bit(pw->pw_name);

    const QString text = OpenFailure();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Не удалось открыть порт %1: нет прав доступа.").arg(FPath)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("группы %1:").arg(GroupName()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"sudo usermod -aG %1 %2\"").arg(GroupName(), user)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("войдите в систему заново"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Permission"), Qt::CaseInsensitive)) << text.toStdString();
}

TEST_F(PortAccessDevice, OpenRefusedToEveryoneButRootSaysSoWithoutAFix)
{
    if (!Restrict(0))
        GTEST_SKIP() << "permissions do not restrict this user (root)";
    const QString text = OpenFailure();
    // With no mode bits set the group has no access either, so joining it would not help and the
    // text must end without a command.
    EXPECT_EQ(text,
              QStringLiteral("Не удалось открыть порт %1: нет прав на чтение и запись устройства порта").arg(FPath));
}

TEST_F(PortAccessDevice, OpenDeviceGivesNoPermissionText)
{
    EXPECT_FALSE(PortAccessOf(FPath).Denied);
    EXPECT_TRUE(PortPermissionText(FPath).isEmpty());
}

} // namespace
