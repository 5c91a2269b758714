#pragma once

#include "bus/COMLIN.h"
#include "meter/Meter.h"
#include "meter/MeterMap.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <exception>

// A meter on the LIN bus described by its register map: the serial number, the data block and
// the address change of the map, at one bus address, over a bus master it does not own.  A
// closed port is opened for a request.
class TBusMeter final : public IMeter {
public:
    static constexpr int AccessTextMaxLength = 15;
    static constexpr int AddrChangePauseMs = 100;

    // The 20-byte access record as the ten register values, word k for register AccessRecord + k.
    using TAccessRecord = std::array<uint16_t, OrvexaMap.AccessRecordCount>;

    TBusMeter(TCOMLINProtocol& Bus, const TMeterMap& Map, quint8 Addr);

    quint8 Address() const override { return FAddr; }
    TOrvexaErrorInfo ReadSerial(quint32& Serial) override;
    TOrvexaErrorInfo ReadData(TOrvexaData& Data) override;
    // Writes the access record, waits 100 ms, then writes NewAddr into the address register,
    // all at Address; oxetOk when both writes were confirmed.
    TOrvexaErrorInfo ChangeAddress(quint8 NewAddr, const TAccessText& Access) override;
    // The address the meter keeps in its input register; 0 on failure.
    TOrvexaErrorInfo ReadAddress(quint8& Addr);
    // The bus failure of the last operation (EModbus's kind); metOk when it succeeded or
    // failed otherwise (the port, no access text).
    TModbusErrorType LastModbusError() const { return FLastModbusError; }

    // The operator's text for a port that cannot be used; for a port this user may not open
    // it goes on with the reason and the fix (PortPermissionText).
    static QString NotConnectedMessage(const QString& PortName);
    // The operator's text for two meters answering at one bus address.
    static QString TwoDevicesMessage(quint8 Addr);
    // The access record for an access text and a moment on the local clock.  Raises Exception
    // with Access.NotSetMessage when the text is empty.
    static TAccessRecord BuildAccessRecord(const TAccessText& Access, const QDateTime& LocalNow);

private:
    void OpenOnDemand();
    // Count registers from Reg into Regs, all of them or EModbus(metWrongDataCount).
    void ReadInput(uint16_t Reg, uint16_t Count, uint16_t* Regs);
    const TOrvexaErrorInfo& Succeeded();
    const TOrvexaErrorInfo& Failed(std::exception_ptr E);

    TCOMLINProtocol& FBus;
    const TMeterMap& FMap;
    quint8 FAddr;
    TOrvexaErrorInfo FLastError;
    TModbusErrorType FLastModbusError = metOk;
};
