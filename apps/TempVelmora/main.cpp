// TempVelmora: the monitoring program.  Switches: -DEBUG (diagnostic lines to the debug
// output), -EMULATE (no meters: test channels every 200 ms), -CHANGEDATA (with -EMULATE:
// random test values); --help and --version answer and end.  Its settings and data files
// are its executable's name with ".ini" and ".dat", in the folder of DataFolder.h.

#include "controls/QtTranslations.h"
#include "core/DebugUtils.h"
#include "platform/ProgramOptions.h"
#include "platform/TerminationSignals.h"
#include "ui/AppMessages.h"
#include "ui/Program.h"
#include "ui/SingleInstance.h"
#include "ui/fm_Main.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    // Answered before the application object exists: they need no display.
    if (AnswerInfoOption(ArgumentList(argc, argv), ProgramName(), ProgramHelpText()))
        return 0;
    QApplication app(argc, argv);
    // Qt's own buttons and menus in Russian, like the rest of the program.
    InstallQtTranslations(app);
    SetApplicationTitle(ProgramTitle());
    // The tray icon keeps the program alive while its window is hidden; it ends only by a
    // confirmed "Выход", the end of the session or a termination signal; a signal ends the
    // event loop normally, so the device set stops polling and sending before the process ends.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnTerminationSignals(app);

    // One copy per settings folder: a later one calls up the running copy's window and ends
    // before it touches the port, the files or the receiver, saying so in the debug output
    // (and on the screen when that window does not come).  A folder where no lock can be
    // made gets no guard; the start then reports the settings file it cannot write.
    TSingleInstance instance(TOrvexaDeviceSet::DefaultIniSettingsFileName());
    if (instance.Acquire() == TSingleInstance::TStart::Running) {
        const QString why = instance.RunningText();
        TDebugLog(fdtDebugString, QApplication::arguments()).AddDebugStr(why);
        if (!instance.ActivateRunning())
            ShowMessageBox(nullptr, QMessageBox::Warning,
                           why + QStringLiteral(".\nОкно запущенной копии не открылось: проверьте, не зависла ли она."),
                           QMessageBox::Ok);
        return 0;
    }

    // The main window, shown on the taskbar itself, builds and starts everything else.
    std::unique_ptr<TfmMain> form;
    if (!GuardedCall([&] { form = std::make_unique<TfmMain>(); }))
        return 1;
    QObject::connect(&instance, &TSingleInstance::ActivationRequested, form.get(), &TfmMain::BringToFront);
    if (DebugLog && !instance.TakeoverText().isEmpty())
        DebugLog->AddDebugStr(instance.TakeoverText());
    form->show();
    const int result = QApplication::exec();
    form.reset();
    return result;
}
