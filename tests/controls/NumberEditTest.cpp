/*
 * Drives two numeric line edits, TNumberEdit and TLegacyNumberEdit, through the interface they
 * share and records where they differ. A test builds the edit, usually inside a TEditForm, under a
 * chosen locale and IsInteger, since these decide the accepted characters. It then enters text by
 * key events or setText and reads it back through GetValue or one of the checks. Typed keys are
 * filtered but pasted and assigned text is not, so the checks must catch bad text and raise an
 * Exception quoting the field's caption. The selection and focus tests show real windows, because
 * focus depends on an active one.
 */
#include "controls/NumberEdit.h"

#include "platform/Exception.h"
#include "tests/support/LocaleGuard.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

enum class TForm { Current, Legacy };

const char* FormName(TForm form)
{
    return form == TForm::Current ? "TNumberEdit" : "TLegacyNumberEdit";
}

// A form holding one labelled numeric edit of the chosen kind.
struct TEditForm {
    // The caption matters because error messages quote it; tests that pass none expect "Порт" in
    // the text.
    explicit TEditForm(TForm kind, const QString& caption = QStringLiteral("Порт"))
    {
        // The layout, label and edit all end up under Form, which deletes them; the raw pointers
        // below are valid as long as this struct lives.
        auto* layout = new QVBoxLayout(&Form);
        Label = new QLabel(caption, &Form);
        if (kind == TForm::Current)
            Edit = new TNumberEdit(&Form);
        else
            Edit = new TLegacyNumberEdit(&Form);
        Edit->setObjectName(QStringLiteral("neValue"));
        Edit->SetEditLabel(Label);
        layout->addWidget(Label);
        layout->addWidget(Edit);
    }

    QWidget Form;
    QLabel* Label = nullptr;
    // Held by the base type so one test body can drive both controls; members that belong to
    // TNumberEdit, such as SetCanBeEmpty, need a cast.
    TCustomNumberEdit* Edit = nullptr;
};

// The message of the exception fn raises; empty when it raises none.
QString RaisedMessage(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Exception& e) {
        // An exception with an empty message gets a placeholder, because an empty result already
        // means that nothing was raised.
        return e.Message().isEmpty() ? QStringLiteral("<empty message>") : e.Message();
    }
    return {};
}

// Sends one key press as the platform delivers it; true when the edit accepted it.
bool PressKey(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text)
{
    // Key, modifiers and text are given separately, so a case can send for instance a keypad comma
    // or a control character. sendEvent returns after delivery, so the accepted flag can be read
    // from the local event.
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(target, &release);
    return press.isAccepted();
}

} // namespace

// ---- Key filter ----

struct TKeyCase {
    const char* Name;
    int Key;
    Qt::KeyboardModifiers Mods;
    QString Text;
    bool IsInteger;
    // In force before the control is built, since the decimal separator follows it.
    const char* Locale;
    QString Current; // text of the current form after the key, starting from "12" with the cursor at the end
    QString Legacy;  // the same for the earlier form
};

TEST(NumberEditKeyFilter, EachFormLetsThroughItsOwnCharacters)
{
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const QString ctrlA(QChar(1));
    // In these cases the two controls differ on the space alone: "12 " against "12". Under ru_RU a
    // point, from either part of the keyboard, comes out as a comma. Under en_US the keypad comma
    // becomes a point, while the comma of the main block is dropped. Delete and Left carry no
    // printable character and leave the text alone, since the cursor stands behind its last digit.
    const TKeyCase cases[] = {
        {"digit", Qt::Key_5, none, "5", true, "ru_RU", "125", "125"},
        {"plus", Qt::Key_Plus, none, "+", true, "ru_RU", "12+", "12+"},
        {"minus", Qt::Key_Minus, none, "-", false, "ru_RU", "12-", "12-"},
        {"latin letter", Qt::Key_A, none, "a", false, "ru_RU", "12", "12"},
        {"cyrillic letter", 0x0416, none, QStringLiteral("ж"), false, "ru_RU", "12", "12"},
        {"E in float field", Qt::Key_E, Qt::ShiftModifier, "E", false, "ru_RU", "12E", "12E"},
        {"e in float field", Qt::Key_E, none, "e", false, "ru_RU", "12e", "12e"},
        {"E in integer field", Qt::Key_E, Qt::ShiftModifier, "E", true, "ru_RU", "12", "12"},
        {"e in integer field", Qt::Key_E, none, "e", true, "ru_RU", "12", "12"},
        {"comma, comma locale", Qt::Key_Comma, none, ",", false, "ru_RU", "12,", "12,"},
        // "." and the keypad's decimal key type the locale's separator in fraction fields.
        {"point, comma locale", Qt::Key_Period, none, ".", false, "ru_RU", "12,", "12,"},
        {"keypad point, comma locale", Qt::Key_Period, Qt::KeypadModifier, ".", false, "ru_RU", "12,", "12,"},
        {"keypad comma, comma locale", Qt::Key_Comma, Qt::KeypadModifier, ",", false, "ru_RU", "12,", "12,"},
        {"point, point locale", Qt::Key_Period, none, ".", false, "en_US", "12.", "12."},
        {"keypad comma, point locale", Qt::Key_Comma, Qt::KeypadModifier, ",", false, "en_US", "12.", "12."},
        {"comma, point locale", Qt::Key_Comma, none, ",", false, "en_US", "12", "12"},
        {"point in integer field", Qt::Key_Period, none, ".", true, "ru_RU", "12", "12"},
        {"keypad point in integer field", Qt::Key_Period, Qt::KeypadModifier, ".", true, "en_US", "12", "12"},
        {"separator in integer field", Qt::Key_Comma, none, ",", true, "ru_RU", "12", "12"},
        {"backspace", Qt::Key_Backspace, none, "\b", true, "ru_RU", "1", "1"},
        {"space", Qt::Key_Space, none, " ", false, "ru_RU", "12 ", "12"},
        {"delete types nothing", Qt::Key_Delete, none, QString(QChar(127)), true, "ru_RU", "12", "12"},
        {"left arrow types nothing", Qt::Key_Left, none, "", true, "ru_RU", "12", "12"},
    };
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        for (const TKeyCase& c : cases) {
            SCOPED_TRACE(std::string(FormName(form)) + ": " + c.Name);
            // Declared before the form, so it takes effect first and outlives the edit.
            TLocaleGuard locale(QString::fromLatin1(c.Locale));
            TEditForm f(form);
            f.Edit->SetIsInteger(c.IsInteger);
            f.Edit->setText(QStringLiteral("12"));
            PressKey(f.Edit, c.Key, c.Mods, c.Text);
            EXPECT_EQ(f.Edit->text(), form == TForm::Current ? c.Current : c.Legacy);
        }
    }
}

TEST(NumberEditKeyFilter, DeleteAndArrowsStillEditInBothForms)
{
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        TEditForm f(form);
        f.Edit->SetIsInteger(true);
        f.Edit->setText(QStringLiteral("12"));
        // Home puts the cursor before "1", so Delete has a digit to remove and "12" becomes "2".
        // The character 127 that comes with Delete must not get the key refused.
        PressKey(f.Edit, Qt::Key_Home, Qt::NoModifier, QString());
        PressKey(f.Edit, Qt::Key_Delete, Qt::NoModifier, QString(QChar(127)));
        EXPECT_EQ(f.Edit->text(), QStringLiteral("2"));
    }
}

// Ctrl+A then a digit replaces the number in both forms: "1" typed over 1 must not give 11.
TEST(NumberEditKeyFilter, ControlASelectsAllInBothForms)
{
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        TEditForm f(form);
        f.Edit->SetIsInteger(true);
        f.Edit->setText(QStringLiteral("1"));
        // Ctrl+A arrives with the control character 1 as its text, which must not get the key
        // refused, or nothing would be selected.
        EXPECT_TRUE(PressKey(f.Edit, Qt::Key_A, Qt::ControlModifier, QString(QChar(1))));
        EXPECT_EQ(f.Edit->selectedText(), QStringLiteral("1"));
        PressKey(f.Edit, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
        EXPECT_EQ(f.Edit->text(), QStringLiteral("1"));
    }
}

TEST(NumberEditKeyFilter, CopyCutAndPasteKeysWorkOnlyInTheCurrentForm)
{
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        const bool works = form == TForm::Current;
        TEditForm f(form);
        f.Edit->SetIsInteger(true);

        f.Edit->setText(QStringLiteral("12"));
        f.Edit->selectAll();
        // A known clipboard content makes a refused copy visible: it still reads "none".
        QApplication::clipboard()->setText(QStringLiteral("none"));
        PressKey(f.Edit, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
        EXPECT_EQ(QApplication::clipboard()->text(), works ? QStringLiteral("12") : QStringLiteral("none"));

        // The selection from selectAll is still there, so a working cut empties the field.
        PressKey(f.Edit, Qt::Key_X, Qt::ControlModifier, QString(QChar(24)));
        EXPECT_EQ(f.Edit->text(), works ? QString() : QStringLiteral("12"));

        // Sets the text afresh, which also drops the selection: a working paste then appends "7"
        // to give "127" instead of replacing the number.
        f.Edit->setText(QStringLiteral("12"));
        QApplication::clipboard()->setText(QStringLiteral("7"));
        PressKey(f.Edit, Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
        EXPECT_EQ(f.Edit->text(), works ? QStringLiteral("127") : QStringLiteral("12"));
    }
}

TEST(NumberEditKeyFilter, PastedTextIsNotFiltered)
{
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        TEditForm f(form);
        f.Edit->SetIsInteger(true);
        f.Edit->setText(QStringLiteral("12"));
        QApplication::clipboard()->setText(QStringLiteral("x"));
        // Shift+Insert also pastes, but its event carries no text, and both controls let it
        // through. The "x" lands in an integer field, which is why a check is still needed before
        // the value is used.
        PressKey(f.Edit, Qt::Key_Insert, Qt::ShiftModifier, QString());
        EXPECT_EQ(f.Edit->text(), QStringLiteral("12x"));
    }
}

TEST(NumberEditKeyFilter, EnterReachesTheEditOnlyInTheCurrentFormButAlwaysGoesOnToTheForm)
{
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        TEditForm f(form);
        f.Edit->SetIsInteger(true);
        f.Edit->setText(QStringLiteral("12"));
        // The spy tells whether the key reached QLineEdit's own handling, which emits
        // returnPressed; the legacy control holds it back.
        QSignalSpy returnPressed(f.Edit, &QLineEdit::returnPressed);
        // An event left unaccepted travels on to the parent widget, which is how a dialog gets
        // Enter and Escape.
        const bool accepted = PressKey(f.Edit, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        EXPECT_EQ(returnPressed.count(), form == TForm::Current ? 1 : 0);
        EXPECT_FALSE(accepted) << "a dialog's default button must still see Enter";
        EXPECT_FALSE(PressKey(f.Edit, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27))));
        EXPECT_EQ(f.Edit->text(), QStringLiteral("12"));
    }
}

TEST(NumberEditKeyFilter, FreshControlTakesFloatingPointInputBeforeIsIntegerIsAssigned)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    // No SetIsInteger call here: the key set a new control starts with must already take the
    // separator and "e" while refusing "x".
    TNumberEdit edit;
    QTest::keyClicks(&edit, QStringLiteral("1,5e3x"));
    EXPECT_EQ(edit.text(), QStringLiteral("1,5e3"));
}

// What the issue saw: "12.5" typed under a Russian locale went in as 125.
TEST(NumberEditKeyFilter, TwelvePointFiveTypedUnderACommaLocaleReadsTwelvePointFive)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        TEditForm f(form);
        f.Edit->SetIsInteger(false);
        // The typed point is turned into the comma that reading expects under this locale; a
        // dropped point would leave "125".
        QTest::keyClicks(f.Edit, QStringLiteral("12.5"));
        EXPECT_EQ(f.Edit->text(), QStringLiteral("12,5"));
        EXPECT_EQ(f.Edit->CheckFloatValue(), 12.5);
    }
}

// The separator is remembered at the SetIsInteger call and not looked up per key. It is assigned
// under en_US, so after the switch to ru_RU the comma is dropped and the point is kept: "1,.5"
// gives "1.5".
TEST(NumberEditKeyFilter, SeparatorIsTakenWhenIsIntegerIsAssigned)
{
    TEditForm f(TForm::Current);
    {
        TLocaleGuard locale(QStringLiteral("en_US"));
        f.Edit->SetIsInteger(false);
    }
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    QTest::keyClicks(f.Edit, QStringLiteral("1,.5"));
    EXPECT_EQ(f.Edit->text(), QStringLiteral("1.5"));
}

// ---- Value ----

TEST(NumberEditValue, ReadsBlankAsNaNAndNumbersInTheLocaleFormat)
{
    struct Case {
        const char* Locale;
        QString Text;
        double Expected; // NaN: blank
    };
    const double nan = std::nan("");
    // Blanks around a number are tolerated here, as " -7 " shows, whereas CheckInput refuses a
    // trailing blank in an integer field.
    const Case cases[] = {
        {"ru_RU", "", nan},    {"ru_RU", "   ", nan}, {"ru_RU", "\t \t", nan}, {"ru_RU", "2,5", 2.5},
        {"en_US", "2.5", 2.5}, {"ru_RU", " -7 ", -7}, {"ru_RU", "1e3", 1000},  {"en_US", "+1.5E-1", 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + " '" + c.Text.toStdString() + "'");
        TLocaleGuard locale(QString::fromLatin1(c.Locale));
        TEditForm f(TForm::Current);
        f.Edit->setText(c.Text);
        const double v = f.Edit->GetValue();
        // NaN is unequal to itself, so it needs isnan instead of a comparison.
        if (std::isnan(c.Expected))
            EXPECT_TRUE(std::isnan(v)) << v;
        else
            EXPECT_DOUBLE_EQ(v, c.Expected);
    }
}

TEST(NumberEditValue, ReadingTextThatIsNoNumberRaisesTheFieldMessage)
{
    struct Case {
        const char* Locale;
        QString Text;
    };
    // Reading follows the current locale strictly: a point is no separator under ru_RU, nor a
    // comma under en_US. Grouped digits are refused too, and so is the word NAN, which keeps a
    // typed word from passing for the NaN of a blank field.
    const Case cases[] = {{"ru_RU", "abc"},   {"ru_RU", "2.5"}, {"en_US", "2,5"},
                          {"ru_RU", "1 000"}, {"ru_RU", "INF"}, {"ru_RU", "NAN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + " '" + c.Text.toStdString() + "'");
        TLocaleGuard locale(QString::fromLatin1(c.Locale));
        TEditForm f(TForm::Current, QStringLiteral("Множитель"));
        f.Edit->SetIsInteger(true); // Value ignores IsInteger
        f.Edit->setText(c.Text);
        // The message asks for a number, not a whole number, although IsInteger is set.
        EXPECT_EQ(RaisedMessage([&] { f.Edit->GetValue(); }),
                  QStringLiteral("Параметр \"Множитель\" должен быть числом. Проверьте правильность ввода."));
    }
}

TEST(NumberEditValue, WritingShowsTheValueWithTheFormatAndNaNClears)
{
    struct Case {
        const char* Locale;
        QString Format;
        double Value;
        QString Expected;
    };
    // "#" places show a digit when there is one, "0" places are filled: 2 in "0.##" is "2", -1.5
    // in "0.00" is "-1,50". Digits beyond the format are rounded, so 1.239 gives "1,24" and 0.001
    // gives "0".
    const Case cases[] = {
        {"ru_RU", "0.##", std::nan(""), ""}, {"ru_RU", "0", 2.6, "3"},      {"ru_RU", "0.##", 2.5, "2,5"},
        {"en_US", "0.##", 2.5, "2.5"},       {"ru_RU", "0.##", 2, "2"},     {"ru_RU", "0.##", 1.239, "1,24"},
        {"ru_RU", "0.00", -1.5, "-1,50"},    {"ru_RU", "0.##", 0.001, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + " " + c.Format.toStdString() + " " + std::to_string(c.Value));
        TLocaleGuard locale(QString::fromLatin1(c.Locale));
        TEditForm f(TForm::Current);
        // Old text lets the NaN case prove that the field is cleared.
        f.Edit->setText(QStringLiteral("old"));
        f.Edit->SetFormat(c.Format);
        f.Edit->SetValue(c.Value);
        EXPECT_EQ(f.Edit->text(), c.Expected);
    }
}

TEST(NumberEditValue, DefaultFormatShowsAtMostTwoDecimals)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    TLegacyNumberEdit edit;
    EXPECT_EQ(edit.Format(), QStringLiteral("0.##"));
    edit.SetValue(5);
    EXPECT_EQ(edit.text(), QStringLiteral("5"));
    // 0.125 is exact in binary, a true tie between 0.12 and 0.13, and it must round up.
    edit.SetValue(0.125);
    EXPECT_EQ(edit.text(), QStringLiteral("0,13"));
}

// ---- CheckInput ----

struct TCheckCase {
    const char* Name;
    const char* Locale;
    QString Caption;
    bool IsInteger;
    // CheckMin switches the limit on; IncludeMin decides whether the limit itself passes. With
    // MinLimit 0 excluded, 0 fails and 1 passes.
    bool CheckMin, IncludeMin;
    double MinLimit;
    bool CheckMax, IncludeMax;
    double MaxLimit;
    QString Text;
    QString Message; // empty: passes
};

TEST(NumberEditCheckInput, ReportsTheFirstFailureWithTheFieldsCaption)
{
    const QString addr = QStringLiteral("Сетевой адрес устройства 1");
    const QString port = QStringLiteral("Порт");
    const QString notInt = QStringLiteral("Параметр \"Порт\" должен быть целым числом. Проверьте правильность ввода.");
    const QString notFloat = QStringLiteral("Параметр \"Порт\" должен быть числом. Проверьте правильность ввода.");
    // The text is parsed before the limits are looked at: "12.5" lies within 0 to 100 but fails as
    // no whole number. Of the limits the lower goes first, so 7 against a minimum of 10 and a
    // maximum of 5 reports the minimum. Whole numbers must fit 32 bits: 2147483647 passes,
    // 2147483648 gives the message for a non-integer. Exponents pass in fraction fields but not in
    // integer ones. Limits are printed with the locale's separator, 0,5 or 0.5.
    const TCheckCase cases[] = {
        {"address 0 below inclusive 1", "ru_RU", addr, true, true, true, 1, true, true, 255, "0",
         QStringLiteral("Значение параметра \"Сетевой адрес устройства 1\" должно быть не меньше 1")},
        {"address 256 above inclusive 255", "ru_RU", addr, true, true, true, 1, true, true, 255, "256",
         QStringLiteral("Значение параметра \"Сетевой адрес устройства 1\" должно быть не больше 255")},
        {"address 1 passes", "ru_RU", addr, true, true, true, 1, true, true, 255, "1", ""},
        {"address 255 passes", "ru_RU", addr, true, true, true, 1, true, true, 255, "255", ""},
        {"0 against exclusive 0", "ru_RU", port, true, true, false, 0, false, false, 0, "0",
         QStringLiteral("Значение параметра \"Порт\" должно быть больше 0")},
        {"1 against exclusive 0", "ru_RU", port, true, true, false, 0, false, false, 0, "1", ""},
        {"10 against exclusive 10", "ru_RU", port, false, false, false, 0, true, false, 10, "10",
         QStringLiteral("Значение параметра \"Порт\" должно быть меньше 10")},
        {"lower limit is tested first", "ru_RU", port, true, true, true, 10, true, true, 5, "7",
         QStringLiteral("Значение параметра \"Порт\" должно быть не меньше 10")},
        {"limits off", "ru_RU", port, false, false, false, 10, false, false, 5, "-1e9", ""},
        {"fractional limit, comma locale", "ru_RU", port, false, true, true, 0.5, false, false, 0, "0,25",
         QStringLiteral("Значение параметра \"Порт\" должно быть не меньше 0,5")},
        {"fractional limit, point locale", "en_US", port, false, true, true, 0.5, false, false, 0, "0.25",
         QStringLiteral("Значение параметра \"Порт\" должно быть не меньше 0.5")},
        {"12.5 in integer field", "en_US", port, true, true, true, 0, true, true, 100, "12.5", notInt},
        {"12,5 in integer field", "ru_RU", port, true, false, false, 0, false, false, 0, "12,5", notInt},
        {"empty integer field", "ru_RU", port, true, false, false, 0, false, false, 0, "", notInt},
        {"blank float field", "ru_RU", port, false, false, false, 0, false, false, 0, "   ", notFloat},
        {"word in float field", "ru_RU", port, false, false, false, 0, false, false, 0, "abc", notFloat},
        {"point in comma locale", "ru_RU", port, false, false, false, 0, false, false, 0, "1.5", notFloat},
        {"infinity is no number", "ru_RU", port, false, false, false, 0, false, false, 0, "INF", notFloat},
        {"1e3 in float field", "ru_RU", port, false, true, true, 1000, true, true, 1000, "1e3", ""},
        {"1e3 in integer field", "ru_RU", port, true, false, false, 0, false, false, 0, "1e3", notInt},
        {"hexadecimal is no whole number", "ru_RU", port, true, false, false, 0, false, false, 0, "0x10", notInt},
        {"leading blanks and sign", "ru_RU", port, true, true, true, -5, false, false, 0, "  -5", ""},
        {"trailing blank in integer field", "ru_RU", port, true, false, false, 0, false, false, 0, "5 ", notInt},
        {"largest int", "ru_RU", port, true, false, false, 0, false, false, 0, "2147483647", ""},
        {"smallest int", "ru_RU", port, true, false, false, 0, false, false, 0, "-2147483648", ""},
        {"beyond int", "ru_RU", port, true, false, false, 0, false, false, 0, "2147483648", notInt},
        {"far beyond int", "ru_RU", port, true, false, false, 0, false, false, 0, "99999999999999999999", notInt},
    };
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        for (const TCheckCase& c : cases) {
            SCOPED_TRACE(std::string(FormName(form)) + ": " + c.Name);
            TLocaleGuard locale(QString::fromLatin1(c.Locale));
            TEditForm f(form, c.Caption);
            f.Edit->SetIsInteger(c.IsInteger);
            f.Edit->SetCheckMin(c.CheckMin);
            f.Edit->SetIncludeMin(c.IncludeMin);
            f.Edit->SetMinLimit(c.MinLimit);
            f.Edit->SetCheckMax(c.CheckMax);
            f.Edit->SetIncludeMax(c.IncludeMax);
            f.Edit->SetMaxLimit(c.MaxLimit);
            f.Edit->setText(c.Text);
            EXPECT_EQ(RaisedMessage([&] { f.Edit->CheckInput(); }), c.Message);
        }
    }
}

TEST(NumberEditCheckInput, CaptionComesFromTheLabelWhoseBuddyIsTheEdit)
{
    QWidget form;
    auto* label = new QLabel(QStringLiteral("ID устройства"), &form);
    auto* edit = new TNumberEdit(&form);
    // No SetEditLabel here: the caption is found through the label's buddy link.
    label->setBuddy(edit);
    edit->SetIsInteger(true);
    edit->setText(QStringLiteral("x"));
    EXPECT_EQ(RaisedMessage([&] { edit->CheckInput(); }),
              QStringLiteral("Параметр \"ID устройства\" должен быть целым числом. Проверьте правильность ввода."));
}

TEST(NumberEditCheckInput, CaptionIsTheLabelsTextAsShownWithoutMnemonicMarks)
{
    struct Case {
        QString Label;
        QString Caption;
    };
    // A single & marks a mnemonic and vanishes, && stands for one shown &, and a trailing & with
    // no letter after it stays.
    const Case cases[] = {{"&Порт", "Порт"}, {"Хост && порт", "Хост & порт"}, {"Порт&", "Порт&"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label.toStdString());
        TEditForm f(TForm::Current, c.Label);
        f.Edit->SetIsInteger(true);
        // IncludeMax is left at its default, which excludes the limit; hence "меньше" in the
        // expected text instead of "не больше".
        f.Edit->SetCheckMax(true);
        f.Edit->SetMaxLimit(1);
        f.Edit->setText(QStringLiteral("2"));
        EXPECT_EQ(RaisedMessage([&] { f.Edit->CheckInput(); }),
                  QStringLiteral("Значение параметра \"%1\" должно быть меньше 1").arg(c.Caption));
    }
}

// ---- CheckIntValue / CheckFloatValue ----

TEST(NumberEditChecks, ReturnTheNumberOfAValidText)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    TEditForm f(TForm::Current);
    f.Edit->SetIsInteger(true);
    f.Edit->setText(QStringLiteral(" +42"));
    EXPECT_EQ(f.Edit->CheckIntValue(), 42);
    EXPECT_DOUBLE_EQ(f.Edit->CheckFloatValue(), 42);

    f.Edit->SetIsInteger(false);
    f.Edit->setText(QStringLiteral("1e3"));
    EXPECT_DOUBLE_EQ(f.Edit->CheckFloatValue(), 1000);
    f.Edit->setText(QStringLiteral("-0,75"));
    EXPECT_DOUBLE_EQ(f.Edit->CheckFloatValue(), -0.75);
}

TEST(NumberEditChecks, BlankFieldThatMayBeEmptyGivesTheMarkersWithoutAnyCheck)
{
    TEditForm f(TForm::Current);
    // SetCanBeEmpty belongs to TNumberEdit, not to the base; the cast is valid because the form
    // was built as Current.
    auto* edit = static_cast<TNumberEdit*>(f.Edit);
    edit->SetCanBeEmpty(true);
    edit->SetIsInteger(true);
    edit->SetCheckMin(true);
    // A limit is set to show that the blank text skips it and raises nothing.
    edit->SetMinLimit(1);
    edit->setText(QStringLiteral("   "));
    // 2147483647, the largest int, marks a blank field; CheckFloatValue and GetValue use NaN. A
    // caller has to test for the marker before using the result.
    EXPECT_EQ(edit->CheckIntValue(), 2147483647);
    EXPECT_TRUE(std::isnan(edit->CheckFloatValue()));
    EXPECT_TRUE(std::isnan(edit->GetValue()));
    // CheckInput itself never accepts a blank text.
    EXPECT_FALSE(RaisedMessage([&] { edit->CheckInput(); }).isEmpty());
}

TEST(NumberEditChecks, BlankFieldThatMayNotBeEmptyFailsBothChecks)
{
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        TEditForm f(form);
        f.Edit->SetIsInteger(false);
        f.Edit->setText(QString());
        const QString message = QStringLiteral("Параметр \"Порт\" должен быть числом. Проверьте правильность ввода.");
        // With IsInteger off, CheckIntValue fails first on the field's own rule, so the message
        // asks for a number rather than a whole number.
        EXPECT_EQ(RaisedMessage([&] { f.Edit->CheckIntValue(); }), message);
        EXPECT_EQ(RaisedMessage([&] { f.Edit->CheckFloatValue(); }), message);
        EXPECT_TRUE(std::isnan(f.Edit->GetValue()));
    }
}

// The earlier form cannot be told to accept a blank field: a form file's setting of the
// property is a no-op there.
TEST(NumberEditChecks, LegacyFormHasNoCanBeEmptyProperty)
{
    TEditForm f(TForm::Legacy);
    f.Edit->SetIsInteger(true);
    // The name is not a declared property of this class, so Qt merely stores it as a dynamic
    // property and the control's checks do not see it.
    f.Edit->setProperty("CanBeEmpty", true);
    f.Edit->setText(QStringLiteral("  "));
    EXPECT_EQ(RaisedMessage([&] { f.Edit->CheckIntValue(); }),
              QStringLiteral("Параметр \"Порт\" должен быть целым числом. Проверьте правильность ввода."));
}

TEST(NumberEditChecks, IntegerCheckOfAFloatingPointFieldRefusesFractions)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    const QString notInt =
        QStringLiteral("Параметр \"Новый сетевой адрес\" должен быть целым числом. Проверьте правильность ввода.");
    struct Case {
        QString Text;
        QString Message;
        int Expected;
    };
    // Two checks run in turn. The text must first pass as a fraction field's number, where "abc"
    // stops with its own message; then it must be a whole number, where "5,5" and "1e3" stop.
    const Case cases[] = {
        {"5", "", 5},
        {"5,5", notInt, 0},
        {"1e3", notInt, 0},
        {"abc", QStringLiteral("Параметр \"Новый сетевой адрес\" должен быть числом. Проверьте правильность ввода."),
         0},
    };
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(FormName(form)) + " '" + c.Text.toStdString() + "'");
            TEditForm f(form, QStringLiteral("Новый сетевой адрес"));
            f.Edit->SetIsInteger(false);
            f.Edit->setText(c.Text);
            // When the check raises, the assignment does not happen and v keeps this 0.
            int v = 0;
            EXPECT_EQ(RaisedMessage([&] { v = f.Edit->CheckIntValue(); }), c.Message);
            EXPECT_EQ(v, c.Expected);
        }
    }
}

TEST(NumberEditChecks, SettingsApplyThroughTheirPropertyNames)
{
    TEditForm f(TForm::Current, QStringLiteral("Множитель"));
    auto* edit = f.Edit;
    edit->setProperty("IsInteger", true);
    edit->setProperty("CheckMin", true);
    edit->setProperty("IncludeMin", true);
    edit->setProperty("MinLimit", 3.0);
    edit->setProperty("CanBeEmpty", true);
    edit->setProperty("Format", QStringLiteral("0"));
    EXPECT_TRUE(edit->IsInteger());
    EXPECT_TRUE(static_cast<TNumberEdit*>(edit)->CanBeEmpty());
    EXPECT_EQ(edit->Format(), QStringLiteral("0"));
    edit->setText(QStringLiteral("2"));
    EXPECT_EQ(RaisedMessage([&] { edit->CheckIntValue(); }),
              QStringLiteral("Значение параметра \"Множитель\" должно быть не меньше 3"));
    // Cleared first, so that the result shows the typed keys alone: "4" stays while the comma and
    // "e" are dropped.
    edit->setText(QString());
    QTest::keyClicks(edit, QStringLiteral("4,e"));
    EXPECT_EQ(edit->text(), QStringLiteral("4")) << "IsInteger set by name rebuilds the key set";
}

// Entering the field by Tab or by a click selects its whole text, so typing replaces it.
TEST(NumberEditSelection, TakingTheFocusSelectsTheWholeText)
{
    for (TForm form : {TForm::Current, TForm::Legacy}) {
        SCOPED_TRACE(FormName(form));
        TEditForm f(form);
        auto* other = new QLineEdit(&f.Form);
        f.Form.layout()->addWidget(other);
        QWidget::setTabOrder(other, f.Edit);
        f.Edit->SetIsInteger(true);
        f.Edit->setText(QStringLiteral("17"));
        f.Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Form));
        f.Form.activateWindow();
        // Keyboard focus needs an active window; without this wait hasFocus could still be false.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Form));
        other->setFocus();

        QTest::keyClick(other, Qt::Key_Tab);
        ASSERT_TRUE(f.Edit->hasFocus());
        // Polled because the selection may come after the focus change rather than with it.
        EXPECT_TRUE(WaitUntil([&] { return f.Edit->selectedText() == QStringLiteral("17"); }));
        // The typed 5 replaces the selected 17; without the selection it would be added to it.
        QTest::keyClick(f.Edit, Qt::Key_5);
        EXPECT_EQ(f.Edit->text(), QStringLiteral("5"));

        other->setFocus();
        // Focus went back to the other field first, so that this click enters the edit anew. A
        // click in QLineEdit normally places the cursor and drops the selection; the whole text
        // must still end up selected.
        QTest::mouseClick(f.Edit, Qt::LeftButton, Qt::NoModifier, QPoint(4, f.Edit->height() / 2));
        ASSERT_TRUE(f.Edit->hasFocus());
        EXPECT_TRUE(WaitUntil([&] { return f.Edit->selectedText() == QStringLiteral("5"); }));
    }
}

// ---- Focus on error ----

class NumberEditFocus : public ::testing::Test {
protected:
    // Leaves the focus in Other, so a test can tell whether a check moved it. focusOnError is
    // applied to TNumberEdit alone; for TLegacyNumberEdit the value is ignored. Returns void
    // because the ASSERT macros require it.
    void Build(TForm kind, bool focusOnError)
    {
        auto* layout = new QVBoxLayout(&Form);
        Other = new QLineEdit(&Form);
        if (kind == TForm::Current) {
            auto* e = new TNumberEdit(&Form);
            e->SetFocusOnError(focusOnError);
            Edit = e;
        } else {
            Edit = new TLegacyNumberEdit(&Form);
        }
        Edit->SetIsInteger(true);
        layout->addWidget(Other);
        layout->addWidget(Edit);
        Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
        Form.activateWindow();
        // Focus asked for before the window is active takes effect once it becomes active, hence
        // the check after the wait.
        Other->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
        ASSERT_TRUE(Other->hasFocus());
    }

    QWidget Form;
    QLineEdit* Other = nullptr;
    TCustomNumberEdit* Edit = nullptr;
};

TEST_F(NumberEditFocus, FailedCheckMovesTheFocusWhenAsked)
{
    Build(TForm::Current, true);
    Edit->setText(QStringLiteral("x"));
    EXPECT_THROW(Edit->CheckIntValue(), Exception);
    EXPECT_TRUE(Edit->hasFocus());
}

TEST_F(NumberEditFocus, FailedCheckLeavesTheFocusWhereItWasByDefault)
{
    Build(TForm::Current, false);
    Edit->setText(QStringLiteral("x"));
    EXPECT_THROW(Edit->CheckFloatValue(), Exception);
    EXPECT_THROW(Edit->CheckInput(), Exception);
    EXPECT_TRUE(Other->hasFocus());
}

TEST_F(NumberEditFocus, LegacyFormAlwaysMovesTheFocusOnFailure)
{
    // The false passed here has no effect: this control moves the focus without being asked.
    Build(TForm::Legacy, false);
    Edit->setText(QStringLiteral("x"));
    EXPECT_THROW(Edit->CheckInput(), Exception);
    EXPECT_TRUE(Edit->hasFocus());
}

TEST_F(NumberEditFocus, PassedCheckLeavesTheFocusAlone)
{
    // The legacy control is the one that moves the focus on failure unasked, so it is the stricter
    // test for leaving it alone.
    Build(TForm::Legacy, false);
    Edit->setText(QStringLiteral("5"));
    EXPECT_EQ(Edit->CheckIntValue(), 5);
    EXPECT_TRUE(Other->hasFocus());
}

TEST_F(NumberEditFocus, DisabledFieldCannotTakeTheFocusButStillFails)
{
    Build(TForm::Legacy, false);
    // Qt does not give focus to a disabled widget, so Other keeps it; the exception must still
    // reach the caller.
    Edit->setEnabled(false);
    Edit->setText(QStringLiteral("x"));
    EXPECT_THROW(Edit->CheckInput(), Exception);
    EXPECT_TRUE(Other->hasFocus());
}
