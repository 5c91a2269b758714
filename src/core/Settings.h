#pragma once

#include "platform/BytePort.h"
#include "platform/Clock.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>

#include <array>
#include <utility>
#include <vector>

// A meter's largest credible flow in m3/h where its section has no "MaxFlow": twice a DN100
// meter's range.
constexpr double DefaultMeterMaxFlow = 400;

// Every key of the monitoring program's settings file.  The keys of a meter's section
// ("Device <n>") are read and written with the meter's number.
enum TSettingKey : int {
    skLINPort,
    skLINBaudRate,
    skCommonSingleDeviceMode,
    skCommonAutoReconnect,
    skTelemetryHost,
    skTelemetryPort,
    skTelemetryDeviceID,
    skTelemetryMultiplier,
    skMeterAddr,
    skMeterSerial,
    skMeterLastDayVZeroDate,
    skMeterVZeroDay,
    skMeterVZeroWell,
    skMeterVZeroWellGroup,
    skMeterInversion,
    skMeterMaxFlow,
    skMeterGeneration,
    skKeyCount
};

// How a key's text is read and written.  A value that is present but does not read as its
// type says is reported to the settings file's unreadable-value handler and gives the default.
enum TSettingType {
    stText,            // as written
    stBaudRate,        // a baud rate's name (BaudRateToStr)
    stBool,            // "0" false, any other integer true
    stInteger,         // decimal or "0x" hexadecimal
    stPositiveInteger, // the same, above 0
    stAddress,         // an integer; its low 8 bits are the bus address
    stSerial,          // 32 bits written signed; the unsigned text of the same bits reads alike
    stGeneration,      // a 64-bit integer, not below 0
    stFloat,           // a finite number in the regional forms
    stPositiveFloat,   // the same, above 0
    stDate             // a day in the regional forms; the default is the day before today
};

// One row of the settings table.  Section holds "%1" where the meter's number goes.
struct TSettingInfo {
    TSettingKey Key;
    QString Section;
    QString Name;
    TSettingType Type;
    QVariant Default; // for stDate none: the day before today
};

// The plain values the objects that use the settings are built with.
struct TLINSettings {
    QString Port;
    TBaudRate BaudRate = TBaudRate::br19200;
};

struct TCommonSettings {
    bool SingleDeviceMode = false;
    bool AutoReconnect = false;
};

struct TTelemetrySettings {
    QString Host;
    int Port = 0;
    int DeviceID = 0;
    double Multiplier = 0;
};

// What the settings file keeps of a meter's account: the meter it belongs to, the day the day
// zero stands for, the zeros of day, well and well group.
struct TMeterAccountSettings {
    quint32 Serial = 0;
    QDate Day;
    std::array<double, 3> Zeros{};
};

struct TMeterSettings {
    quint8 Addr = 1;
    TMeterAccountSettings Account;
    bool Inversion = false;
    double MaxFlow = 0;    // m3/h; never written
    qint64 Generation = 0; // of the account the section holds; 0 before the first change
};

// Keys with their values, all of one section.
using TSettingValues = QList<QPair<TSettingKey, QVariant>>;

// The one home of the settings file (TempVelmora.ini): its sections, keys, types and defaults
// live in one table (Info), and every read and write of the file goes through here.
//
// Loading a section gives its values, each key read with its default; a section the file does
// not have (or has without keys) is first written with the defaults (EFileError when that
// fails).  Saving writes a group of keys in one replace of the file: all of them reach the file
// or none does; WriteGroups does the same for several sections.  The text of every value is
// that of TIniFile's typed writes, in the user's regional formats.
class TSettings {
public:
    explicit TSettings(QString FileName, IClock& Clock = SystemClock());

    const QString& FileName() const { return FFileName; }

    static const TSettingInfo& Info(TSettingKey Key);
    // The key's section, with the meter's number where it has one.
    static QString Section(TSettingKey Key, int Meter = 0);
    // The key's default in this store: the table's, unless SetDefault gave another (the device
    // set's environment does so for the meters' largest credible flow).
    QVariant Default(TSettingKey Key) const;
    void SetDefault(TSettingKey Key, const QVariant& Value);

    // The key's value as its type reads (QString, int for a baud rate and the integers,
    // quint32, qint64, double, bool, QDate), or its default.
    QVariant Value(TSettingKey Key, int Meter = 0) const;
    // The text a value is written as.
    static QString Text(TSettingKey Key, const QVariant& Value);

    TLINSettings LoadLIN();
    TCommonSettings LoadCommon();
    TTelemetrySettings LoadTelemetry();
    TMeterSettings LoadMeter(int Meter);

    // The keys each section's save writes, in file order.
    static TSettingValues LINValues(const TLINSettings& Values);
    static TSettingValues CommonValues(const TCommonSettings& Values);
    static TSettingValues TelemetryValues(const TTelemetrySettings& Values);
    // "Serial", "LastDayVZeroDate", the three zeros, and "Generation" once there is one.
    static TSettingValues MeterAccountValues(const TMeterAccountSettings& Account, qint64 Generation);
    // "Addr" and the account's keys.
    static TSettingValues MeterValues(quint8 Addr, const TMeterAccountSettings& Account, qint64 Generation);

    // One section (Meter for a meter's keys) in one replace; nothing for an empty list.
    void Write(const TSettingValues& Values, int Meter = 0);
    // Several sections in one replace, in the given order: each group with its meter's number.
    void WriteGroups(const QList<QPair<int, TSettingValues>>& Groups);

    void SaveLIN(const TLINSettings& Values) { Write(LINValues(Values)); }
    void SaveCommon(const TCommonSettings& Values) { Write(CommonValues(Values)); }
    void SaveTelemetry(const TTelemetrySettings& Values) { Write(TelemetryValues(Values)); }
    // The accounts of several meters in one replace, with the generation of their change.
    void WriteMeterAccounts(const std::vector<std::pair<int, TMeterAccountSettings>>& Accounts, qint64 Generation);

private:
    // Reads one key, or gives the default.
    using TGet = std::function<QVariant(TSettingKey Key)>;
    // The section of Key (with Meter) read through one reading of the file: Make gets each key's
    // value; a section the file does not have is first written with the defaults.
    template <typename T>
    T Load(TSettingKey Key, int Meter, const std::function<T(const TGet&)>& Make,
           const std::function<TSettingValues(const T&)>& Values);

    QString FFileName;
    IClock& FClock;
    std::array<QVariant, skKeyCount> FDefaults;
};
