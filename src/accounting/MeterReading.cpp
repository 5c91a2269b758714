#include "MeterReading.h"

void ReadMeterSerial(TOrvexaCOMLINProtocol& Protocol, quint8 Addr, TMeterReading& Reading)
{
    Protocol.SetDeviceAddr(Addr);
    Reading.SerialAsked = true;
    Reading.Serial = Protocol.GetSerialNumber();
    Reading.SerialResult = Protocol.LastError();
}

void ReadMeterData(TOrvexaCOMLINProtocol& Protocol, quint8 Addr, IClock& Clock, TMeterReading& Reading)
{
    Protocol.SetDeviceAddr(Addr);
    Reading.DataAsked = true;
    Reading.Data = Protocol.GetData();
    Reading.DataResult = Protocol.LastError();
    Reading.DataTime = Clock.Now();
    Reading.DataMonotonicMs = Clock.MonotonicMs();
}
