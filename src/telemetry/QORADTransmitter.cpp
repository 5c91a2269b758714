#include "telemetry/QORADTransmitter.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamWriter>
#include <cmath>

namespace {

QString DateTimeStamp(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), tm.hour(), tm.minute(),
                             tm.second(), tm.msec());
}

} // namespace

QString TQORADTransmitter::UnsendableText(int Channel, double Value) const
{
    return QStringLiteral("Канал %1: значение %2 (множитель %3) не помещается в документ, передаётся без данных")
        .arg(Channel)
        .arg(QString::number(Value, 'g', 17), QString::number(FDataConvertMultiplier, 'g', 17));
}

QString TQORADTransmitter::NotFormedText(const QString& Reason)
{
    return QStringLiteral("Документ для приёмника не сформирован и не отправлен: %1").arg(Reason);
}

void TQORADTransmitter::Log(const QString& Line) const
{
    if (!FDebugCallback)
        return;
    try {
        FDebugCallback(Line);
    } catch (...) {
        // A failing log must not cost the document.
    }
}

TQORADTransmitter::TQORADTransmitter(IClock& Clock) : FClock(Clock) {}

void TQORADTransmitter::AddData(double Data, int ChannelIndex)
{
    if (ChannelIndex < 1)
        return;
    if (ChannelIndex > FDataArray.size()) {
        FDataArray.resize(ChannelIndex, 0.0);
        FMaxChannelCount = ChannelIndex;
    }
    FDataArray[ChannelIndex - 1] = Data;
}

void TQORADTransmitter::SetDeviceID(int Value)
{
    if (Value > 0)
        FDeviceID = Value;
}

void TQORADTransmitter::ResetData()
{
    FDataArray.fill(-1.0);
}

bool TQORADTransmitter::RoundToInt64(double Value, qint64& Result)
{
    if (!std::isfinite(Value))
        return false;
    // Explicit half-to-even, independent of the floating-point rounding mode.
    double r = std::floor(Value);
    const double diff = Value - r; // exact: below 2^52 the fraction is representable, above it is 0
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0))
        r += 1.0;
    // [-2^63, 2^63) is exactly the range of qint64.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return false;
    Result = static_cast<qint64>(r);
    return true;
}

QString TQORADTransmitter::FormDataString()
{
    // The values first.  A channel whose scaled value the document cannot carry (not finite,
    // beyond a signed 64-bit integer) goes out as no data on its own; the others are unharmed.
    struct TChannelText {
        QString Value;
        QString Status;
    };
    QVector<TChannelText> channels;
    channels.reserve(FDataArray.size());
    QStringList unsendable; // told to the log, once per episode of each channel
    FUnsendable.resize(FDataArray.size(), false);
    for (int k = 0; k < FDataArray.size(); ++k) {
        const double v = FDataArray[k];
        if (std::isnan(v)) {
            channels.push_back({QStringLiteral("0"), QStringLiteral("0")});
            continue;
        }
        qint64 scaled = 0;
        if (!RoundToInt64(v * FDataConvertMultiplier, scaled)) {
            channels.push_back({QStringLiteral("0"), QStringLiteral("0")});
            if (!FUnsendable[k])
                unsendable << UnsendableText(k + 1, v);
            FUnsendable[k] = true;
            continue;
        }
        FUnsendable[k] = false;
        channels.push_back({QString::number(scaled), QStringLiteral("1")});
    }
    for (const QString& line : unsendable)
        Log(line);

    QString declaration;
    {
        QXmlStreamWriter w(&declaration);
        w.setAutoFormatting(false);
        w.writeProcessingInstruction(QStringLiteral("xml"),
                                     QStringLiteral("version=\"1.0\" encoding=\"windows-1251\""));
        if (w.hasError()) {
            Log(NotFormedText(QStringLiteral("ошибка записи XML")));
            return QString();
        }
    }

    QString root;
    {
        QXmlStreamWriter w(&root);
        w.setAutoFormatting(false);
        w.writeStartElement(QStringLiteral("driver"));
        w.writeStartElement(QStringLiteral("info"));
        w.writeTextElement(QStringLiteral("id"), QString::number(FDeviceID));
        w.writeTextElement(QStringLiteral("name"), FDeviceName);
        w.writeTextElement(QStringLiteral("maxchannels"), QString::number(FMaxChannelCount));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("data"));
        w.writeTextElement(QStringLiteral("datetime"), DateTimeStamp(FClock.Now()));
        for (int k = 0; k < channels.size(); ++k) {
            w.writeStartElement(QStringLiteral("channel"));
            w.writeTextElement(QStringLiteral("number"), QString::number(k + 1));
            w.writeTextElement(QStringLiteral("value"), channels[k].Value);
            w.writeTextElement(QStringLiteral("status"), channels[k].Status);
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndElement();
        // Characters XML cannot carry (control characters in the name) make the writer fail.
        if (w.hasError()) {
            Log(NotFormedText(QStringLiteral("имя отправителя содержит символы, недопустимые в XML")));
            return QString();
        }
    }

    // Cut into lines (CR LF, CR or LF) and end every line with CR LF.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QString result;
    for (const QString& part : {declaration, root})
        for (const QString& line : part.split(lineBreak))
            result += line + QStringLiteral("\r\n");

    ResetData();
    return result;
}
