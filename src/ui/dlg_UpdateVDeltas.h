#pragma once

#include "ui_dlg_UpdateVDeltas.h"

#include "accounting/SetupDialogs.h"

#include <QDialog>

// The volume correction dialog: the day's and the well's volume and the counter reading,
// any numbers.  It refuses to close with OK while a field holds no number and shows why.
class TdlgUpdateVDeltas : public QDialog, public Ui::dlg_UpdateVDeltas, public IVDeltasDialog {
    Q_OBJECT

public:
    explicit TdlgUpdateVDeltas(QWidget* parent = nullptr);

    // IVDeltasDialog: NaN leaves a field empty; other values show at most two decimals.
    void Prepare(double DeltaVDay, double DeltaVWell, double DeltaVWellGroup) override;
    void SetConfirmCheck(std::function<void()> Check) override { FConfirmCheck = std::move(Check); }
    bool Execute() override;
    double DeltaVDay() const override;
    double DeltaVWell() const override;
    double DeltaVWellGroup() const override;

    // Closing with OK runs the checks first; a failure keeps the dialog open.
    void done(int r) override;

private:
    // The checks of a close with OK, in order; raises the first failure.
    void FormCloseQuery();

    std::function<void()> FConfirmCheck;
};
