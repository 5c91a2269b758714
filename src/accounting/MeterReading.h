#pragma once

#include "meter/Meter.h"
#include "meter/OrvexaUtils.h"
#include "platform/Clock.h"

#include <QDateTime>

// What one meter said on the bus, as it said it (not inverted).  Made where the port is used
// (the bus thread), taken over by the metering point on the accounting's thread.
struct TMeterReading {
    bool Asked = false;    // the meter's turn came in this poll
    bool PortOpen = false; // the port was open when the meter's turn came
    bool SerialAsked = false;
    TOrvexaErrorInfo SerialResult;
    quint32 Serial = 0; // 0 on failure
    bool DataAsked = false;
    TOrvexaErrorInfo DataResult;
    TOrvexaData Data = TOrvexaData::NoData();
    QDateTime DataTime; // when the data answer was in
    qint64 DataMonotonicMs = 0;
    qint64 DoneMonotonicMs = 0; // when the meter's requests of the poll ended
    bool Emulated = false;      // made up by an emulated meter (IMeter::Emulated)
};

// One request to the meter; the reading gets its outcome.  Never raise.
void ReadMeterSerial(IMeter& Meter, TMeterReading& Reading);
void ReadMeterData(IMeter& Meter, IClock& Clock, TMeterReading& Reading);
