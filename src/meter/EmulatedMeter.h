#pragma once

#include "meter/Meter.h"

// The meter of the switch -EMULATE: there is none, and nothing goes on the bus.  Every request
// succeeds at once: the serial number it was made with, a flow in [0, 10) m3/h and a totalizer
// that moves up by less than 10 m3 from the last one it gave (0 at first).
class TEmulatedMeter final : public IMeter {
public:
    explicit TEmulatedMeter(quint8 Addr, quint32 Serial = 0) : FAddr(Addr), FSerial(Serial) {}

    quint8 Address() const override { return FAddr; }
    TOrvexaErrorInfo ReadSerial(quint32& Serial) override;
    TOrvexaErrorInfo ReadData(TOrvexaData& Data) override;
    // Nothing to move: oxetOk.
    TOrvexaErrorInfo ChangeAddress(quint8 NewAddr, const TAccessText& Access) override;
    bool Emulated() const override { return true; }

private:
    quint8 FAddr;
    quint32 FSerial;
    double FLastVolume = 0;
};
