// Qt's own texts in Russian, as both programs load them at start.

#include "controls/QtTranslations.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Qt's catalogue installed for one test, taken away after it.
class QtTranslations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pointer is kept because the fixture has to take the catalogue out again. When it is
        // null the assertion skips the test body, but TearDown still runs, which is why it checks
        // the pointer.
        Translator = InstallQtTranslations(*QCoreApplication::instance());
        ASSERT_NE(Translator, nullptr) << "Qt's Russian catalogue (qt6-translations-l10n) is not installed";
    }
    void TearDown() override
    {
        if (Translator) {
            // An installed translator serves the whole application, so one left behind would carry
            // Russian texts into later tests.
            QCoreApplication::removeTranslator(Translator);
            delete Translator;
        }
    }
    QTranslator* Translator = nullptr;
};

// Drops the '&' that marks a keyboard mnemonic, so "&Да" compares equal to "Да". The text is taken
// by value, so the caller's string is not changed.
QString Plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

} // namespace

TEST_F(QtTranslations, StandardButtonsOfMessageBoxesAreRussian)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("ТН - QORAD"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(Plain(box.button(QMessageBox::Yes)->text()), QStringLiteral("Да"));
    EXPECT_EQ(Plain(box.button(QMessageBox::No)->text()), QStringLiteral("Нет"));
    EXPECT_EQ(Plain(box.button(QMessageBox::Ok)->text()), QStringLiteral("OK"));
    EXPECT_EQ(Plain(box.button(QMessageBox::Cancel)->text()), QStringLiteral("Отмена"));
}

TEST_F(QtTranslations, EditFieldsContextMenuIsRussian)
{
    QLineEdit edit;
    // The caller owns the menu that Qt creates here. It is declared after the edit field and so is
    // destroyed before it.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    // An action's text may carry its shortcut after a tab. Only the part before the tab is kept,
    // and separators are left out so that they do not shift the first four entries.
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << Plain(a->text()).section(QLatin1Char('\t'), 0, 0);
    ASSERT_GE(texts.size(), 4);
    EXPECT_EQ(texts.mid(0, 4), (QStringList{QStringLiteral("Отменить действие"), QStringLiteral("Повторить действие"),
                                            QStringLiteral("Вырезать"), QStringLiteral("Копировать")}));
}

// A site computer has no Qt translations folder: the programs' own copy must do alone.
TEST(QtTranslationsBuiltIn, TheProgramsOwnCopyGivesRussianButtons)
{
    QCoreApplication* app = QCoreApplication::instance();
    QTranslator* installed = InstallQtTranslations(*app); // registers the built-in copy
    // The translator just installed is taken out again, so the Russian texts below can come only
    // from builtIn. A null result is accepted, since the copy is loaded directly afterwards.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    QTranslator builtIn;
    ASSERT_TRUE(builtIn.load(QStringLiteral("qtbase_ru"), QString::fromLatin1(BuiltInQtTranslations)));
    ASSERT_TRUE(QCoreApplication::installTranslator(&builtIn));
    QMessageBox box(QMessageBox::Question, QStringLiteral("ТН - QORAD"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(Plain(box.button(QMessageBox::Yes)->text()), QStringLiteral("Да"));
    EXPECT_EQ(Plain(box.button(QMessageBox::No)->text()), QStringLiteral("Нет"));
    EXPECT_EQ(Plain(box.button(QMessageBox::Cancel)->text()), QStringLiteral("Отмена"));
    // builtIn is a local object, so it leaves the application before the function ends.
    QCoreApplication::removeTranslator(&builtIn);
}
