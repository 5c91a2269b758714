/*
 * Checks how errors and questions reach the operator. Most tests put a TMessageBoxRecorder in
 * place before the call, then read back the title, icon, buttons and text of the boxes it
 * recorded. The last two tests create no recorder, so a real modal box opens and the call blocks
 * until a key closes it. That key press has to be queued before the box is opened.
 */
#include "ui/AppMessages.h"

#include "platform/Exception.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Program.h"

#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Presses Key in the next modal window that opens, as the operator would.
void PressInTheNextBox(Qt::Key Key)
{
    // The zero timer fires only once an event loop runs, which here is the loop of the modal box
    // itself. The wait covers the time until the box becomes the active modal widget; if none
    // appears within the limit, no key is sent.
    QTimer::singleShot(0, [Key] {
        WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        if (QWidget* box = QApplication::activeModalWidget())
            QTest::keyClick(box, Key);
    });
}

} // namespace

TEST(ErrorDisplayText, AppendsAFullStopOnlyAfterCharactersAboveIt)
{
    // The outcome turns on the last character's code compared with '.' (0x2E). The Cyrillic letter
    // and the digit 5 lie above it and gain a stop, a text already ending in a stop gets no second
    // one, and an empty text stays empty.
    const struct {
        const char* Message;
        const char* Shown;
    } cases[] = {
        {"Некорректный COM-порт", "Некорректный COM-порт."},
        {"Значение параметра \"Порт\" должно быть <= 65535", "Значение параметра \"Порт\" должно быть <= 65535."},
        {"Параметр \"Порт\" должен быть целым числом. Проверьте правильность ввода.",
         "Параметр \"Порт\" должен быть целым числом. Проверьте правильность ввода."},
        {"ends with a bracket)", "ends with a bracket)"}, // ')' is below '.'
        {"ends with a slash/", "ends with a slash/."},    // '/' is just above '.'
        {"ends with a hyphen-", "ends with a hyphen-"},   // '-' is just below '.'
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorDisplayText(QString::fromUtf8(c.Message)), QString::fromUtf8(c.Shown)) << c.Message;
}

TEST(ShowException, ShowsTheMessageUnderTheApplicationTitleWithAnErrorIcon)
{
    TTitleGuard title(ProgramTitle());
    TMessageBoxRecorder boxes;
    ShowException(Exception(QStringLiteral("Некорректный COM-порт")));
    // A standard exception takes the same path as the program's own type, full stop included.
    ShowException(std::runtime_error("plain failure"));
    ASSERT_EQ(boxes.Requests.size(), 2u);
    EXPECT_EQ(boxes.Requests[0].Title, QStringLiteral("Учёт технической воды Velmora"));
    EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Requests[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(boxes.Requests[0].Text, QStringLiteral("Некорректный COM-порт."));
    EXPECT_EQ(boxes.Requests[1].Text, QStringLiteral("plain failure."));
}

TEST(GuardedCall, ShowsWhatTheWorkRaisesAndCarriesOn)
{
    TMessageBoxRecorder boxes;
    int after = 0;
    EXPECT_FALSE(GuardedCall([&] {
        throw EFileError(QStringLiteral("Не удалось записать файл"));
        ++after; // never reached
    }));
    EXPECT_TRUE(GuardedCall([&] { ++after; }));
    // An int is no std::exception, so this covers the case where there is no message to take from
    // the thrown value. It still has to give false and an error box.
    EXPECT_FALSE(GuardedCall([] { throw 42; }));
    EXPECT_EQ(after, 1);
    // Three calls but two boxes: the work that succeeded shows none.
    ASSERT_EQ(boxes.Requests.size(), 2u);
    EXPECT_EQ(boxes.Requests[0].Text, QStringLiteral("Не удалось записать файл."));
    EXPECT_EQ(boxes.Requests[1].Icon, QMessageBox::Critical);
}

TEST(Confirm, IsTrueOnlyForYes)
{
    TTitleGuard title(ProgramTitle());
    TMessageBoxRecorder boxes(QMessageBox::No);
    EXPECT_FALSE(Confirm(nullptr, QStringLiteral("Обнулить?")));
    // The same recorder serves both answers, so its two requests can be counted together below.
    boxes.SetAnswer(QMessageBox::Yes);
    EXPECT_TRUE(Confirm(nullptr, QStringLiteral("Обнулить?")));
    ASSERT_EQ(boxes.Requests.size(), 2u);
    EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Question);
    EXPECT_EQ(boxes.Requests[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxes.Requests[0].Title, QStringLiteral("Учёт технической воды Velmora"));
}

TEST(ShowMessageBox, ARealBoxClosedWithEscapeAnswersNo)
{
    // No hook: the real modal box, closed by the Escape key as the operator would.
    PressInTheNextBox(Qt::Key_Escape);
    // With no escape button set, Qt uses the only button that has the reject or No role, which
    // makes Escape answer No here.
    EXPECT_EQ(ShowMessageBox(nullptr, QMessageBox::Question, QStringLiteral("?"), QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
}

TEST(ShowMessageBox, ARealBoxAnswersItsDefaultButtonOnEnter)
{
    // The program's questions zero figures or stop work: they default to No.
    PressInTheNextBox(Qt::Key_Return);
    // This overload is given no default button, so the result shows which one ShowMessageBox picks
    // itself.
    EXPECT_EQ(ShowMessageBox(nullptr, QMessageBox::Question, QStringLiteral("?"), QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    // Each queued press serves one box, so it is queued again before every call.
    PressInTheNextBox(Qt::Key_Return);
    EXPECT_FALSE(Confirm(nullptr, QStringLiteral("?")));
    // A box may ask for another default.
    PressInTheNextBox(Qt::Key_Return);
    // The last field names the default button; with Yes there, the same Enter key gives the
    // opposite answer.
    EXPECT_EQ(ShowMessageBox(TMessageBoxRequest{nullptr, QMessageBox::Question, QString(), QStringLiteral("?"),
                                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes}),
              QMessageBox::Yes);
}
