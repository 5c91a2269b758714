/*
 * Checks the facade that takes its settings from an INI section, collects channel values and sends
 * each document over TCP to a receiver. The base fixture gives each test its own temporary folder
 * and a fixed clock; TSettings reads or creates the section there and its result is handed to the
 * facade. FacadeSending adds a receiver on the local machine, writes that receiver's port into the
 * file and only then creates the facade. The sending tests follow a document from AddData through
 * SendData to the received bytes and the log. Arrival is waited for, while the log is also read
 * straight after SendData.
 */
#include "telemetry/QORAD_TCPClientTransmitter.h"
#include "platform/IniFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LocaleGuard.h"
#include "tests/support/Wait.h"
#include "tests/telemetry/TestReceiver.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/telemetry/WorkedExample.h"
#include <limits>
#include <optional>

namespace {

// Upper limit for waits that are expected to succeed; they end as soon as their condition holds,
// so a generous value costs time only on failure.
constexpr int Soon = 10000;
const QString Section = QStringLiteral("QORADTCPClientTransmitter");

class QORADTCPClientTransmitterTest : public ::testing::Test {
protected:
    QString IniPath() const { return Dir.filePath(QStringLiteral("TempVelmora.ini")); }
    // Returns void because ASSERT_TRUE needs that. A failure leaves only this helper, and the
    // calling test goes on. The file is closed on return, so the text is on disk before anyone
    // reads it.
    void WriteIni(const QByteArray& text)
    {
        QFile f(IniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The section as the device set loads it for the facade.
    TTelemetrySettings Loaded() { return TSettings(IniPath(), Clock).LoadTelemetry(); }
    // A file that cannot be opened reads as empty, so a caller cannot tell it from an empty file.
    QByteArray ReadIni() const
    {
        QFile f(IniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The folder and its contents are removed with the fixture, so no settings pass from one test
    // to another.
    QTemporaryDir Dir;
    TFakeClock Clock{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45))};
};

struct TSettingsCase {
    const char* What;
    std::optional<QByteArray> File; // none: no settings file
    QString Host;
    int Port;
    int DeviceID;
    double Multiplier;
    // True where the section has at least one key: loading must then leave the file byte for byte
    // alone, even if some values fell back to defaults. Such a row needs File to be set, because
    // the test dereferences it.
    bool FileUnchanged;
};

void PrintTo(const TSettingsCase& c, std::ostream* os)
{
    *os << c.What;
}

// The base is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FacadeSettings : public QORADTCPClientTransmitterTest, public ::testing::WithParamInterface<TSettingsCase> {};

TEST_P(FacadeSettings, AreLoadedWithTheirDefaults)
{
    const TSettingsCase& c = GetParam();
    // Without file text nothing is written, so loading starts from an empty folder.
    if (c.File)
        WriteIni(*c.File);
    TQORADTCPClientTransmitter facade(Loaded(), Clock);

    EXPECT_EQ(facade.TCPHost(), c.Host) << c.What;
    EXPECT_EQ(facade.TCPPort(), c.Port) << c.What;
    EXPECT_EQ(facade.QORADDeviceID(), c.DeviceID) << c.What;
    EXPECT_EQ(facade.DataConvertMultiplier(), c.Multiplier) << c.What;
    if (c.FileUnchanged) {
        EXPECT_EQ(ReadIni(), *c.File) << c.What;
    }
}

const QByteArray Full =
    "[QORADTCPClientTransmitter]\r\nHost=10.1.2.3\r\nPort=5000\r\nQORADDeviceID=7\r\nMultiplier=10\r\n";

// Defaults apply key by key: without Port the port is 17235, while the host, identifier 7 and
// multiplier 10 from the file remain. A number that cannot be parsed and an identifier of 0 also
// give the default. An empty Host, however, counts as given and stays empty, and port 70000 is
// passed on without a range check.
INSTANTIATE_TEST_SUITE_P(
    Cases, FacadeSettings,
    ::testing::Values(
        TSettingsCase{"all keys given", Full, QStringLiteral("10.1.2.3"), 5000, 7, 10.0, true},
        TSettingsCase{
            "port missing",
            QByteArray("[QORADTCPClientTransmitter]\r\nHost=10.1.2.3\r\nQORADDeviceID=7\r\nMultiplier=10\r\n"),
            QStringLiteral("10.1.2.3"), 17235, 7, 10.0, true},
        TSettingsCase{"port in hexadecimal", QByteArray("[QORADTCPClientTransmitter]\r\nPort=0x4353\r\n"),
                      QStringLiteral("127.0.0.1"), 17235, 100, 100.0, true},
        TSettingsCase{"identifier 0 reads as the default",
                      QByteArray("[QORADTCPClientTransmitter]\r\nQORADDeviceID=0\r\n"), QStringLiteral("127.0.0.1"),
                      17235, 100, 100.0, true},
        TSettingsCase{"port not a number", QByteArray("[QORADTCPClientTransmitter]\r\nPort=port\r\n"),
                      QStringLiteral("127.0.0.1"), 17235, 100, 100.0, true},
        TSettingsCase{"multiplier not a number", QByteArray("[QORADTCPClientTransmitter]\r\nMultiplier=abc\r\n"),
                      QStringLiteral("127.0.0.1"), 17235, 100, 100.0, true},
        TSettingsCase{"host present and empty", QByteArray("[QORADTCPClientTransmitter]\r\nHost=\r\n"), QString(),
                      17235, 100, 100.0, true},
        TSettingsCase{"port out of range kept as given", QByteArray("[QORADTCPClientTransmitter]\r\nPort=70000\r\n"),
                      QStringLiteral("127.0.0.1"), 70000, 100, 100.0, true},
        TSettingsCase{"section without keys counts as missing", QByteArray("[QORADTCPClientTransmitter]\r\n"),
                      QStringLiteral("127.0.0.1"), 17235, 100, 100.0, false},
        TSettingsCase{"no section", QByteArray("[LIN]\r\nPort=COM3\r\n"), QStringLiteral("127.0.0.1"), 17235, 100,
                      100.0, false},
        TSettingsCase{"no file", std::nullopt, QStringLiteral("127.0.0.1"), 17235, 100, 100.0, false}),
    CaseName<TSettingsCase>);

TEST_F(QORADTCPClientTransmitterTest, MissingFileIsCreatedWithTheDefaultSection)
{
    {
        // The inner block destroys the facade before the file is examined.
        TQORADTCPClientTransmitter facade(Loaded(), Clock);
    }
    TIniFile ini(IniPath());
    // Comparing lists also fixes the order in which the keys are written.
    EXPECT_EQ(ini.ReadSection(Section), QStringList({QStringLiteral("Host"), QStringLiteral("Port"),
                                                     QStringLiteral("QORADDeviceID"), QStringLiteral("Multiplier")}));
    // The fallback is an empty string, not the expected value, so an absent key fails the check
    // instead of being hidden by its default.
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Host"), QString()), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Port"), QString()), QStringLiteral("17235"));
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("QORADDeviceID"), QString()), QStringLiteral("100"));
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Multiplier"), QString()), QStringLiteral("100"));
}

TEST_F(QORADTCPClientTransmitterTest, MissingSectionIsAddedAndOtherSectionsStay)
{
    WriteIni("[LIN]\r\nPort=COM3\r\n[Common]\r\nMode=1\r\n");
    {
        TQORADTCPClientTransmitter facade(Loaded(), Clock);
    }
    TIniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString(QStringLiteral("LIN"), QStringLiteral("Port"), QString()), QStringLiteral("COM3"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Common"), QStringLiteral("Mode"), QString()), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("Port"), 0), 17235);
}

TEST_F(QORADTCPClientTransmitterTest, MultiplierFollowsTheRegionalDecimalSeparator)
{
    // The guard comes first because the locale matters both when 2,5 is read and when 0.25 is
    // written as 0,25.
    TLocaleGuard ru(QStringLiteral("ru_RU"));
    WriteIni("[QORADTCPClientTransmitter]\r\nMultiplier=2,5\r\n");
    TSettings store(IniPath(), Clock);
    TQORADTCPClientTransmitter facade(store.LoadTelemetry(), Clock);
    EXPECT_EQ(facade.DataConvertMultiplier(), 2.5);
    // The settings are given in the order host, port, identifier, multiplier.
    store.SaveTelemetry({QStringLiteral("h"), 1, 2, 0.25});
    EXPECT_TRUE(ReadIni().contains("Multiplier=0,25"));
}

TEST_F(QORADTCPClientTransmitterTest, WithoutSettingsUsesNoFileAndSendsNothing)
{
    TQORADTCPClientTransmitter facade(Clock);
    // Without settings the facade shows the builder's own defaults, 1 and 1000000, not the 100 and
    // 100 of the INI section.
    EXPECT_EQ(facade.TCPHost(), QString());
    EXPECT_EQ(facade.TCPPort(), 0);
    EXPECT_EQ(facade.QORADDeviceID(), 1);
    EXPECT_EQ(facade.DataConvertMultiplier(), 1000000.0);
    // Creating the facade from a clock alone must not create a settings file either.
    EXPECT_TRUE(QDir(Dir.path()).isEmpty());
    EXPECT_FALSE(facade.GetConnected());
}

TEST_F(QORADTCPClientTransmitterTest, UnwritableDefaultSettingsMakeCreationFail)
{
    const QString path = Dir.filePath(QStringLiteral("missing/folder/TempVelmora.ini"));
    // The parent folders do not exist, so the default section cannot be written and loading
    // throws. This happens before there are settings to build a facade from.
    EXPECT_THROW(TSettings(path, Clock).LoadTelemetry(), EFileError);
}

TEST_F(QORADTCPClientTransmitterTest, SavedSettingsChangeTheFileButNotTheValuesInUse)
{
    TSettings store(IniPath(), Clock);
    // The facade gets the settings loaded at this point and keeps them; the later save reaches
    // only the file.
    TQORADTCPClientTransmitter facade(store.LoadTelemetry(), Clock);
    store.SaveTelemetry({QStringLiteral("10.0.0.5"), 5000, 42, 12.5});
    TIniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString(Section, QStringLiteral("Host"), QString()), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("Port"), 0), 5000);
    EXPECT_EQ(ini.ReadInteger(Section, QStringLiteral("QORADDeviceID"), 0), 42);
    EXPECT_EQ(ini.ReadFloat(Section, QStringLiteral("Multiplier"), 0), 12.5);
    EXPECT_EQ(facade.TCPHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(facade.TCPPort(), 17235);
    EXPECT_EQ(facade.QORADDeviceID(), 100);
    EXPECT_EQ(facade.DataConvertMultiplier(), 100.0);
    // What the facade uses is what a save of its section writes.
    store.SaveTelemetry(facade.Settings());
    EXPECT_EQ(
        ReadIni(),
        QByteArray(
            "[QORADTCPClientTransmitter]\r\nHost=127.0.0.1\r\nPort=17235\r\nQORADDeviceID=100\r\nMultiplier=100\r\n"));
}

TEST_F(QORADTCPClientTransmitterTest, PropertiesPassThroughAndIdentifierIgnoresZero)
{
    TQORADTCPClientTransmitter facade(Clock);
    facade.SetQORADDeviceID(9);
    // Zero is ignored as in the builder, so 9 must remain.
    facade.SetQORADDeviceID(0);
    facade.SetQORADDeviceName(QStringLiteral("PC devices"));
    facade.SetDataConvertMultiplier(10);
    EXPECT_EQ(facade.QORADDeviceID(), 9);
    EXPECT_EQ(facade.QORADDeviceName(), QStringLiteral("PC devices"));
    EXPECT_EQ(facade.DataConvertMultiplier(), 10.0);
    EXPECT_FALSE(facade.GetConnected());
}

class FacadeSending : public QORADTCPClientTransmitterTest {
protected:
    void SetUp() override
    {
        // The receiver has to listen first, because its port number goes into the file that the
        // facade is then built from. A fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_TRUE(Receiver.Listen());
        WriteIni(
            QStringLiteral(
                "[QORADTCPClientTransmitter]\r\nHost=127.0.0.1\r\nPort=%1\r\nQORADDeviceID=100\r\nMultiplier=100\r\n")
                .arg(Receiver.Port())
                .toLatin1());
        Facade = std::make_unique<TQORADTCPClientTransmitter>(Loaded(), Clock);
        // Set after construction, so Logged holds only what is reported from here on.
        Facade->SetDebugCallback([this](const QString& s) { Logged.append(s); });
        Facade->SetQORADDeviceName(QStringLiteral("PC devices"));
    }
    // Waits for at least the expected number of bytes, then compares everything received. Surplus
    // bytes that have arrived by then fail it as well, as do leftovers of an earlier document, so
    // it suits the first document of a test.
    bool ReceivedAll(const QByteArray& expected)
    {
        return WaitUntil([&] { return Receiver.AllReceived().size() >= expected.size(); }, Soon)
               && Receiver.AllReceived() == expected;
    }

    TTestReceiver Receiver;
    std::unique_ptr<TQORADTCPClientTransmitter> Facade;
    QStringList Logged;
};

TEST_F(FacadeSending, WorkedExampleArrivesInCodePage1251AndIsLoggedOnce)
{
    Facade->AddData(12.3456, 1);
    Facade->AddData(std::numeric_limits<double>::quiet_NaN(), 2);
    Facade->SendData();
    const QByteArray& expected = WorkedExample;
    EXPECT_TRUE(ReceivedAll(expected));
    EXPECT_EQ(Logged, QStringList{QString::fromLatin1(expected)});
    EXPECT_TRUE(WaitUntil([&] { return Facade->GetConnected(); }, Soon));
}

// Whatever its channels hold, each document reaches the log once.
TEST_F(FacadeSending, EveryDocumentIsLoggedOnce)
{
    // The fourth set writes only channel 1, so channel 2 goes out with its leftover -1. The last
    // set adds nothing, and a document is still formed and logged.
    const std::vector<std::vector<double>> cycles{{1.0, 2.0}, {0.0, 0.0}, {std::nan(""), 2.0}, {5.0}, {}};
    for (const auto& values : cycles) {
        Logged.clear();
        for (std::size_t i = 0; i < values.size(); ++i)
            Facade->AddData(values[i], static_cast<int>(i) + 1);
        Facade->SendData();
        // Read without waiting, so the log line must be written before SendData returns, whether
        // or not the bytes have arrived.
        ASSERT_EQ(Logged.size(), 1) << values.size() << " channels";
        EXPECT_TRUE(Logged[0].endsWith(QStringLiteral("</driver>\r\n")));
    }
}

TEST_F(FacadeSending, CyrillicNameArrivesInCodePage1251AndChineseAsQuestionMark)
{
    Facade->SetQORADDeviceName(QStringLiteral("Куст 中"));
    Facade->SendData();
    // The four bytes are the Cyrillic letters in code page 1251. The Chinese character has no
    // place in that code page and becomes a question mark instead of stopping the document.
    EXPECT_TRUE(WaitUntil([&] { return Receiver.AllReceived().contains("<name>\xCA\xF3\xF1\xF2 ?</name>"); }, Soon))
        << Receiver.AllReceived().constData();
}

TEST_F(FacadeSending, DocumentThatCannotBeFormedSendsNothingAndLogsWhy)
{
    Facade->AddData(1.0, 1);
    Facade->SendData();
    // The first document must have arrived to its last line before its bytes are kept as the
    // baseline; otherwise its tail would be counted as part of what follows.
    ASSERT_TRUE(WaitUntil([&] { return Receiver.AllReceived().endsWith("</driver>\r\n"); }, Soon));
    const QByteArray first = Receiver.AllReceived();

    // A name XML cannot carry makes the writer fail.
    Facade->SetQORADDeviceName(QStringLiteral("bad\x01name"));
    Facade->AddData(1.0, 1);
    // Drops the log line of the first document, so that the comparison below sees the failure
    // message alone.
    Logged.clear();
    Facade->SendData();
    EXPECT_EQ(Logged, QStringList{QString::fromUtf8("Документ для приёмника не сформирован и не отправлен: имя "
                                                    "отправителя содержит символы, недопустимые в XML")});

    Facade->SetQORADDeviceName(QStringLiteral("PC devices"));
    Facade->AddData(2.0, 1);
    Facade->SendData();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The first document already ends with the same tag, so without the size condition
            // this wait would be over at once.
            return Receiver.AllReceived().size() > first.size() && Receiver.AllReceived().endsWith("</driver>\r\n");
        },
        Soon));
    const QByteArray rest = Receiver.AllReceived().mid(first.size());
    // Exactly one XML declaration after the baseline shows that the failed attempt sent nothing
    // and that the next document did go out. Its value is 2.0 x 100 = 200.
    EXPECT_EQ(rest.count("<?xml"), 1);
    EXPECT_TRUE(rest.contains("<value>200</value>"));
}

TEST_F(FacadeSending, EmptyHostStopsSendingAndConnectedStaysFalse)
{
    Facade.reset();
    // A receiver of its own: the fixture's facade may still be connecting to the other one.
    TTestReceiver quiet;
    ASSERT_TRUE(quiet.Listen());
    // The port is a listening one, so the empty host alone has to prevent the connection.
    WriteIni(QStringLiteral("[QORADTCPClientTransmitter]\r\nHost=\r\nPort=%1\r\n").arg(quiet.Port()).toLatin1());
    TQORADTCPClientTransmitter facade(Loaded(), Clock);
    facade.AddData(1.0, 1);
    facade.SendData();
    // Proves an absence, so a passing run uses up the whole limit; that is why it is 300 and not
    // Soon.
    EXPECT_FALSE(WaitUntil([&] { return quiet.Count() > 0; }, 300));
    EXPECT_FALSE(facade.GetConnected());
}

} // namespace
