#include "AppMessages.h"

#include <QApplication>


namespace {

QString& TitleStore()
{
    static QString title;
    return title;
}

TMessageBoxHook& HookStore()
{
    static TMessageBoxHook hook;
    return hook;
}

// What a box answers when it is closed without a button.
QMessageBox::StandardButton CloseAnswer(QMessageBox::StandardButtons Buttons)
{
    for (auto b : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
        if (Buttons.testFlag(b))
            return b;
    return QMessageBox::NoButton;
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

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook Hook)
{
    return std::exchange(HookStore(), std::move(Hook));
}

QMessageBox::StandardButton ShowMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text,
                                           QMessageBox::StandardButtons Buttons)
{
    TMessageBoxRequest request{Parent, Icon, ApplicationTitle(), Text, Buttons};
    if (const TMessageBoxHook& hook = HookStore())
        return hook(request);

    QMessageBox box(Icon, request.Title, Text, Buttons, Parent);
    // Above every other window, as the system's modal boxes are, also while the main
    // window is hidden in the notification area.
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (Buttons.testFlag(QMessageBox::Yes))
        box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(CloseAnswer(Buttons));
    const int answer = box.exec();
    const auto button = static_cast<QMessageBox::StandardButton>(answer);
    return Buttons.testFlag(button) ? button : CloseAnswer(Buttons);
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
