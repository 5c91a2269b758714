#include "ui/fr_OrvexaInfo.h"

#include "ui/ValueDisplay.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

#include <limits>

namespace {

// Space between the box's edges and the lines inside it.
constexpr int SideMargin = 2;
constexpr int BottomMargin = 3;
// Between a header and its figure, and a figure and its unit.
constexpr int HeaderGap = 4;

} // namespace

TfrOrvexaInfo::TfrOrvexaInfo(QWidget* parent) : QFrame(parent)
{
    setupUi(this);
    // The figures take the room their short headers leave, so a counter of nine digits before
    // the comma keeps a readable size (the design gave them 74 px, where eight digits shrank to
    // about 7 px).
    const QFontMetrics fm(pnlData->font());
    const int headers =
        std::max(fm.horizontalAdvance(lbFlowHeader->text()), fm.horizontalAdvance(lbVolumeHeader1->text()));
    const int valueLeft = headers + 2 * HeaderGap;
    for (QLabel* header : {lbFlowHeader, lbVolumeHeader1})
        header->setGeometry(header->x(), header->y(), valueLeft - HeaderGap - header->x(), header->height());
    for (QLabel* value : {lbFlow, lbVolume})
        value->setGeometry(valueLeft, value->y(), lb1->x() - HeaderGap - valueLeft, value->height());
    SetStateShapeColor(shpState, false);
    PlaceRightOfCaption(gbOrvexaInfo, shpState);
    // The box follows the frame's size through the frame's layout.
    gbOrvexaInfo->installEventFilter(this);
}

bool TfrOrvexaInfo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == gbOrvexaInfo && event->type() == QEvent::Resize)
        PlaceLines();
    return QFrame::eventFilter(watched, event);
}

void TfrOrvexaInfo::PlaceLines()
{
    const int width = gbOrvexaInfo->width() - 2 * SideMargin;
    pnlData->resize(width, pnlData->height());
    lbError->setGeometry(SideMargin, gbOrvexaInfo->height() - BottomMargin - lbError->height(), width,
                         lbError->height());
    lbState->setGeometry(SideMargin, lbError->y() - lbState->height(), width, lbState->height());
}

void TfrOrvexaInfo::Prepare(quint8 DeviceIndex)
{
    gbOrvexaInfo->setTitle(QStringLiteral("Прибор №%1").arg(int(DeviceIndex) + 1));
    PlaceRightOfCaption(gbOrvexaInfo, shpState);
    lbState->setText(QStringLiteral("Прибор не подключён"));
}

void TfrOrvexaInfo::UpdateSerialNumber(quint32 SerialNumber)
{
    ShowFittedText(lbSerialNumber, QString::number(SerialNumber));
}

void TfrOrvexaInfo::UpdateData(double Flow, double Volume)
{
    if (!FPolled)
        return;
    ShowValue(lbFlow, Flow);
    ShowValue(lbVolume, Volume);
}

void TfrOrvexaInfo::UpdateStatus(const TOrvexaErrorInfo& State, const QString& FullText)
{
    if (!FPolled)
        return;
    if (State.ErrType == oxetOk)
        SetStatus(clGreen, QStringLiteral("Прибор подключён"), State.Msg, FullText); // a warning, if any
    else
        SetStatus(clRed, QStringLiteral("Прибор не подключён"), State.Msg, FullText);
}

void TfrOrvexaInfo::SetPolled(bool Value)
{
    if (Value == FPolled)
        return;
    FPolled = Value;
    ShowValue(lbFlow, std::numeric_limits<double>::quiet_NaN());
    ShowValue(lbVolume, std::numeric_limits<double>::quiet_NaN());
    if (Value)
        SetStatus(clRed, QStringLiteral("Прибор не подключён"), QString());
    else
        SetStatus(clGray, QStringLiteral("Прибор не опрашивается"), QString());
}

void TfrOrvexaInfo::SetStatus(const QColor& Color, const QString& StateText, const QString& ErrorText,
                              const QString& FullText)
{
    shpState->SetBrushColor(Color);
    lbState->setText(StateText);
    // The line is as wide as the box; a long message (a long port path) is read in full in
    // the tooltip.
    ShowTextWithTip(lbError, ErrorText);
    if (!FullText.isEmpty())
        lbError->setToolTip(FullText);
}
