#pragma once

#include "ui_fr_OrvexaInfo.h"

#include "meter/OrvexaUtils.h"

#include <QFrame>

// One meter's status: its number, serial number, flow, volume, whether it answers and the
// last error text.  Formatting only; the main window forwards the device set's reports.
class TfrOrvexaInfo : public QFrame, public Ui::fr_OrvexaInfo {
    Q_OBJECT

public:
    explicit TfrOrvexaInfo(QWidget* parent = nullptr);

    // Captions the box "Прибор №<DeviceIndex + 1>" and shows the state "not connected";
    // the lamp keeps its colour.
    void Prepare(quint8 DeviceIndex);
    // Unsigned decimal, no grouping.
    void UpdateSerialNumber(quint32 SerialNumber);
    // "-" for NaN, otherwise two decimals.
    void UpdateData(double Flow, double Volume);
    // Connected (green, no error text) for oxetOk; otherwise not connected (red) with the
    // record's message.  FullText, when given, is the message's full form for the tooltip.
    void UpdateStatus(const TOrvexaErrorInfo& State, const QString& FullText = QString());
    // Not polled (single-meter mode): a grey lamp, "Прибор не опрашивается", no flow or
    // volume; reports of data and state are ignored until it is polled again, which shows
    // "not connected" (red) until the next report.
    void SetPolled(bool Value);
    bool Polled() const { return FPolled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The state and error lines keep to the box's bottom edge, and the lines and the data
    // rows to its width, whatever size the owner gives the frame.
    void PlaceLines();
    void SetStatus(const QColor& Color, const QString& StateText, const QString& ErrorText,
                   const QString& FullText = QString());

    bool FPolled = true;
};
