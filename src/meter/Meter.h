#pragma once

#include "meter/AccessText.h"
#include "meter/OrvexaUtils.h"

#include <QString>

// One meter of one model at one bus address.  Every operation completes without raising and
// gives its outcome: oxetOk, or why it failed with the operator's text (oxetCOM for the port,
// oxetModbus for the bus, oxetTwoDevices for two meters answering at the address, oxetOrvexa
// for anything else).  An outcome oxetOk keeps the text of this meter's last failure.
//
// A meter on the bus is made, used and freed where its bus is (the bus thread); it does not
// own the bus and sends nothing until asked.
class IMeter {
public:
    virtual ~IMeter() = default;

    virtual quint8 Address() const = 0;
    // The serial number; 0 on failure.
    virtual TOrvexaErrorInfo ReadSerial(quint32& Serial) = 0;
    // Flow and totalizer; no data on failure.
    virtual TOrvexaErrorInfo ReadData(TOrvexaData& Data) = 0;
    // Moves the meter to NewAddr, Access ahead of it.  Without an access text nothing is sent
    // (oxetOrvexa, Access.NotSetMessage).  The object keeps naming the old address.
    virtual TOrvexaErrorInfo ChangeAddress(quint8 NewAddr, const TAccessText& Access) = 0;
    // Whether the figures are made up (emulation): they stand for no counter.
    virtual bool Emulated() const { return false; }

protected:
    IMeter() = default;
    IMeter(const IMeter&) = default;
    IMeter& operator=(const IMeter&) = default;
};

// What a metering point names as its meter: the model (see MeterModels.h) and the bus address.
struct TMeterName {
    QString Model;
    quint8 Address = 1;

    bool operator==(const TMeterName& Other) const { return Model == Other.Model && Address == Other.Address; }
    bool operator!=(const TMeterName& Other) const { return !(*this == Other); }
};
