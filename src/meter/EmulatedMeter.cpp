/*
 * Answers from its own fields and random numbers; the last volume is the one value that changes
 * between calls.
 */
#include "meter/EmulatedMeter.h"

#include <QRandomGenerator>

TOrvexaErrorInfo TEmulatedMeter::ReadSerial(quint32& Serial)
{
    Serial = FSerial;
    return TOrvexaErrorInfo::Create(oxetOk, QString());
}

TOrvexaErrorInfo TEmulatedMeter::ReadData(TOrvexaData& Data)
{
    QRandomGenerator* random = QRandomGenerator::global();
    const double r1 = random->generateDouble();
    const double r2 = random->generateDouble();
    Data = TOrvexaData::Create(static_cast<float>(r1 * 10), FLastVolume + r2 * 10);
    // Taken back from Data, so the next step starts from the very volume the caller was given.
    FLastVolume = Data.SumVolume;
    return TOrvexaErrorInfo::Create(oxetOk, QString());
}

TOrvexaErrorInfo TEmulatedMeter::ChangeAddress(quint8 NewAddr, const TAccessText& Access)
{
    Q_UNUSED(NewAddr);
    Q_UNUSED(Access);
    return TOrvexaErrorInfo::Create(oxetOk, QString());
}
