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
    Boxes.Requests.clear();
    Run("actOXConnect");
    // Told at the connection, with the port's reason, in the journal and a box; nothing asked.
    const QString failed = QStringLiteral("Не удалось открыть порт %1: порт не найден").arg(Sim.LinkPath());
    EXPECT_TRUE(journal->toPlainText().contains(failed)) << journal->toPlainText().toStdString();
    EXPECT_EQ(Boxes.Texts(), QStringList{failed});
    EXPECT_FALSE(journal->toPlainText().contains(QStringLiteral("подключён")));
    EXPECT_FALSE(Window->Orvexa().Bus().Connected());

    ASSERT_TRUE(Sim.PlugBackIn()) << qPrintable(Sim.ErrorText());
    Run("actOXConnect");
    ASSERT_EQ(devices->count(), 1) << journal->toPlainText().toStdString();
    EXPECT_EQ(Window->Orvexa().DeviceList()[0].Serial, 1001u);
}
