#include "ValueDisplay.h"

#include "Regional.h"
#include "Shape.h"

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
