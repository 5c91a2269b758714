/*
 * Answers a program's two information options. AnswerInfoOption lets FindInfoOption pick the
 * option, takes the help text or VersionAnswer's line and passes it to WriteStandardOutput, which
 * has one body for Windows and one for other systems. When neither option is given it returns
 * false and writes nothing.
 */
#include "platform/ProgramOptions.h"

#include "platform/AboutUtils.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

QStringList ArgumentList(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

TInfoOption FindInfoOption(const QStringList& Arguments)
{
    // Index 0 is the program path. The first match wins: "--version --help" gives Version.
    for (int i = 1; i < Arguments.size(); ++i) {
        if (Arguments.at(i) == QLatin1String("--help"))
            return TInfoOption::Help;
        if (Arguments.at(i) == QLatin1String("--version"))
            return TInfoOption::Version;
    }
    return TInfoOption::None;
}

QString VersionAnswer(const QString& ProgramName)
{
    const QString version = GetVersionText();
    return version.isEmpty() ? ProgramName : ProgramName + QLatin1Char(' ') + version;
}

bool AnswerInfoOption(const QStringList& Arguments, const QString& ProgramName, const QString& HelpText)
{
    switch (FindInfoOption(Arguments)) {
    case TInfoOption::None: return false;
    case TInfoOption::Help:
        WriteStandardOutput(HelpText.endsWith(QLatin1Char('\n')) ? HelpText : HelpText + QLatin1Char('\n'));
        return true;
    case TInfoOption::Version: WriteStandardOutput(VersionAnswer(ProgramName) + QLatin1Char('\n')); return true;
    }
    return false;
}

#ifdef Q_OS_WIN

void WriteStandardOutput(const QString& Text)
{
    // A program of the Windows subsystem starts without standard handles unless its output
    // is redirected; started from a console, it borrows that one.
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        // Fails when the parent has no console; out then stays invalid and the text is dropped.
        if (::AttachConsole(ATTACH_PARENT_PROCESS))
            out = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (out == nullptr || out == INVALID_HANDLE_VALUE)
            return;
    }
    DWORD mode = 0;
    // Succeeds only for a console, which takes UTF-16 and gets CR LF line ends; a file or pipe
    // gets UTF-8 bytes with the line ends as they are.
    if (::GetConsoleMode(out, &mode)) {
        QString text = Text;
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        DWORD written = 0;
        ::WriteConsoleW(out, reinterpret_cast<const wchar_t*>(text.utf16()), DWORD(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = Text.toUtf8();
    DWORD written = 0;
    ::WriteFile(out, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
}

#else

void WriteStandardOutput(const QString& Text)
{
    const QByteArray bytes = Text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Pushes the text out of the stdio buffer before the caller goes on.
    std::fflush(stdout);
}

#endif
