#include "accounting/OrvexaDevice.h"

#include "meter/EmulatedMeter.h"
#include "meter/MeterModels.h"
#include "platform/IniFile.h"
#include "platform/Regional.h"
#include "tests/accounting/TwoFakeMeters.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LocaleGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const QDateTime Start(QDate(2023, 12, 14), QTime(9, 5, 7));

// Two meters on a fake bus (addresses 1 and 2); each point asks the meter it names over the
// one bus.  The points run on their own fake clock, under Russian regional formats.
class PointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        AttachTwoMeters(meters, *state);
        bus = std::make_unique<TCOMLINProtocol>(QStringLiteral("COM1"), TBaudRate::br19200, TReconnectOption::Available,
                                                std::make_unique<TFakePort>(state), busClock);
    }

    std::unique_ptr<TOrvexaDevice> Point(int number = 1, bool readDeltas = true)
    {
        return std::make_unique<TOrvexaDevice>(settings, number, settings.LoadMeter(number), readDeltas, clock);
    }

    // The meter the point names, on the fake bus; one object per name, as the bus side keeps it.
    IMeter& MeterOf(const TOrvexaDevice& p)
    {
        const TMeterName name = p.MeterName();
        auto& meter = meterObjects[name.Address];
        if (!meter)
            meter = MeterModels::Make(name, *bus);
        return *meter;
    }

    // What the poll does with a good reading of a known meter, without the rollover.
    void Accept(TOrvexaDevice& p)
    {
        TOrvexaData d;
        ASSERT_EQ(p.GetData(MeterOf(p), d).ErrType, oxetOk);
        p.SetLastCorrectData(d);
        p.ResetDeltaVs(false);
    }

    // What the poll does when it meets a new serial number; true when the meter was taken over.
    bool TakeOver(TOrvexaDevice& p)
    {
        quint32 serial = 0;
        EXPECT_EQ(p.GetSerialNumberFromDevice(MeterOf(p), serial).ErrType, oxetOk);
        EXPECT_NE(serial, p.SerialNumber());
        TOrvexaData d;
        EXPECT_EQ(p.GetData(MeterOf(p), d).ErrType, oxetOk);
        p.SetLastCorrectData(d);
        return p.ReplaceDevice(serial);
    }

    // What the poll does with a good reading of a known meter, the rollover included; false
    // when the rollover could not be written (the deltas are then left as they were).
    bool AcceptWithRollover(TOrvexaDevice& p)
    {
        TOrvexaData d;
        EXPECT_EQ(p.GetData(MeterOf(p), d).ErrType, oxetOk);
        p.SetLastCorrectData(d);
        if (p.LastZeroVDayDate().date() < clock.Now().date() && !p.UpdateZeroVDay())
            return false;
        p.ResetDeltaVs(false);
        return true;
    }

    // The size the file would have with only the first key of a group written: under that
    // limit a key-by-key write gets past its first key, and the whole group cannot fit.
    rlim_t SizeWithFirstKeyOnly(const QString& path, const char* key, const QString& value) const
    {
        const QString probe = dir.filePath(QStringLiteral("probe.ini"));
        QFile::remove(probe);
        QFile::copy(path, probe);
        TIniFile(probe).WriteString(QStringLiteral("Device 1"), QLatin1String(key), value);
        const auto size = static_cast<rlim_t>(QFileInfo(probe).size());
        QFile::remove(probe);
        return size;
    }

    QString Ini(const char* key, int number = 1) const
    {
        return TIniFile(ini).ReadString(QStringLiteral("Device %1").arg(number), QLatin1String(key),
                                        QStringLiteral("<none>"));
    }
    QString Dat(const char* key, int number = 1) const
    {
        return TIniFile(dat).ReadString(QStringLiteral("Device %1").arg(number), QLatin1String(key),
                                        QStringLiteral("<none>"));
    }
    static void ExpectZeros(const TOrvexaDevice& p, double day, double well, double group)
    {
        EXPECT_DOUBLE_EQ(p.DeltaVs()[0].Zero, day);
        EXPECT_DOUBLE_EQ(p.DeltaVs()[1].Zero, well);
        EXPECT_DOUBLE_EQ(p.DeltaVs()[2].Zero, group);
    }
    static void ExpectDeltas(const TOrvexaDevice& p, double day, double well, double group)
    {
        EXPECT_DOUBLE_EQ(p.DeltaVDay(), day);
        EXPECT_DOUBLE_EQ(p.DeltaVWell(), well);
        EXPECT_DOUBLE_EQ(p.DeltaVWellGroup(), group);
    }

    TLocaleGuard locale{QStringLiteral("ru_RU")};
    QTemporaryDir dir;
    QString ini = dir.filePath(QStringLiteral("TempVelmora.ini"));
    QString dat = dir.filePath(QStringLiteral("TempVelmora.dat"));
    TFakeClock clock{Start}; // the points' clock
    TSettings settings{ini, clock};
    std::shared_ptr<TFakePortState> state = std::make_shared<TFakePortState>();
    TFakeClock busClock; // the bus master's own waits
    TFakeMeterBus meters;
    std::unique_ptr<TCOMLINProtocol> bus;
    std::map<quint8, std::unique_ptr<IMeter>> meterObjects;
};

} // namespace

// ---------------------------------------------------------------- files at start

TEST_F(PointTest, FirstStartWritesBothSectionsInRegionalFormatsWithoutInversion)
{
    auto p1 = Point(1);
    auto p2 = Point(2);
    // A new section of meter 2 takes bus address 2: two meters at one address cannot both be read.
    const QByteArray section = "Serial=0\nLastDayVZeroDate=13.12.2023\nVZeroDay=0\nVZeroWell=0\nVZeroWellGroup=0\n";
    EXPECT_EQ(ReadFileText(ini),
              QString::fromLatin1(
                  Crlf((QByteArray("[Device 1]\nAddr=1\n") + section + "[Device 2]\nAddr=2\n" + section).constData())));
    EXPECT_EQ(ReadFileText(dat), QString::fromLatin1(Crlf("[Device 1]\ndVDay=0\ndVWell=0\ndVWellGroup=0\n"
                                                          "[Device 2]\ndVDay=0\ndVWell=0\ndVWellGroup=0\n")));
    EXPECT_EQ(p1->DeviceAddr(), 1);
    EXPECT_EQ(p1->SerialNumber(), 0u);
    EXPECT_EQ(p1->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 13), QTime(0, 0)));
    EXPECT_EQ(p1->LastCorrectPacketTime(), Start);
    // Not read yet: no data, never a live zero.
    EXPECT_TRUE(std::isnan(p1->LastCorrectData().Flow));
    EXPECT_TRUE(std::isnan(p1->LastCorrectData().SumVolume));
    EXPECT_FALSE(p1->InversionAsNeeded());
    EXPECT_EQ(p2->IniDeviceSection(), QStringLiteral("Device 2"));
}

TEST_F(PointTest, StoredSectionsLoadInRegionalFormats)
{
    WriteFileBytes(ini, Crlf("[Device 1]\nAddr=7\nSerial=-1294967296\nLastDayVZeroDate=10.12.2023\n"
                             "VZeroDay=1234,5\nVZeroWell=-0,25\nVZeroWellGroup=1E-7\nInversion=1\n"));
    WriteFileBytes(dat, Crlf("[Device 1]\ndVDay=12,5\ndVWell=40\ndVWellGroup=300\n"));
    auto p = Point(1);
    EXPECT_EQ(p->DeviceAddr(), 7);
    EXPECT_EQ(p->SerialNumber(), 3000000000u);
    EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 10), QTime(0, 0)));
    ExpectZeros(*p, 1234.5, -0.25, 1e-7);
    ExpectDeltas(*p, 12.5, 40, 300);
    EXPECT_TRUE(p->InversionAsNeeded());
    // Nothing was rewritten at loading.
    EXPECT_EQ(Ini("VZeroDay"), QStringLiteral("1234,5"));
}

TEST_F(PointTest, DamagedOrHandEditedFilesLoadWithTheDefaults)
{
    struct Case {
        const char* name;
        QByteArray iniText;
        QByteArray datText;
        int addr;
        quint32 serial;
        double zeroDay;
        double deltaDay;
        bool inversion;
    } cases[] = {
        {"text that is no number",
         Crlf("[Device 1]\nAddr=abc\nSerial=12a\nLastDayVZeroDate=someday\nVZeroDay=1,5.\nInversion=yes\n"),
         Crlf("[Device 1]\ndVDay=x\n"), 1, 0, 0, 0, false},
        {"missing keys", Crlf("[Device 1]\nAddr=3\n"), Crlf("[Device 1]\ndVWell=1\n"), 3, 0, 0, 0, false},
        {"empty files", QByteArray(), QByteArray(), 1, 0, 0, 0, false},
        {"binary junk", QByteArray("\x00\xff\xfe[\x01=\x02\n\x80\x81", 10), QByteArray("\x00\x01\x02", 3), 1, 0, 0, 0,
         false},
        {"hexadecimal integers", Crlf("[Device 1]\nAddr=0x0A\nSerial=0xFFFFFFFF\nVZeroDay=0x10\n"),
         Crlf("[Device 1]\ndVDay=0x10\n"), 10, 4294967295u, 0, 0, false},
        {"negative serial and a wide address", Crlf("[Device 1]\nAddr=300\nSerial=-1\nInversion=2\n"),
         Crlf("[Device 1]\ndVDay=5\n"), 44, 4294967295u, 0, 5, true},
        {"numbers that are not finite", Crlf("[Device 1]\nAddr=1\nVZeroDay=NAN\n"), Crlf("[Device 1]\ndVDay=INF\n"), 1,
         0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ini, c.iniText);
        WriteFileBytes(dat, c.datText);
        auto p = Point(1);
        EXPECT_EQ(p->DeviceAddr(), c.addr);
        EXPECT_EQ(p->SerialNumber(), c.serial);
        EXPECT_DOUBLE_EQ(p->DeltaVs()[0].Zero, c.zeroDay);
        EXPECT_DOUBLE_EQ(p->DeltaVDay(), c.deltaDay);
        // A missing or unreadable day is a new section's: the day before.
        EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 13), QTime(0, 0)));
        EXPECT_EQ(p->InversionAsNeeded(), c.inversion);
        // Every point ends with both sections in place.
        EXPECT_NE(Ini("Addr"), QStringLiteral("<none>"));
        EXPECT_TRUE(TIniFile(dat).SectionExists(QStringLiteral("Device 1")));
    }
}

TEST_F(PointTest, PointWithoutDataFileKeepsZeroDeltasAndWritesNoDataFile)
{
    auto p = Point(1, false);
    EXPECT_TRUE(p->DatFileName().isEmpty());
    TakeOver(*p);
    p->ResetDeltaVs(true);
    EXPECT_FALSE(QFile::exists(dat));
}

TEST(OrvexaDeviceFiles, DataFileIsTheSettingsFileWithItsExtensionReplaced)
{
    EXPECT_EQ(TOrvexaDevice::DatFileNameOf(QStringLiteral("C:\\Prog\\TempVelmora.ini")),
              QStringLiteral("C:\\Prog\\TempVelmora.dat"));
    EXPECT_EQ(TOrvexaDevice::DatFileNameOf(QStringLiteral("/opt/a.b/TempVelmora.x.ini")),
              QStringLiteral("/opt/a.b/TempVelmora.x.dat"));
    EXPECT_EQ(TOrvexaDevice::DatFileNameOf(QStringLiteral("/opt/a.b/TempVelmora")),
              QStringLiteral("/opt/a.b/TempVelmora.dat"));
}

// ---------------------------------------------------------------- meter requests

TEST_F(PointTest, EachPointNamesItsOwnMeterOnTheOneBus)
{
    WriteFileBytes(ini, Crlf("[Device 2]\nAddr=2\n"));
    auto p1 = Point(1);
    auto p2 = Point(2);
    EXPECT_EQ(p1->MeterName(), (TMeterName{MeterModels::Orvexa, 1}));
    EXPECT_EQ(p2->MeterName(), (TMeterName{MeterModels::Orvexa, 2}));
    p2->SetMeterModel(QStringLiteral("Other"));
    EXPECT_EQ(p2->MeterName(), (TMeterName{QStringLiteral("Other"), 2}));
    EXPECT_EQ(Ini("Model", 2), QStringLiteral("<none>")) << "the model is not stored by the point";
    p2->SetMeterModel(MeterModels::Orvexa);
    quint32 s1 = 0, s2 = 0;
    p2->GetSerialNumberFromDevice(MeterOf(*p2), s2);
    p1->GetSerialNumberFromDevice(MeterOf(*p1), s1);
    EXPECT_EQ(s1, 111u);
    EXPECT_EQ(s2, 222u);
    TOrvexaData d;
    p2->GetData(MeterOf(*p2), d);
    EXPECT_DOUBLE_EQ(d.SumVolume, 300);
}

TEST_F(PointTest, RequestOutcomeBecomesTheStateAndOnlyGoodDataMoveThePacketTime)
{
    auto p = Point(1);
    clock.Advance(2000);
    meters.Meters[1].Silent = true;
    quint32 serial = 42;
    TOrvexaErrorInfo r = p->GetSerialNumberFromDevice(MeterOf(*p), serial);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(r.ErrType, oxetModbus);
    EXPECT_EQ(p->CurrState().Msg, QString::fromUtf8("Устройство не отвечает"));
    TOrvexaData d;
    r = p->GetData(MeterOf(*p), d);
    EXPECT_EQ(r.ErrType, oxetModbus);
    EXPECT_TRUE(std::isnan(d.SumVolume));
    EXPECT_EQ(p->LastCorrectPacketTime(), Start);
    EXPECT_TRUE(std::isnan(p->LastCorrectData().SumVolume)); // GetData leaves it to the caller

    meters.Meters[1].Silent = false;
    EXPECT_EQ(p->GetData(MeterOf(*p), d).ErrType, oxetOk);
    EXPECT_EQ(p->LastCorrectPacketTime(), Start.addMSecs(2000));
}

TEST_F(PointTest, InversionNegatesTheReadingAndLeavesTheZeros)
{
    auto p = Point(1);
    TakeOver(*p); // zeros 1000
    p->SetInversionAsNeeded(true);
    ExpectZeros(*p, 1000, 1000, 1000);
    TOrvexaData d;
    ASSERT_EQ(p->GetData(MeterOf(*p), d).ErrType, oxetOk);
    EXPECT_FLOAT_EQ(d.Flow, -3.5f);
    EXPECT_DOUBLE_EQ(d.SumVolume, -1000);
    p->SetLastCorrectData(d);
    p->ResetDeltaVs(false);
    ExpectDeltas(*p, -2000, -2000, -2000);
}

TEST_F(PointTest, SilenceClearsTheDataAndThePortStateNamesThePort)
{
    auto p = Point(1);
    p->ResetLastCorrectData();
    EXPECT_TRUE(std::isnan(p->LastCorrectData().Flow));
    EXPECT_TRUE(std::isnan(p->LastCorrectData().SumVolume));
    EXPECT_EQ(p->CurrState().ErrType, oxetOk);

    p->SetLastCorrectData(TOrvexaData::Create(1, 2));
    p->ResetDataOnCOMNotConnected(QStringLiteral("COM3"));
    EXPECT_TRUE(std::isnan(p->LastCorrectData().SumVolume));
    EXPECT_EQ(p->CurrState().ErrType, oxetCOM);
    EXPECT_EQ(p->CurrState().Msg, QString::fromUtf8("Не удалось подключиться к COM3"));
}

// The emulated meter (-EMULATE) answers without the bus; its made-up figures are taken as they
// are, also by a point with inversion.
TEST_F(PointTest, EmulatedReadingsAreTakenWithoutTheBusAndNotInverted)
{
    auto p = Point(1);
    p->SetInversionAsNeeded(true);
    TEmulatedMeter meter(1, 555);
    quint32 serial = 0;
    EXPECT_EQ(p->GetSerialNumberFromDevice(meter, serial).ErrType, oxetOk);
    EXPECT_EQ(serial, 555u);
    clock.Advance(1000);
    for (int i = 0; i < 20; ++i) {
        TOrvexaData d;
        EXPECT_EQ(p->GetData(meter, d).ErrType, oxetOk);
        EXPECT_FALSE(std::signbit(d.Flow));
        EXPECT_FALSE(std::signbit(d.SumVolume));
    }
    EXPECT_EQ(p->LastCorrectPacketTime(), Start.addMSecs(1000));
    EXPECT_TRUE(state->Writes.isEmpty());
}

// ---------------------------------------------------------------- takeover and rollover

TEST_F(PointTest, FirstGoodReadingTakesTheMeterOverWithZeroDeltas)
{
    auto p = Point(1);
    TakeOver(*p);
    EXPECT_EQ(p->SerialNumber(), 111u);
    ExpectZeros(*p, 1000, 1000, 1000);
    ExpectDeltas(*p, 0, 0, 0);
    EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 14), QTime(0, 0)));
    EXPECT_EQ(Ini("Serial"), QStringLiteral("111"));
    EXPECT_EQ(Ini("LastDayVZeroDate"), QStringLiteral("14.12.2023"));
    EXPECT_EQ(Ini("VZeroWellGroup"), QStringLiteral("1000"));
    EXPECT_EQ(Dat("dVDay"), QStringLiteral("0"));
}

TEST_F(PointTest, ReplacedMeterCarriesTheDeltasOn)
{
    for (quint32 storedSerial : {0u, 555u}) {
        SCOPED_TRACE(storedSerial);
        WriteFileBytes(ini, Crlf("[Device 1]\nAddr=1\nLastDayVZeroDate=14.12.2023\n")
                                + "Serial=" + QByteArray::number(storedSerial) + "\r\n");
        WriteFileBytes(dat, Crlf("[Device 1]\ndVDay=12,5\ndVWell=40\ndVWellGroup=300\n"));
        meters.SetTotal(1, 7);
        auto p = Point(1);
        TakeOver(*p);
        ExpectZeros(*p, -5.5, -33, -293);
        ExpectDeltas(*p, 12.5, 40, 300);
        EXPECT_EQ(Ini("VZeroDay"), QStringLiteral("-5,5"));
        EXPECT_EQ(Dat("dVDay"), QStringLiteral("12,5"));
    }
}

TEST_F(PointTest, TakeoverWaitsForAReadingWithATotalizer)
{
    WriteFileBytes(dat, Crlf("[Device 1]\ndVDay=12,5\ndVWell=40\ndVWellGroup=300\n"));
    meters.Meters[1].Counter2 = NaN;
    auto p = Point(1);
    EXPECT_FALSE(TakeOver(*p));
    EXPECT_EQ(p->SerialNumber(), 0u);
    ExpectZeros(*p, 0, 0, 0);
    ExpectDeltas(*p, 12.5, 40, 300);
    EXPECT_EQ(Ini("Serial"), QStringLiteral("0"));

    meters.Meters[1].Counter2 = 0;
    EXPECT_TRUE(TakeOver(*p));
    EXPECT_EQ(p->SerialNumber(), 111u);
    // The new section's day is yesterday: the day starts from 0, well and group carry on.
    ExpectZeros(*p, 1000, 960, 700);
}

// The new day starts from the closed day's last counter, so the day volumes add up to the well
// volume; a silent meter rolls over too, from the counter it last gave.
TEST_F(PointTest, DayRolloverStartsTheNewDayFromTheClosedDaysLastCounter)
{
    auto p = Point(1);
    TakeOver(*p); // zeros 1000 on 14.12.2023
    clock.SetNow(QDateTime(QDate(2023, 12, 14), QTime(23, 59, 59)));
    meters.SetTotal(1, 1030);
    Accept(*p);
    clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 1)));
    meters.SetTotal(1, 1040);
    EXPECT_TRUE(AcceptWithRollover(*p));
    ExpectZeros(*p, 1030, 1000, 1000);
    ExpectDeltas(*p, 10, 40, 40);
    EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 15), QTime(0, 0)));
    EXPECT_EQ(Ini("LastDayVZeroDate"), QStringLiteral("15.12.2023"));
    EXPECT_EQ(Ini("VZeroDay"), QStringLiteral("1030"));

    clock.SetNow(QDateTime(QDate(2023, 12, 16), QTime(0, 0, 1)));
    p->SetLastCorrectData(TOrvexaData::Create(NaN, NaN));
    EXPECT_TRUE(p->UpdateZeroVDay());
    EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 16), QTime(0, 0)));
    ExpectZeros(*p, 1040, 1000, 1000);
    ExpectDeltas(*p, 0, 40, 40);
}

TEST_F(PointTest, FilesAfterTakeoverAndReadingsHoldRussianTextsWithFifteenDigits)
{
    auto p = Point(1);
    TakeOver(*p); // totalizer 1000
    clock.Advance(6000);
    meters.SetTotal(1, 1000.1);
    Accept(*p); // 1000.1 - 1000 is 0.1000000000000227...
    p->UpdateVZeros(NaN, 0.25, NaN);
    // The takeover and the correction are the account's changes 1 and 2.
    EXPECT_EQ(ReadFileText(ini),
              QString::fromLatin1(Crlf("[Device 1]\nAddr=1\nSerial=111\nLastDayVZeroDate=14.12.2023\n"
                                       "VZeroDay=1000\nVZeroWell=0,25\nVZeroWellGroup=1000\n"
                                       "Generation=2\n")));
    EXPECT_EQ(ReadFileText(dat), QString::fromLatin1(Crlf("[Device 1]\ndVDay=0,100000000000023\ndVWell=999,85\n"
                                                          "dVWellGroup=0,100000000000023\n"
                                                          "LastReading=2023-12-14T09:05:13\nGeneration=2\n")));
}

// A write that fails part-way (disk full) at midnight: the file keeps the old day with its
// old zero, the point does not roll over, and the first good reading after the disk
// recovers rolls the day over.
TEST_F(PointTest, RolloverWhoseWriteFailsLeavesTheOldDayAndIsRetried)
{
    auto p = Point(1);
    TakeOver(*p); // zeros 1000 on 14.12.2023
    meters.SetTotal(1, 1040.125);
    Accept(*p);
    const QByteArray iniBefore = ReadFileBytes(ini);
    const QByteArray datBefore = ReadFileBytes(dat);
    clock.SetNow(QDateTime(QDate(2023, 12, 15), QTime(0, 0, 1)));
    meters.SetTotal(1, 1041);
    {
        TFileSizeLimit limit(SizeWithFirstKeyOnly(ini, "LastDayVZeroDate", QStringLiteral("15.12.2023")));
        ASSERT_TRUE(limit.Active());
        EXPECT_FALSE(AcceptWithRollover(*p));
    }
    EXPECT_EQ(ReadFileBytes(ini), iniBefore);
    EXPECT_EQ(ReadFileBytes(dat), datBefore);
    EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 14), QTime(0, 0)));
    ExpectZeros(*p, 1000, 1000, 1000);
    ExpectDeltas(*p, 40.125, 40.125, 40.125);
    EXPECT_EQ(p->WriteErrors().keys(), QStringList({ini}));
    EXPECT_TRUE(p->WriteErrorText().contains(QStringLiteral("TempVelmora.ini"))) << p->WriteErrorText().toStdString();

    clock.Advance(1000);
    meters.SetTotal(1, 1041.5);
    EXPECT_TRUE(AcceptWithRollover(*p));
    EXPECT_TRUE(p->WriteErrors().isEmpty());
    EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 15), QTime(0, 0)));
    ExpectZeros(*p, 1040.125, 1000, 1000);
    ExpectDeltas(*p, 1.375, 41.5, 41.5);
    EXPECT_EQ(Ini("LastDayVZeroDate"), QStringLiteral("15.12.2023"));
    EXPECT_EQ(Ini("VZeroDay"), QStringLiteral("1040,125"));
}

// A takeover whose write fails part-way keeps the old serial number with the old zeros in
// the file and in the point; the next good reading takes the meter over.
TEST_F(PointTest, TakeoverWhoseWriteFailsKeepsTheOldMeterAndIsRetried)
{
    for (quint32 storedSerial : {0u, 555u}) {
        SCOPED_TRACE(storedSerial);
        WriteFileBytes(ini, Crlf("[Device 1]\nAddr=1\n") + "Serial=" + QByteArray::number(storedSerial)
                                + Crlf("\nLastDayVZeroDate=10.12.2023\nVZeroDay=0\nVZeroWell=0\nVZeroWellGroup=0\n"));
        WriteFileBytes(dat, Crlf("[Device 1]\ndVDay=12,5\ndVWell=40\ndVWellGroup=300\n"));
        meters.SetTotal(1, 1000);
        auto p = Point(1);
        const QByteArray iniBefore = ReadFileBytes(ini);
        const QByteArray datBefore = ReadFileBytes(dat);
        {
            TFileSizeLimit limit(SizeWithFirstKeyOnly(ini, "Serial", QStringLiteral("111")));
            ASSERT_TRUE(limit.Active());
            EXPECT_FALSE(TakeOver(*p));
        }
        EXPECT_EQ(p->WriteErrors().keys(), QStringList({ini}));
        EXPECT_EQ(ReadFileBytes(ini), iniBefore);
        EXPECT_EQ(ReadFileBytes(dat), datBefore);
        EXPECT_EQ(p->SerialNumber(), storedSerial);
        ExpectZeros(*p, 0, 0, 0);
        ExpectDeltas(*p, 12.5, 40, 300);
        EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 10), QTime(0, 0)));

        clock.Advance(1000);
        meters.SetTotal(1, 1001);
        EXPECT_TRUE(TakeOver(*p)); // the point still sees a new serial number
        EXPECT_EQ(p->SerialNumber(), 111u);
        // Stored day 10.12, taken over on 14.12: the day starts from 0.
        ExpectZeros(*p, 1001, 961, 701);
        ExpectDeltas(*p, 0, 40, 300);
        EXPECT_TRUE(p->WriteErrors().isEmpty());
        EXPECT_EQ(Ini("Serial"), QStringLiteral("111"));
        EXPECT_EQ(Ini("LastDayVZeroDate"), QStringLiteral("14.12.2023"));
        EXPECT_EQ(Ini("VZeroWellGroup"), QStringLiteral("701"));
    }
}

// A correction or reset whose write fails keeps the old zeros in the file and in the point.
TEST_F(PointTest, ZerosWhoseWriteFailsStayAsTheyWere)
{
    struct Case {
        const char* name;
        std::function<void(TOrvexaDevice&)> change;
    } cases[] = {
        {"correction", [](TOrvexaDevice& p) { p.UpdateVZeros(NaN, 0.125, NaN); }},
        {"reset of the well group", [this](TOrvexaDevice& p) { p.ResetVZeros(MeterOf(p), false, false, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ini, Crlf("[Device 1]\nAddr=1\nSerial=111\nLastDayVZeroDate=10.12.2023\n"
                                 "VZeroDay=100\nVZeroWell=50\nVZeroWellGroup=10\n"));
        WriteFileBytes(dat, Crlf("[Device 1]\ndVDay=0\ndVWell=0\ndVWellGroup=0\n"));
        auto p = Point(1);
        meters.SetTotal(1, 1000.125);
        const QByteArray iniBefore = ReadFileBytes(ini);
        const QByteArray datBefore = ReadFileBytes(dat);
        {
            TFileSizeLimit limit(SizeWithFirstKeyOnly(ini, "LastDayVZeroDate", QStringLiteral("14.12.2023")));
            ASSERT_TRUE(limit.Active());
            EXPECT_THROW(c.change(*p), EFileError);
        }
        EXPECT_EQ(ReadFileBytes(ini), iniBefore);
        EXPECT_EQ(ReadFileBytes(dat), datBefore);
        ExpectZeros(*p, 100, 50, 10);
        EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 10), QTime(0, 0)));
    }
}

// The three deltas reach the data file together or not at all; a failed write is made up
// by the next regular write.
TEST_F(PointTest, DeltasWhoseWriteFailsKeepTheOldDataFileAndAreWrittenNextTime)
{
    auto p = Point(1);
    TakeOver(*p); // deltas 0 in the data file
    const QByteArray datBefore = ReadFileBytes(dat);
    clock.Advance(6000);
    meters.SetTotal(1, 1012.5);
    {
        TFileSizeLimit limit(SizeWithFirstKeyOnly(dat, "dVDay", QStringLiteral("12,5")));
        ASSERT_TRUE(limit.Active());
        Accept(*p); // a regular write never raises
    }
    EXPECT_EQ(ReadFileBytes(dat), datBefore);
    ExpectDeltas(*p, 12.5, 12.5, 12.5); // the figures follow the written zeros
    EXPECT_EQ(p->WriteErrors().keys(), QStringList({dat}));

    // Retried by the next reading, though 5 s have not passed.
    clock.Advance(1000);
    Accept(*p);
    EXPECT_TRUE(p->WriteErrors().isEmpty());
    EXPECT_EQ(ReadFileText(dat), QString::fromLatin1(Crlf("[Device 1]\ndVDay=12,5\ndVWell=12,5\ndVWellGroup=12,5\n"
                                                          "LastReading=2023-12-14T09:05:14\nGeneration=1\n")));
}

// ---------------------------------------------------------------- resets and corrections

TEST_F(PointTest, ResetsCascadeDownwardAndWriteBothFilesAtOnce)
{
    struct Case {
        const char* name;
        bool day, well, group;
        double total;
        double zeros[3];
    } cases[] = {
        {"day", true, false, false, 250, {250, 50, 10}},
        {"well", true, true, false, 250, {250, 250, 10}},
        {"well group", true, true, true, 500, {500, 500, 500}},
        {"well group alone", false, false, true, 500, {500, 500, 500}},
        {"nothing", false, false, false, 500, {100, 50, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ini, Crlf("[Device 1]\nAddr=1\nSerial=111\nLastDayVZeroDate=10.12.2023\n"
                                 "VZeroDay=100\nVZeroWell=50\nVZeroWellGroup=10\n"));
        QFile::remove(dat);
        auto p = Point(1);
        p->ResetDeltaVs(false); // a regular write just now: the reset must not wait 5 s
        meters.SetTotal(1, c.total);
        const TOrvexaErrorInfo r = p->ResetVZeros(MeterOf(*p), c.day, c.well, c.group);
        EXPECT_EQ(r.ErrType, oxetOk);
        ExpectZeros(*p, c.zeros[0], c.zeros[1], c.zeros[2]);
        ExpectDeltas(*p, c.total - c.zeros[0], c.total - c.zeros[1], c.total - c.zeros[2]);
        EXPECT_DOUBLE_EQ(p->LastCorrectData().SumVolume, c.total);
        const bool any = c.day || c.well || c.group;
        EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, any ? 14 : 10), QTime(0, 0)));
        EXPECT_EQ(Ini("VZeroWell"), Regional::FloatToStr(c.zeros[1]));
        EXPECT_EQ(Dat("dVWellGroup"), Regional::FloatToStr(c.total - c.zeros[2]));
    }
}

TEST_F(PointTest, ResetOfASilentMeterReturnsTheErrorAndChangesNothing)
{
    WriteFileBytes(ini, Crlf("[Device 1]\nAddr=1\nSerial=111\nLastDayVZeroDate=10.12.2023\n"
                             "VZeroDay=100\nVZeroWell=50\nVZeroWellGroup=10\n"));
    auto p = Point(1);
    p->SetLastCorrectData(TOrvexaData::Create(2, 900));
    const QString iniBefore = ReadFileText(ini);
    const QString datBefore = ReadFileText(dat);
    meters.Meters[1].Silent = true;
    const TOrvexaErrorInfo r = p->ResetVZeros(MeterOf(*p), true, true, true);
    EXPECT_EQ(r.ErrType, oxetModbus);
    ExpectZeros(*p, 100, 50, 10);
    EXPECT_DOUBLE_EQ(p->LastCorrectData().SumVolume, 900);
    EXPECT_EQ(ReadFileText(ini), iniBefore);
    EXPECT_EQ(ReadFileText(dat), datBefore);
}

TEST_F(PointTest, CorrectionSetsOnlyTheZerosGivenAndWritesAtOnce)
{
    auto p = Point(1);
    TakeOver(*p); // zeros 1000, today
    p->ResetDeltaVs(false);
    p->UpdateVZeros(NaN, 20, NaN);
    ExpectZeros(*p, 1000, 20, 1000);
    ExpectDeltas(*p, 0, 980, 0);
    EXPECT_EQ(p->LastZeroVDayDate(), QDateTime(QDate(2023, 12, 14), QTime(0, 0)));
    EXPECT_EQ(Ini("VZeroWell"), QStringLiteral("20"));
    EXPECT_EQ(Dat("dVWell"), QStringLiteral("980"));
}

// ---------------------------------------------------------------- writes

// The setters change the point alone; SaveIniSettings stores address and serial number (the
// device set stores the inversion).
TEST_F(PointTest, SettersWriteNothingAndSaveIniSettingsStoresAddressAndSerial)
{
    auto p = Point(1);
    ASSERT_TRUE(QFile::remove(ini));
    p->SetDeviceAddr(5);
    p->SetSerialNumber(3000000000u);
    p->SetInversionAsNeeded(true);
    EXPECT_FALSE(QFile::exists(ini));
    EXPECT_EQ(p->DeviceAddr(), 5);
    EXPECT_EQ(p->SerialNumber(), 3000000000u);
    EXPECT_TRUE(p->InversionAsNeeded());

    p->SaveIniSettings();
    EXPECT_EQ(ReadFileText(ini),
              QString::fromLatin1(Crlf("[Device 1]\nAddr=5\nSerial=-1294967296\nLastDayVZeroDate=13.12.2023\n"
                                       "VZeroDay=0\nVZeroWell=0\nVZeroWellGroup=0\n")));
}

TEST_F(PointTest, RegularDeltaWritesComeAtMostOnceInFiveSecondsAndForcedOnesAlways)
{
    auto p = Point(1);
    TakeOver(*p); // writes the data file: the first regular write after start
    struct Step {
        qint64 advanceMs;
        bool force;
        bool written;
    } steps[] = {
        {5001, false, true},                      // first regular call, long after the last write
        {3000, false, false},                     // 3 s later
        {2000, false, false},                     // exactly 5 s after the write: not more than 5 s
        {1, false, true},     {1000, true, true}, // forced, and the interval starts again
        {4999, false, false}, {2, false, true},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        QFile::remove(dat);
        clock.Advance(s.advanceMs);
        p->ResetDeltaVs(s.force);
        EXPECT_EQ(QFile::exists(dat), s.written);
    }
}

TEST_F(PointTest, FirstRegularDeltaWriteAfterStartIsImmediate)
{
    auto p = Point(1);
    QFile::remove(dat);
    p->ResetDeltaVs(false);
    EXPECT_TRUE(QFile::exists(dat));
}

TEST_F(PointTest, DeltasOfASilentPointKeepTheirLastUsableValues)
{
    auto p = Point(1);
    TakeOver(*p);
    meters.SetTotal(1, 1012.5);
    Accept(*p);
    p->ResetLastCorrectData();
    p->ResetDeltaVs(true);
    ExpectDeltas(*p, 12.5, 12.5, 12.5);
    EXPECT_EQ(Dat("dVDay"), QStringLiteral("12,5"));

    // A correction while silent moves the zero but cannot compute a delta yet.
    p->UpdateVZeros(NaN, NaN, 0);
    EXPECT_EQ(Dat("dVWellGroup"), QStringLiteral("12,5"));
    // A later replacement carries the usable deltas on.
    meters.Meters[1] = TFakeMeter{999, 1, 3, 0};
    TakeOver(*p);
    ExpectZeros(*p, -9.5, -9.5, -9.5);
}

TEST_F(PointTest, FileThatCannotBeWrittenRaisesWithItsPath)
{
    {
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        WriteFileBytes(blocked, "x");
        const QString badIni = blocked + QStringLiteral("/TempVelmora.ini");
        try {
            TSettings badSettings(badIni, clock);
            TOrvexaDevice p(badSettings, 1, badSettings.LoadMeter(1), true, clock);
            FAIL() << "no error raised";
        } catch (const EFileError& e) {
            EXPECT_TRUE(e.Message().contains(badIni)) << e.Message().toStdString();
        }
    }
    auto p = Point(1);
    ASSERT_TRUE(QFile::remove(ini));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TempVelmora.ini"))); // a folder in the file's place
    p->SetDeviceAddr(9);
    EXPECT_THROW(p->SaveIniSettings(), EFileError);
    EXPECT_EQ(p->DeviceAddr(), 9); // the field changed before the write
}
