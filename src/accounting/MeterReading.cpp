/*
 * Makes one meter request per call and stores its outcome, failures included, in the caller's
 * reading.
 */
#include "accounting/MeterReading.h"

void ReadMeterSerial(IMeter& Meter, TMeterReading& Reading)
{
    Reading.SerialAsked = true;
    Reading.Emulated = Meter.Emulated();
    Reading.SerialResult = Meter.ReadSerial(Reading.Serial);
}

void ReadMeterData(IMeter& Meter, IClock& Clock, TMeterReading& Reading)
{
    Reading.DataAsked = true;
    Reading.Emulated = Meter.Emulated();
    Reading.DataResult = Meter.ReadData(Reading.Data);
    // Both clocks are read after the request returns, so they stamp the answer.
    Reading.DataTime = Clock.Now();
    Reading.DataMonotonicMs = Clock.MonotonicMs();
}
