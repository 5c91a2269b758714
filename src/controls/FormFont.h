#pragma once

class QWidget;

// The windows are designed in Tahoma 8 pt.  Where Tahoma is not installed the system's
// sans-serif face takes its place at the same size; the children inherit it.
void ApplyFormFont(QWidget* form);
