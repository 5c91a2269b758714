#pragma once

class QCoreApplication;

// Termination requests from outside the process, turned into an orderly end: SIGINT and
// SIGTERM on POSIX systems, Ctrl+C and Ctrl+Break at a Windows console.  The handlers only
// write one byte into a self-pipe; everything else happens outside signal context.

// Installs the handlers once per process; later calls do nothing.  False when the pipe could
// not be made (the handlers are then not installed).
bool InstallTerminationSignals();

// The read end of the self-pipe: readable while a request is pending.  -1 before
// InstallTerminationSignals() and where there is no pipe (Windows).  For programs that wait
// in poll() rather than in an event loop.
int TerminationSignalFd();

// Takes the pending requests out of the pipe; true when there was at least one.
bool TakeTerminationRequests();

// Installs the handlers and quits App's event loop (exit code 0) on a request.  False when
// the handlers could not be installed.
bool QuitOnTerminationSignals(QCoreApplication& App);
