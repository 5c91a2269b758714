// The tool's window when the bus adapter is pulled out and plugged back in.

#include "meter/BusMeter.h"
#include "tests/tool/ToolWindowOnSim.h"

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using ToolVanishedPort = TToolWindowOnSim;

TEST_F(ToolVanishedPort, ScanEndsWithTheConnectionErrorAndConnectWorksOnceThePortIsBack)
{
    ASSERT_TRUE(Open(TSimProcess::Meter(3, 1001, 1, 10), 1, 5)) << qPrintable(Sim.ErrorText());
    auto* journal = Child<QPlainTextEdit>("memJournal");
    auto* devices = Child<QComboBox>("cbCurrDevice");
    Run("actOXConnect");
    ASSERT_EQ(devices->count(), 1);

    ASSERT_TRUE(Sim.Unplug()) << qPrintable(Sim.ErrorText());
    journal->clear();
    Run("actOXConnect");
    EXPECT_TRUE(journal->toPlainText().contains(TBusMeter::NotConnectedMessage(Sim.LinkPath())))
        << journal->toPlainText().toStdString();
    EXPECT_EQ(Window->Orvexa().AskedCount(), 1) << "the scan ends at the failed port";
    EXPECT_FALSE(Window->Orvexa().Bus().Connected());

    ASSERT_TRUE(Sim.PlugBackIn()) << qPrintable(Sim.ErrorText());
    Run("actOXConnect");
    ASSERT_EQ(devices->count(), 1) << journal->toPlainText().toStdString();
    EXPECT_EQ(Window->Orvexa().DeviceList()[0].Serial, 1001u);
}
