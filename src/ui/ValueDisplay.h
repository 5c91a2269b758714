#pragma once

#include <QColor>
#include <QList>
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

// The forms are laid out for Tahoma; a wider face in its place would cut captions off.
// These reduce the point size (not below MinPointSize) until every label's text fits its
// width: of the whole Panel, or of the given labels together.
void ShrinkFontToFit(QWidget* Panel, int MinPointSize = 6);
void ShrinkFontToFit(const QList<QLabel*>& Labels, int MinPointSize = 6);

// Places a widget on a group box's caption line, just right of the caption text.
void PlaceRightOfCaption(QGroupBox* Box, QWidget* Widget, int Gap = 4);
