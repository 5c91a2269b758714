/*
 * Fills the whole widget with one colour, white until set; setting a different one schedules a
 * repaint.
 */
#include "ui/Shape.h"

#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent), FBrushColor(Qt::white) {}

void TShape::SetBrushColor(const QColor& Value)
{
    if (Value == FBrushColor)
        return;
    FBrushColor = Value;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FBrushColor);
}
