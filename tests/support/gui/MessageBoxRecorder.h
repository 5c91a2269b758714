#pragma once

#include "controls/MessageBoxes.h"

#include <QStringList>

#include <vector>

// Answers every message box of either program instead of showing it, and keeps what was
// asked.  A question gets the scripted answer when it offers that button; any other box, OK.
class TMessageBoxRecorder {
public:
    explicit TMessageBoxRecorder(QMessageBox::StandardButton Answer = QMessageBox::Ok);
    ~TMessageBoxRecorder();
    TMessageBoxRecorder(const TMessageBoxRecorder&) = delete;
    TMessageBoxRecorder& operator=(const TMessageBoxRecorder&) = delete;

    void SetAnswer(QMessageBox::StandardButton Answer) { FAnswer = Answer; }
    QStringList Texts() const;
    QStringList Titles() const;

    std::vector<TMessageBoxRequest> Requests;

private:
    QMessageBox::StandardButton FAnswer;
    TMessageBoxHook FPrevious;
};
