// The tool's window when the bus adapter is pulled out and plugged back in.

#include "ToolTestSupport.h"

#include "SimProcess.h"
#include "fm_Main.h"

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using NetAddrSetter::TfmMain;

TEST(ToolVanishedPort, ScanEndsWithTheConnectionErrorAndConnectWorksOnceThePortIsBack)
{
    if (!TSimProcess::Available())
        GTEST_SKIP() << "orvexa-sim is not built in this tree";
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(3, 1001, 1, 10))) << qPrintable(sim.ErrorText());
    auto orvexa = MakeQuickSerialConnector(15);
    orvexa->SetScanRange(1, 5);
    TfmMain window(std::move(orvexa), [&] { return QStringList{sim.LinkPath()}; });
    auto* journal = window.findChild<QPlainTextEdit*>(QStringLiteral("memJournal"));
    auto* devices = window.findChild<QComboBox*>(QStringLiteral("cbCurrDevice"));
    auto* connect = window.findChild<QAction*>(QStringLiteral("actOXConnect"));
    connect->trigger();
    ASSERT_EQ(devices->count(), 1);

    ASSERT_TRUE(sim.Unplug()) << qPrintable(sim.ErrorText());
    journal->clear();
    connect->trigger();
    EXPECT_TRUE(journal->toPlainText().contains(TOrvexaCOMLINProtocol::NotConnectedMessage(sim.LinkPath())))
        << journal->toPlainText().toStdString();
    EXPECT_EQ(window.Orvexa().AskedCount(), 1) << "the scan ends at the failed port";
    EXPECT_FALSE(window.Orvexa().Protocol().Connected());

    ASSERT_TRUE(sim.PlugBackIn()) << qPrintable(sim.ErrorText());
    connect->trigger();
    ASSERT_EQ(devices->count(), 1) << journal->toPlainText().toStdString();
    EXPECT_EQ(window.Orvexa().DeviceList()[0].Serial, 1001u);
}
