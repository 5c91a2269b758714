// The tool's check box "Показывать обмен": off, the journal holds the scan's results only; on,
// every bus transaction of the scan adds its trace line.

#include "tests/tool/ToolWindowOnSim.h"

#include <QAction>
#include <QCheckBox>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using ToolShowExchange = TToolWindowOnSim;

TEST_F(ToolShowExchange, CheckBoxAddsATraceLinePerTransactionToTheJournal)
{
    ASSERT_TRUE(Open(TSimProcess::Meter(3, 1001, 1, 10), 1, 5)) << qPrintable(Sim.ErrorText());
    auto* journal = Child<QPlainTextEdit>("memJournal");
    auto* show = Child<QCheckBox>("cbShowExchange");
    ASSERT_TRUE(journal && show);
    EXPECT_EQ(show->text(), QStringLiteral("Показывать о&бмен"));
    EXPECT_EQ(show->parentWidget()->objectName(), QStringLiteral("pnlControls"));
    EXPECT_FALSE(show->isChecked());

    // The thorough scan asks every address once: one transaction each.
    Child<QCheckBox>("cbThoroughScan")->setChecked(true);
    const auto traceLines = [&] {
        return journal->toPlainText().split(QLatin1Char('\n')).filter(QStringLiteral(" функция 4: запрос "));
    };
    Run("actOXConnect");
    EXPECT_TRUE(traceLines().isEmpty());

    show->setChecked(true);
    journal->clear();
    Run("actOXConnect");
    const QStringList lines = traceLines();
    ASSERT_EQ(lines.size(), 5) << journal->toPlainText().toStdString();
    for (int a = 1; a <= 5; ++a) {
        const QString& line = lines[a - 1];
        EXPECT_TRUE(line.contains(QStringLiteral(" адрес %1 функция 4: ").arg(a))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(a == 3 ? QStringLiteral("; норма") : QStringLiteral("; нет ответа")))
            << line.toStdString();
    }

    show->setChecked(false);
    journal->clear();
    Run("actOXConnect");
    EXPECT_TRUE(traceLines().isEmpty());
}
