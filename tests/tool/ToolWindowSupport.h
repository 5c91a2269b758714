#pragma once
// Driving the tool's window, whose bus commands run on its bus thread.

#include "platform/Mailbox.h"
#include "tool/fm_Main.h"

#include <QAction>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

// How long a test waits for a bus command of the window to end.
constexpr int ToolCommandWaitMs = 30000;

// The mailbox of the window's thread; first asked for on that thread (RunToolCommand).
inline TMailbox& WindowThreadMailbox()
{
    static TMailbox mailbox;
    return mailbox;
}

// Triggers the action and waits (bounded) until the bus command it started has ended; an action
// that starts none returns at once.
inline void RunToolCommand(NetAddrSetter::TfmMain& Window, QAction* Action)
{
    WindowThreadMailbox();
    QSignalSpy finished(&Window, &NetAddrSetter::TfmMain::BusCommandFinished);
    Action->trigger();
    if (Window.BusCommandRunning()) {
        EXPECT_TRUE(finished.wait(ToolCommandWaitMs)) << "the bus command did not end";
    }
}

// Runs f on the window's (main) thread and waits for it: for hooks of the scripted line, which
// run on the window's bus thread.
inline void OnWindowThread(const std::function<void()>& f)
{
    WindowThreadMailbox().Call(f);
}
