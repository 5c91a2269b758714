#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;
class TShape;

// The colours of the state lamps.
inline const QColor clGreen(0, 128, 0);
inline const QColor clRed(255, 0, 0);
// A meter that is not polled.
inline const QColor clGray(128, 128, 128);

// A figure as the windows show it: "-" for NaN and the infinities, otherwise two decimals
// with the locale's decimal and group separators ("1 234,50" in ru; no unit, the unit is a
// label of its own).
QString ValueText(double Value);

// The smallest point size a figure is shown in.
inline constexpr int MinFigurePointSize = 6;

// Shows Text in the label's own width without cutting it: the label's font as it was at
// its first fitting is made smaller, one point at a time down to MinPointSize, until the
// text fits.  Each new text starts again from that font, so a shorter text gets the full
// size back.  False when the text does not fit even at MinPointSize (it is shown anyway).
bool ShowFittedText(QLabel* Label, const QString& Text, int MinPointSize = MinFigurePointSize);

// Shows ValueText(Value) fitted to the label.  Every figure below 10^10 in magnitude fits the
// windows' value labels whole; a larger one that would not fit is shown in exponent form
// with as many digits as fit, and its full text goes into the tooltip.
void ShowValue(QLabel* Label, double Value, int MinPointSize = MinFigurePointSize);

// Keeps an edit field's text whole in its width from now on: whenever the text changes, the
// field's font as it is now is made smaller as far as the text needs, down to MinPointSize.
void KeepTextFitted(QLineEdit* Edit, int MinPointSize = MinFigurePointSize);

// Sets a label's text and puts the same text into its tooltip, for labels of a fixed width
// whose text (a port name, an error message) may be longer than they are.
void ShowTextWithTip(QLabel* Label, const QString& Text);

// Green for true, red for false.
void SetStateShapeColor(TShape* Shape, bool Flag);

// The forms are laid out for Tahoma; a wider face in its place would cut captions off.
// These reduce the point size (not below MinPointSize) until every label's text fits its
// width: of the whole Panel, or of the given labels together.
void ShrinkFontToFit(QWidget* Panel, int MinPointSize = 6);
void ShrinkFontToFit(const QList<QLabel*>& Labels, int MinPointSize = 6);

// Places a widget on a group box's caption line, just right of the caption text.
void PlaceRightOfCaption(QGroupBox* Box, QWidget* Widget, int Gap = 4);
