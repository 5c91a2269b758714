#include "fr_OrvexaInfo.h"

#include "ValueDisplay.h"

TfrOrvexaInfo::TfrOrvexaInfo(QWidget* parent)
    : QFrame(parent)
{
    setupUi(this);
    SetStateShapeColor(shpState, false);
    PlaceRightOfCaption(gbOrvexaInfo, shpState);
}

void TfrOrvexaInfo::Prepare(quint8 DeviceIndex)
{
    gbOrvexaInfo->setTitle(QStringLiteral("Прибор №%1").arg(int(DeviceIndex) + 1));
    PlaceRightOfCaption(gbOrvexaInfo, shpState);
    lbState->setText(QStringLiteral("Прибор не подключён"));
}

void TfrOrvexaInfo::UpdateSerialNumber(quint32 SerialNumber)
{
    lbSerialNumber->setText(QString::number(SerialNumber));
}

void TfrOrvexaInfo::UpdateData(double Flow, double Volume)
{
    ShowValue(lbFlow, Flow);
    ShowValue(lbVolume, Volume);
}

void TfrOrvexaInfo::UpdateStatus(const TOrvexaErrorInfo& State)
{
    if (State.ErrType == oxetOk)
        SetStatus(clGreen, QStringLiteral("Прибор подключён"), QString());
    else
        SetStatus(clRed, QStringLiteral("Прибор не подключён"), State.Msg);
}

void TfrOrvexaInfo::SetStatus(const QColor& Color, const QString& StateText, const QString& ErrorText)
{
    shpState->SetBrushColor(Color);
    lbState->setText(StateText);
    lbError->setText(ErrorText);
}
