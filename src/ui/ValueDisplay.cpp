/*
 * Formats figures and fits texts into widgets of fixed width by lowering the font's point size one
 * step at a time. ShowValue builds on ShowFittedText and turns to exponent form when even the
 * smallest font is too wide. Labels keep their starting font in a property, edit fields keep it in
 * a connected lambda, so both can grow back. The ShrinkFontToFit pair instead fits a set of labels
 * once, with one common font.
 */
#include "ui/ValueDisplay.h"

#include "platform/Regional.h"
#include "ui/Shape.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QVariant>

#include <algorithm>
#include <cmath>

QString ValueText(double Value)
{
    // An infinity is no figure a meter gives: shown as none rather than "INF".
    if (!std::isfinite(Value))
        return QStringLiteral("-");
    return Regional::FormatFloat(QStringLiteral("#,##0.00"), Value);
}

namespace {

// The starting font is stored on the label itself, because the label's current font may already be
// a reduced one.
const char* const DesignFontProperty = "velmoraDesignFont";

bool TextFits(const QFont& Font, const QString& Text, int Width)
{
    return QFontMetrics(Font).horizontalAdvance(Text) <= Width;
}

// The figure in exponent form with Digits significant digits and the locale's separator.
QString ExponentText(double Value, int Digits)
{
    // With 'E' the precision counts the digits after the point, hence Digits - 1: 12345 with three
    // digits gives "1.23E+04" before the separator is replaced.
    QString text = QString::number(Value, 'E', Digits - 1);
    text.replace(QLatin1Char('.'), Regional::DecimalSeparator());
    return text;
}

} // namespace

bool ShowFittedText(QLabel* Label, const QString& Text, int MinPointSize)
{
    QVariant design = Label->property(DesignFontProperty);
    // Only the first call reads the label's own font. A font set on the label later is replaced at
    // the next call.
    if (!design.isValid()) {
        design = QVariant::fromValue(Label->font());
        Label->setProperty(DesignFontProperty, design);
    }
    QFont font = design.value<QFont>();
    const int width = Label->contentsRect().width();
    // A font sized in pixels has a point size of -1, so the loop leaves it as it is.
    while (font.pointSize() > MinPointSize && !TextFits(font, Text, width))
        font.setPointSize(font.pointSize() - 1);
    if (Label->font() != font)
        Label->setFont(font);
    Label->setText(Text);
    return TextFits(font, Text, width);
}

void ShowValue(QLabel* Label, double Value, int MinPointSize)
{
    const QString text = ValueText(Value);
    // ShowFittedText sets the text even when it returns false, so a "-" needs no further step. The
    // tooltip is cleared because an earlier, longer figure may have left one.
    if (ShowFittedText(Label, text, MinPointSize) || !std::isfinite(Value)) {
        Label->setToolTip(QString());
        return;
    }
    // Beyond what the label can hold: fewer digits, never a cut figure.
    for (int digits = 15; digits >= 1; --digits)
        if (ShowFittedText(Label, ExponentText(Value, digits), MinPointSize) || digits == 1)
            break;
    Label->setToolTip(text);
}

namespace {

// The width an edit field shows its text in: inside its frame and its text margins, less
// the margin the field keeps on each side and the cursor.
int EditTextWidth(const QLineEdit* Edit)
{
    // The option is filled by hand because QLineEdit::initStyleOption is protected.
    QStyleOptionFrame option;
    option.initFrom(Edit);
    option.rect = Edit->rect();
    option.lineWidth = Edit->hasFrame() ? Edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, Edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = Edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, Edit);
    constexpr int SideMargin = 2; // QLineEdit's own, on each side
    constexpr int CursorWidth = 1;
    return contents.width() - Edit->textMargins().left() - Edit->textMargins().right() - 2 * SideMargin - CursorWidth;
}

} // namespace

void KeepTextFitted(QLineEdit* Edit, int MinPointSize)
{
    // The lambda holds a copy of this font and starts from it at each change, so deleting
    // characters brings the size back. A change of the field's width alone does not refit the
    // text.
    const QFont design = Edit->font();
    auto fit = [Edit, design, MinPointSize] {
        QFont font = design;
        const int width = EditTextWidth(Edit);
        while (font.pointSize() > MinPointSize && !TextFits(font, Edit->text(), width))
            font.setPointSize(font.pointSize() - 1);
        if (Edit->font() != font)
            Edit->setFont(font);
    };
    // Edit is also the context object, so the connection ends with the field and the captured
    // pointer is not used after it.
    QObject::connect(Edit, &QLineEdit::textChanged, Edit, fit);
    fit();
}

void ShowTextWithTip(QLabel* Label, const QString& Text)
{
    Label->setText(Text);
    Label->setToolTip(Text);
}

void SetStateShapeColor(TShape* Shape, bool Flag)
{
    Shape->SetBrushColor(Flag ? clGreen : clRed);
}

namespace {

bool AllFit(const QFont& Font, const QList<QLabel*>& Labels)
{
    // All labels are measured in Font, not in their own fonts. Those that wrap are skipped, since
    // their text may take several lines.
    const QFontMetrics metrics(Font);
    for (const QLabel* label : Labels)
        if (!label->wordWrap() && metrics.horizontalAdvance(label->text()) > label->contentsRect().width())
            return false;
    return true;
}

QFont FittingFont(QFont Font, const QList<QLabel*>& Labels, int MinPointSize)
{
    while (Font.pointSize() > MinPointSize && !AllFit(Font, Labels))
        Font.setPointSize(Font.pointSize() - 1);
    return Font;
}

} // namespace

void ShrinkFontToFit(QWidget* Panel, int MinPointSize)
{
    // findChildren also looks into nested widgets. The font is set on the panel and reaches the
    // labels by inheritance, so a label with a font of its own keeps it.
    Panel->setFont(FittingFont(Panel->font(), Panel->findChildren<QLabel*>(), MinPointSize));
}

void ShrinkFontToFit(const QList<QLabel*>& Labels, int MinPointSize)
{
    if (Labels.isEmpty())
        return;
    // The first label's font is the starting point for the whole list, and afterwards all of them
    // share the result.
    const QFont font = FittingFont(Labels.first()->font(), Labels, MinPointSize);
    for (QLabel* label : Labels)
        label->setFont(font);
}

void PlaceRightOfCaption(QGroupBox* Box, QWidget* Widget, int Gap)
{
    QStyleOptionGroupBox option;
    option.initFrom(Box);
    option.text = Box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = Box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect label = Box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, Box);
    // Centres the widget on the caption. One taller than the caption could start above the box:
    // top 0, height 16 and a widget of 20 give -2, raised to 0 below.
    const int y = label.top() + (label.height() - Widget->height()) / 2;
    // QRect::right() is the last pixel inside the caption, so the first free one is one further.
    Widget->move(label.right() + 1 + Gap, std::max(0, y));
}
