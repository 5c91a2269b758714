#pragma once

#include <QString>
#include <QStringList>

// The options every program answers without starting: "--help" and "--version".  They are
// looked for before the application object exists, so they need no display.  Every other
// argument is the program's own (its switches, -DEBUG and the like) and is passed over.

enum class TInfoOption {
    None,
    Help,
    Version,
};

// The program's arguments as QCoreApplication::arguments() gives them: the path first.
QStringList ArgumentList(int argc, char** argv);

// The first of "--help" and "--version" after the program path; None when neither is given.
TInfoOption FindInfoOption(const QStringList& Arguments);

// "NAME VERSION" (GetVersionText), or the name alone when the program carries no version.
QString VersionAnswer(const QString& ProgramName);

// Answers "--help" with HelpText and "--version" with VersionAnswer on standard output; true
// when it did, and the program then ends with exit code 0.
bool AnswerInfoOption(const QStringList& Arguments, const QString& ProgramName, const QString& HelpText);

// Writes Text to standard output in UTF-8.  A Windows program without a console of its own
// writes to the console it was started from, or to where its output is redirected.
void WriteStandardOutput(const QString& Text);
