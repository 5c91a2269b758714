/*
 * Writes small settings files, loads them with LoadLinSettings and checks both the returned values
 * and the text left on disk. One test expects loading alone to add the absent section; the other
 * saves the loaded values and reads them back from the file.
 */
#include "LinSettings.h"

#include "IniFile.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// The section "LIN" of the settings file: the values the bus of the meters is built with.

TEST(LinSettings, FileWithoutSectionLINGetsItWithTheDefaults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("TempVelmora.ini"));
    WriteFileBytes(ini, "[Common]\r\nSingleDeviceMode=0\r\n");
    const TLinSettings s = LoadLinSettings(ini);
    // Comparing the whole text also pins that the existing section stays first and unchanged, and
    // fixes the key order and line ends.
    EXPECT_EQ(ReadFileText(ini), QStringLiteral("[Common]\r\nSingleDeviceMode=0\r\n[LIN]\r\nPort=COM1\r\nBaudRate=19200\r\n"));
    EXPECT_EQ(s.Port, QStringLiteral("COM1"));
    EXPECT_EQ(s.BaudRate, TBaudRate::br19200);
}

TEST(LinSettings, SectionLINIsReadWithBaudRateNamesMatchedWithoutRegardToCaseAndWrittenBack)
{
    // An absent rate and an unknown one fall back differently: no BaudRate key gives 19200, but
    // "abc" gives 9600. The saved name is the canonical one, so "custom" comes back as "Custom".
    struct Case {
        const char* lines;
        const char* port;
        TBaudRate rate;
        const char* savedRate;
    } cases[] = {
        {"Port=COM7\r\nBaudRate=115200", "COM7", TBaudRate::br115200, "115200"},
        {"Port=COM2\r\nBaudRate=custom", "COM2", TBaudRate::brCustom, "Custom"},
        {"Port=COM2\r\nBaudRate=abc", "COM2", TBaudRate::br9600, "9600"},
        {"Port=COM3", "COM3", TBaudRate::br19200, "19200"},
        {"BaudRate=256000", "COM1", TBaudRate::br256000, "256000"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const QString ini = dir.filePath(QStringLiteral("lin.ini"));
        WriteFileBytes(ini, QByteArray("[LIN]\r\n") + c.lines + "\r\n");
        const TLinSettings s = LoadLinSettings(ini);
        EXPECT_EQ(s.Port, QString::fromLatin1(c.port));
        EXPECT_EQ(s.BaudRate, c.rate);
        SaveLinSettings(ini, s);
        // Reads through a new TIniFile, so the check sees what was saved, not s.
        EXPECT_EQ(TIniFile(ini).ReadString(QStringLiteral("LIN"), QStringLiteral("Port"), QString()), QString::fromLatin1(c.port));
        EXPECT_EQ(TIniFile(ini).ReadString(QStringLiteral("LIN"), QStringLiteral("BaudRate"), QString()),
                  QString::fromLatin1(c.savedRate));
    }
}
