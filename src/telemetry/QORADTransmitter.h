#pragma once

#include "platform/Clock.h"
#include "platform/DebugOutput.h"

#include <QString>
#include <QVector>
#include <functional>

// Collects numbered channel values during one poll cycle and forms the XML document the
// QORAD receiver takes: sender id and name, a time stamp, and per channel a scaled integer
// value with a status.  Every formed document resets the slots to -1.0.  One thread only.
class TQORADTransmitter {
public:
    explicit TQORADTransmitter(IClock& Clock = SystemClock());

    // Stores the value of channel ChannelIndex (from 1) for the next document; the array
    // grows to that many slots (new slots hold 0.0).  NaN means "no value".  Indices below 1
    // are ignored.
    void AddData(double Data, int ChannelIndex);
    // Forms the document (declaration line and root line, each ended by CR LF) and resets the
    // slots; the document itself is logged by its sender, once.  A channel the document cannot
    // carry (infinite, or beyond a signed 64-bit integer after scaling) is sent as no data
    // (value 0, status 0) while the others go out as usual; the debug callback is told once per
    // episode of such a channel (until it carries a number again).  An XML writer error gives
    // the empty text, tells the debug callback why, and leaves the slots as they are.
    QString FormDataString();
    // Every slot becomes -1.0; the number of slots stays.
    void ResetData();
    void SetDebugCallback(TAddDebugStrCallback DebugCallback) { FDebugCallback = std::move(DebugCallback); }

    int DeviceID() const { return FDeviceID; }
    // Values of 0 and below are ignored.
    void SetDeviceID(int Value);
    const QString& DeviceName() const { return FDeviceName; }
    void SetDeviceName(const QString& Value) { FDeviceName = Value; }
    int MaxChannelCount() const { return FMaxChannelCount; }
    void SetMaxChannelCount(int Value) { FMaxChannelCount = Value; }
    double DataConvertMultiplier() const { return FDataConvertMultiplier; }
    void SetDataConvertMultiplier(double Value) { FDataConvertMultiplier = Value; }

    // The slots, slot k-1 holding channel k.
    const QVector<double>& Data() const { return FDataArray; }

    // Rounds to the nearest integer, a tie going to the even one; false when the result is
    // not finite or does not fit a signed 64-bit integer.
    static bool RoundToInt64(double Value, qint64& Result);
    // Whether a channel value goes out as a number with the current multiplier.
    bool CanCarry(double Value) const
    {
        qint64 scaled = 0;
        return RoundToInt64(Value * FDataConvertMultiplier, scaled);
    }

private:
    // The log line for a channel the document cannot carry.
    QString UnsendableText(int Channel, double Value) const;
    // The log line for a document that cannot be formed.
    static QString NotFormedText(const QString& Reason);
    // To the debug callback, if any; a failing callback is ignored.
    void Log(const QString& Line) const;

    IClock& FClock;
    qint32 FDeviceID = 1;
    qint32 FMaxChannelCount = 0;
    QString FDeviceName;
    QVector<double> FDataArray;
    double FDataConvertMultiplier = 1000000.0;
    TAddDebugStrCallback FDebugCallback;
    QVector<bool> FUnsendable; // per slot: its last value could not be carried
};
