/*
 * Moves the connection settings between a TNetSetupValues and the dialog's fields. A caller runs
 * Prepare, then Execute, and reads Values once Execute has returned true. An accepted close passes
 * through done, which runs the field checks and leaves the dialog open if one fails. Nothing is
 * saved here.
 */
#include "ui/dlg_NetSetup.h"

#include "controls/FormFont.h"
#include "controls/PortList.h"
#include "platform/Exception.h"
#include "platform/SerialPort.h"
#include "ui/AppMessages.h"
#include "ui/ValueDisplay.h"

#include <QCoreApplication>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

TdlgNetSetup::TdlgNetSetup(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setupUi(this);
    ApplyFormFont(this);
    // The labels are fitted after ApplyFormFont, so that they are measured in the font they are
    // shown in.
    ShrinkFontToFit({lbDevice1NetAddr, lbDevice2NetAddr});
    setFixedSize(size());
}

QStringList TdlgNetSetup::ExtraPortFolders()
{
    return QStringList{QCoreApplication::applicationDirPath()} + VirtualPortFolders();
}

void TdlgNetSetup::Prepare(const QString& LINPort, quint8 Device1NetAddr, quint8 Device2NetAddr, bool AutoReconnect,
                           int QORADDeviceID, double QORADMultiplier, const QString& TCPHost, int TCPPort)
{
    // The list is narrow: ports by their short names, in full in the tooltips.
    FillPortList(cbLINPort, EnumSerialPorts(ExtraPortFolders()));
    // A saved port whose adapter is unplugged stays chosen, shown as absent.
    SelectPortOrAbsent(cbLINPort, LINPort);
    // Has to follow the selection, because the box is sized for its current text.
    FitPortBox();

    neDevice1NetAddr->SetValue(Device1NetAddr);
    neDevice2NetAddr->SetValue(Device2NetAddr);
    cbAutoReconnect->setChecked(AutoReconnect);

    frQORADSetup->neDeviceID->SetValue(QORADDeviceID);
    frQORADSetup->neMultiplier->SetValue(QORADMultiplier);

    frTCPClientSetup->leHost->setText(TCPHost);
    frTCPClientSetup->nePort->SetValue(TCPPort);
}

void TdlgNetSetup::Prepare(const TNetSetupValues& Current)
{
    // The casts keep only the low eight bits, so both addresses must lie in 0 to 255.
    Prepare(Current.LINPort, static_cast<quint8>(Current.Device1NetAddr), static_cast<quint8>(Current.Device2NetAddr),
            Current.AutoReconnect, Current.QORADDeviceID, Current.QORADMultiplier, Current.TCPHost, Current.TCPPort);
}

bool TdlgNetSetup::Execute()
{
    return exec() == QDialog::Accepted;
}

// The design geometry is recorded on the first call only. Later calls start from it, so the box
// can shrink again and does not creep left with each Prepare.
void TdlgNetSetup::FitPortBox()
{
    // The design width holds a port's name; "ttyUSB0 (не подключён)" needs more: the box grows
    // to the left, up to the caption "Порт", keeping its right edge.
    if (FPortBoxDesign.isNull())
        FPortBoxDesign = cbLINPort->geometry();
    QStyleOptionComboBox option;
    option.initFrom(cbLINPort);
    option.currentText = cbLINPort->currentText();
    const QSize text(cbLINPort->fontMetrics().horizontalAdvance(option.currentText), cbLINPort->height());
    // The style adds the frame and the arrow button to the bare text width.
    const int needed = cbLINPort->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, cbLINPort).width();
    const int widest = FPortBoxDesign.right() - (lbLINPortHeader->geometry().right() + 6);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With a design width of 90 and room for 140, a need of 170 gives 140 and a need of
    // 60 gives 90.
    const int width = std::clamp(needed, FPortBoxDesign.width(), std::max(FPortBoxDesign.width(), widest));
    // right() is x + width - 1, hence the + 1: a right edge of 199 and a width of 140 give x = 60.
    cbLINPort->setGeometry(FPortBoxDesign.right() - width + 1, FPortBoxDesign.y(), width, FPortBoxDesign.height());
}

// The checking reads can raise on an invalid field, so this belongs after an accepted Execute.
TNetSetupValues TdlgNetSetup::Values() const
{
    TNetSetupValues v;
    v.LINPort = SelectedPort(cbLINPort);
    v.Device1NetAddr = neDevice1NetAddr->CheckIntValue();
    v.Device2NetAddr = neDevice2NetAddr->CheckIntValue();
    v.AutoReconnect = cbAutoReconnect->isChecked();
    v.QORADDeviceID = frQORADSetup->DeviceID();
    v.QORADMultiplier = frQORADSetup->neMultiplier->GetValue();
    v.TCPHost = frTCPClientSetup->Host();
    v.TCPPort = frTCPClientSetup->Port();
    return v;
}

// The results are dropped; the calls are made for the exceptions they raise. Their order decides
// which message the operator sees when several fields are wrong.
void TdlgNetSetup::FormCloseQuery()
{
    frQORADSetup->neDeviceID->CheckIntValue();
    frQORADSetup->neMultiplier->CheckIntValue();
    frTCPClientSetup->nePort->CheckIntValue();
    neDevice1NetAddr->CheckIntValue();
    neDevice2NetAddr->CheckIntValue();
    if (SelectedPort(cbLINPort).isEmpty())
        throw Exception(QStringLiteral("Некорректный COM-порт"));
}

void TdlgNetSetup::done(int r)
{
    // Returning without QDialog::done keeps exec() running and the entries in place. Cancel skips
    // the checks, so it works with invalid fields too.
    if (r == QDialog::Accepted && !GuardedCall([this] { FormCloseQuery(); }))
        return;
    QDialog::done(r);
}
