#pragma once
// The tool's window over the simulator's port, its scanner held quick.

#include "tests/support/SimProcess.h"
#include "tests/support/gui/MessageBoxRecorder.h"
#include "tests/tool/ToolTestSupport.h"
#include "tests/tool/ToolWindowSupport.h"
#include "tool/fm_Main.h"

#include <QAction>

#include <gtest/gtest.h>

#include <memory>

class TToolWindowOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TSimProcess::Available())
            GTEST_SKIP() << "orvexa-sim is not built in this tree";
    }

    // Starts the simulator with simArgs and opens the window over its port, scanning
    // firstAddr..lastAddr; false (with Sim.ErrorText()) when the simulator did not start.
    bool Open(const QStringList& simArgs, int firstAddr, int lastAddr)
    {
        if (!Sim.Start(simArgs))
            return false;
        Window = std::make_unique<NetAddrSetter::TfmMain>(
            [firstAddr, lastAddr] {
                auto orvexa = MakeQuickSerialConnector(15);
                orvexa->SetScanRange(quint8(firstAddr), quint8(lastAddr));
                return orvexa;
            },
            [this] { return QStringList{Sim.LinkPath()}; });
        return true;
    }

    // Triggers the window's action by name and waits for its bus command to end.
    void Run(const char* action) { RunToolCommand(*Window, Child<QAction>(action)); }

    template <class T>
    T* Child(const char* name) const
    {
        return Window->findChild<T*>(QString::fromLatin1(name));
    }

    TSimProcess Sim;
    // Answers the window's boxes (a port that cannot be opened, the question before a write).
    TMessageBoxRecorder Boxes{QMessageBox::Yes};
    std::unique_ptr<NetAddrSetter::TfmMain> Window;
};
