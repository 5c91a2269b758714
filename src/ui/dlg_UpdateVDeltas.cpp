#include "ui/dlg_UpdateVDeltas.h"

#include "controls/FormFont.h"
#include "ui/AppMessages.h"
#include "ui/ValueDisplay.h"

TdlgUpdateVDeltas::TdlgUpdateVDeltas(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setupUi(this);
    ApplyFormFont(this);
    ShrinkFontToFit({lbDeltaVWellGroup});
    setFixedSize(size());
    // The largest counter and the most negative correction are shown whole, sign included.
    for (QLineEdit* edit : {neDeltaVDay, neDeltaVWell, neDeltaVWellGroup})
        KeepTextFitted(edit);
}

void TdlgUpdateVDeltas::Prepare(double DeltaVDay, double DeltaVWell, double DeltaVWellGroup)
{
    neDeltaVDay->SetValue(DeltaVDay);
    neDeltaVWell->SetValue(DeltaVWell);
    neDeltaVWellGroup->SetValue(DeltaVWellGroup);
}

bool TdlgUpdateVDeltas::Execute()
{
    return exec() == QDialog::Accepted;
}

double TdlgUpdateVDeltas::DeltaVDay() const
{
    return neDeltaVDay->GetValue();
}

double TdlgUpdateVDeltas::DeltaVWell() const
{
    return neDeltaVWell->GetValue();
}

double TdlgUpdateVDeltas::DeltaVWellGroup() const
{
    return neDeltaVWellGroup->GetValue();
}

void TdlgUpdateVDeltas::FormCloseQuery()
{
    neDeltaVDay->CheckFloatValue();
    neDeltaVWell->CheckFloatValue();
    neDeltaVWellGroup->CheckFloatValue();
    if (FConfirmCheck)
        FConfirmCheck();
}

void TdlgUpdateVDeltas::done(int r)
{
    if (r == QDialog::Accepted && !GuardedCall([this] { FormCloseQuery(); }))
        return;
    QDialog::done(r);
}
