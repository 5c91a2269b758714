#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// The one way both programs' windows show a message box, so that tests can answer every box
// through one hook instead of showing it.

// One message box as a window asks for it.
struct TMessageBoxRequest {
    QWidget* Parent = nullptr;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Title;
    QString Text;
    QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
    // The button Enter presses; NoButton leaves the choice to the box.
    QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton;
    // Above every other window, also while the asking window is hidden.
    bool StaysOnTop = false;
};

// Answers a message box instead of showing it (tests); returns the button "pressed".
using TMessageBoxHook = std::function<QMessageBox::StandardButton(const TMessageBoxRequest&)>;
// Installs Hook (empty: show real boxes again) and returns the one it replaces.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook Hook);

// Hands Request to the hook when one is installed, else shows it as an application-modal box;
// returns the button pressed.  A box closed without a button (Escape, the close button)
// answers as its last button: No, Cancel or OK.
QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& Request);
