// OrvexaNetAddrSetter: the service tool that finds the meters on the LIN bus and writes a new
// bus address into one of them.

#include "tool/fm_Main.h"

#include "controls/QtTranslations.h"
#include "platform/ProgramOptions.h"
#include "platform/TerminationSignals.h"
#include "tool/ToolProgram.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Answered before the application object exists: they need no display.
    if (AnswerInfoOption(ArgumentList(argc, argv), ToolProgramName(), ToolHelpText()))
        return 0;
    QApplication app(argc, argv);
    // Qt's own buttons and menus in Russian, like the rest of the tool.
    InstallQtTranslations(app);
    // A termination signal ends the event loop, so the window goes and the port it holds is
    // closed with its lock file, as at "Выход".
    QuitOnTerminationSignals(app);
    // The window's caption is the only title, also of its message boxes.
    NetAddrSetter::TfmMain fmMain;
    fmMain.show();
    return app.exec();
}
