/*
 * Installs a message box hook for the recorder's lifetime that stores each request and returns the
 * answer.
 */
#include "tests/support/gui/MessageBoxRecorder.h"

TMessageBoxRecorder::TMessageBoxRecorder(QMessageBox::StandardButton Answer) : FAnswer(Answer)
{
    FPrevious = SetMessageBoxHook([this](const TMessageBoxRequest& request) {
        Requests.push_back(request);
        return request.Buttons.testFlag(FAnswer) ? FAnswer : QMessageBox::Ok;
    });
}

TMessageBoxRecorder::~TMessageBoxRecorder()
{
    // Recorders that overlap must be destroyed in reverse order, or an outdated hook comes back.
    SetMessageBoxHook(FPrevious);
}

QStringList TMessageBoxRecorder::Texts() const
{
    QStringList texts;
    for (const auto& r : Requests)
        texts << r.Text;
    return texts;
}

QStringList TMessageBoxRecorder::Titles() const
{
    QStringList titles;
    for (const auto& r : Requests)
        titles << r.Title;
    return titles;
}
