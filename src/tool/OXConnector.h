#pragma once

#include "bus/BusTrace.h"
#include "bus/COMLIN.h"
#include "meter/AccessText.h"
#include "meter/MeterMap.h"
#include "meter/OrvexaUtils.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TScanLine;

// The scanner's bus: the bus master over the scan line it owns, and that line.
struct TScanBus {
    std::unique_ptr<TCOMLINProtocol> Bus;
    TScanLine* Line = nullptr; // owned by Bus

    // The tool's bus over Port: "COM1" at 19200 baud until a port is chosen, no reconnect
    // option, the scan line between.
    static TScanBus Over(std::unique_ptr<IBytePort> Port, IClock& Clock = SystemClock());
};

// One meter found by a scan.
struct TOXDeviceInfo {
    quint32 Serial = 0; // the serial number as the meter answered
    quint8 NetAddr = 0; // the bus address at which it answered
};

// What an address change did to the meter, as far as the bus tells.
enum class TAddrChange : quint8 {
    Changed,    // the meter answers at the new address (confirmed, or found there afterwards)
    NotChanged, // nothing was sent, the meter refused, or it still answers at its old address
    Unknown     // it answers at neither address
};

// Why an address change was not confirmed.
enum class TAddrChangeCause : quint8 {
    None,         // confirmed
    Invalid,      // no meter chosen, or the address is out of range or taken: nothing was sent
    NoAccessText, // no access text: nothing was sent
    Refused,      // the meter answered with an error (an access text it does not take)
    NoAnswer,     // no confirmation came
    Damaged,      // the confirmation came damaged (or two meters answered)
    Port          // the port failed
};

struct TAddrChangeOutcome {
    TOrvexaErrorInfo Result; // the meter's outcome of the writes (oxetOk: confirmed)
    TAddrChange Change = TAddrChange::NotChanged;
    TAddrChangeCause Cause = TAddrChangeCause::None;
    bool Sent = false; // a request went out on the bus
};

// How a scan waits for the meters.
enum TScanMode : quint8 {
    // Each address waits only as long as a healthy meter needs to begin its answer
    // (QuickAnswerWaitMs).  A meter that answers later, within the read total timeout, shows
    // as a sound frame of its address during a later address's wait: every such address, and
    // every address whose answer came broken, is asked again with the full read total timeout
    // before the scan ends.  A late answer that meets a request on the line is lost with it;
    // on a line that echoes, the damaged echo tells of it, and every address that gave nothing
    // within the full timeout before is asked again too.  The list is that of a full scan.
    // (A line without echo shows no collision: such a late meter may be missed there.)
    smQuick,
    // Every address with the full read total timeout, for lines where even the stray frames
    // cannot be trusted.
    smThorough
};

// The address-setting tool's working part: over one bus (and port) it finds the meters of one
// register map on the LIN bus by asking every bus address for a serial number, keeps the list of meters found, and moves
// one of them to a new bus address.  Holds no settings and stores nothing.
//
// No operation raises: every outcome is a TOrvexaErrorInfo.  Not safe for concurrent use: one
// thread at a time runs its operations (the tool's bus thread); only StopScan may be called
// from any thread.  The callbacks run on the scanning thread.
class TOXConnector {
public:
    static constexpr quint8 FirstBusAddr = 1;
    static constexpr quint8 LastBusAddr = 255;

    // Quick scan: how long after its request has gone out a healthy meter has begun its answer,
    // ms.  A meter answers within a few ms; a USB adapter may hold received bytes for its
    // latency timer (16 ms by default) before it hands them over.  The wait is this (the bus
    // master's pause after the request included) plus the time the echo and the answer take on
    // the line at the port's rate, which the bus master adds to the read total timeout.
    static constexpr int QuickAnswerWaitMs = 50;

    // Called before each address of a scan is asked, with the address, the number of meters
    // found so far, and whether it is asked again with the full timeout after the quick pass.
    using TScanProgressCallback = std::function<void(quint8 Addr, int Found, bool Again)>;
    // Called once the scan's first request is done and the port worked: whether the request
    // came back as its echo.
    using TLineCheckCallback = std::function<void(bool Echoes)>;

    // Takes the bus (and its port); finds and moves meters of Map.  No access text source.
    TOXConnector(TScanBus Bus, const TMeterMap& Map);
    // The tool's scanner: a real serial port, the Orvexa map, the installation's service
    // access text (ServiceAccess::Read).
    TOXConnector();
    // Over a port and clock of the caller's (tests, benchmarks), the Orvexa map; no access
    // text source.
    explicit TOXConnector(std::unique_ptr<IBytePort> Port, IClock& Clock = SystemClock());
    // Frees the bus, which closes the port.
    ~TOXConnector();

    TOXConnector(const TOXConnector&) = delete;
    TOXConnector& operator=(const TOXConnector&) = delete;

    // Selects the port by name and opens it; a port that cannot be opened gives oxetCOM with
    // the port's reason (busy, not found, no access).
    TOrvexaErrorInfo Connect(const QString& Port);

    // Asks every address of the scan range in ascending order and lists the meters that
    // answered (a serial number of 0 included), in ascending order of address.  The first
    // request is also the line check (LineEchoes).  Ends at once with the oxetCOM result when
    // the port fails, keeping the meters found so far.  After the last address: oxetOk when
    // any meter was found, else the last address's result.  A scan ended by StopScan keeps
    // the meters found so far and gives oxetOk with an empty message.
    TOrvexaErrorInfo FindDevices();

    // Gives the meter at DeviceIndex of DeviceList the bus address NewAddr.  Nothing is
    // sent, and the result is (oxetOrvexa, the reason), for an index outside the list, for
    // address 0 and for an address that another listed meter has; nothing is sent for the
    // entry's own address either, with oxetOk.  Otherwise the meter's outcome.  The list
    // keeps the old address until the next scan.
    TOrvexaErrorInfo UpdateNetAddr(int DeviceIndex, quint8 NewAddr);
    // UpdateNetAddr, told in full: when the writes were not confirmed (no answer, a damaged
    // one) the new address, then the old one, is asked for the meter's serial number, so the
    // outcome says whether the address changed.  A refusal by the meter changed nothing.
    TAddrChangeOutcome ChangeNetAddr(int DeviceIndex, quint8 NewAddr);

    // True when no meter of DeviceList other than the one at DeviceIndex has NewAddr
    // (with DeviceIndex outside the list every meter is compared).
    bool AddrIsEmpty(int DeviceIndex, quint8 NewAddr) const;
    // Position of the first meter other than DeviceIndex that has NewAddr, or -1.
    int IndexOfAddr(int DeviceIndex, quint8 NewAddr) const;

    // The meters found by the last scan, in ascending order of address.
    const std::vector<TOXDeviceInfo>& DeviceList() const { return FDeviceList; }

    // --- How a scan runs ---

    TScanMode ScanMode() const { return FScanMode; }
    void SetScanMode(TScanMode Value) { FScanMode = Value; }
    void SetScanProgress(TScanProgressCallback Callback) { FScanProgress = std::move(Callback); }
    void SetLineCheck(TLineCheckCallback Callback) { FLineCheck = std::move(Callback); }
    // Told of every bus transaction; nullptr for none.  Not owned.
    void SetBusObserver(IBusObserver* Observer) { FOuterObserver = Observer; }
    // Ends a running scan before its next request; no effect when none runs.  Any thread.
    void StopScan();
    bool Scanning() const { return FScanning; }
    // Whether the last scan was ended by StopScan.
    bool ScanStopped() const { return FScanStopped; }
    // How many addresses of the range the last scan asked (asking again not counted).
    int AskedCount() const { return FAskedCount; }
    // The addresses the last scan asked again with the full timeout, in order.
    const std::vector<quint8>& AskedAgain() const { return FAskedAgain; }
    // Whether the last scan's first request came back as its echo.
    bool LineEchoes() const { return FLineEchoes; }
    // Whether nothing at all came back during the last scan, neither echo nor any answer,
    // though it ran to its end: the adapter or the line may be at fault.
    bool LineSilent() const { return FLineSilent; }
    // The addresses a scan asks: 1 to 255 unless narrowed for quick checks.
    void SetScanRange(quint8 First, quint8 Last);
    quint8 ScanFirst() const { return FScanFirst; }
    quint8 ScanLast() const { return FScanLast; }

    TCOMLINProtocol& Bus() { return *FBus; }
    // Where an address change takes the service access text, asked at each change; none by
    // default.  An empty text, or no source, refuses the change before any traffic.
    void SetAccessTextSource(TAccessTextSource Source) { FAccessTextSource = std::move(Source); }
    // What an address change would send now: the source's text, or none without a source.
    TAccessText AccessText() const { return FAccessTextSource ? FAccessTextSource() : TAccessText{}; }

    // Operator texts of the refusals of UpdateNetAddr.
    static QString AddrOutOfRangeMessage();
    static QString AddrTakenMessage(quint8 NewAddr, const TOXDeviceInfo& Holder);
    static QString NoDeviceMessage();

private:
    class TObserver;
    enum class TAsked : quint8 { Found, Nobody, Broken, PortFailed };
    // Asks Addr for its serial number; a meter found goes into the list at its place.
    TAsked Ask(quint8 Addr, TOrvexaErrorInfo& Result);
    // Addresses of the range whose sound answer to a serial number request is among the bytes
    // heard, and which are not listed.
    std::vector<quint8> StrayAddrs() const;
    void ReportProgress(quint8 Addr, bool Again);

    TScanLine* FLine; // owned by the bus master
    std::unique_ptr<TObserver> FObserver;
    std::unique_ptr<TCOMLINProtocol> FBus;
    const TMeterMap& FMap;
    TAccessTextSource FAccessTextSource;
    std::vector<TOXDeviceInfo> FDeviceList;

    TScanMode FScanMode = smQuick;
    TScanProgressCallback FScanProgress;
    TLineCheckCallback FLineCheck;
    IBusObserver* FOuterObserver = nullptr;
    quint8 FScanFirst = FirstBusAddr;
    quint8 FScanLast = LastBusAddr;
    std::atomic<bool> FScanning{false};
    std::atomic<bool> FStopRequested{false};
    bool FScanStopped = false;
    int FAskedCount = 0;
    std::vector<quint8> FAskedAgain;
    bool FLineEchoes = false;
    bool FLineSilent = false;
};
