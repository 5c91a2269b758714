#include "ValueDisplay.h"

#include "Regional.h"
#include "Shape.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>

QString ValueText(double Value)
{
    if (std::isnan(Value))
        return QStringLiteral("-");
    return Regional::FormatFloat(QStringLiteral("0.00"), Value);
}

void ShowValue(QLabel* Label, double Value)
{
    Label->setText(ValueText(Value));
}

void SetStateShapeColor(TShape* Shape, bool Flag)
{
    Shape->SetBrushColor(Flag ? clGreen : clRed);
}

namespace {

bool AllFit(const QFont& Font, const QList<QLabel*>& Labels)
{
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
    Panel->setFont(FittingFont(Panel->font(), Panel->findChildren<QLabel*>(), MinPointSize));
}

void ShrinkFontToFit(const QList<QLabel*>& Labels, int MinPointSize)
{
    if (Labels.isEmpty())
        return;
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
    const int y = label.top() + (label.height() - Widget->height()) / 2;
    Widget->move(label.right() + 1 + Gap, std::max(0, y));
}
