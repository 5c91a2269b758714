/*
 * Routes each message box request either to the installed hook or to a real modal QMessageBox. The
 * hook lives in one process-wide store, which SetMessageBoxHook swaps and ShowMessageBox reads
 * without any locking.
 */
#include "controls/MessageBoxes.h"

#include <utility>

namespace {

TMessageBoxHook& HookStore()
{
    static TMessageBoxHook hook;
    return hook;
}

// What a box answers when it is closed without a button.
QMessageBox::StandardButton CloseAnswer(QMessageBox::StandardButtons Buttons)
{
    // The order decides: Yes with No closes as No, OK with Cancel as Cancel. Buttons with none of
    // the three give NoButton.
    for (auto b : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
        if (Buttons.testFlag(b))
            return b;
    return QMessageBox::NoButton;
}

} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook Hook)
{
    return std::exchange(HookStore(), std::move(Hook));
}

QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& Request)
{
    if (const TMessageBoxHook& hook = HookStore())
        return hook(Request);

    QMessageBox box(Request.Icon, Request.Title, Request.Text, Request.Buttons, Request.Parent);
    box.setWindowModality(Qt::ApplicationModal);
    if (Request.StaysOnTop)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (Request.DefaultButton != QMessageBox::NoButton)
        box.setDefaultButton(Request.DefaultButton);
    box.setEscapeButton(CloseAnswer(Request.Buttons));
    const auto button = static_cast<QMessageBox::StandardButton>(box.exec());
    // A result that is not among the requested buttons is turned into the close answer.
    return Request.Buttons.testFlag(button) ? button : CloseAnswer(Request.Buttons);
}
