#pragma once

#include <QColor>
#include <QString>

class QGroupBox;
class QLabel;
class QWidget;
class TShape;

// The colours of the state lamps.
inline const QColor clGreen(0, 128, 0);
inline const QColor clRed(255, 0, 0);

// A figure as the windows show it: "-" for NaN, otherwise "0.00" with the locale's
// decimal separator (no unit; the unit is a label of its own).
QString ValueText(double Value);
void ShowValue(QLabel* Label, double Value);

// Green for true, red for false.
void SetStateShapeColor(TShape* Shape, bool Flag);

// Places a widget on a group box's caption line, just right of the caption text.
void PlaceRightOfCaption(QGroupBox* Box, QWidget* Widget, int Gap = 4);
