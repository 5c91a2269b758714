#pragma once

#include <QString>

class QCoreApplication;

// The monitoring program's title: the caption of its confirmations and error boxes.
QString ProgramTitle();

// Makes SIGINT and SIGTERM end the event loop normally, so the program shuts down as after
// "Выход" (the device set stops polling and sending before the process ends).  Does nothing
// where there are no such signals.
void QuitOnTerminationSignals(QCoreApplication& App);
