#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class fmAbout;
}

// The monitoring program's About box: what the program does, its version, the folder of its
// files (a link that opens it) and the maker's logo, which opens the maker's web site when
// clicked.  Shown modally over its owner.
class TfmAbout : public QDialog {
    Q_OBJECT

public:
    // DataFolder: the folder of the program's files; empty for that of the settings file the
    // program uses by default (TOrvexaDeviceSet::DefaultIniSettingsFileName).
    explicit TfmAbout(QWidget* parent = nullptr, const QString& DataFolder = QString());
    ~TfmAbout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Opens the maker's web address with the desktop's handler; a failure is not reported.
    void pnlLogoClick();
    // Shows Folder as a link, shortened in the middle to the line's width (in full in the
    // tooltip), and opens it with the desktop's file manager when activated.
    void ShowDataFolder(const QString& Folder);

    std::unique_ptr<Ui::fmAbout> ui;
};
