#pragma once

#include "ui_dlg_UpdateVDeltas.h"

#include "accounting/SetupDialogs.h"

#include <QDialog>

#include <limits>

// The volume correction dialog: the day's and the well's volume and the counter reading, as
// the windows print figures (blanks between thousands, a decimal comma or point; no exponent),
// within the limit the caller sets.  It refuses to close with OK while a field holds no such
// figure and shows why; then it asks the operator to confirm each figure old -> new, "Нет"
// the default, and a "Нет" keeps it open.
class TdlgUpdateVDeltas : public QDialog, public Ui::dlg_UpdateVDeltas, public IVDeltasDialog {
    Q_OBJECT

public:
    explicit TdlgUpdateVDeltas(QWidget* parent = nullptr);

    // IVDeltasDialog: NaN leaves a field empty; other values show at most two decimals.
    void Prepare(double DeltaVDay, double DeltaVWell, double DeltaVWellGroup) override;
    void SetLimit(double Largest) override { FLimit = Largest; }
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
    // The question of a close with OK: each figure as prepared and as entered.
    QString ConfirmQuestion() const;

    std::function<void()> FConfirmCheck;
    double FLimit = std::numeric_limits<double>::infinity();
    double FPrepared[3] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN()};
};
