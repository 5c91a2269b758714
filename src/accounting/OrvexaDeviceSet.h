#pragma once

#include "accounting/BusPoll.h"
#include "accounting/DayClock.h"
#include "accounting/DayJournal.h"
#include "accounting/OrvexaDevice.h"
#include "accounting/SetupDialogs.h"
#include "bus/BusStatistics.h"
#include "bus/COMLIN.h"
#include "meter/OrvexaUtils.h"
#include "platform/Clock.h"

#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;
class QTimer;
class TBusThread;
class TMailbox;
class TQORADTCPClientTransmitter;

// The device set's reports to the window.  DeviceIndex counts from 0 (0 is meter 1, section
// "Device 1").  Any of them may be empty; an empty one is skipped.
using TGetSerialNumberCallback = std::function<void(quint8 DeviceIndex, quint32 Serial)>;
using TGetOrvexaDataCallback = std::function<void(double Flow1, double V1, double Flow2, double V2, double DeltaVDay,
                                                  double DeltaVWell, double DeltaVWellGroup)>;
using TGetOrvexaStateCallback = std::function<void(quint8 DeviceIndex, const TOrvexaErrorInfo& State)>;
using TGetNetStateCallback = std::function<void(bool LINIsConnected, bool TransmitterIsConnected)>;
// A command carried out later on the bus thread failed: the operator's message.
using TCommandFailedCallback = std::function<void(const QString& Message)>;
// The computer's clock shows a day the accounts have already left (the warning for the
// operator), or no longer does (an empty text).
using TClockWarningCallback = std::function<void(const QString& Warning)>;

// Builds the bus master of the meters' port with the port's settings (still closed).
using TBusFactory = std::function<std::unique_ptr<TCOMLINProtocol>(const TLINSettings& Settings)>;

// What the program takes from its surroundings; tests replace it.
struct TOrvexaDeviceSetEnvironment {
    // Empty: the executable's path with the extension ".ini".
    QString IniSettingsFileName;
    // Null: the system clock.  Drives the staleness rule, the day rollover, the points and the
    // time stamps of the documents.
    IClock* Clock = nullptr;
    // Empty: the bus master on a real serial port (the port named in the section "LIN").
    TBusFactory BusFactory;
    // The meters' largest credible flow in m3/h where their sections have no "MaxFlow"; none:
    // the default of the settings table.
    std::optional<double> MaxFlow;
    // How long a point keeps its meter while another serial number answers at its address;
    // none: TOrvexaDeviceSet::TakeoverHoldMs (tests on the real clock shorten it).
    std::optional<qint64> TakeoverHoldMs;
    // True (the program): the bus traffic runs on a thread of its own.  False: on the creating
    // thread, when the timer fires or OnPollTimer is called (tests that step the polls).
    bool BusThread = true;
};

// The heart of the monitoring program: owns the bus half of the polls (the bus and the meters,
// on the bus thread), the two metering points and
// the telemetry output, and runs the poll cycle: once a second (every 200 ms under "EMULATE")
// it reads the meters, updates the accounted volumes, sends the five telemetry channels and
// reports to the window.  It keeps the section "Common" of the settings file (through its
// TSettings, which also loads the telemetry output's and the points' sections) and carries the
// operator commands.
//
// Threads: the bus traffic of a poll runs on the bus thread (TBusThread), which owns the port;
// the accounting, the files, the journal, the telemetry and every report stay on the thread
// that created the set (the window's) and take each poll's readings in one piece.  Commands
// that need the bus (a reset's reading, a new port or address) are queued to the bus thread
// and take effect from its next poll; a failure of such a command goes to the
// command-failed callback.
//
// Telemetry channels: 1 and 2 the flows of meters 1 and 2 (2 is 0 in single-meter mode),
// 3 to 5 the day, well and well-group volumes (meter 1 minus meter 2, or meter 1 alone in
// single-meter mode).
//
// A settings or data file that cannot be written stops no poll: the meter it belongs to shows
// the file and the reason as its state until a write succeeds, and the failure's start and end
// are logged once each.  The day journal beside the settings file gets each closed day's figures
// at the first poll of the next day, and an event line for every takeover and operator command.
//
// A poll takes its moment once: the day change, the rollover of every meter (answering or not)
// with the closed day's line, and the takeovers all use it.  Every change of the accounts (the
// rollover of all meters, a takeover, a reset of both meters, a correction) is one step that a
// power cut leaves either undone or done for every meter it touches: its journal line, carrying
// the new state of those meters, is flushed to the disk first; then the settings file takes the
// meters' sections in one replace, then the data file.  A start finishes a change whose files
// lag behind its journal line.  When neither the journal nor the settings file can be written
// the change waits and its meters go out as no data.  Destroying the set writes the data file.
//
// Counter readings are judged by each point's TCounterCheck (a new series of a meter is taken
// over from its first reading, with a COUNTER line); a point keeps its meter while it answers
// (TakeoverHoldMs); a counter that stops while the flow goes on (TStuckCounter) is a warning on
// the meter's state and one STUCK line per episode, its figures still going out.
//
// The volume channels (3 to 5) and the window's volumes are no data while a meter they depend
// on has no current reading (silent, or the port closed): a difference against a stale figure
// would be made up.
//
// Everything runs on the creating thread; polls never overlap, and commands run between polls.
class TOrvexaDeviceSet {
public:
    static const QString DeviceName; // the sender name in every document
    static constexpr int PollIntervalNormalMs = 1000;
    static constexpr int PollIntervalEmulateMs = 200;
    static constexpr qint64 SilenceMs = 1500; // without good data for longer: silent
    static constexpr int DeviceCount = 2;
    static constexpr int EmulatedDocumentsPerPoll = 10;
    // With "AutoReconnect": after this many polls in a row in which no polled meter answered,
    // the port is closed and opened again.
    static constexpr int ReconnectAfterSilentPolls = TBusPoll::ReconnectAfterSilentPolls;
    // A serial number replaced less than this long ago that answers again means two meters at
    // one address, until one serial number has answered alone on TwoDevicesPolls polls in a row.
    static constexpr qint64 TwoDevicesWindowMs = 10 * 60 * 1000;
    static constexpr int TwoDevicesPolls = 3;
    // The point keeps its meter: another serial number is taken over only once the point's
    // meter has not answered for this long (at once when it has not answered since the start
    // or since the point's address was changed).
    // Until then the other meter's readings are held (no figures); when the point's meter
    // answers again they were a second meter at its address.  A meter that restarts, or twins
    // answering in turns, show the point's serial number again within seconds; a replacement
    // takes the line down for minutes, and the new meter loses nothing meanwhile, as it is
    // taken over from its first reading.
    static constexpr qint64 TakeoverHoldMs = 5 * 60 * 1000;
    // A corrected volume beyond this is a typing slip (nine digits before the comma: centuries
    // of the largest credible flow), m3.
    static constexpr double MaxCorrectedVolume = 999999999.99;

    // Creates the bus (section "LIN"), the telemetry output (its section; starts its
    // sending thread), loads the section "Common", creates points 1 and 2 and the poll timer,
    // idle.  The dialog factory opens the dialogs of NetSetup and VDeltasSetup; without one
    // those commands do nothing.  Raises EFileError when a missing section cannot be written.
    TOrvexaDeviceSet(TGetSerialNumberCallback OnGetSerialNumber, TGetOrvexaDataCallback OnGetData,
                     TGetOrvexaStateCallback OnGetDeviceState, TGetNetStateCallback OnGetNetState,
                     std::unique_ptr<ISetupDialogFactory> DialogFactory = nullptr,
                     TOrvexaDeviceSetEnvironment Environment = {});
    // Stops the bus thread (a poll under way ends before its next request; the bus,
    // closing the port, is freed there), writes the data file, frees the points, then the
    // telemetry output (ending its sending thread).
    ~TOrvexaDeviceSet();

    TOrvexaDeviceSet(const TOrvexaDeviceSet&) = delete;
    TOrvexaDeviceSet& operator=(const TOrvexaDeviceSet&) = delete;

    // Starts the timer, reports the stored serial numbers of both meters, then polls at once
    // (with the bus thread: the first poll starts at once and is reported when it is done).
    void StartPoll();
    // One poll.  Never raises: an exception ends the poll and its message goes to the log.
    // With the bus thread it asks for a poll at once and returns.
    void OnPollTimer();
    // Told of a queued command that failed; none by default (the failure is logged).
    void SetCommandFailedCallback(TCommandFailedCallback Callback) { FOnCommandFailed = std::move(Callback); }
    // Told when the clock falls behind the accounts' days and when it is right again.
    void SetClockWarningCallback(TClockWarningCallback Callback) { FOnClockWarning = std::move(Callback); }
    // The warning while the clock is behind the accounts' days; empty otherwise.
    const QString& ClockWarning() const { return FClockWarning; }
    // Forwards a line to the diagnostics log.
    void AddDebugStr(const QString& DebugStr);

    // --- Settings ---

    bool IsSingleDeviceMode() const { return FIsSingleDeviceMode; }
    void SetIsSingleDeviceMode(bool Value); // not stored
    // The poll reopens a closed port on every tick either way; with AutoReconnect it also
    // closes and reopens an open port on which no polled meter has answered for a while.
    bool AutoReconnect() const { return FAutoReconnect; }
    void SetAutoReconnect(bool Value); // not stored
    QString LINPort() const { return FLINPort; }
    // Whether the port was open at the end of the last poll.
    bool LINConnected() const { return FLINConnected; }
    QString TransmitHost() const;
    int TransmitPort() const;
    int QORADDeviceID() const;
    quint8 Device1NetAddr() const;
    quint8 Device2NetAddr() const;

    // The serial number both points read at once (two meters set to one address, so both
    // points reach the same one); 0 while they read different meters.  While it lasts the
    // volume channels are no data and both meters' states carry SameMeterText.
    quint32 SameMeterSerial() const { return FIsSingleDeviceMode ? 0 : FSameMeterSerial; }
    static QString SameMeterText(quint32 Serial);

    // --- Operator commands; a failed file write raises to the caller ---

    // Opens the connection settings dialog; on OK applies and stores the values and returns
    // true.  Polls go on while the dialog is open.
    bool NetSetup();
    // Opens the volume correction dialog with the volumes as they are now; polls and documents
    // go on while it is open.  On OK moves meter 1's zeros so that, as of the dialog's opening,
    // the volumes were the entered ones (what flowed while it was open is kept) and reports
    // the new figures at once.  Refused with the reason, writing nothing: without a counter
    // reading of meter 1 at the opening and at the OK, a figure beyond CorrectionLimit or one
    // the document cannot carry, or when the accounts changed while the dialog was open.
    // Polling runs afterwards, whatever happened and also when it was idle.
    void VDeltasSetup();
    // The largest magnitude of a corrected volume: MaxCorrectedVolume, or less where the
    // document cannot carry it with the receiver's multiplier.
    double CorrectionLimit() const;
    // Resets of the accounted volumes on both meters, cascading downward: the well group
    // resets well and day too, the well resets the day too.  A meter that does not answer
    // keeps its zeros.  The meters are read for it on the bus: with the bus thread the reset
    // takes effect when that reading is done, and a failure goes to the command-failed callback.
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
    // Polls whose readings were accounted (and reported) since start.
    int AccountedPolls() const { return FAccountedPolls; }
    int PollIntervalMs() const;
    const TOrvexaDevice& Device(int DeviceIndex) const
    {
        return *FDeviceList.at(static_cast<std::size_t>(DeviceIndex));
    }
    // The bus master; only without the bus thread (with it, the bus is the bus thread's).
    TCOMLINProtocol& Bus();
    // Figures of the bus transactions since start or their last reset.
    TBusStatistics& BusStatistics() { return FBusStatistics; }
    TQORADTCPClientTransmitter& Transmitter() { return *FTransmitter; }

    // The executable's file name with its extension replaced by ".ini", in the folder of the
    // program's files (DataFolder.h): beside the executable or in the user's data folder.
    static QString DefaultIniSettingsFileName();

private:
    void LoadIniSettings();
    void SaveIniSettings();

    // Runs Work where the bus is: queued to the bus thread, or at once without one.
    void RunOnBus(TBusWork Work);
    // Hands Work (made on the bus thread) to this set's thread: queued there and run when no
    // poll is being accounted and no dialog pauses the polls; without a bus thread at once.
    void Deliver(std::function<void()> Work);
    void RunOrHold(const std::function<void()>& Work);
    void ReleaseHeld();
    // Tells the bus what to poll: the meters' addresses, the mode, AutoReconnect.
    void UpdatePlan();
    TPollPlan Plan() const;
    void StartTimer();
    void SetPaused(bool Paused);
    // Accounts one poll's readings.
    void ApplyPoll(const TPollReadings& Readings);
    void PollEmulated();
    void PollSingleDevice(const TPollReadings& Readings);
    void PollTwoDevices(const TPollReadings& Readings);
    void PollDevice(int DeviceIndex, const TPollReadings& Readings);
    // Past the silence limit since the last good data: no data, and the state is reported.
    void MarkSilentWhenStale(int DeviceIndex);
    // Makes a change of the accounts of some points durable: the journal line (unless Kind is
    // empty) with their new state, the settings file, the accounts in memory, the data file.
    // False when it did not take effect (nothing written that holds it); with Raise any file
    // that failed raises EFileError once the change is done or refused.
    bool CommitAccounts(const QString& Kind, TDayJournal::TFields Fields,
                        const std::vector<std::pair<int, TMeterAccount>>& Changes, bool Raise);
    // At start: a change whose journal line is newer than the files is finished from the line.
    void RestoreFromJournal();
    // At start: each meter's day as the journal knows it (the line of the change the files
    // hold), never a day a line closed.
    void SettleDays(const std::vector<qint64>& LineGeneration, const std::vector<TMeterAccount>& LineState);
    // Midnight of the poll's moment.
    QDateTime Today() const;
    // The poll's moment from a wall-clock reading and the monotonic reading taken with it:
    // the day clock's, never on a day the accounts have left.  A change of the clock is
    // journaled, and the operator told while the clock is behind.
    void TakeMoment(const QDateTime& Wall, qint64 MonotonicMs);
    // The day the accounts are open for: the latest day of a meter, after the last closed day.
    QDate OpenDay() const;
    // Judges the counter of data just read (see TCounterCheck); a rejection starts an episode,
    // logged once.  Data without a counter are not judged.
    TCounterCheck::TVerdict JudgeCounter(int DeviceIndex, const TOrvexaData& Data, QString& Why);
    TCounterCheck::TVerdict JudgeCounter(int DeviceIndex, TCounterCheck& Check, const TOrvexaData& Data, QString& Why);
    // A serial number other than the point's answered: held, or taken over from its first
    // reading once the point's meter is gone (TakeoverHoldMs).
    void PollOtherMeter(int DeviceIndex, const TMeterReading& Reading, quint32 Serial, bool ReplacedAgain);
    // A confirmed new series of the point's own meter: taken over from its first reading.
    void TakeNewSeries(int DeviceIndex, quint32 Serial, const TOrvexaData& Data, const QString& Why);
    // Watches a taken counter for a stop while the flow goes on; the start of an episode is
    // journaled and logged, its end logged.
    void WatchStuck(int DeviceIndex, const TOrvexaData& Data);
    // Two meters answer at the point's address: no figures from it, the reason shown, the
    // episode logged once and counted.
    void WithholdTwoDevices(int DeviceIndex);
    // Whether the point has a counter reading of now (not silent, port open, read since start).
    bool HasCurrentReading(int DeviceIndex) const;
    // A reading that cannot be accounted (a takeover or rollover not written, a new meter
    // without a counter reading): no data, accounts frozen, the reason reported as the state.
    void Withhold(int DeviceIndex, const QString& Why);
    // Logs a file whose writes started failing, and one that is written again, once each.
    void LogWriteFailureChanges();
    // At the first poll of a new day: the closed day's line and the rollover of every meter
    // whose day is over, in one change, before any meter is read.
    void RolloverDay();
    // Appends one entry to the day journal at Time (invalid: now); a failure is logged once and
    // never raises.  True when it is on the disk.
    bool Journal(const QString& Kind, const TDayJournal::TFields& Fields, const QDateTime& Time = QDateTime());
    void LogJournalOutcome(bool Written);
    void SendChannels(double Channel1, double Channel2, double Channel3, double Channel4, double Channel5);
    void ReportNetState();
    void ReportData(double Flow1, double V1, double Flow2, double V2, double DeltaVDay, double DeltaVWell,
                    double DeltaVWellGroup);
    void ReportSerialNumber(int DeviceIndex);
    void ReportState(int DeviceIndex);
    void ResetVZeros(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup);
    // The reset at the meters' readings; a failed write raises EFileError.
    void ApplyReset(bool ResetVDay, bool ResetVWell, bool ResetVWellGroup, const TPollReadings& Readings);
    TOrvexaDevice& Point(int DeviceIndex) { return *FDeviceList.at(static_cast<std::size_t>(DeviceIndex)); }

    IClock& FClock;
    // Under the switch "EMULATE": emulated meters, the fixed test documents, polls every 200 ms.
    bool FEmulate = false;
    QRandomGenerator FRandom;
    bool FIsSingleDeviceMode = false;
    bool FAutoReconnect = false;
    bool FInPoll = false;
    bool FPaused = false;  // a dialog holds the polls
    bool FPolling = false; // with the bus thread: started
    bool FReleasing = false;
    int FAccountedPolls = 0;
    std::deque<std::function<void()>> FHeld; // readings that came while accounting was busy
    QString FLINPort;
    TBaudRate FLINBaudRate = TBaudRate::br19200;
    bool FLINConnected = false;
    qint64 FMeterDoneMs = 0; // when the current meter's requests ended (monotonic)
    // Per point: the serial number its last takeover replaced, to tell two meters answering
    // at one address in turns from a meter put back.
    struct TSerialWatch {
        quint32 Replaced = 0;
        qint64 ReplacedMs = 0;
        quint32 LastSeen = 0;  // the serial number of the last answer
        int SameInARow = 0;    // polls in a row it answered
        bool Episode = false;  // two meters answer here: no figures are taken
        bool Reported = false; // the episode is logged
        bool OwnSeen = false;  // the point's meter answered since the start
        qint64 OwnSeenMs = 0;  // when it last did
        quint8 OwnAddr = 0;    // at this address (the operator may give the point another)
        quint32 Other = 0;     // another serial number answering, held
        TCounterCheck OtherCheck{TCounterCheck::DefaultMaxFlow};
        double OtherFirst = 0; // its first counter reading, as the point takes it (NaN: none yet)
    };
    std::array<TSerialWatch, DeviceCount> FSerialWatch{};
    std::array<TStuckCounter, DeviceCount> FStuck{};
    quint32 FSameMeterSerial = 0;         // see SameMeterSerial
    QMap<QString, QString> FFailingFiles; // file -> message of its failure, as last logged
    std::unique_ptr<TDayJournal> FJournal;
    qint64 FGeneration = 0; // of the latest change of the accounts
    QDateTime FPollMoment;  // the current poll's time
    TDayClock FDayClock;
    qint64 FTakeoverHoldMs = TakeoverHoldMs;
    QDate FLastClosedDay; // the last day a journal line closed; invalid: none
    QString FClockWarning;
    bool FJournalFailing = false;
    QString FIniSettingsFileName;
    // Every read and write of the settings file; outlives the telemetry output and the points.
    std::unique_ptr<TSettings> FSettings;
    TGetSerialNumberCallback FOnGetSerialNumber;
    TGetOrvexaDataCallback FOnGetData;
    TGetOrvexaStateCallback FOnGetDeviceState;
    TGetNetStateCallback FOnGetNetState;
    TCommandFailedCallback FOnCommandFailed;
    TClockWarningCallback FOnClockWarning;
    std::unique_ptr<ISetupDialogFactory> FDialogFactory;
    // Declared so that a failed construction frees them in the destructor's order.
    std::unique_ptr<TQORADTCPClientTransmitter> FTransmitter;
    TBusStatistics FBusStatistics; // outlives the bus that reports to it
    // Without the bus thread: the bus half of the polls on this thread.
    std::unique_ptr<TBusPoll> FBus;
    TPollPlan FPlan;
    std::vector<std::unique_ptr<TOrvexaDevice>> FDeviceList;
    std::unique_ptr<QTimer> FPollTimer;
    // This thread's object that receives what the bus thread hands over; freed after the bus
    // thread has stopped, dropping what is still queued.
    std::unique_ptr<TMailbox> FContext;
    std::unique_ptr<TBusThread> FBusThread;

public:
    // Appends an event of the window's own (an outage) to the day journal, stamped now; a
    // failure is logged once and never raises.
    void JournalEvent(const QString& Kind, const TDayJournal::TFields& Fields);
};
