#pragma once

#include "accounting/CounterCheck.h"
#include "accounting/MeterReading.h"
#include "core/Settings.h"
#include "meter/Meter.h"
#include "meter/OrvexaUtils.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <array>
#include <functional>
#include <utility>
#include <vector>

// One accounted volume kind: Delta is the totalizer of the last correct data minus Zero.
struct TDeltaV {
    double Delta = 0;
    double Zero = 0; // totalizer reading at the last reset of this kind
};

// The accounts of a point as the files keep them: the meter they belong to, the day the day
// zero stands for, and the zeros with their deltas.
struct TMeterAccount {
    quint32 Serial = 0;
    QDateTime Day;
    std::array<TDeltaV, 3> DeltaVs{};
};

// A metering point: one flow meter on the bus and the program's own accounting for it.
//
// Out of the meter's totalizer it keeps three accounted volumes (day, well, well group), each
// as a zero and a delta.  The zeros, the address, the serial number, the day of the day zero
// and the inversion live in the section "Device %d" of the settings file; the deltas in the
// same section of the data file beside it (".dat").  Every change is written at once; keys
// that belong together (a change of the account, the deltas) go to the file in one replace, so
// the file never holds half a group.  Both files carry the account's generation ("Generation"),
// which grows with every change of the account, so that a start can tell a file that lags
// behind the other or behind the day journal.
//
// Changes of the account are planned by the const functions (RolledOver, TakenOver, Reset,
// Corrected): the rules live there.  The device set makes them durable for one or both points
// at once (journal first, then WriteAccounts, SetAccount, WriteDeltaVs); the point's own
// UpdateZeroVDay, ReplaceDevice, ResetVZeros and UpdateVZeros do the same for this point alone,
// without a journal, and change their fields only after the settings file took them.  The
// property setters change their field first.  The last failure of each file is kept
// (WriteErrors) until a write of that file succeeds; an account or deltas that could not be
// written stay due and are written by WriteDue or the next ResetDeltaVs.
//
// Numbers and dates in both files follow the user's regional formats.  Values that cannot be
// read (or are no finite number) fall back to the defaults (reported through the settings
// file's unreadable-value handler).
//
// The point names its meter (MeterName: the model and the bus address) and owns no meter and
// no bus: the meter is made and asked where the bus is (in the device set, the bus thread),
// and the point takes the readings made there (Take...).  Its own requests (GetData and the
// like) ask the meter they are given.  The point itself is used on one thread only.
class TOrvexaDevice {
public:
    enum : int { KindDay = 0, KindWell = 1, KindWellGroup = 2 };

    static constexpr qint64 DatSaveIntervalMs = 5000;
    // The time taken to have passed since the last reading when the clock shows a moment
    // before it (set back while the program was off).
    static constexpr qint64 UnknownOutageMs = 24LL * 60 * 60 * 1000;

    // Takes the values of the section "Device <DeviceNumber>" (TSettings::LoadMeter) and, when
    // ReadDeltas is set, loads (or creates) the same section of the data file.  Writes of the
    // settings file go through Settings, which outlives the point.  Raises EFileError when the
    // data file must be created and cannot be written.
    TOrvexaDevice(TSettings& Settings, int DeviceNumber, const TMeterSettings& Values, bool ReadDeltas,
                  IClock& Clock = SystemClock());
    // Writes nothing.
    ~TOrvexaDevice() = default;

    TOrvexaDevice(const TOrvexaDevice&) = delete;
    TOrvexaDevice& operator=(const TOrvexaDevice&) = delete;

    // Asks Meter for its serial number (0 on error); the result becomes CurrState.
    TOrvexaErrorInfo GetSerialNumberFromDevice(IMeter& Meter, quint32& DeviceSerialNumber);
    // Asks Meter for flow and totalizer, negated with InversionAsNeeded; the result becomes
    // CurrState.  LastCorrectData is left alone.
    TOrvexaErrorInfo GetData(IMeter& Meter, TOrvexaData& Data);
    // The same from a reading the bus already made (the device set's polls): the outcome
    // becomes CurrState, the data are negated with InversionAsNeeded (made-up figures of an
    // emulated meter are taken as they are) and a good answer's time becomes the last correct
    // packet's.
    TOrvexaErrorInfo TakeSerialReading(const TMeterReading& Reading, quint32& DeviceSerialNumber);
    TOrvexaErrorInfo TakeDataReading(const TMeterReading& Reading, TOrvexaData& Data);

    // --- Plans of account changes; they change nothing ---

    // The counter the volumes were last computed from (the well-group zero plus its volume).
    double LastCounter() const;
    TMeterAccount Account() const;
    // Day rollover to Day: the new day starts from the closed day's last counter, so that the
    // day volumes add up to the well volume; the day volume becomes 0.
    TMeterAccount RolledOver(const QDateTime& Day) const;
    // A new meter reading Counter: the zeros are placed so that the well and well-group volumes
    // carry on, and so does the day volume when the stored day is Day; on a later day the day
    // starts from 0.
    TMeterAccount TakenOver(quint32 NewSerialNumber, double Counter, const QDateTime& Day) const;
    // The same from the first reading of the new meter or series, First, with the volumes
    // moved on to its reading Counter since: nothing it counted meanwhile is lost.
    TMeterAccount TakenOver(quint32 NewSerialNumber, double First, double Counter, const QDateTime& Day) const;
    // Operator reset at Counter, cascading downward (well group -> well -> day).
    TMeterAccount Reset(double Counter, bool ResetVDay, bool ResetVWell, bool ResetVWellGroup,
                        const QDateTime& Day) const;
    // Operator correction: the given zeros (NaN leaves that zero), the volumes against the
    // last correct data.
    TMeterAccount Corrected(double ZeroVDay, double ZeroVWell, double ZeroVWellGroup) const;

    // --- Making a change durable ---

    // Writes the accounts, each of its point's section, to the settings file in one replace,
    // with Generation.  On failure every point keeps the error and EFileError is raised.
    static void WriteAccounts(const std::vector<std::pair<TOrvexaDevice*, TMeterAccount>>& Accounts, qint64 Generation);
    // Takes the account in memory as of Generation; IniDue: the settings file does not hold it yet.
    void SetAccount(const TMeterAccount& Account, qint64 Generation, bool IniDue);
    // Writes the deltas of the points to the data file in one replace.  On failure every point
    // keeps the error (and writes them again at its next chance) and EFileError is raised.
    static void WriteDeltaVs(const std::vector<TOrvexaDevice*>& Points);
    // Writes what a failed write left due (the account, the deltas).  Never raises.
    void WriteDue();
    // Writes the deltas now (a clean stop).  Never raises; false when the write failed.
    bool FlushDeltaVs();
    // Judges this meter's counter readings ("MaxFlow" of the section, m3/h); at loading it
    // knows the last counter accounted and, from the data file, when it was read.
    TCounterCheck& CounterCheck() { return FCounterCheck; }
    // The generation of the account in memory, and as the two files held it at loading.
    qint64 Generation() const { return FGeneration; }
    qint64 IniGeneration() const { return FIniGeneration; }
    qint64 DatGeneration() const { return FDatGeneration; }
    // When the meter last gave a counter reading that was accounted (kept in the data file);
    // invalid when unknown.
    QDateTime LastReadingTime() const { return FLastReadingTime; }
    // At a start (also once the journal restored the account): the account's last counter was
    // read at ReadAt.  That becomes the last reading, and the counter check judges the next
    // reading of the same meter against it; without a meter or a time it has no reference.
    void StartFromLastReading(const QDateTime& ReadAt);

    // --- The point's own changes (this point alone, no journal) ---

    // Day rollover of this point to today (see RolledOver).  When the write fails nothing
    // changes and the result is false.
    bool UpdateZeroVDay();
    // Takes over a new meter whose first good data is already in LastCorrectData (see
    // TakenOver).  Without a totalizer, or when the write fails, the takeover waits: nothing
    // changes, the serial number stays, and the result is false.
    bool ReplaceDevice(quint32 NewSerialNumber);
    // Operator reset, cascading downward (well group -> well -> day).  Reads Meter first;
    // when that fails its result is returned and nothing changes.
    TOrvexaErrorInfo ResetVZeros(IMeter& Meter, bool ResetVDay, bool ResetVWell, bool ResetVWellGroup);
    // Operator correction: sets the zeros directly; NaN leaves that zero as it is.
    void UpdateVZeros(double ZeroVDay, double ZeroVWell, double ZeroVWellGroup);
    // Recomputes the deltas and writes them to the data file when forced, when more than
    // 5 s passed since the last write, or when the last write failed.  While the last correct
    // data has no totalizer the deltas keep their last usable values, so no NaN reaches the
    // data file.  A failed write is kept in WriteErrors; a regular one never raises, a forced
    // one (the commands') raises EFileError after the deltas moved.
    void ResetDeltaVs(bool ForceSaveToDat);
    // Silent because the port is closed: no data, state (oxetCOM, "Не удалось подключиться к <port>").
    void ResetDataOnCOMNotConnected(const QString& PortName);
    // Silent: no data; nothing else changes.
    void ResetLastCorrectData();
    // Writes "Addr", "Serial", "LastDayVZeroDate", "VZeroDay", "VZeroWell", "VZeroWellGroup"
    // (and "Generation" once there is one): SettingsValues in one replace.  Raises EFileError.
    void SaveIniSettings();
    TSettingValues SettingsValues() const;

    quint32 SerialNumber() const { return FSerialNumber; }
    void SetSerialNumber(quint32 Value) { FSerialNumber = Value; }
    QDateTime LastCorrectPacketTime() const { return FLastCorrectPacketTime; }
    // The same moment on the clock's monotonic scale, for measuring silence.
    qint64 LastCorrectPacketMonotonicMs() const { return FLastCorrectPacketMonotonicMs; }
    // Midnight of the day the day zero stands for (a missing or unreadable day: the day before
    // the loading, as in a new section, so the first good reading rolls the day over).
    QDateTime LastZeroVDayDate() const { return FLastZeroVDayDate; }
    quint8 DeviceAddr() const { return FDeviceAddr; }
    // Stored by SaveIniSettings.
    void SetDeviceAddr(quint8 Value) { FDeviceAddr = Value; }
    // The model of the point's meter (MeterModels.h); MeterModels::Orvexa unless set.  Not stored.
    const QString& MeterModel() const { return FMeterModel; }
    void SetMeterModel(const QString& Value) { FMeterModel = Value; }
    // The meter the point names: its model at its bus address.
    TMeterName MeterName() const { return TMeterName{FMeterModel, FDeviceAddr}; }
    const TOrvexaErrorInfo& CurrState() const { return FCurrState; }
    void SetCurrState(const TOrvexaErrorInfo& Value) { FCurrState = Value; }
    const TOrvexaData& LastCorrectData() const { return FLastCorrectData; }
    // Data with a counter reading also become the last reading (LastReadingTime).
    void SetLastCorrectData(const TOrvexaData& Value);
    double DeltaVDay() const { return FDeltaVs[KindDay].Delta; }
    double DeltaVWell() const { return FDeltaVs[KindWell].Delta; }
    double DeltaVWellGroup() const { return FDeltaVs[KindWellGroup].Delta; }
    bool InversionAsNeeded() const { return FInversionAsNeeded; }
    // Stored by the device set ("Inversion" is no key of SaveIniSettings).
    void SetInversionAsNeeded(bool Value) { FInversionAsNeeded = Value; }

    // Zeros and deltas, index KindDay .. KindWellGroup.
    const std::array<TDeltaV, 3>& DeltaVs() const { return FDeltaVs; }
    const QString& IniDeviceSection() const { return FIniDeviceSection; }
    int DeviceNumber() const { return FDeviceNumber; }
    const QString& IniSettingsFileName() const { return FSettings.FileName(); }
    // Empty when the point was created without the data file.
    const QString& DatFileName() const { return FDatFileName; }

    // The settings file's path with its extension replaced by ".dat".
    static QString DatFileNameOf(const QString& IniSettingsFileName);

    // The files whose last write by this point failed, with the message (file and reason).
    QMap<QString, QString> WriteErrors() const;
    // The first of them for the operator; empty when every file was written.
    QString WriteErrorText() const;

private:
    void TakeSettings(const TMeterSettings& Values);
    void LoadDeltaVs();
    // This point's change alone: the settings file, then the account, then the data file.
    bool CommitOwn(const TMeterAccount& Account, bool Raise);
    void SaveDeltaVs();
    QDateTime Today() const;
    // Runs one write of the file and keeps its outcome; with Raise a failure goes on to the
    // caller, otherwise the result tells.
    bool Write(QString& Error, bool Raise, const std::function<void()>& Work);

    IClock& FClock;
    QString FMeterModel;
    quint8 FDeviceAddr = 1;
    quint32 FSerialNumber = 0;
    std::array<TDeltaV, 3> FDeltaVs{};
    QDateTime FLastZeroVDayDate;
    QDateTime FDatDeltaVsDateTime; // null: never written
    QDateTime FLastCorrectPacketTime;
    QDateTime FLastReadingTime;
    qint64 FGeneration = 0;
    qint64 FIniGeneration = 0;
    qint64 FDatGeneration = 0;
    bool FIniDue = false; // the settings file does not hold the account yet
    TCounterCheck FCounterCheck;
    qint64 FLastCorrectPacketMonotonicMs = 0;
    QString FIniWriteError; // last write of the settings file failed with this
    QString FDatWriteError; // last write of the data file failed with this
    TSettings& FSettings;
    int FDeviceNumber;
    QString FIniDeviceSection;
    bool FInversionAsNeeded = false;
    QString FDatFileName;
    TOrvexaErrorInfo FCurrState;
    TOrvexaData FLastCorrectData;
};
