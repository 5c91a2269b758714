/*
 * Runs the simulator as a child process and talks to it through its standard streams. Start makes
 * the folder and stores the arguments, then Launch starts the process and waits for its first
 * output line and the link. Command writes to standard input, then watches standard output for the
 * acknowledgment and standard error for a refusal. Unplug drops just the process, so PlugBackIn
 * can launch again from the kept folder and arguments, while Stop drops both. Failures reported
 * through Fail carry the collected standard error.
 */
#include "tests/support/SimProcess.h"

#include "tests/support/ProgramProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocale>

namespace {

// Without the build macro the path is empty, which Available() takes as not built.
QString ProgramPath()
{
#ifdef VELMORA_ORVEXA_SIM
    return QStringLiteral(VELMORA_ORVEXA_SIM);
#else
    return QString();
#endif
}

// The C locale keeps the decimal point a dot whatever the default locale, and 17 significant
// digits let a double be read back exactly.
QString Num(double v)
{
    return QLocale::c().toString(v, 'g', 17);
}

} // namespace

TSimProcess::TSimProcess() = default;

TSimProcess::~TSimProcess()
{
    Stop();
}

bool TSimProcess::Available()
{
    return !ProgramPath().isEmpty();
}

// Meter(1, 123456, 3.75, 1234.5, 12.5) gives "--meter" and "1:123456:3.75:1234.5:12.5".
QStringList TSimProcess::Meter(int address, quint32 serial, double flow, double counter1, double counter2)
{
    return {QStringLiteral("--meter"),
            QStringLiteral("%1:%2:%3:%4:%5").arg(address).arg(serial).arg(Num(flow), Num(counter1), Num(counter2))};
}

// Returns false so that callers can report and leave in one statement; draining first puts the
// newest output into the text.
bool TSimProcess::Fail(const QString& text)
{
    DrainStderr();
    FError = text;
    const QString err = QString::fromLocal8Bit(FStderr).trimmed();
    if (!err.isEmpty())
        FError += QStringLiteral("\norvexa-sim stderr:\n") + err;
    return false;
}

void TSimProcess::DrainStderr()
{
    if (FProcess)
        FStderr += FProcess->readAllStandardError();
}

QString TSimProcess::Stderr()
{
    DrainStderr();
    return QString::fromLocal8Bit(FStderr);
}

bool TSimProcess::IsRunning() const
{
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

bool TSimProcess::Start(const QStringList& arguments, int timeoutMs)
{
    if (FProcess)
        return Fail(QStringLiteral("the simulator was started already"));
    if (!Available())
        return Fail(QStringLiteral("orvexa-sim is not built in this tree"));
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid())
        return Fail(QStringLiteral("no temporary folder: %1").arg(FDir->errorString()));
    FLinkPath = FDir->filePath(QStringLiteral("ttyORVEXA"));
    FArguments = arguments;
    return Launch(timeoutMs);
}

bool TSimProcess::Launch(int timeoutMs)
{
    FProcess = std::make_unique<QProcess>();
    FProcess->setProgram(ProgramPath());
    FProcess->setArguments(QStringList{QStringLiteral("--link"), FLinkPath} + FArguments);
    FProcess->start();
    if (!FProcess->waitForStarted(timeoutMs))
        return Fail(QStringLiteral("orvexa-sim did not start: %1").arg(FProcess->errorString()));
    FPid = FProcess->processId();

    // The deadline starts after waitForStarted, which had its own timeoutMs, so a launch may take
    // up to about twice that.
    const QDeadlineTimer deadline(timeoutMs);
    while (!FProcess->canReadLine()) {
        if (FProcess->state() == QProcess::NotRunning)
            return Fail(QStringLiteral("orvexa-sim ended at start with code %1").arg(FProcess->exitCode()));
        if (deadline.hasExpired())
            return Fail(QStringLiteral("orvexa-sim wrote no first line within %1 ms").arg(timeoutMs));
        FProcess->waitForReadyRead(20);
    }
    FFirstLine = QString::fromLocal8Bit(FProcess->readLine()).trimmed();
    // The link is renamed into place before the first line; check it resolves all the same.
    while (!QFileInfo::exists(FLinkPath)) {
        if (deadline.hasExpired())
            return Fail(QStringLiteral("the link %1 did not appear within %2 ms").arg(FLinkPath).arg(timeoutMs));
        FProcess->waitForReadyRead(5);
    }
    return true;
}

bool TSimProcess::Unplug(int timeoutMs)
{
    if (!IsRunning())
        return Fail(QStringLiteral("orvexa-sim is not running"));
    const bool clean = Terminate(timeoutMs);
    FProcess.reset();
    return clean;
}

bool TSimProcess::PlugBackIn(int timeoutMs)
{
    if (FProcess || !FDir)
        return Fail(QStringLiteral("orvexa-sim is running or was never started"));
    // The offset indexes into FStderr, so the two are reset together before the new process
    // writes.
    FStderr.clear();
    FStderrScanned = 0;
    return Launch(timeoutMs);
}

bool TSimProcess::Command(const QString& line, int timeoutMs)
{
    if (!IsRunning())
        return Fail(QStringLiteral("orvexa-sim is not running; command \"%1\" not sent").arg(line));
    DrainStderr();
    // Skips the complete lines already there, so an old refusal isn't taken for this one; without
    // a line break, -1 + 1 starts at 0.
    FStderrScanned = FStderr.lastIndexOf('\n') + 1;
    FProcess->write(line.toUtf8() + '\n');
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        FProcess->waitForBytesWritten(0);
        while (FProcess->canReadLine()) {
            if (FProcess->readLine().trimmed() == "ok")
                return true;
        }
        // A refusal comes as "error: ..." on standard error; other lines there are log.
        DrainStderr();
        // Takes complete lines only: after "log\nerr" the offset is 4 and "err" waits for its line
        // break.
        for (qsizetype eol; (eol = FStderr.indexOf('\n', FStderrScanned)) >= 0;) {
            const QByteArray errLine = FStderr.mid(FStderrScanned, eol - FStderrScanned);
            FStderrScanned = eol + 1;
            if (errLine.startsWith("error:")) {
                FError = QStringLiteral("orvexa-sim refused \"%1\": %2").arg(line, QString::fromLocal8Bit(errLine));
                return false;
            }
        }
        if (FProcess->state() == QProcess::NotRunning)
            return Fail(QStringLiteral("orvexa-sim ended while running \"%1\"").arg(line));
        if (deadline.hasExpired())
            return Fail(QStringLiteral("orvexa-sim did not acknowledge \"%1\" within %2 ms").arg(line).arg(timeoutMs));
        FProcess->waitForReadyRead(10);
    }
}

bool TSimProcess::WaitForExit(int timeoutMs)
{
    if (!FProcess)
        return false;
    // waitForFinished also returns false for a process that has already ended, hence the look at
    // the state.
    if (!FProcess->waitForFinished(timeoutMs) && FProcess->state() != QProcess::NotRunning)
        return Fail(QStringLiteral("orvexa-sim did not end within %1 ms").arg(timeoutMs));
    DrainStderr();
    return FProcess->exitStatus() == QProcess::NormalExit && FProcess->exitCode() == 0;
}

bool TSimProcess::Terminate(int timeoutMs)
{
    // Callers must make sure FProcess is set, as it is dereferenced here.
    const bool clean = StopByPid(*FProcess, timeoutMs);
    DrainStderr();
    return clean;
}

bool TSimProcess::Stop(int timeoutMs)
{
    const bool clean = FProcess ? Terminate(timeoutMs) : false;
    // The process goes before the folder that holds its link.
    FProcess.reset();
    FDir.reset();
    return clean;
}
