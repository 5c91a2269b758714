#pragma once

#include "BusStatistics.h"
#include "Clock.h"
#include "DayJournal.h"
#include "OrvexaCOMLINProtocol.h"
#include "OrvexaDevice.h"
#include "OrvexaUtils.h"
#include "SetupDialogs.h"

#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TQORADTCPClientTransmitter;

// The device set's reports to the window.  DeviceIndex counts from 0 (0 is meter 1, section
// "Device 1").  Any of them may be empty; an empty one is skipped.
using TGetSerialNumberCallback = std::function<void(quint8 DeviceIndex, quint32 Serial)>;
using TGetOrvexaDataCallback = std::function<void(double Flow1, double V1, double Flow2, double V2,
                                                  double DeltaVDay, double DeltaVWell, double DeltaVWellGroup)>;
using TGetOrvexaStateCallback = std::function<void(quint8 DeviceIndex, const TOrvexaErrorInfo& State)>;
using TGetNetStateCallback = std::function<void(bool LINIsConnected, bool TransmitterIsConnected)>;

// Builds the meter protocol over the given settings file.
using TOrvexaProtocolFactory = std::function<std::unique_ptr<TOrvexaCOMLINProtocol>(const QString& IniSettingsFileName)>;

// What the program takes from its surroundings; tests replace it.
struct TOrvexaDeviceSetEnvironment {
    // Empty: the executable's path with the extension ".ini".
    QString IniSettingsFileName;
    // Null: the system clock.  Drives the staleness rule, the day rollover, the points and the
    // time stamps of the documents.
    IClock* Clock = nullptr;
    // Empty: the protocol on a real serial port (the port named in the section "LIN").
    TOrvexaProtocolFactory ProtocolFactory;
};

// The heart of the monitoring program: owns the meter protocol, the two metering points and
// the telemetry output, and runs the poll cycle on the thread that created it (the window's):
// once a second (every 200 ms under "EMULATE") it reads the meters, updates the accounted
// volumes, sends the five telemetry channels and reports to the window.  It keeps the
// section "Common" of the settings file and carries the operator commands.
//
// Telemetry channels: 1 and 2 the flows of meters 1 and 2 (2 is 0 in single-meter mode),
// 3 to 5 the day, well and well-group volumes (meter 1 minus meter 2, or meter 1 alone in
// single-meter mode).
//
// A settings or data file that cannot be written stops no poll: the meter it belongs to shows
// the file and the reason as its state until a write succeeds, a takeover or rollover that waits
// for it sends that meter as no data, and the failure's start and end are logged once each.
// The day journal beside the settings file gets each closed day's figures at the first poll of
// the next day, and an event line for every takeover and operator command.
//
// Everything runs on the creating thread; polls never overlap, and commands run between polls.
class TOrvexaDeviceSet {
public:
    static const QString SectionCommon;
    static const QString DeviceName;            // the sender name in every document
    static constexpr int PollIntervalNormalMs = 1000;
    static constexpr int PollIntervalEmulateMs = 200;
    static constexpr qint64 SilenceMs = 1500;  // without good data for longer: silent
    static constexpr int DeviceCount = 2;
    static constexpr int EmulatedDocumentsPerPoll = 10;

    // Creates the protocol (section "LIN"), the telemetry output (its section; starts its
    // sending thread), loads the section "Common", creates points 1 and 2 and the poll timer,
    // idle.  The dialog factory opens the dialogs of NetSetup and VDeltasSetup; without one
    // those commands do nothing.  Raises EFileError when a missing section cannot be written.
    TOrvexaDeviceSet(TGetSerialNumberCallback OnGetSerialNumber, TGetOrvexaDataCallback OnGetData,
                     TGetOrvexaStateCallback OnGetDeviceState, TGetNetStateCallback OnGetNetState,
                     std::unique_ptr<ISetupDialogFactory> DialogFactory = nullptr,
                     TOrvexaDeviceSetEnvironment Environment = {});
    // Frees the timer (no poll starts afterwards), the points, the protocol (closing the
    // port), then the telemetry output (ending its sending thread).
    ~TOrvexaDeviceSet();

    TOrvexaDeviceSet(const TOrvexaDeviceSet&) = delete;
    TOrvexaDeviceSet& operator=(const TOrvexaDeviceSet&) = delete;

    // Starts the timer, reports the stored serial numbers of both meters, then polls at once.
    void StartPoll();
    // One poll.  Never raises: an exception ends the poll and its message goes to the log.
    void OnPollTimer();
    // Forwards a line to the diagnostics log.
    void AddDebugStr(const QString& DebugStr);

    // --- Settings ---

    bool IsSingleDeviceMode() const { return FIsSingleDeviceMode; }
    void SetIsSingleDeviceMode(bool Value) { FIsSingleDeviceMode = Value; }   // not stored
    // A stored setting only: the poll reopens a closed port on every tick either way.
    bool AutoReconnect() const { return FAutoReconnect; }
    void SetAutoReconnect(bool Value) { FAutoReconnect = Value; }             // not stored
    QString LINPort() const;
    QString TransmitHost() const;
    int TransmitPort() const;
    int QORADDeviceID() const;
    quint8 Device1NetAddr() const;
    quint8 Device2NetAddr() const;

    // --- Operator commands; a failed file write raises to the caller ---

    // Opens the connection settings dialog; on OK applies and stores the values and returns
    // true.  Polls go on while the dialog is open.
    bool NetSetup();
    // Opens the volume correction dialog with polling paused; on OK moves meter 1's zeros so
    // that the shown volumes become the entered ones and reports the new figures at once.
    // Without a counter reading of meter 1 the OK is refused with the reason and nothing is
    // written.
    // The poll timer is started afterwards, whatever happened and also when it was idle.
    void VDeltasSetup();
    // Resets of the accounted volumes on both meters, cascading downward: the well group
    // resets well and day too, the well resets the day too.  A meter that does not answer
    // keeps its zeros.
    void ResetDeltaVDay();
    void ResetDeltaVWell();
    void ResetDeltaVWellGroup();
    // Toggles single-meter mode and stores it.
    void ChangeDeviceCount();
    // Inversion of a meter by its 0-based index; setting it stores it at once.
    bool GetInversionAsNeeded(int DeviceIndex) const;
    void SetInversionAsNeeded(int DeviceIndex, bool Value);

    // --- Inspection ---

    const QString& IniSettingsFileName() const { return FIniSettingsFileName; }
    // The day journal beside the settings file.
    QString JournalFileName() const { return FJournal->FileName(); }
    bool IsPolling() const;
    int PollIntervalMs() const;
    const TOrvexaDevice& Device(int DeviceIndex) const { return *FDeviceList.at(static_cast<std::size_t>(DeviceIndex)); }
    TOrvexaCOMLINProtocol& Protocol() { return *FProtocol; }
    // Figures of the bus transactions since start or their last reset.
    TBusStatistics& BusStatistics() { return FBusStatistics; }
    TQORADTCPClientTransmitter& Transmitter() { return *FTransmitter; }

    // The executable's path with its extension replaced by ".ini".
    static QString DefaultIniSettingsFileName();

private:
    void LoadIniSettings();
    void SaveIniSettings(bool SingleDeviceMode, bool AutoReconnect);

    void PollEmulated();
    void PollSingleDevice();
    void PollTwoDevices();
    void PollDevice(int DeviceIndex);
    // Past the silence limit since the last good data: no data, and the state is reported.
    void MarkSilentWhenStale(int DeviceIndex);
    // A reading that cannot be accounted (a takeover or rollover not written, a new meter
    // without a counter reading): no data, accounts frozen, the reason reported as the state.
    void Withhold(int DeviceIndex, const QString& Why);
    // Logs a file whose writes started failing, and one that is written again, once each.
    void LogWriteFailureChanges();
    // At the first poll of a new day: the day line of the closed day(s), before any rollover.
    void CloseJournalDay();
    // Appends one entry to the day journal; a failure is logged once and never raises.
    void Journal(const QString& Kind, const TDayJournal::TFields& Fields);
    void LogJournalOutcome(bool Written);
    void SendChannels(double Channel1, double Channel2, double Channel3, double Channel4, double Channel5);
    void ReportNetState();
    void ReportData(double Flow1, double V1, double Flow2, double V2, double DeltaVDay, double DeltaVWell,
                    double DeltaVWellGroup);
    void ReportSerialNumber(int DeviceIndex);
    void ReportState(int DeviceIndex);
    void ResetVZeros(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup);
    TOrvexaDevice& Point(int DeviceIndex) { return *FDeviceList.at(static_cast<std::size_t>(DeviceIndex)); }

    IClock& FClock;
    QRandomGenerator FRandom;
    bool FIsSingleDeviceMode = false;
    bool FAutoReconnect = false;
    bool FInPoll = false;
    QMap<QString, QString> FFailingFiles;   // file -> message of its failure, as last logged
    std::unique_ptr<TDayJournal> FJournal;
    QDate FJournalDay;                      // the open day of the journal
    bool FJournalFailing = false;
    QString FIniSettingsFileName;
    TGetSerialNumberCallback FOnGetSerialNumber;
    TGetOrvexaDataCallback FOnGetData;
    TGetOrvexaStateCallback FOnGetDeviceState;
    TGetNetStateCallback FOnGetNetState;
    std::unique_ptr<ISetupDialogFactory> FDialogFactory;
    // Declared so that a failed construction frees them in the destructor's order.
    std::unique_ptr<TQORADTCPClientTransmitter> FTransmitter;
    TBusStatistics FBusStatistics;   // outlives the protocol that reports to it
    std::unique_ptr<TOrvexaCOMLINProtocol> FProtocol;
    std::vector<std::unique_ptr<TOrvexaDevice>> FDeviceList;
    std::unique_ptr<QTimer> FPollTimer;

public:
    // Appends an event of the window's own (an outage) to the day journal, stamped now; a
    // failure is logged once and never raises.
    void JournalEvent(const QString& Kind, const TDayJournal::TFields& Fields);
};
