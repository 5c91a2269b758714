/*
 * Turns typed settings into the text of an INI file and back, driven by one table that gives each
 * key its section, name, type and default. A read goes from Value or Load to ReadTyped, which
 * picks the reader by the key's type and falls back on the default. A write goes through Text and
 * hands whole groups of texts to TIniFile. The object keeps no file contents between calls, only
 * the file's name, the clock and its own copy of the defaults.
 */
#include "core/Settings.h"

#include "platform/IniFile.h"
#include "platform/Regional.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// A baud rate travels in a QVariant as a plain int; Text and LoadLIN cast it back to TBaudRate.
QVariant BaudRateVariant(TBaudRate Rate)
{
    return QVariant(static_cast<int>(Rate));
}

// The settings file, every key once, in the order of TSettingKey.  Made at its first use, so
// that the constants of other files may be taken from it.
const TSettingInfo* Table()
{
    const QString lin = QStringLiteral("LIN");
    const QString common = QStringLiteral("Common");
    const QString telemetry = QStringLiteral("QORADTCPClientTransmitter");
    // Section() knows a meter's section by the "%1" and puts the number there: meter 3 gives
    // "Device 3".
    const QString meter = QStringLiteral("Device %1");
    // Lookups use the key as the index and do not compare the Key field, so a new row must stand
    // at the same place as its key in the enumeration. Too many rows fail to compile, a forgotten
    // or swapped one does not.
    static const TSettingInfo table[skKeyCount] = {
        {skLINPort, lin, QStringLiteral("Port"), stText, QStringLiteral("COM1")},
        {skLINBaudRate, lin, QStringLiteral("BaudRate"), stBaudRate, BaudRateVariant(TBaudRate::br19200)},
        {skCommonSingleDeviceMode, common, QStringLiteral("SingleDeviceMode"), stBool, false},
        {skCommonAutoReconnect, common, QStringLiteral("AutoReconnect"), stBool, false},
        {skTelemetryHost, telemetry, QStringLiteral("Host"), stText, QStringLiteral("127.0.0.1")},
        {skTelemetryPort, telemetry, QStringLiteral("Port"), stInteger, 17235},
        {skTelemetryDeviceID, telemetry, QStringLiteral("QORADDeviceID"), stPositiveInteger, 100},
        {skTelemetryMultiplier, telemetry, QStringLiteral("Multiplier"), stFloat, 100.0},
        {skMeterAddr, meter, QStringLiteral("Addr"), stAddress, 1},
        {skMeterSerial, meter, QStringLiteral("Serial"), stSerial, QVariant::fromValue<quint32>(0)},
        {skMeterLastDayVZeroDate, meter, QStringLiteral("LastDayVZeroDate"), stDate, QVariant()},
        {skMeterVZeroDay, meter, QStringLiteral("VZeroDay"), stFloat, 0.0},
        {skMeterVZeroWell, meter, QStringLiteral("VZeroWell"), stFloat, 0.0},
        {skMeterVZeroWellGroup, meter, QStringLiteral("VZeroWellGroup"), stFloat, 0.0},
        {skMeterInversion, meter, QStringLiteral("Inversion"), stBool, false},
        {skMeterMaxFlow, meter, QStringLiteral("MaxFlow"), stPositiveFloat, DefaultMeterMaxFlow},
        {skMeterGeneration, meter, QStringLiteral("Generation"), stGeneration, QVariant::fromValue<qint64>(0)},
    };
    return table;
}

// Place k here belongs to Zeros[k] of an account: 0 the day, 1 the well, 2 the well group. Reading
// and writing both walk this array, so its order is the meaning of the indexes.
const TSettingKey ZeroKeys[3] = {skMeterVZeroDay, skMeterVZeroWell, skMeterVZeroWellGroup};

// A date as this or another regional form wrote it: the current form (and the forms that
// cannot be mistaken), then the slash form of other sessions, month first as English (United
// States) writes it, else day first, so that a start under another regional format still
// finds a day.  Where the slash form is ambiguous the accounts' journal has the last word.
QDate ReadStoredDate(const QString& Text, const QDate& Today)
{
    QDate day;
    if (Regional::TryStrToDate(Text, day, Today.year()))
        return day;
    // Static, so the pattern is compiled once. It wants a four-digit year and nothing but blanks
    // around the date.
    static const QRegularExpression slashForm(QStringLiteral("^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{4})\\s*$"));
    const QRegularExpressionMatch m = slashForm.match(Text);
    if (!m.hasMatch())
        return {};
    const int first = m.captured(1).toInt();
    const int second = m.captured(2).toInt();
    const int year = m.captured(3).toInt();
    // QDate takes year, month, day. "03/04/2024" becomes 4 March; "25/04/2024" has no month 25, so
    // the second try gives 25 April. "31/31/2024" is invalid both ways, and ReadTyped reports it.
    day = QDate(year, first, second);
    return day.isValid() ? day : QDate(year, second, first);
}

// Reads the key by its type; a value present but not of its type gives Default (the typed
// readers of TIniFile report their own failures, the further checks here report theirs).
QVariant ReadTyped(const TIniFile& Ini, const TSettingInfo& Info, const QString& Section, const QVariant& Default,
                   const QDate& Today)
{
    const QString& key = Info.Name;
    // For values that the typed reader accepted but the key's type does not. It yields a QVariant,
    // so it can stand in the conditional expressions below.
    const auto unreadable = [&] {
        Ini.ReportUnreadableValue(Section, key);
        return Default;
    };
    switch (Info.Type) {
    case stText: return Ini.ReadString(Section, key, Default.toString());
    case stBaudRate: {
        // A missing key gives the default without a report. Without this check the empty text read
        // in its place would go on to StrToBaudRate as if it were a value.
        if (!Ini.ValueExists(Section, key))
            return Default;
        TBaudRate rate = TBaudRate::br19200;
        if (!StrToBaudRate(Ini.ReadString(Section, key, QString()).trimmed(), rate))
            return unreadable();
        return BaudRateVariant(rate);
    }
    case stBool: return Ini.ReadBool(Section, key, Default.toBool());
    case stInteger: return Ini.ReadInteger(Section, key, Default.toInt());
    case stPositiveInteger: {
        const int value = Ini.ReadInteger(Section, key, Default.toInt());
        // 0 and negative numbers are well-formed integers, so the range is checked here.
        return value > 0 ? QVariant(value) : unreadable();
    }
    // Only the low 8 bits count, and a larger number is not reported: 257 gives address 1, -1
    // gives 255.
    case stAddress: return Ini.ReadInteger(Section, key, Default.toInt()) & 0xFF;
    case stSerial: {
        const qint64 value = Ini.ReadInt64(Section, key, Default.value<quint32>());
        // The bounds are the lowest signed and the highest unsigned 32-bit number, so both
        // spellings of a serial pass. The cast below keeps the bits: "-1" and "4294967295" both
        // give 4294967295.
        if (value < -2147483648LL || value > 4294967295LL)
            return unreadable();
        return QVariant::fromValue(static_cast<quint32>(value));
    }
    case stGeneration: {
        const qint64 value = Ini.ReadInt64(Section, key, Default.value<qint64>());
        return value >= 0 ? QVariant::fromValue(value) : unreadable();
    }
    case stFloat:
    case stPositiveFloat: {
        const double value = Ini.ReadFloat(Section, key, Default.toDouble());
        // NaN and the infinities are refused for both types; 0 and negative numbers only for
        // stPositiveFloat.
        if (!std::isfinite(value) || (Info.Type == stPositiveFloat && value <= 0))
            return unreadable();
        return value;
    }
    case stDate: {
        // As with the baud rate, a missing key is no error; for a date the default is usually
        // yesterday.
        if (!Ini.ValueExists(Section, key))
            return Default;
        const QDate day = ReadStoredDate(Ini.ReadString(Section, key, QString()), Today);
        return day.isValid() ? QVariant(day) : unreadable();
    }
    }
    // Each case returns, so only a Type outside the enumeration gets here.
    return Default;
}

} // namespace

// The defaults are copied from the table, so SetDefault changes this object alone. The clock is
// held by reference and must outlive it.
TSettings::TSettings(QString FileName, IClock& Clock) : FFileName(std::move(FileName)), FClock(Clock)
{
    for (int k = 0; k < skKeyCount; ++k)
        FDefaults[static_cast<std::size_t>(k)] = Table()[k].Default;
}

// Key is the index and is not checked, so skKeyCount must not be passed. The reference stays good
// because the table is static.
const TSettingInfo& TSettings::Info(TSettingKey Key)
{
    return Table()[Key];
}

// Meter counts only where the section's name has "%1": skMeterAddr with 5 gives "Device 5",
// skLINPort with 5 still "LIN".
QString TSettings::Section(TSettingKey Key, int Meter)
{
    const QString& section = Table()[Key].Section;
    return section.contains(QLatin1String("%1")) ? section.arg(Meter) : section;
}

QVariant TSettings::Default(TSettingKey Key) const
{
    // Worked out at each call, so the day moves on while the program runs. A date given by
    // SetDefault makes the variant valid and takes precedence.
    if (Table()[Key].Type == stDate && !FDefaults[Key].isValid())
        return FClock.Now().date().addDays(-1);
    return FDefaults[Key];
}

void TSettings::SetDefault(TSettingKey Key, const QVariant& Value)
{
    FDefaults[Key] = Value;
}

QVariant TSettings::Value(TSettingKey Key, int Meter) const
{
    // Makes a TIniFile for this one key and, unlike Load, never writes a missing section. Values
    // that must belong together are better taken from one Load.
    return ReadTyped(TIniFile(FFileName), Table()[Key], Section(Key, Meter), Default(Key), FClock.Now().date());
}

// The inverse of ReadTyped: a type's text here must be one that its case there can read.
QString TSettings::Text(TSettingKey Key, const QVariant& Value)
{
    switch (Table()[Key].Type) {
    case stText: return Value.toString();
    case stBaudRate: return BaudRateToStr(static_cast<TBaudRate>(Value.toInt()));
    case stBool: return TIniFile::BoolText(Value.toBool());
    case stInteger:
    case stPositiveInteger:
    case stAddress:
    case stGeneration: return TIniFile::IntegerText(Value.toLongLong());
    // The same 32 bits written as a signed number: 3000000000 becomes "-1294967296", which
    // ReadTyped turns back into 3000000000.
    case stSerial: return TIniFile::IntegerText(static_cast<qint32>(Value.value<quint32>()));
    case stFloat:
    case stPositiveFloat: return TIniFile::FloatText(Value.toDouble());
    case stDate: return TIniFile::DateText(Value.toDate());
    }
    return Value.toString();
}

// ---------------------------------------------------------------- sections

template <typename T>
T TSettings::Load(TSettingKey Key, int Meter, const std::function<T(const TGet&)>& Make,
                  const std::function<TSettingValues(const T&)>& Values)
{
    // One reading serves every key of the section, so the values come from one state of the file.
    const TIniFile ini(FFileName);
    const QDate today = FClock.Now().date();
    if (!ini.SectionExists(Section(Key, Meter))) {
        // A new meter's section addresses it by its number: two meters at one address cannot
        // both be read (both points would read the same meter).
        const T defaults =
            Make([this, Meter](TSettingKey K) { return K == skMeterAddr ? QVariant(Meter) : Default(K); });
        // The defaults are returned as made, without a second reading. Only the keys that Values
        // lists are written, so a new meter section gets no "Inversion", "MaxFlow" or
        // "Generation".
        Write(Values(defaults), Meter);
        return defaults;
    }
    // With the section present, a missing key falls back on its own default and the file is left
    // as it is.
    return Make([&](TSettingKey K) { return ReadTyped(ini, Table()[K], Section(K, Meter), Default(K), today); });
}

TLINSettings TSettings::LoadLIN()
{
    // Load takes only the section from the key passed here, so any key of that section would do.
    // The 0 has no effect, as "LIN" carries no number.
    return Load<TLINSettings>(
        skLINPort, 0,
        [](const TGet& get) {
            return TLINSettings{get(skLINPort).toString(), static_cast<TBaudRate>(get(skLINBaudRate).toInt())};
        },
        &TSettings::LINValues);
}

TCommonSettings TSettings::LoadCommon()
{
    return Load<TCommonSettings>(
        skCommonSingleDeviceMode, 0,
        [](const TGet& get) {
            return TCommonSettings{get(skCommonSingleDeviceMode).toBool(), get(skCommonAutoReconnect).toBool()};
        },
        &TSettings::CommonValues);
}

TTelemetrySettings TSettings::LoadTelemetry()
{
    return Load<TTelemetrySettings>(
        skTelemetryHost, 0,
        [](const TGet& get) {
            return TTelemetrySettings{get(skTelemetryHost).toString(), get(skTelemetryPort).toInt(),
                                      get(skTelemetryDeviceID).toInt(), get(skTelemetryMultiplier).toDouble()};
        },
        &TSettings::TelemetryValues);
}

TMeterSettings TSettings::LoadMeter(int Meter)
{
    return Load<TMeterSettings>(
        skMeterAddr, Meter,
        [](const TGet& get) {
            TMeterSettings m;
            // A new section offers the meter's number itself, which the cast cuts to 8 bits: meter
            // 257 gets address 1. MeterValues then writes the cut value, so file and result agree.
            m.Addr = static_cast<quint8>(get(skMeterAddr).toInt());
            m.Account.Serial = get(skMeterSerial).value<quint32>();
            m.Account.Day = get(skMeterLastDayVZeroDate).toDate();
            for (std::size_t k = 0; k < 3; ++k)
                m.Account.Zeros[k] = get(ZeroKeys[k]).toDouble();
            m.Inversion = get(skMeterInversion).toBool();
            m.MaxFlow = get(skMeterMaxFlow).toDouble();
            m.Generation = get(skMeterGeneration).value<qint64>();
            return m;
        },
        [](const TMeterSettings& m) { return MeterValues(m.Addr, m.Account, m.Generation); });
}

TSettingValues TSettings::LINValues(const TLINSettings& Values)
{
    return {{skLINPort, Values.Port}, {skLINBaudRate, BaudRateVariant(Values.BaudRate)}};
}

TSettingValues TSettings::CommonValues(const TCommonSettings& Values)
{
    return {{skCommonSingleDeviceMode, Values.SingleDeviceMode}, {skCommonAutoReconnect, Values.AutoReconnect}};
}

TSettingValues TSettings::TelemetryValues(const TTelemetrySettings& Values)
{
    return {{skTelemetryHost, Values.Host},
            {skTelemetryPort, Values.Port},
            {skTelemetryDeviceID, Values.DeviceID},
            {skTelemetryMultiplier, Values.Multiplier}};
}

TSettingValues TSettings::MeterAccountValues(const TMeterAccountSettings& Account, qint64 Generation)
{
    // The serial is stored as quint32, the type Text takes it out as before it writes the signed
    // form.
    TSettingValues values{{skMeterSerial, QVariant::fromValue(Account.Serial)}, {skMeterLastDayVZeroDate, Account.Day}};
    for (std::size_t k = 0; k < 3; ++k)
        values.append({ZeroKeys[k], Account.Zeros[k]});
    // Files of a meter whose account never changed stay as they were.
    if (Generation > 0)
        values.append({skMeterGeneration, QVariant::fromValue(Generation)});
    return values;
}

// Inversion and MaxFlow are no parameters here, so saving a meter does not write them; they are
// only read.
TSettingValues TSettings::MeterValues(quint8 Addr, const TMeterAccountSettings& Account, qint64 Generation)
{
    return TSettingValues{{skMeterAddr, int(Addr)}} + MeterAccountValues(Account, Generation);
}

// ---------------------------------------------------------------- writes

namespace {

// Makes the name and text pairs in the order of the list, which is the order TIniFile is given
// them in.
QList<QPair<QString, QString>> TextValues(const TSettingValues& Values)
{
    QList<QPair<QString, QString>> texts;
    for (const auto& [key, value] : Values)
        texts.append({TSettings::Info(key).Name, TSettings::Text(key, value)});
    return texts;
}

} // namespace

// The section comes from the first key alone, so a list must not mix sections: a key of another
// one would land under the first key's section.
void TSettings::Write(const TSettingValues& Values, int Meter)
{
    if (Values.isEmpty())
        return;
    TIniFile(FFileName).WriteValues(Section(Values.front().first, Meter), TextValues(Values));
}

// Each group is named by its first key and its own number: groups for meters 3 and 5 go to "Device
// 3" and "Device 5". Empty groups are skipped, as they have no first key; with none left the file
// is not touched.
void TSettings::WriteGroups(const QList<QPair<int, TSettingValues>>& Groups)
{
    QList<QPair<QString, QList<QPair<QString, QString>>>> sections;
    for (const auto& [meter, values] : Groups)
        if (!values.isEmpty())
            sections.append({Section(values.front().first, meter), TextValues(values)});
    if (!sections.isEmpty())
        TIniFile(FFileName).WriteSections(sections);
}

// Every account gets the same Generation, so the sections changed together can be told by it. With
// 0 the key is left out of all of them.
void TSettings::WriteMeterAccounts(const std::vector<std::pair<int, TMeterAccountSettings>>& Accounts,
                                   qint64 Generation)
{
    QList<QPair<int, TSettingValues>> groups;
    for (const auto& [meter, account] : Accounts)
        groups.append({meter, MeterAccountValues(account, Generation)});
    WriteGroups(groups);
}
