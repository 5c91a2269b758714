/*
 * Runs a copied program as a child process and ends it through signals to its pid. Install sets
 * the path that Start launches, so it or UseInstalled must come first; Stop and the destructor
 * both go through StopByPid.
 */
#include "tests/support/ProgramProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>

bool StopByPid(QProcess& Process, int TimeoutMs)
{
    // Read while the process runs, since QProcess reports 0 once it has ended.
    const auto pid = static_cast<pid_t>(Process.processId());
    if (Process.state() == QProcess::NotRunning || pid <= 0)
        return false;
    ::kill(pid, SIGTERM);
    const bool ended = Process.waitForFinished(TimeoutMs);
    if (!ended) {
        ::kill(pid, SIGKILL);
        // Collects the killed process, so a stubborn program can take twice TimeoutMs; the result
        // stays false even if this wait succeeds.
        Process.waitForFinished(TimeoutMs);
    }
    return ended && Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0;
}

TProgramProcess::TProgramProcess(const QString& Folder) : FFolder(Folder) {}

TProgramProcess::~TProgramProcess()
{
    Stop();
}

bool TProgramProcess::Install(const QString& Executable)
{
    FProgram = QDir(FFolder).filePath(QFileInfo(Executable).fileName());
    // QFile::copy does not overwrite, so installing the same file name twice in one folder fails.
    if (QFile::copy(Executable, FProgram))
        return true;
    FError = QStringLiteral("cannot copy %1 to %2").arg(Executable, FFolder);
    return false;
}

bool TProgramProcess::Start(const QStringList& Arguments, int TimeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(FFolder).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(FFolder).filePath(QStringLiteral("data")));
    // Inserted last, so a test's own variables override even the three set above.
    for (auto it = FExtraEnvironment.cbegin(); it != FExtraEnvironment.cend(); ++it)
        env.insert(it.key(), it.value());
    FProcess.setProcessEnvironment(env);
    FProcess.setWorkingDirectory(FFolder);
    FProcess.start(FProgram, Arguments);
    if (FProcess.waitForStarted(TimeoutMs))
        return true;
    FError = FProcess.errorString();
    return false;
}

bool TProgramProcess::Signal(int Signal)
{
    const auto pid = static_cast<pid_t>(FProcess.processId());
    // The pid check matters because kill with 0 would signal the test's whole process group.
    return FProcess.state() == QProcess::Running && pid > 0 && ::kill(pid, Signal) == 0;
}

bool TProgramProcess::Stop(int TimeoutMs)
{
    return StopByPid(FProcess, TimeoutMs);
}
