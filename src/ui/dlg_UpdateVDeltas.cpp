/*
 * Lets the operator correct three volumes and confirm the change. Prepare fills the fields and
 * remembers the figures, Execute runs the dialog, and the getters give the entered values. On OK,
 * done first runs the checks, then asks a question that sets the remembered figures against the
 * entered ones; a failure or a refusal at either step leaves the dialog open.
 */
#include "ui/dlg_UpdateVDeltas.h"

#include "controls/FormFont.h"
#include "platform/Exception.h"
#include "ui/AppMessages.h"
#include "ui/ValueDisplay.h"

#include <QLabel>

#include <cmath>

TdlgUpdateVDeltas::TdlgUpdateVDeltas(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setupUi(this);
    ApplyFormFont(this);
    ShrinkFontToFit({lbDeltaVWellGroup});
    setFixedSize(size());
    // The largest counter and the most negative correction are shown whole, sign included.
    for (TNumberEdit* edit : {neDeltaVDay, neDeltaVWell, neDeltaVWellGroup}) {
        edit->SetFigureForm(true);
        // The field that is refused takes the focus, so the operator types where the message points.
        edit->SetFocusOnError(true);
        // Takes the field's present font as the full size, so it must come after ApplyFormFont.
        KeepTextFitted(edit);
    }
}

void TdlgUpdateVDeltas::Prepare(double DeltaVDay, double DeltaVWell, double DeltaVWellGroup)
{
    // Kept apart from the fields, which the operator overwrites, so that ConfirmQuestion can still
    // show the old figures.
    FPrepared[0] = DeltaVDay;
    FPrepared[1] = DeltaVWell;
    FPrepared[2] = DeltaVWellGroup;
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
    for (TNumberEdit* edit : {neDeltaVDay, neDeltaVWell, neDeltaVWellGroup}) {
        const double v = edit->CheckFloatValue();
        // The limit itself is allowed on both sides: with 1000, -1000 passes and 1000.01 is
        // refused. The default infinity lets through every finite figure.
        if (std::abs(v) > FLimit) {
            // The field has already accepted the figure here, so SetFocusOnError does not act and
            // the focus is moved by hand.
            edit->setFocus(Qt::OtherFocusReason);
            throw Exception(QStringLiteral("Значение параметра \"%1\" должно быть от %2 до %3 м3")
                                .arg(edit->EditLabel() ? edit->EditLabel()->text() : QString(), ValueText(-FLimit),
                                     ValueText(FLimit)));
        }
    }
    // Runs only once all three fields have passed. An exception from it keeps the dialog open just
    // as a bad field does, since done calls this method inside GuardedCall.
    if (FConfirmCheck)
        FConfirmCheck();
}

QString TdlgUpdateVDeltas::ConfirmQuestion() const
{
    // Labels, entered and prepared figures share the index k, so the three arrays must keep the
    // same order.
    const QLabel* labels[3] = {lbDeltaVDay, lbDeltaVWell, lbDeltaVWellGroup};
    const double entered[3] = {DeltaVDay(), DeltaVWell(), DeltaVWellGroup()};
    QStringList lines;
    for (int k = 0; k < 3; ++k) {
        const QString before = std::isnan(FPrepared[k]) ? QStringLiteral("нет данных") : ValueText(FPrepared[k]);
        // The strings go into one arg call, which replaces all places at once, so a percent sign
        // in a label's text is not taken for a place.
        lines << QStringLiteral("%1 %2 → %3 м3").arg(labels[k]->text(), before, ValueText(entered[k]));
    }
    return QStringLiteral("Изменить объёмы?\n\n%1\n\nОбъёмы будут исправлены на момент открытия окна корректировки; "
                          "вода, прошедшая через счётчики после этого, добавится к ним.")
        .arg(lines.join(QLatin1Char('\n')));
}

void TdlgUpdateVDeltas::done(int r)
{
    // The question comes after the checks because it reads the fields and must show only figures
    // that passed. Cancel goes straight to the base class.
    if (r == QDialog::Accepted) {
        if (!GuardedCall([this] { FormCloseQuery(); }))
            return;
        if (!Confirm(this, ConfirmQuestion()))
            return;
    }
    QDialog::done(r);
}
