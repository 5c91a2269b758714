#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// Stops Process by its pid: SIGTERM, a bounded wait, then SIGKILL.  True when it ended by
// itself on SIGTERM with exit code 0; false too when it was not running.
bool StopByPid(QProcess& Process, int TimeoutMs = 5000);

// Runs a copy of one of the programs from a folder of the test's, offscreen and with the user's
// settings and data folders there too, so that every file it writes lands in that folder.
//
//   QTemporaryDir Dir;
//   TProgramProcess Program{Dir.path()};
//   ASSERT_TRUE(Program.Install(QStringLiteral(VELMORA_TEMPVELMORA))) << Program.ErrorText().toStdString();
//   ASSERT_TRUE(Program.Start({QStringLiteral("-EMULATE")})) << Program.ErrorText().toStdString();
//
// The destructor stops the program by its pid (StopByPid).
class TProgramProcess {
public:
    // Folder must outlive the object.
    explicit TProgramProcess(const QString& Folder);
    ~TProgramProcess();
    TProgramProcess(const TProgramProcess&) = delete;
    TProgramProcess& operator=(const TProgramProcess&) = delete;

    // Copies Executable into the folder.  False with ErrorText on failure.
    bool Install(const QString& Executable);
    // Runs the copy Other installed: a second copy of the same program in the same folder.
    void UseInstalled(const TProgramProcess& Other) { FProgram = Other.FProgram; }
    // Starts the copy in the folder and waits (bounded) until it runs.  False with ErrorText.
    bool Start(const QStringList& Arguments = {}, int TimeoutMs = 10000);
    // A variable of the environment the next Start gives the program (over the test's own).
    void SetEnvironmentVariable(const QString& Name, const QString& Value) { FExtraEnvironment.insert(Name, Value); }
    // Sends Signal to the running program by its pid; false when it is not running.
    bool Signal(int Signal);
    // Stops the program as the destructor does; true when it ended by itself on SIGTERM.
    bool Stop(int TimeoutMs = 10000);

    QProcess& Process() { return FProcess; }
    QString ErrorText() const { return FError; }

private:
    QString FFolder;
    QString FProgram;
    QProcess FProcess;
    QString FError;
    QMap<QString, QString> FExtraEnvironment;
};
