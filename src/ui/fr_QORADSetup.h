#pragma once

#include "ui_fr_QORADSetup.h"

#include <QFrame>

// The receiver's side of the connection dialog: device ID and multiplier, whole numbers
// above 0, typed as digits only.
class TfrQORADSetup : public QFrame, public Ui::fr_QORADSetup {
    Q_OBJECT

public:
    explicit TfrQORADSetup(QWidget* parent = nullptr);

    // CheckIntValue of neDeviceID; 0 when that fails.
    int DeviceID() const;
};

// Lets only the digits (and the control keys) be typed into Edit, as an edit box that
// takes numbers only; pasted text is not filtered.
void SetNumbersOnly(QLineEdit* Edit);
