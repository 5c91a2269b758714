#include "ui/AppMessages.h"

#include <QApplication>

namespace {

QString& TitleStore()
{
    static QString title;
    return title;
}

} // namespace

QString ApplicationTitle()
{
    return TitleStore();
}

void SetApplicationTitle(const QString& Title)
{
    TitleStore() = Title;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text,
                                           QMessageBox::StandardButtons Buttons)
{
    TMessageBoxRequest request{Parent, Icon, ApplicationTitle(), Text, Buttons};
    // Every question of the program zeroes figures or stops work: Enter must not do that.
    if (Buttons.testFlag(QMessageBox::No))
        request.DefaultButton = QMessageBox::No;
    // As the system's modal boxes are, also while the main window is hidden in the
    // notification area.
    request.StaysOnTop = true;
    return ShowMessageBox(request);
}

bool Confirm(QWidget* Parent, const QString& Text)
{
    return ShowMessageBox(Parent, QMessageBox::Question, Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString ErrorDisplayText(const QString& Message)
{
    if (!Message.isEmpty() && Message.back().unicode() > u'.')
        return Message + QLatin1Char('.');
    return Message;
}

void ShowException(const std::exception& E) noexcept
{
    try {
        QWidget* parent = QApplication::activeModalWidget();
        if (!parent)
            parent = QApplication::activeWindow();
        ShowMessageBox(parent, QMessageBox::Critical, ErrorDisplayText(ExceptionText(E)), QMessageBox::Ok);
    } catch (...) {
        // The error display itself failed; there is nobody left to tell.
    }
}
