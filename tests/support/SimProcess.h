#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Runs the meter simulator (orvexa-sim) for a test: its port is a link in a temporary folder.
//
//   TSimProcess sim;
//   ASSERT_TRUE(sim.Start({TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5)})) << sim.ErrorText();
//   port->SetPortName(sim.LinkPath());
//   ASSERT_TRUE(sim.Command("silent 1")) << sim.ErrorText();
//
// The destructor stops the simulator by its pid: SIGTERM, a bounded wait, then SIGKILL.
class TSimProcess {
public:
    TSimProcess();
    ~TSimProcess();
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    // Whether the simulator was built into this tree.
    static bool Available();
    // "--meter ADDR:SERIAL:FLOW:COUNTER1:COUNTER2" as two arguments.
    static QStringList Meter(int address, quint32 serial, double flow, double counter1, double counter2 = 0.0);

    // Starts the simulator with the given arguments after "--link <temporary link>" and waits
    // (bounded) for its first line and the link.  False with ErrorText on failure.
    bool Start(const QStringList& arguments, int timeoutMs = 10000);
    // Sends one command line and waits (bounded) for its acknowledgment.  False with ErrorText
    // when the simulator refused it, did not answer in time or is not running.
    bool Command(const QString& line, int timeoutMs = 5000);
    // Stops the simulator (as the destructor does); true when it ended by itself on SIGTERM.
    bool Stop(int timeoutMs = 5000);
    // Stops the simulator by its pid, leaving its folder, so that Start again publishes the
    // port at the same path: to a client this looks like a USB adapter pulled out.
    bool Unplug(int timeoutMs = 5000);
    // Starts the simulator again after Unplug, with the same arguments on the same path.
    bool PlugBackIn(int timeoutMs = 10000);
    // Waits (bounded) for the simulator to end by itself, e.g. after "quit"; true when it
    // ended with exit code 0.
    bool WaitForExit(int timeoutMs = 5000);

    bool IsRunning() const;
    qint64 Pid() const { return FPid; }
    // The port's path (a symbolic link to the pseudo-terminal).
    QString LinkPath() const { return FLinkPath; }
    // The simulator's first line on standard output.
    QString FirstLine() const { return FFirstLine; }
    // What went wrong last, with the simulator's standard error so far.
    QString ErrorText() const { return FError; }
    // All the simulator wrote on standard error so far.
    QString Stderr();

private:
    bool Fail(const QString& text);
    void DrainStderr();

    bool Launch(int timeoutMs);
    bool Terminate(int timeoutMs);

    std::unique_ptr<QTemporaryDir> FDir;
    QStringList FArguments;
    std::unique_ptr<QProcess> FProcess;
    qint64 FPid = 0;
    QString FLinkPath;
    QString FFirstLine;
    QString FError;
    QByteArray FStderr;
    qsizetype FStderrScanned = 0; // standard error read up to here for refusals
};
