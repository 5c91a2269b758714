#pragma once

#include "OrvexaCOMLINProtocol.h"
#include "OrvexaUtils.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One meter found by a scan.
struct TOXDeviceInfo {
    quint32 Serial = 0;   // the serial number as the meter answered
    quint8 NetAddr = 0;   // the bus address at which it answered
};

// The address-setting tool's working part: over one port it finds the meters on the LIN bus
// by asking every bus address for a serial number, keeps the list of meters found, and moves
// one of them to a new bus address.  Holds no settings and stores nothing.
//
// No operation raises: every outcome is a TOrvexaErrorInfo.  Not safe for concurrent use: one
// thread at a time runs its operations (the tool's bus thread); only StopScan may be called
// from any thread.  The progress callback runs on the scanning thread.
class TOXConnector {
public:
    static constexpr quint8 FirstBusAddr = 1;
    static constexpr quint8 LastBusAddr = 255;

    // Called before each address of a scan is asked, with the address and the number of
    // meters found so far.
    using TScanProgressCallback = std::function<void(quint8 Addr, int Found)>;

    // The tool's protocol: no settings file, no reconnect option, a real serial port, the
    // installation's service access text (ServiceAccess::Read).
    TOXConnector();
    // A protocol made by the caller (tests, benchmarks), with its access text source.
    explicit TOXConnector(std::unique_ptr<TOrvexaCOMLINProtocol> Protocol);
    // Frees the protocol, which closes the port.
    ~TOXConnector();

    TOXConnector(const TOXConnector&) = delete;
    TOXConnector& operator=(const TOXConnector&) = delete;

    // Selects the port by name and opens it.  A port that cannot be opened still gives
    // oxetOk here; the scan's first request then fails with oxetCOM.
    TOrvexaErrorInfo Connect(const QString& Port);

    // Asks every address of the scan range in ascending order and lists the meters that
    // answered (a serial number of 0 included).  Ends at once with the oxetCOM result when
    // the port fails, keeping the meters found so far.  After the last address: oxetOk when
    // any meter was found, else the last address's result.  A scan ended by StopScan keeps
    // the meters found so far and gives oxetOk with an empty message.
    TOrvexaErrorInfo FindDevices();

    // Gives the meter at DeviceIndex of DeviceList the bus address NewAddr.  Nothing is
    // sent, and the result is (oxetOrvexa, the reason), for an index outside the list, for
    // address 0 and for an address that another listed meter has; nothing is sent for the
    // entry's own address either, with oxetOk.  Otherwise the protocol's outcome.  The list
    // keeps the old address until the next scan.
    TOrvexaErrorInfo UpdateNetAddr(int DeviceIndex, quint8 NewAddr);

    // True when no meter of DeviceList other than the one at DeviceIndex has NewAddr
    // (with DeviceIndex outside the list every meter is compared).
    bool AddrIsEmpty(int DeviceIndex, quint8 NewAddr) const;
    // Position of the first meter other than DeviceIndex that has NewAddr, or -1.
    int IndexOfAddr(int DeviceIndex, quint8 NewAddr) const;

    // The meters found by the last scan, in ascending order of address.
    const std::vector<TOXDeviceInfo>& DeviceList() const { return FDeviceList; }

    // --- Following and stopping a scan ---

    void SetScanProgress(TScanProgressCallback Callback) { FScanProgress = std::move(Callback); }
    // Ends a running scan before its next address; no effect when none runs.  Any thread.
    void StopScan();
    bool Scanning() const { return FScanning; }
    // Whether the last scan was ended by StopScan.
    bool ScanStopped() const { return FScanStopped; }
    // How many addresses the last scan asked.
    int AskedCount() const { return FAskedCount; }
    // The addresses a scan asks: 1 to 255 unless narrowed for quick checks.
    void SetScanRange(quint8 First, quint8 Last);
    quint8 ScanFirst() const { return FScanFirst; }
    quint8 ScanLast() const { return FScanLast; }

    TOrvexaCOMLINProtocol& Protocol() { return *FProtocol; }

    // Operator texts of the refusals of UpdateNetAddr.
    static QString AddrOutOfRangeMessage();
    static QString AddrTakenMessage(quint8 NewAddr, const TOXDeviceInfo& Holder);
    static QString NoDeviceMessage();

private:
    std::unique_ptr<TOrvexaCOMLINProtocol> FProtocol;
    std::vector<TOXDeviceInfo> FDeviceList;

    TScanProgressCallback FScanProgress;
    quint8 FScanFirst = FirstBusAddr;
    quint8 FScanLast = LastBusAddr;
    std::atomic<bool> FScanning{false};
    std::atomic<bool> FStopRequested{false};
    bool FScanStopped = false;
    int FAskedCount = 0;
};
