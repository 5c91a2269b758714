// The tool's window keeps its bus traffic on its bus thread: the port is never used on the
// window's thread, from its making to its end, the window handles its events while a transaction runs, a stop ends a scan
// within one transaction, and the commands stay disabled while the bus thread works.

#include "tests/tool/ToolTestSupport.h"
#include "tests/tool/ToolWindowSupport.h"

#include "controls/NumberEdit.h"
#include "tests/support/ThreadRecordingPort.h"
#include "tests/support/gui/MessageBoxRecorder.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTimer>

#include <gtest/gtest.h>

using NetAddrSetter::TfmMain;

namespace {

class ToolBusThread : public ::testing::Test {
protected:
    void Create()
    {
        FWindow = std::make_unique<TfmMain>(
            [this] {
                return FLine.MakeConnector([this](std::unique_ptr<IBytePort> port) {
                    return std::make_unique<TThreadRecordingPort>(std::move(port), FCalls);
                });
            },
            [] { return QStringList{QStringLiteral("COM3")}; });
    }

    template <class T>
    T* Child(const char* name)
    {
        return FWindow->findChild<T*>(QString::fromLatin1(name));
    }
    void Run(const char* action) { RunToolCommand(*FWindow, Child<QAction>(action)); }

    TFakeLine FLine;
    std::shared_ptr<TPortCalls> FCalls = std::make_shared<TPortCalls>();
    std::unique_ptr<TfmMain> FWindow;
    TMessageBoxRecorder FBoxes{QMessageBox::Yes}; // the question before a write is answered Yes
};

TEST_F(ToolBusThread, ThePortIsUsedOnlyOnTheBusThreadThroughScanAddressChangeAndClose)
{
    FLine.AccessText = QStringLiteral("RSTUV");
    FLine.AddMeter(3, 1001);
    FLine.AddMeter(17, 2002);
    Create();

    Run("actOXConnect");
    ASSERT_EQ(FoundAddrs(FWindow->Orvexa()), (QList<int>{3, 17}));
    Child<TLegacyNumberEdit>("neNetAddr")->setText(QStringLiteral("9"));
    Run("actUpdateNetAddr");
    ASSERT_EQ(FoundAddrs(FWindow->Orvexa()), (QList<int>{9, 17}));
    FWindow.reset();

    const std::vector<TPortCalls::TCall> calls = FCalls->Calls();
    QStringList names;
    for (const auto& c : calls)
        names << c.Name;
    for (const char* name : {"SetPortName", "SetTimeouts", "Open", "Purge", "Write", "Read", "Close", "Destroy"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    ASSERT_FALSE(calls.empty());
    QThread* bus = calls.front().Thread;
    EXPECT_NE(bus, QApplication::instance()->thread());
    for (const auto& c : calls)
        ASSERT_EQ(c.Thread, bus) << qPrintable(c.Name) << " on another thread";
}

TEST_F(ToolBusThread, TheWindowHandlesItsEventsWhileATransactionRuns)
{
    // Inside the transaction of address 50 the bus thread waits until the window's thread has
    // handled an event posted to it.
    QSemaphore handled;
    bool acquired = false;
    FLine.AtAddr(50, [&] {
        QTimer::singleShot(0, QApplication::instance(), [&] { handled.release(); });
        acquired = handled.tryAcquire(1, ToolCommandWaitMs);
    });
    Create();

    Run("actOXConnect");

    EXPECT_TRUE(acquired);
    EXPECT_EQ(FLine.RequestAddrs().size(), 255);
}

// Stopped while the request to an address is on its way: that transaction ends, no other starts.
TEST_F(ToolBusThread, StopEndsTheScanWithinOneTransaction)
{
    const struct {
        const char* name;
        int stopAt;
        const char* how; // the button, or closing the window
    } cases[] = {
        {"first address by the button", 1, "btnStopScan"},
        {"middle address by the button", 128, "btnStopScan"},
        {"last address by the button", 255, "btnStopScan"},
        {"middle address by closing", 77, "btnClose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FLine.State->Writes.clear();
        int writesAtStop = -1;
        FLine.AtAddr(quint8(c.stopAt), [&] {
            OnWindowThread([&] {
                Child<QPushButton>(c.how)->click();
                writesAtStop = int(FLine.State->Writes.size());
            });
        });
        Create();
        FWindow->show();

        Run("actOXConnect");

        EXPECT_EQ(int(FLine.State->Writes.size()), writesAtStop) << "a request after the stop";
        EXPECT_EQ(FLine.RequestAddrs().size(), c.stopAt);
        EXPECT_EQ(FWindow->Orvexa().AskedCount(), c.stopAt);
        EXPECT_TRUE(FWindow->Orvexa().ScanStopped() || c.stopAt == 255);
        FWindow.reset();
    }
}

TEST_F(ToolBusThread, CommandsAreDisabledWhileTheBusThreadWorksAndEnabledAfter)
{
    FLine.AccessText = QStringLiteral("RSTUV");
    FLine.AddMeter(3, 1001);
    Create();
    Run("actOXConnect");
    ASSERT_EQ(FoundAddrs(FWindow->Orvexa()), QList<int>{3});

    // Seen from the window's thread at every request of an address change and its rescan.
    struct TSeen {
        bool connect, update, edit, connectButton, setButton;
    };
    std::vector<TSeen> seen;
    FLine.OnRequest = [&](quint8) {
        OnWindowThread([&] {
            seen.push_back({Child<QAction>("actOXConnect")->isEnabled(),
                            Child<QAction>("actUpdateNetAddr")->isEnabled(), Child<QWidget>("neNetAddr")->isEnabled(),
                            Child<QPushButton>("btnConnect")->isEnabled(),
                            Child<QPushButton>("btnSetAddr")->isEnabled()});
        });
    };
    Child<TLegacyNumberEdit>("neNetAddr")->setText(QStringLiteral("9"));
    Run("actUpdateNetAddr");

    ASSERT_EQ(seen.size(), 2u + 255u); // access record, address, the rescan
    int enabled = 0;
    for (const TSeen& s : seen)
        enabled += s.connect + s.update + s.edit + s.connectButton + s.setButton;
    EXPECT_EQ(enabled, 0);
    EXPECT_TRUE(Child<QAction>("actOXConnect")->isEnabled());
    EXPECT_TRUE(Child<QAction>("actUpdateNetAddr")->isEnabled());
    EXPECT_TRUE(Child<QWidget>("neNetAddr")->isEnabled());
    EXPECT_FALSE(FWindow->BusCommandRunning());
}

} // namespace
