/*
 * Checks the dialog that corrects the volumes: how figures are shown, read back, limited and
 * confirmed. Prepare fills three number fields, with NaN for a meter without data; OK then either
 * refuses the first bad field with an error or asks a question that lists old and new figures, and
 * only "Yes" closes the dialog. The recorder answers these boxes, so a test reads what the
 * operator would have seen from its requests. Texts depend on the locale, which is therefore set
 * before a dialog is built.
 */
#include "ui/dlg_UpdateVDeltas.h"

#include "tests/support/LocaleGuard.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Program.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Marks a figure that is absent or refused. NaN is not equal even to itself, so it is tested with
// std::isnan and not with EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The dialog is neither filled nor shown here: tests that need it do so themselves, with Prepare
// first.
class VDeltasDialog : public ::testing::Test {
protected:
    // True takes two steps, figures that pass the checks and a "Yes" to the question. With the
    // recorder set to "No" it is false for good figures too.
    bool PressOk()
    {
        QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
        return !dlg.isVisible();
    }

    // Gives the point as decimal separator and the comma between thousands that the expected texts
    // have. It stands before dlg, as members are built in this order.
    TLocaleGuard locale{QStringLiteral("en_US")};
    TTitleGuard title{ProgramTitle()};
    TMessageBoxRecorder boxes{QMessageBox::Yes}; // the operator confirms the question
    TdlgUpdateVDeltas dlg;
};

} // namespace

TEST_F(VDeltasDialog, CarriesTheCaptionsAndSizeOfTheForm)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Корректировка объёмов"));
    EXPECT_EQ(dlg.size(), QSize(256, 116));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(dlg.neDeltaVDay->EditLabel()->text(), QStringLiteral("Суммарный объём за сутки:"));
    EXPECT_EQ(dlg.neDeltaVWell->EditLabel()->text(), QStringLiteral("Суммарный объём за скважину:"));
    EXPECT_EQ(dlg.neDeltaVWellGroup->EditLabel()->text(), QStringLiteral("Показания счётчика:"));
    EXPECT_EQ(dlg.neDeltaVDay->width(), 89);
    EXPECT_EQ(dlg.btnOk->text(), QStringLiteral("ОК"));
    EXPECT_EQ(dlg.btnCancel->text(), QStringLiteral("Отмена"));
    EXPECT_TRUE(dlg.btnOk->isDefault());
    // NextTabStop passes over disabled widgets and those that Tab does not reach, so this is the
    // order the operator meets.
    EXPECT_EQ(NextTabStop(dlg.neDeltaVDay), dlg.neDeltaVWell);
    EXPECT_EQ(NextTabStop(dlg.neDeltaVWell), dlg.neDeltaVWellGroup);
    EXPECT_EQ(NextTabStop(dlg.neDeltaVWellGroup), dlg.btnOk);
    EXPECT_EQ(NextTabStop(dlg.btnOk), dlg.btnCancel);
    if (const std::string why = FontMetricsUncheckable(dlg); !why.empty())
        GTEST_SKIP() << "labels not measured: " << why;
    EXPECT_EQ(CutOffLabels(dlg), QStringList());
}

// The three rows stay above the line, the buttons in the strip below it; no row touches
// another.
TEST_F(VDeltasDialog, RowsStayAboveTheLineWithoutOverlapping)
{
    // geometry() is relative to the parent widget, so these comparisons hold only while the rows,
    // the line and the buttons share one parent. With the height of 116 the line has to lie at 116
    // - 37 = 79.
    const int line = dlg.bvl1->geometry().top();
    EXPECT_EQ(dlg.height() - line, 6 + 31); // the border, then the bottom strip
    const QWidget* rows[] = {dlg.lbDeltaVDay,  dlg.neDeltaVDay,       dlg.lbDeltaVWell,
                             dlg.neDeltaVWell, dlg.lbDeltaVWellGroup, dlg.neDeltaVWellGroup};
    for (const QWidget* w : rows) {
        // QRect::bottom() is y + height - 1, the last row of pixels inside the widget.
        EXPECT_LT(w->geometry().bottom(), line) << w->objectName().toStdString();
        for (const QWidget* other : rows) {
            if (other != w) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << w->objectName().toStdString() << " / " << other->objectName().toStdString();
            }
        }
    }
    for (const QWidget* button : {dlg.btnOk, dlg.btnCancel}) {
        EXPECT_GT(button->geometry().top(), dlg.bvl1->geometry().bottom());
        // The last pixel row of a button may be 116 - 6 = 110 at most, which leaves 5 rows free
        // below it.
        EXPECT_LE(button->geometry().bottom(), dlg.height() - 6);
    }
}

TEST_F(VDeltasDialog, OkReturnsTheShownValuesRoundedToTwoDecimals)
{
    // 12.346 has to be cut to 12.35 on the way in, while -10 gets no needless decimals.
    dlg.Prepare(12.346, -10, 1000);
    EXPECT_EQ(dlg.neDeltaVDay->text(), QStringLiteral("12.35"));
    EXPECT_EQ(dlg.neDeltaVWell->text(), QStringLiteral("-10"));
    dlg.show();
    EXPECT_TRUE(PressOk());
    // The figure that was shown is handed back, not the 12.346 given to Prepare: what the operator
    // confirmed is what applies.
    EXPECT_EQ(dlg.DeltaVDay(), 12.35);
    EXPECT_EQ(dlg.DeltaVWell(), -10);
    EXPECT_EQ(dlg.DeltaVWellGroup(), 1000);
    ASSERT_EQ(boxes.Requests.size(), 1u) << "only the question";
    EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Question);
}

// Before the correction applies, the operator sees each figure old -> new; "Нет" is the
// default and keeps the dialog open with the entered figures.
TEST_F(VDeltasDialog, AsksEachFigureOldToNewWithNoFirst)
{
    // The three figures cover a change, a first value where there was no data, and a figure that
    // is left alone.
    dlg.Prepare(7.92, NaN, 1000);
    dlg.SetLimit(999999999.99);
    dlg.show();
    dlg.neDeltaVDay->setText(QStringLiteral("0"));
    dlg.neDeltaVWell->setText(QStringLiteral("20"));
    // Changes the answer for the boxes to come, so it has to precede the click.
    boxes.SetAnswer(QMessageBox::No);
    EXPECT_FALSE(PressOk());
    ASSERT_EQ(boxes.Requests.size(), 1u);
    const TMessageBoxRequest& q = boxes.Requests[0];
    EXPECT_EQ(q.Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(q.DefaultButton, QMessageBox::No);
    EXPECT_EQ(q.Title, ProgramTitle());
    // The old figure is the one given to Prepare. The question writes two decimals even where the
    // field does not, so the typed "0" reads 0.00.
    EXPECT_TRUE(q.Text.contains(QStringLiteral("Суммарный объём за сутки: 7.92 → 0.00 м3"))) << q.Text.toStdString();
    EXPECT_TRUE(q.Text.contains(QStringLiteral("Суммарный объём за скважину: нет данных → 20.00 м3")))
        << q.Text.toStdString();
    // A figure that was not touched is listed too, with equal values on both sides.
    EXPECT_TRUE(q.Text.contains(QStringLiteral("Показания счётчика: 1,000.00 → 1,000.00 м3"))) << q.Text.toStdString();
    EXPECT_TRUE(q.Text.contains(QStringLiteral("на момент открытия"))) << q.Text.toStdString();
    EXPECT_EQ(dlg.neDeltaVDay->text(), QStringLiteral("0"));

    // The same figures are sent again without retyping, which shows that "No" has left the dialog
    // ready for another OK.
    boxes.SetAnswer(QMessageBox::Yes);
    EXPECT_TRUE(PressOk());
    EXPECT_EQ(dlg.DeltaVDay(), 0);
}

// One text typed into a field and what has to come of it. Message matters only for refused texts
// and is empty for the others.
struct TFigureCase {
    const char* Locale;
    const char* Text;
    double Value;        // NaN: refused
    const char* Message; // the refusal names the field and says this
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// TFigureCase. Without it a failed case would be printed as the raw bytes of the struct.
void PrintTo(const TFigureCase& c, std::ostream* os)
{
    *os << c.Locale << " \"" << c.Text << '"';
}

// Holds no members, unlike VDeltasDialog: the locale differs from case to case and has to be set
// before the dialog is built, so the test builds everything itself.
class VDeltasFigures : public ::testing::TestWithParam<TFigureCase> {};

// What the operator types into a field, as the windows print figures or not; the limit is
// the device set's for the multiplier 100.
TEST_P(VDeltasFigures, AreReadAsTheWindowsPrintThemWithinTheLimit)
{
    const TFigureCase& c = GetParam();
    TLocaleGuard locale(QString::fromLatin1(c.Locale));
    TTitleGuard title(ProgramTitle());
    TMessageBoxRecorder boxes(QMessageBox::Yes);
    TdlgUpdateVDeltas d;
    // The fields on either side keep the valid figures 1 and 3, so a refusal can only come from
    // the middle one.
    d.Prepare(1, 2, 3);
    d.SetLimit(999999999.99);
    d.show();
    d.neDeltaVWell->setText(QString::fromUtf8(c.Text));
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    // One box either way, the error or the question; its icon tells which below.
    ASSERT_EQ(boxes.Requests.size(), 1u);
    if (std::isnan(c.Value)) {
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Critical);
        // The field is named by its caption, colon included.
        EXPECT_TRUE(boxes.Requests[0].Text.contains(QStringLiteral("\"Суммарный объём за скважину:\"")))
            << boxes.Requests[0].Text.toStdString();
        EXPECT_TRUE(boxes.Requests[0].Text.contains(QString::fromUtf8(c.Message)))
            << boxes.Requests[0].Text.toStdString();
        // The refused text stays for the operator to mend.
        EXPECT_EQ(d.neDeltaVWell->text(), QString::fromUtf8(c.Text));
    } else {
        EXPECT_FALSE(d.isVisible()) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Question);
        EXPECT_EQ(d.DeltaVWell(), c.Value);
    }
}

// The same NaN under a name that reads well in the table below.
const double Refused = NaN;

// Spaces, plain or no-break, may part the digits only in threes: "1 234,5" is read, "1 23" and "12
// 3456" are not. Comma and point both make a fraction under ru_RU; under en_US "1,222.45" is
// 1222.45, yet "12,5" is 12.5. The limit itself passes with either sign, and 1 000 000 000 does
// not. An exponent has a message of its own. Cases are named by number because GoogleTest allows
// no spaces or signs in test names.
INSTANTIATE_TEST_SUITE_P(
    Inputs, VDeltasFigures,
    ::testing::Values(TFigureCase{"ru_RU", "1 234,5", 1234.5, ""}, TFigureCase{"ru_RU", "1\u00A0222,45", 1222.45, ""},
                      TFigureCase{"ru_RU", "1 234.5", 1234.5, ""}, TFigureCase{"ru_RU", "12,5", 12.5, ""},
                      TFigureCase{"ru_RU", "  7  ", 7, ""}, TFigureCase{"ru_RU", "-10", -10, ""},
                      TFigureCase{"ru_RU", "+0,5", 0.5, ""}, TFigureCase{"ru_RU", ",5", 0.5, ""},
                      TFigureCase{"ru_RU", "999 999 999,99", 999999999.99, ""},
                      TFigureCase{"ru_RU", "-999 999 999,99", -999999999.99, ""},
                      TFigureCase{"en_US", "1,222.45", 1222.45, ""}, TFigureCase{"en_US", "1 222.45", 1222.45, ""},
                      TFigureCase{"en_US", "12,5", 12.5, ""}, TFigureCase{"ru_RU", "1e5", Refused, "без степени"},
                      TFigureCase{"ru_RU", "2E3", Refused, "без степени"},
                      TFigureCase{"ru_RU", "1,5e-3", Refused, "без степени"},
                      TFigureCase{"ru_RU", "99999999999999999999", Refused,
                                  "должно быть от -999\u00A0999\u00A0999,99 до 999\u00A0999\u00A0999,99 м3"},
                      TFigureCase{"ru_RU", "1 000 000 000", Refused, "должно быть от"},
                      TFigureCase{"ru_RU", "-1000000000", Refused, "должно быть от"},
                      TFigureCase{"ru_RU", "", Refused, "должен быть числом"},
                      TFigureCase{"ru_RU", "   ", Refused, "должен быть числом"},
                      TFigureCase{"ru_RU", "1 23", Refused, "должен быть числом"},
                      TFigureCase{"ru_RU", "12 3456", Refused, "должен быть числом"},
                      TFigureCase{"ru_RU", "1,2,3", Refused, "должен быть числом"},
                      TFigureCase{"ru_RU", "1,2.3", Refused, "должен быть числом"},
                      TFigureCase{"ru_RU", "- 5", Refused, "должен быть числом"},
                      TFigureCase{"ru_RU", "inf", Refused, "должен быть числом"}, TFigureCase{"ru_RU", "12,", 12, ""}),
    [](const ::testing::TestParamInfo<TFigureCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(VDeltasDialog, AnEmptyOrMalformedFieldBlocksOkWithItsMessage)
{
    // Edit is a pointer to member, so one loop can spoil each field in turn; it is applied with
    // dlg.*c.Edit. A lone "e" has no digits and is refused as no number, not as an exponent.
    const struct {
        TNumberEdit* TdlgUpdateVDeltas::*Edit;
        const char* Text;
        const char* Message;
    } cases[] = {
        {&TdlgUpdateVDeltas::neDeltaVDay, "",
         "Параметр \"Суммарный объём за сутки:\" должен быть числом. Проверьте правильность ввода."},
        {&TdlgUpdateVDeltas::neDeltaVWell, "1,2,3",
         "Параметр \"Суммарный объём за скважину:\" должен быть числом. Проверьте правильность ввода."},
        {&TdlgUpdateVDeltas::neDeltaVWellGroup, "e",
         "Параметр \"Показания счётчика:\" должен быть числом. Проверьте правильность ввода."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // Fills all three fields again, which removes the bad text of the previous case and leaves
        // one fault at a time.
        dlg.Prepare(1, 2, 3);
        dlg.show();
        (dlg.*c.Edit)->setText(QString::fromUtf8(c.Text));
        // Earlier cases have left their boxes in the recorder; the count below is for this click
        // alone.
        boxes.Requests.clear();
        EXPECT_FALSE(PressOk());
        ASSERT_EQ(boxes.Requests.size(), 1u);
        EXPECT_EQ(boxes.Requests[0].Text, QString::fromUtf8(c.Message));
        EXPECT_EQ(boxes.Requests[0].Title, ProgramTitle());
        EXPECT_EQ((dlg.*c.Edit)->text(), QString::fromUtf8(c.Text));
    }
}

TEST_F(VDeltasDialog, AMeterWithoutDataLeavesItsFieldEmptyAndCancelClosesAtOnce)
{
    dlg.Prepare(NaN, NaN, NaN);
    EXPECT_EQ(dlg.neDeltaVDay->text(), QString());
    // The getter gives NaN back before any OK, not 0, which would pass for a real figure.
    EXPECT_TRUE(std::isnan(dlg.DeltaVDay()));
    dlg.show();
    EXPECT_FALSE(PressOk());
    // Three fields are empty but there is one box: the checks stop at the first failure.
    EXPECT_EQ(boxes.Requests.size(), 1u);
    QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // Still the box of the refused OK; Cancel has added none.
    EXPECT_EQ(boxes.Requests.size(), 1u);
}

TEST_F(VDeltasDialog, EscapeCancelsWithoutChecks)
{
    dlg.Prepare(NaN, NaN, NaN);
    // The key goes to the number field and not to the dialog, so the field must pass it on. The
    // call precedes Execute, which blocks until the dialog closes.
    WhenModal<TdlgUpdateVDeltas>([](TdlgUpdateVDeltas* d) { QTest::keyClick(d->neDeltaVDay, Qt::Key_Escape); });
    EXPECT_FALSE(dlg.Execute());
    EXPECT_TRUE(boxes.Requests.empty());

    dlg.Prepare(1, 2, 3);
    // Return in a field acts as the default button, OK. The recorder's "Yes" answers the question
    // within the same key press, and the dialog closes.
    WhenModal<TdlgUpdateVDeltas>([](TdlgUpdateVDeltas* d) { QTest::keyClick(d->neDeltaVDay, Qt::Key_Return); });
    EXPECT_TRUE(dlg.Execute());
}

// Under a comma locale "." and the keypad's decimal key still make a fraction: a correction
// never goes in ten times too large.
TEST(VDeltasDialogKeys, PointAndKeypadDecimalTypeTheLocaleSeparator)
{
    // Set before the dialog is built, so that its fields work with the comma from the start.
    TLocaleGuard ru(QStringLiteral("ru_RU"));
    TTitleGuard title(ProgramTitle());
    TMessageBoxRecorder boxes(QMessageBox::Yes);
    TdlgUpdateVDeltas d;
    d.Prepare(0, 0, 0);
    auto* day = d.findChild<TNumberEdit*>(QStringLiteral("neDeltaVDay"));
    auto* well = d.findChild<TNumberEdit*>(QStringLiteral("neDeltaVWell"));
    // Both are used through the pointer from here on, so a field that was not found ends the test.
    ASSERT_NE(day, nullptr);
    ASSERT_NE(well, nullptr);
    day->clear();
    // Were the point dropped instead of turned into a comma, the field would hold 125.
    QTest::keyClicks(day, QStringLiteral("12.5"));
    well->clear();
    QTest::keyClicks(well, QStringLiteral("-7"));
    // The modifier marks the key as one of the keypad; it has to give the same comma as the point
    // on the main keys.
    QTest::keyClick(well, Qt::Key_Period, Qt::KeypadModifier);
    QTest::keyClicks(well, QStringLiteral("25"));
    EXPECT_EQ(day->text(), QStringLiteral("12,5"));
    EXPECT_EQ(well->text(), QStringLiteral("-7,25"));
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    EXPECT_EQ(boxes.Requests.size(), 1u) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
    // The numbers are checked besides the texts, as they are what a correction would be made with.
    EXPECT_EQ(day->GetValue(), 12.5);
    EXPECT_EQ(well->GetValue(), -7.25);
}

// The fields are narrow: the largest figures keep their first digits and sign in view, and
// a short one gets the full font back.
TEST_F(VDeltasDialog, TheLargestAndMostNegativeValuesAreShownWhole)
{
    dlg.show();
    // What is in view can be judged only once the window is on screen and paints.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Taken before the long figures go in, as they may shrink the font; the last check compares
    // with it.
    const int designSize = dlg.neDeltaVDay->font().pointSize();
    const std::string uncheckable = FontMetricsUncheckable(dlg);
    // The first two have ten digits before the decimals, more than the limit set in other tests;
    // no limit is set here, and Prepare takes them.
    for (double v : {-9999999999.99, 9999999999.99, -123456.78}) {
        SCOPED_TRACE(v);
        dlg.Prepare(v, v, v);
        for (TNumberEdit* edit : {dlg.neDeltaVDay, dlg.neDeltaVWell, dlg.neDeltaVWellGroup}) {
            SCOPED_TRACE(edit->objectName().toStdString());
            // With the end of the text in view, its first character is still at the left edge.
            edit->end(false);
            edit->repaint(); // the field scrolls its text when it paints
            if (uncheckable.empty()) {
                // Position 0 under the left edge, at half the height of the field, means that the
                // text has not scrolled and its first character is visible.
                EXPECT_EQ(edit->cursorPositionAt(QPoint(1, edit->height() / 2)), 0) << edit->text().toStdString();
            }
            // Checked under any fonts: fitting the text into the field must not change the number.
            EXPECT_EQ(edit->GetValue(), v);
        }
    }
    // Single digits need no shrinking, so the font has to be back at the size read at the start.
    dlg.Prepare(1, 2, 3);
    EXPECT_EQ(dlg.neDeltaVDay->font().pointSize(), designSize);
    // Placed at the end, since the skip leaves the test: the values and the font size have been
    // checked by then.
    if (!uncheckable.empty())
        GTEST_SKIP() << "values and fonts checked, what is in view not: " << uncheckable;
}
