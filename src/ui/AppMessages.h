#pragma once

#include "controls/MessageBoxes.h"
#include "platform/ExceptionText.h"

#include <QMessageBox>
#include <QString>

#include <exception>
#include <stdexcept>
#include <utility>

// The application's title and its message boxes: the reset confirmations and the default
// error display.  Qt carries no exception through its event loop, so every action, close
// query and handler of the windows runs its work through GuardedCall, which shows what it
// raised here and lets the program go on.

// The application title: the caption of every confirmation and error box.  The program
// body sets it at start-up; empty until then.
QString ApplicationTitle();
void SetApplicationTitle(const QString& Title);

// Shows a modal box with the application title, above every other window, No the default
// where offered, through ShowMessageBox(const TMessageBoxRequest&) (MessageBoxes.h), so a
// test's hook answers it; returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text,
                                           QMessageBox::StandardButtons Buttons);

// A question with Yes and No, No the default; true only for Yes.
bool Confirm(QWidget* Parent, const QString& Text);

// The error box's text for a message: a full stop is appended when the last character's
// code is above that of the full stop.
QString ErrorDisplayText(const QString& Message);
// The error box shows ExceptionText(E) (ExceptionText.h), with ErrorDisplayText's full stop.
// The default error display: the application title, an error icon, OK and the text.
void ShowException(const std::exception& E) noexcept;

// Runs Work; whatever it raises goes to the default error display.  True when it finished.
template <typename F>
bool GuardedCall(F&& Work) noexcept
{
    try {
        std::forward<F>(Work)();
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception"));
    }
    return false;
}
