/*
 * Finds out whether the current user lacks the rights to a port's device file and words the reason
 * for the operator. PortAccessOf asks the system and fills a TPortAccess; one PortPermissionText
 * builds its text from that struct alone, the other chains the two for a port name.
 * PortOpenErrorText prefers this text and falls back on the caller's system reason when it is
 * empty.
 */
#include "platform/PortAccess.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace {

#ifdef Q_OS_UNIX

QString GroupName(gid_t Gid)
{
    // Holds the strings gr points to, so the name is copied into a QString before it goes. An
    // entry too large for it fails the lookup and the number is returned.
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    if (::getgrgid_r(Gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name)
        return QString::fromLocal8Bit(found->gr_name);
    // usermod takes the number too.
    return QString::number(Gid);
}

QString UserName()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    const QString env = qEnvironmentVariable("USER");
    // The shell fills it in when the command is typed.
    return env.isEmpty() ? QStringLiteral("$USER") : env;
}

bool ProcessHasGroup(gid_t Gid)
{
    // getgroups may leave the effective group out, so it is compared on its own.
    if (::getegid() == Gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == Gid)
            return true;
    return false;
}

#endif

} // namespace

TPortAccess PortAccessOf([[maybe_unused]] const QString& PortName)
{
    TPortAccess result;
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(PortName);
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return result;
    // errno is read only after access has failed. A reason other than EACCES, such as a read-only
    // file system, leaves Denied false.
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return result;
    // A device with mode 0660 and a non-root group gets GroupMayUse; 0640 lacks the group's write
    // bit and does not.
    result.Denied = true;
    result.Group = GroupName(st.st_gid);
    // Root's group is no fix to offer.
    result.GroupMayUse = st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    result.InGroup = ProcessHasGroup(st.st_gid);
    result.User = UserName();
#endif
    return result;
}

QString PortPermissionText(const TPortAccess& Access)
{
    if (!Access.Denied)
        return {};
    // A process already in the group gains nothing from joining it, so the command is left out.
    if (!Access.GroupMayUse || Access.InGroup || Access.Group.isEmpty())
        return QStringLiteral("нет прав на чтение и запись устройства порта");
    return QStringLiteral("нет прав доступа. Порт открывают члены группы %1: добавьте в неё пользователя "
                          "командой \"sudo usermod -aG %1 %2\" и войдите в систему заново (группа действует "
                          "с нового входа)")
        .arg(Access.Group, Access.User);
}

QString PortPermissionText(const QString& PortName)
{
    return PortPermissionText(PortAccessOf(PortName));
}

QString PortBusyText()
{
    return QStringLiteral("порт занят другой программой");
}

QString PortNotFoundText()
{
    return QStringLiteral("порт не найден");
}

QString PortOpenErrorText(const QString& PortName, const QString& SystemReason)
{
    const QString permission = PortPermissionText(PortName);
    return QStringLiteral("Не удалось открыть порт %1: %2")
        .arg(PortName, permission.isEmpty() ? SystemReason : permission);
}
