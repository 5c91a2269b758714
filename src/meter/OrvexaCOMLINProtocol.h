#pragma once

#include "AccessText.h"
#include "COMLIN.h"
#include "OrvexaProtocol.h"
#include "OrvexaRegisters.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>

// The meter protocol over the LIN bus master.  Owns one bus master, hence one port, and talks
// to the meter whose bus address is DeviceAddr; callers with several meters set DeviceAddr
// before each meter's calls.  Keeps "Port" and "BaudRate" in the section "LIN" of its
// settings file (none with an empty file name).
//
// The monitoring program builds it with TReconnectOption::Available (AutoReconnect offered),
// the address-setting tool with TReconnectOption::Unavailable.  Tests pass their own port
// and clock.
class TOrvexaCOMLINProtocol final : public TOrvexaProtocol {
public:
    static constexpr int AccessTextMaxLength = 15;
    static constexpr int AddrChangePauseMs = 100;

    // The 20-byte access record as the ten register values, word k for register 201 + k.
    using TAccessRecord = std::array<uint16_t, OrvexaRegisters::AccessRecordCount>;

    // Builds the bus master with address 0, port "COM1", 19200 baud, then reads (or creates)
    // the section "LIN" when IniSettingsFileName is not empty.  Port: a real serial port when null.
    explicit TOrvexaCOMLINProtocol(const QString& IniSettingsFileName,
                                   TReconnectOption ReconnectOption = TReconnectOption::Available,
                                   std::unique_ptr<IBytePort> Port = nullptr,
                                   IClock& Clock = SystemClock());
    // Closes the port.
    ~TOrvexaCOMLINProtocol() override;

    // Device operations: never raise, end with LastError set, none changes DeviceAddr.
    // Two meters answering at DeviceAddr give (oxetTwoDevices, TwoDevicesMessage) and no figures.
    quint32 GetSerialNumber() override;          // 0 on failure
    TOrvexaData GetData() override;              // no data on failure
    quint8 ReadDeviceAddrFromDevice();           // 0 on failure
    // Writes the access record, waits 100 ms, then writes NewDeviceAddr into register 440,
    // all at the current DeviceAddr; true when both writes were confirmed.  Without a
    // service access text nothing is sent and the result is false (oxetOrvexa, the source's
    // NotSetMessage).
    bool UpdateDeviceAddrOnDevice(quint8 NewDeviceAddr);

    // Writes "Port" and "BaudRate" to the section "LIN"; nothing without a settings file.
    void SaveIniSettings() override;
    // The same for a port and rate kept elsewhere (the bus thread owns the protocol).
    static void WriteIniSettings(const QString& IniSettingsFileName, const QString& Port, TBaudRate BaudRate);
    // At 19200 baud the read total timeout becomes 100 ms; other rates are left alone.
    void UpdateReadTimeout(bool DeviceResponce) override;

    // Opens or closes the port; a failure is swallowed and recorded nowhere.
    void SetConnected(bool Value) override;

    quint8 DeviceAddr() const;
    void SetDeviceAddr(quint8 Value);   // no bus traffic

    QString Port() const;
    // Switches the port by name (exact comparison), reopening it when it was open;
    // the outcome goes to LastError.
    void SetPort(const QString& Value);

    // Only on a protocol built with TReconnectOption::Available.
    bool HasAutoReconnect() const;
    bool AutoReconnect() const;
    void SetAutoReconnect(bool Value);

    TBaudRate ModbusBaudrate() const;
    int ReadTotalTimeout() const;

    // Told of every bus transaction and port open; nullptr for none.  Not owned.
    void SetBusObserver(IBusObserver* Observer);

    // Where an address change takes the service access text, asked at each change; none by
    // default (the protocol never reads it itself; the tool gives ServiceAccess::Read).
    // An empty text, or no source, refuses the change before any traffic.
    void SetAccessTextSource(TAccessTextSource Source);

    // The clock the protocol was built with; callers wait on it too.
    IClock& Clock() const { return FClock; }

    // The operator's text for a port that cannot be used; for a port this user may not open
    // it goes on with the reason and the fix (PortPermissionText).
    static QString NotConnectedMessage(const QString& PortName);
    // The operator's text for two meters answering at one bus address.
    static QString TwoDevicesMessage(quint8 Addr);
    // The access record for an access text and a moment on the local clock.  Raises Exception
    // with Access.NotSetMessage when the text is empty.
    static TAccessRecord BuildAccessRecord(const TAccessText& Access, const QDateTime& LocalNow);

protected:
    bool GetConnected() const override;
    void UpdateLastError(std::exception_ptr E) override;
    void LoadIniSettings() final;

private:
    void OpenOnDemand();
    void SetBaudRateByName(const QString& Name);

    std::unique_ptr<TCOMLINProtocol> FCOMLIN;
    IClock& FClock;
    TAccessTextSource FAccessTextSource;
};
