#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class fmAbout;
}

// The monitoring program's About box: what the program does, its version and the maker's
// logo, which opens the maker's web site when clicked.  Shown modally over its owner.
class TfmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* parent = nullptr);
    ~TfmAbout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Opens the maker's web address with the desktop's handler; a failure is not reported.
    void pnlLogoClick();

    std::unique_ptr<Ui::fmAbout> ui;
};
