/*
 * Checks a store that keeps typed program settings in an INI file. The tests put bytes into a file
 * in a temporary folder, load sections or single values through the store, and compare the values,
 * the file's bytes afterwards and the texts reported as unreadable. Loading a missing section
 * writes it with its defaults, while reading a single value leaves the file alone. The expected
 * texts need the Russian formats, with decimal commas and dates such as 13.12.2023, and the fixed
 * clock from which the default day is taken. Several keys or meters written together are treated
 * as one replacement of the file, which happens whole or not at all.
 */
#include "core/Settings.h"

#include "platform/IniFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LocaleGuard.h"
#include "tests/support/TestFiles.h"
#ifndef Q_OS_WIN
#include "tests/support/FileSizeLimit.h"
#endif

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>

namespace {

const QDateTime Now(QDate(2023, 12, 14), QTime(9, 5, 7));
// The day before Now. It is the default day of a meter's zeros, so it has to move together with
// Now.
const QDate Yesterday(2023, 12, 13);

// A settings file in a fresh folder, under Russian regional formats, with the unreadable
// values the store reports collected as "section|key|text".
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // The handler is set for the whole TIniFile class and captures this fixture, so TearDown
        // has to clear it before the fixture is destroyed.
        TIniFile::SetUnreadableValueHandler(
            [this](const QString&, const QString& section, const QString& key, const QString& text) {
                Reported << section + QLatin1Char('|') + key + QLatin1Char('|') + text;
            });
    }
    void TearDown() override { TIniFile::SetUnreadableValueHandler(nullptr); }

    // Reads the file itself and not through the store, so the tests compare exactly what is on the
    // disk, line ends and key order included.
    QByteArray Bytes() const { return ReadFileBytes(Path); }

    TLocaleGuard Locale{QStringLiteral("ru_RU")};
    QTemporaryDir Dir;
    QString Path = Dir.filePath(QStringLiteral("TempVelmora.ini"));
    TFakeClock Clock{Now};
    // Members are initialised in the order they are declared: the path needs the folder, and the
    // store needs both the path and the clock. Moving one of them up would use an object before it
    // is built.
    TSettings Store{Path, Clock};
    QStringList Reported;
};

// ---------------------------------------------------------------- the table

TEST(SettingsTable, EveryKeyHasItsRowAndNoSectionHoldsANameTwice)
{
    QSet<QString> seen;
    for (int k = 0; k < skKeyCount; ++k) {
        const auto key = static_cast<TSettingKey>(k);
        const TSettingInfo& info = TSettings::Info(key);
        SCOPED_TRACE(info.Name.toStdString());
        // Rows must stand in the order of the enumeration, so that the row found for key k is the
        // one that names k.
        EXPECT_EQ(info.Key, key);
        EXPECT_FALSE(info.Section.isEmpty());
        EXPECT_FALSE(info.Name.isEmpty());
        // Section and name are joined in lower case, so two names that differ only in case count
        // as the same one. Meter 1 stands for all meters here, as their sections differ only by
        // number.
        const QString where = TSettings::Section(key, 1).toLower() + QLatin1Char('|') + info.Name.toLower();
        EXPECT_FALSE(seen.contains(where));
        seen.insert(where);
    }
    // The number goes into the section name of a meter's key only; a key of the LIN section
    // ignores it.
    EXPECT_EQ(TSettings::Section(skMeterInversion, 2), QStringLiteral("Device 2"));
    EXPECT_EQ(TSettings::Section(skLINBaudRate, 2), QStringLiteral("LIN"));
}

// A missing file: every section loads with its defaults and is written with them, in the bytes
// the program always wrote.
TEST_F(SettingsTest, MissingSectionsLoadTheDefaultsAndAreWrittenWithThem)
{
    // The order of these loads matters: each one adds its missing section to the file, and the
    // bytes compared below list the sections in that order.
    const TLINSettings lin = Store.LoadLIN();
    EXPECT_EQ(lin.Port, QStringLiteral("COM1"));
    EXPECT_EQ(lin.BaudRate, TBaudRate::br19200);
    const TCommonSettings common = Store.LoadCommon();
    EXPECT_FALSE(common.SingleDeviceMode);
    EXPECT_FALSE(common.AutoReconnect);
    const TTelemetrySettings telemetry = Store.LoadTelemetry();
    EXPECT_EQ(telemetry.Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(telemetry.Port, 17235);
    EXPECT_EQ(telemetry.DeviceID, 100);
    EXPECT_EQ(telemetry.Multiplier, 100.0);
    const TMeterSettings meter = Store.LoadMeter(2);
    EXPECT_EQ(meter.Addr, 2) << "a new meter's section addresses it by its number";
    EXPECT_EQ(meter.Account.Serial, 0u);
    EXPECT_EQ(meter.Account.Day, Yesterday);
    EXPECT_EQ(meter.Account.Zeros, (std::array<double, 3>{0, 0, 0}));
    EXPECT_FALSE(meter.Inversion);
    EXPECT_EQ(meter.MaxFlow, 400.0);
    EXPECT_EQ(meter.Generation, 0);

    // Inversion, MaxFlow and Generation were loaded with their defaults, yet they are not among
    // the lines written for the new meter.
    EXPECT_EQ(Bytes(),
              Crlf("[LIN]\nPort=COM1\nBaudRate=19200\n"
                   "[Common]\nSingleDeviceMode=0\nAutoReconnect=0\n"
                   "[QORADTCPClientTransmitter]\nHost=127.0.0.1\nPort=17235\nQORADDeviceID=100\nMultiplier=100\n"
                   "[Device 2]\nAddr=2\nSerial=0\nLastDayVZeroDate=13.12.2023\nVZeroDay=0\nVZeroWell=0\n"
                   "VZeroWellGroup=0\n"));
    // Loading again reads what was written and writes nothing.
    const QByteArray written = Bytes();
    EXPECT_EQ(Store.LoadMeter(2).Account.Day, Yesterday);
    EXPECT_EQ(Store.LoadLIN().BaudRate, TBaudRate::br19200);
    EXPECT_EQ(Bytes(), written);
    EXPECT_TRUE(Reported.isEmpty());
}

TEST_F(SettingsTest, ADefaultSetForTheStoreServesEveryMeter)
{
    // The new default belongs to this store object and holds for each meter whose key is missing.
    // A value in the file still wins, as Device 2 shows with 12,5, and a second store on the same
    // file goes back to 400.
    Store.SetDefault(skMeterMaxFlow, 1e12);
    EXPECT_EQ(Store.LoadMeter(1).MaxFlow, 1e12);
    WriteFileBytes(Path, Crlf("[Device 2]\nMaxFlow=12,5\n"));
    EXPECT_EQ(Store.LoadMeter(2).MaxFlow, 12.5);
    EXPECT_EQ(TSettings(Path, Clock).LoadMeter(1).MaxFlow, 400.0);
}

// ---------------------------------------------------------------- values as their types read them

struct TValueCase {
    const char* What;
    TSettingKey Key;
    const char* Text; // nullptr: the key is missing from its section
    // The value after reading: the one in the text, or the key's default when the text is missing
    // or cannot be used.
    QVariant Expected;
    // True when the text must reach the handler. A missing key takes its default silently and is
    // not reported.
    bool Reported;
};

// The test library finds this overload by the argument's type and prints the case's description
// instead of its raw bytes.
void PrintTo(const TValueCase& c, std::ostream* os)
{
    *os << c.What;
}

class SettingValues : public SettingsTest, public ::testing::WithParamInterface<TValueCase> {};

// Each case puts one key into a file of its own. Present but empty is not the same as missing: an
// empty port or host stays empty, while a missing port becomes COM1.
TEST_P(SettingValues, ReadAsTheirTypeOrAsTheDefaultWithAReport)
{
    const TValueCase& c = GetParam();
    const TSettingInfo& info = TSettings::Info(c.Key);
    const QString section = TSettings::Section(c.Key, 1);
    // The extra key keeps the section in the file when the tested key is left out, so such a case
    // checks a missing key and not a missing section.
    QByteArray text = "[" + section.toUtf8() + "]\r\nOther=1\r\n";
    if (c.Text)
        text += info.Name.toUtf8() + "=" + c.Text + "\r\n";
    WriteFileBytes(Path, text);

    EXPECT_EQ(Store.Value(c.Key, 1), c.Expected);
    // The report carries the text as it stands in the file, not the default used in its place.
    const QStringList expected =
        c.Reported ? QStringList{section + QLatin1Char('|') + info.Name + QLatin1Char('|') + QLatin1String(c.Text)}
                   : QStringList{};
    EXPECT_EQ(Reported, expected);
    EXPECT_EQ(Bytes(), text); // reading writes nothing
}

// The store hands out a baud rate as an int inside the variant, so the expected value has to be
// converted the same way to compare equal.
QVariant Baud(TBaudRate rate)
{
    return static_cast<int>(rate);
}

// Address 300 keeps its low byte, 300 - 256 = 44, without a report. Serial -1294967296 is read as
// 32 bits without sign: adding 4294967296 gives 3000000000. Hexadecimal 0x4353 is 17235, the same
// as the default port, so here the absence of a report shows that the text was read. 10/9/2023 is
// taken month first, as 9 October; in 25/09/2023 the first number cannot be a month, so the day
// comes first; 31/31/2023 fits neither order and falls back to the day before.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingValues,
    ::testing::Values(
        TValueCase{"port given", skLINPort, "COM7", QStringLiteral("COM7"), false},
        TValueCase{"port present and empty", skLINPort, "", QString(), false},
        TValueCase{"port missing", skLINPort, nullptr, QStringLiteral("COM1"), false},
        TValueCase{"baud rate given", skLINBaudRate, "9600", Baud(TBaudRate::br9600), false},
        TValueCase{"baud rate in another case", skLINBaudRate, "custom", Baud(TBaudRate::brCustom), false},
        TValueCase{"baud rate missing", skLINBaudRate, nullptr, Baud(TBaudRate::br19200), false},
        TValueCase{"baud rate unknown", skLINBaudRate, "fast", Baud(TBaudRate::br19200), true},
        TValueCase{"switch on", skCommonAutoReconnect, "2", true, false},
        TValueCase{"switch no number", skCommonSingleDeviceMode, "yes", false, true},
        TValueCase{"host present and empty", skTelemetryHost, "", QString(), false},
        TValueCase{"port in hexadecimal", skTelemetryPort, "0x4353", 0x4353, false},
        TValueCase{"port out of range kept as given", skTelemetryPort, "70000", 70000, false},
        TValueCase{"port no number", skTelemetryPort, "port", 17235, true},
        TValueCase{"identifier given", skTelemetryDeviceID, "7", 7, false},
        TValueCase{"identifier 0", skTelemetryDeviceID, "0", 100, true},
        TValueCase{"identifier negative", skTelemetryDeviceID, "-3", 100, true},
        TValueCase{"multiplier with a decimal comma", skTelemetryMultiplier, "2,5", 2.5, false},
        TValueCase{"multiplier with a decimal point", skTelemetryMultiplier, "2.5", 2.5, false},
        TValueCase{"multiplier not finite", skTelemetryMultiplier, "NAN", 100.0, true},
        TValueCase{"address wider than a byte", skMeterAddr, "300", 44, false},
        TValueCase{"address no number", skMeterAddr, "abc", 1, true},
        TValueCase{"serial written signed", skMeterSerial, "-1294967296", QVariant::fromValue<quint32>(3000000000u),
                   false},
        TValueCase{"serial unsigned", skMeterSerial, "4294967295", QVariant::fromValue<quint32>(4294967295u), false},
        TValueCase{"serial beyond 32 bits", skMeterSerial, "4294967296", QVariant::fromValue<quint32>(0), true},
        TValueCase{"day given", skMeterLastDayVZeroDate, "10.12.2023", QDate(2023, 12, 10), false},
        TValueCase{"day in ISO form", skMeterLastDayVZeroDate, "2023-12-10", QDate(2023, 12, 10), false},
        // Written by a session under another regional format (the fixture reads under ru_RU).
        TValueCase{"day of an English (United States) session", skMeterLastDayVZeroDate, "10/9/2023",
                   QDate(2023, 10, 9), false},
        TValueCase{"day of a day-first slash session", skMeterLastDayVZeroDate, "25/09/2023", QDate(2023, 9, 25),
                   false},
        TValueCase{"day of the C locale", skMeterLastDayVZeroDate, "9 Oct 2023", QDate(2023, 10, 9), false},
        TValueCase{"day with an impossible slash form", skMeterLastDayVZeroDate, "31/31/2023", Yesterday, true},
        TValueCase{"day missing is the day before", skMeterLastDayVZeroDate, nullptr, Yesterday, false},
        TValueCase{"day unreadable is the day before", skMeterLastDayVZeroDate, "someday", Yesterday, true},
        TValueCase{"zero given", skMeterVZeroWell, "-0,25", -0.25, false},
        TValueCase{"zero not finite", skMeterVZeroDay, "INF", 0.0, true},
        TValueCase{"largest flow given", skMeterMaxFlow, "12,5", 12.5, false},
        TValueCase{"largest flow 0", skMeterMaxFlow, "0", 400.0, true},
        TValueCase{"generation given", skMeterGeneration, "1099511627776", QVariant::fromValue<qint64>(1099511627776LL),
                   false},
        TValueCase{"generation negative", skMeterGeneration, "-5", QVariant::fromValue<qint64>(0), true}),
    CaseName<TValueCase>);

// Every type written and read back, under regional formats: the value survives and its text is
// that of the typed writes of the settings file.
TEST_F(SettingsTest, EveryKeyRoundTripsThroughItsText)
{
    // A serial is written as a signed number, so 3000000000 becomes 3000000000 - 4294967296 =
    // -1294967296. Fractions get the regional decimal comma, and 1e-7 is written with an exponent.
    const struct {
        TSettingKey Key;
        QVariant Value;
        const char* Text;
    } cases[] = {
        {skLINPort, QStringLiteral("COM7"), "COM7"},
        {skLINBaudRate, Baud(TBaudRate::br115200), "115200"},
        {skCommonSingleDeviceMode, true, "1"},
        {skCommonAutoReconnect, false, "0"},
        {skTelemetryHost, QStringLiteral("10.0.0.5"), "10.0.0.5"},
        {skTelemetryPort, 5000, "5000"},
        {skTelemetryDeviceID, 42, "42"},
        {skTelemetryMultiplier, 0.25, "0,25"},
        {skMeterAddr, 200, "200"},
        {skMeterSerial, QVariant::fromValue<quint32>(3000000000u), "-1294967296"},
        {skMeterLastDayVZeroDate, QDate(2024, 2, 29), "29.02.2024"},
        {skMeterVZeroDay, 1234.5, "1234,5"},
        {skMeterVZeroWell, -0.25, "-0,25"},
        {skMeterVZeroWellGroup, 1e-7, "1E-7"},
        {skMeterInversion, true, "1"},
        {skMeterMaxFlow, 12.5, "12,5"},
        {skMeterGeneration, QVariant::fromValue<qint64>(1099511627776LL), "1099511627776"},
    };
    // Stops the test when a key is added to the enumeration without a row here, so a new key
    // cannot go untested unnoticed.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(skKeyCount));
    for (const auto& c : cases) {
        const TSettingInfo& info = TSettings::Info(c.Key);
        SCOPED_TRACE(info.Name.toStdString());
        EXPECT_EQ(TSettings::Text(c.Key, c.Value), QLatin1String(c.Text));
        // Meter 3 has no section yet, so its first key also creates one. The text is then read
        // back through a separate TIniFile and the value through the store, which checks the
        // writing and the reading apart.
        Store.Write({{c.Key, c.Value}}, 3);
        EXPECT_EQ(TIniFile(Path).ReadString(TSettings::Section(c.Key, 3), info.Name, QString()), QLatin1String(c.Text));
        EXPECT_EQ(Store.Value(c.Key, 3), c.Value);
    }
    EXPECT_TRUE(Reported.isEmpty());
}

// A file as the program has always written it reads the same, and writing back what was read
// leaves its bytes as they were.
TEST_F(SettingsTest, AnExistingFileLoadsAndSavesBackUnchanged)
{
    // The comment line and the unequal meters are deliberate parts of the check: Device 1 has all
    // its keys, while Device 2 lacks Inversion, MaxFlow and Generation and must still lack them at
    // the end.
    const QByteArray file =
        Crlf("; site notes\n[LIN]\nPort=/dev/ttyUSB0\nBaudRate=9600\n"
             "[Common]\nSingleDeviceMode=1\nAutoReconnect=0\n"
             "[QORADTCPClientTransmitter]\nHost=10.1.2.3\nPort=5000\nQORADDeviceID=7\nMultiplier=0,5\n"
             "[Device 1]\nAddr=7\nSerial=-1294967296\nLastDayVZeroDate=10.12.2023\nVZeroDay=1234,5\n"
             "VZeroWell=-0,25\nVZeroWellGroup=1E-7\nInversion=1\nMaxFlow=50\nGeneration=12\n"
             "[Device 2]\nAddr=2\nSerial=654321\nLastDayVZeroDate=10.12.2023\nVZeroDay=0\nVZeroWell=0\n"
             "VZeroWellGroup=0\n");
    WriteFileBytes(Path, file);
    const TLINSettings lin = Store.LoadLIN();
    const TCommonSettings common = Store.LoadCommon();
    const TTelemetrySettings telemetry = Store.LoadTelemetry();
    const TMeterSettings m1 = Store.LoadMeter(1);
    const TMeterSettings m2 = Store.LoadMeter(2);
    EXPECT_EQ(lin.Port, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(lin.BaudRate, TBaudRate::br9600);
    EXPECT_TRUE(common.SingleDeviceMode);
    EXPECT_EQ(telemetry.Multiplier, 0.5);
    EXPECT_EQ(m1.Addr, 7);
    EXPECT_EQ(m1.Account.Serial, 3000000000u);
    EXPECT_EQ(m1.Account.Day, QDate(2023, 12, 10));
    EXPECT_EQ(m1.Account.Zeros, (std::array<double, 3>{1234.5, -0.25, 1e-7}));
    EXPECT_TRUE(m1.Inversion);
    EXPECT_EQ(m1.MaxFlow, 50.0);
    EXPECT_EQ(m1.Generation, 12);
    EXPECT_EQ(m2.Account.Serial, 654321u);
    // Only a section missing as a whole is filled in on loading, so the keys absent from Device 2
    // are not added.
    EXPECT_EQ(Bytes(), file);

    // The number in front of each group is the meter it belongs to, and 0 is used for sections
    // that have no number. Device 2 was loaded with generation 0, which is not written, so no
    // Generation line appears there.
    Store.WriteGroups({{0, TSettings::LINValues(lin)},
                       {0, TSettings::CommonValues(common)},
                       {0, TSettings::TelemetryValues(telemetry)},
                       {1, TSettings::MeterValues(m1.Addr, m1.Account, m1.Generation)},
                       {2, TSettings::MeterValues(m2.Addr, m2.Account, m2.Generation)}});
    // MeterValues is not given the inversion, so that key is written on its own. MaxFlow is not
    // written back at all, and its line has to survive both writes untouched.
    Store.Write({{skMeterInversion, m1.Inversion}}, 1);
    EXPECT_EQ(Bytes(), file);
    EXPECT_TRUE(Reported.isEmpty());
}

TEST_F(SettingsTest, AccountsOfSeveralMetersGoInOneReplaceWithTheirGeneration)
{
    // Both sections lack most account keys. The missing ones must be added at the end of their own
    // section, so those of Device 1 come before the header of Device 2.
    WriteFileBytes(Path, Crlf("[Device 1]\nAddr=1\nSerial=111\n[Device 2]\nAddr=2\nSerial=222\n"));
    Store.WriteMeterAccounts(
        {{1, {111, QDate(2023, 12, 14), {1000, 900, 800}}}, {2, {333, QDate(2023, 12, 14), {5, 5, 5}}}}, 4);
    EXPECT_EQ(Bytes(),
              Crlf("[Device 1]\nAddr=1\nSerial=111\nLastDayVZeroDate=14.12.2023\nVZeroDay=1000\nVZeroWell=900\n"
                   "VZeroWellGroup=800\nGeneration=4\n"
                   "[Device 2]\nAddr=2\nSerial=333\nLastDayVZeroDate=14.12.2023\nVZeroDay=5\nVZeroWell=5\n"
                   "VZeroWellGroup=5\nGeneration=4\n"));
    // Before the first change there is no generation to write.
    EXPECT_EQ(TSettings::MeterAccountValues({}, 0).size(), 5);
}

#ifndef Q_OS_WIN
// A group is one replace: when the whole of it cannot reach the disk, none of it does, while a
// write of its first key alone would have fitted.  (File size limits are POSIX only.)
TEST_F(SettingsTest, AGroupThatCannotBeWrittenWholeLeavesTheFileAsItWas)
{
    WriteFileBytes(Path, Crlf("[Device 1]\nAddr=1\nSerial=111\n[Device 2]\nAddr=2\nSerial=222\n"));
    const QByteArray before = Bytes();
    const QString probe = Dir.filePath(QStringLiteral("probe.ini"));
    ASSERT_TRUE(QFile::copy(Path, probe));
    // Writes just the new serial into a copy of the file to learn the resulting size: 111 becomes
    // 999999, which is three bytes more. As a limit, that size leaves room for the first key of
    // the account but not for the rest.
    TSettings(probe, Clock).Write({{skMeterSerial, QVariant::fromValue<quint32>(999999)}}, 1);
    const auto firstKeyOnly = static_cast<rlim_t>(QFileInfo(probe).size());

    const TMeterAccountSettings account{999999, QDate(2023, 12, 14), {1000, 1000, 1000}};
    {
        // The limit is held by this object, so the inner block ends it before the file is checked.
        TFileSizeLimit limit(firstKeyOnly);
        ASSERT_TRUE(limit.Active());
        // Two ways into the same rule: accounts of two meters in one call, then all values of a
        // single meter. Each must raise an error and not stop after the keys that would fit.
        EXPECT_THROW(Store.WriteMeterAccounts({{1, account}, {2, account}}, 5), EFileError);
        EXPECT_THROW(Store.Write(TSettings::MeterValues(3, account, 5), 1), EFileError);
    }
    EXPECT_EQ(Bytes(), before);
    // The store must also go on giving the old serial, so a failed write leaves no new values
    // behind in it.
    EXPECT_EQ(Store.LoadMeter(1).Account.Serial, 111u);
}
#endif

TEST_F(SettingsTest, ASectionThatCannotBeCreatedRaisesWithThePath)
{
    const QString blocked = Dir.filePath(QStringLiteral("blocked"));
    // An ordinary file takes the name that the settings path uses as a folder, so nothing can be
    // created below it, whatever rights the user running the test has.
    WriteFileBytes(blocked, "x");
    TSettings store(blocked + QStringLiteral("/TempVelmora.ini"), Clock);
    try {
        // Loading is enough to raise the error, because the missing section has to be written with
        // its defaults.
        store.LoadCommon();
        FAIL() << "no error raised";
    } catch (const EFileError& e) {
        // The message must name the file, so that whoever reads it can tell which path failed.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("TempVelmora.ini"))) << e.Message().toStdString();
    }
}

} // namespace
