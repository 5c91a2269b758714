/*
 * Checks how a frame with a serial number, two measured values, a status line and a coloured lamp
 * reacts to the calls that feed it, and how ValueText formats doubles. Each test builds its own
 * TfrOrvexaInfo, drives it through Prepare, UpdateStatus, UpdateData or UpdateSerialNumber, and
 * reads the public child widgets back. Status calls decide the lamp and the state text, while data
 * calls leave both alone. Tests that compare formatted numbers set a locale first, and tests that
 * depend on laid-out geometry show the frame and wait for exposure before measuring.
 */
#include "ui/fr_OrvexaInfo.h"

#include "tests/support/LocaleGuard.h"
#include "ui/Shape.h"
#include "ui/ValueDisplay.h"

#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Stands for a value that has no figure to show; the labels must turn it into a dash.
const double NaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(frOrvexaInfo, StartsWithDashesNoStateAndARedLamp)
{
    TfrOrvexaInfo frame;
    EXPECT_EQ(frame.gbOrvexaInfo->title(), QStringLiteral("Прибор №"));
    EXPECT_EQ(frame.lbSerialNumber->text(), QStringLiteral("-"));
    EXPECT_EQ(frame.lbFlow->text(), QStringLiteral("-"));
    EXPECT_EQ(frame.lbVolume->text(), QStringLiteral("-"));
    // State and error are empty rather than dashed, because no status has been reported yet.
    EXPECT_EQ(frame.lbState->text(), QString());
    EXPECT_EQ(frame.lbError->text(), QString());
    EXPECT_EQ(frame.shpState->BrushColor(), clRed);
    EXPECT_EQ(frame.lbSerialNumberHeader->text(), QStringLiteral("Серийный номер"));
    EXPECT_EQ(frame.lbFlowHeader->text(), QStringLiteral("Расход"));
    EXPECT_EQ(frame.lbVolumeHeader1->text(), QStringLiteral("Объём"));
    EXPECT_EQ(frame.lb1->text(), QStringLiteral("м3"));
    EXPECT_EQ(frame.lb2->text(), QStringLiteral("м3/ч"));
    EXPECT_EQ(frame.lbFlow->font().pointSize(), 12);
    EXPECT_EQ(frame.shpState->size(), QSize(12, 12));
}

TEST(frOrvexaInfo, PrepareCaptionsTheBoxFromOneAndKeepsTheLamp)
{
    for (quint8 index : {0, 1}) {
        TfrOrvexaInfo frame;
        // The lamp starts red, so it is made green first; otherwise a Prepare that reset it to red
        // would go unnoticed.
        frame.shpState->SetBrushColor(clGreen);
        frame.Prepare(index);
        EXPECT_EQ(frame.gbOrvexaInfo->title(), QStringLiteral("Прибор №%1").arg(index + 1));
        EXPECT_EQ(frame.lbState->text(), QStringLiteral("Прибор не подключён"));
        EXPECT_EQ(frame.shpState->BrushColor(), clGreen);
    }
}

TEST(frOrvexaInfo, LampSitsOnTheCaptionLineRightOfTheCaption)
{
    TfrOrvexaInfo frame;
    frame.Prepare(0);
    // Measured with the box's own font, so the bounds follow the platform's font instead of fixed
    // pixels: a caption 60 wide allows x from 60 to 99.
    const int captionWidth = frame.gbOrvexaInfo->fontMetrics().horizontalAdvance(frame.gbOrvexaInfo->title());
    EXPECT_GE(frame.shpState->x(), captionWidth);
    EXPECT_LT(frame.shpState->x(), captionWidth + 40);
    EXPECT_LT(frame.shpState->y(), 12);
}

// The owner may give the frame another size than its design size (the main window's
// frames are 259 x 134): the state and error lines stay at the bottom, full width.
TEST(frOrvexaInfo, StateAndErrorLinesKeepToTheBottomOfTheBoxAtAnySize)
{
    for (const QSize size : {QSize(255, 129), QSize(259, 134), QSize(300, 160)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        TfrOrvexaInfo frame;
        frame.resize(size);
        frame.show();
        // Geometry is read only once the window is exposed and the layout has run; on failure the
        // test stops, as the numbers would mean nothing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        const QRect box = frame.gbOrvexaInfo->rect();
        ASSERT_EQ(box.size(), size);
        const QRect error = frame.lbError->geometry();
        const QRect state = frame.lbState->geometry();
        EXPECT_EQ(error.height(), 14);
        EXPECT_EQ(state.height(), 14);
        // QRect::bottom() is the last row inside the rectangle. For a height of 129 the box ends
        // at row 128, the error line covers rows 112 to 125 and the state line rows 98 to 111.
        EXPECT_EQ(error.bottom(), box.bottom() - 3);
        EXPECT_EQ(state.bottom() + 1, error.top());
        EXPECT_EQ(error.left(), 2);
        EXPECT_EQ(error.right(), box.right() - 2);
        EXPECT_EQ(state.width(), error.width());
        EXPECT_EQ(frame.pnlData->width(), error.width());
        EXPECT_LE(frame.pnlData->geometry().bottom(), state.top());
    }
}

TEST(frOrvexaInfo, StatusOkClearsThePreviousErrorAndAnErrorShowsItsMessage)
{
    TfrOrvexaInfo frame;
    frame.Prepare(0);
    frame.UpdateStatus({oxetModbus, QStringLiteral("Нет ответа")});
    EXPECT_EQ(frame.lbState->text(), QStringLiteral("Прибор не подключён"));
    EXPECT_EQ(frame.lbError->text(), QStringLiteral("Нет ответа"));
    EXPECT_EQ(frame.shpState->BrushColor(), clRed);

    // Reuses the frame that has just shown an error, so a message left behind would be caught.
    frame.UpdateStatus({oxetOk, QString()});
    EXPECT_EQ(frame.lbState->text(), QStringLiteral("Прибор подключён"));
    EXPECT_EQ(frame.lbError->text(), QString());
    EXPECT_EQ(frame.shpState->BrushColor(), clGreen);

    // A meter read well whose files cannot be written stays connected, with the warning shown.
    const QString warning = QStringLiteral("Ошибка записи файла \"TempVelmora.dat\": No space left on device");
    frame.UpdateStatus({oxetOk, warning});
    EXPECT_EQ(frame.lbState->text(), QStringLiteral("Прибор подключён"));
    // The full message is expected in the tooltip; the visible text is not compared, so it may be
    // shortened to fit the line.
    EXPECT_EQ(frame.lbError->toolTip(), warning);
    EXPECT_EQ(frame.shpState->BrushColor(), clGreen);

    // Any error type, also with an empty message, shows that message.
    for (TOrvexaErrorType type : {oxetCOM, oxetModbus, oxetOrvexa}) {
        // Going back to green before each type makes every error turn the lamp red by itself,
        // instead of passing on the colour left by the previous one.
        frame.UpdateStatus({oxetOk, QString()});
        frame.UpdateStatus({type, QString()});
        EXPECT_EQ(frame.lbError->text(), QString());
        EXPECT_EQ(frame.lbState->text(), QStringLiteral("Прибор не подключён"));
        EXPECT_EQ(frame.shpState->BrushColor(), clRed);
    }
}

TEST(frOrvexaInfo, DataShowsTwoDecimalsWithTheLocaleSeparatorsAndDashForNaN)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    TfrOrvexaInfo frame;
    // Flow comes first, volume second. With only one of them NaN, the dash must not spread to the
    // other label.
    frame.UpdateData(NaN, 1234.5);
    EXPECT_EQ(frame.lbFlow->text(), QStringLiteral("-"));
    // The group separator is a no-break space, and 1234.5 is padded to two decimals.
    EXPECT_EQ(frame.lbVolume->text(), QStringLiteral("1\u00A0234,50"));
    frame.UpdateData(-1.5, 0);
    EXPECT_EQ(frame.lbFlow->text(), QStringLiteral("-1,50"));
    EXPECT_EQ(frame.lbVolume->text(), QStringLiteral("0,00"));
    // Data does not change the connection state.
    EXPECT_EQ(frame.lbState->text(), QString());
    EXPECT_EQ(frame.shpState->BrushColor(), clRed);
}

// A counter of nine digits before the comma is shown whole at a readable size.
TEST(frOrvexaInfo, NineDigitCountersFitAtAReadableSize)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    TfrOrvexaInfo frame;
    // The label needs its laid-out width before UpdateData, since the text is measured against it
    // below.
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    for (double v : {99999999.99, 999999999.99, -999999999.99}) {
        frame.UpdateData(1, v);
        EXPECT_EQ(frame.lbVolume->toolTip(), QString()) << "not in exponent form";
        // The font is read back from the label after the update, so a size reduced for a long
        // figure is the one measured. The longest text, -999 999 999,99, has 15 characters.
        EXPECT_LE(QFontMetrics(frame.lbVolume->font()).horizontalAdvance(frame.lbVolume->text()),
                  frame.lbVolume->width())
            << v;
        EXPECT_GE(frame.lbVolume->font().pointSize(), 9) << v;
    }
}

TEST(frOrvexaInfo, SerialNumberIsUnsignedWithoutGrouping)
{
    TLocaleGuard locale(QStringLiteral("ru_RU"));
    TfrOrvexaInfo frame;
    // The largest 32-bit unsigned value: passing through a signed int would show -1, and locale
    // grouping would insert separators.
    frame.UpdateSerialNumber(4294967295u);
    EXPECT_EQ(frame.lbSerialNumber->text(), QStringLiteral("4294967295"));
    // Zero is shown as a number, not as the dash of the initial state.
    frame.UpdateSerialNumber(0);
    EXPECT_EQ(frame.lbSerialNumber->text(), QStringLiteral("0"));
}

// The locale's decimal and group separators; no figure at all for NaN and the infinities.
TEST(ValueText, FollowsTheLocaleAndShowsDashForNoFigure)
{
    const double Inf = std::numeric_limits<double>::infinity();
    // Rounding comes before grouping: -999.999 becomes -1000.00 and so gains a separator. The
    // double nearest to 0.005 lies slightly above it, hence 0,01.
    const struct {
        const char* Locale;
        double Value;
        const char* Shown;
    } cases[] = {
        {"ru_RU", NaN, "-"},
        {"ru_RU", 0, "0,00"},
        {"ru_RU", -1.5, "-1,50"},
        {"ru_RU", 0.005, "0,01"},
        {"ru_RU", 1234567.891, "1\u00A0234\u00A0567,89"},
        {"ru_RU", -999.999, "-1\u00A0000,00"},
        {"en_US", -1.5, "-1.50"},
        {"en_US", 12345.678, "12,345.68"},
        {"en_US", NaN, "-"},
        {"en_US", Inf, "-"},
        {"en_US", -Inf, "-"},
        {"ru_RU", Inf, "-"},
    };
    for (const auto& c : cases) {
        // Created inside the loop so that each row is formatted under its own locale.
        TLocaleGuard locale(QString::fromLatin1(c.Locale));
        EXPECT_EQ(ValueText(c.Value), QString::fromUtf8(c.Shown)) << c.Locale << " " << c.Value;
    }
}
