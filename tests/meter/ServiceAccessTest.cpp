/*
 * Checks where the service access text comes from: the AccessText key in section Service of a
 * settings file, unless an environment variable overrides it. Read joins that text with a message
 * naming the file, which serves when no text is set. Each test that reads the text controls the
 * variable through TEnvGuard, so a value on the developer's machine cannot change the result.
 */
#include "meter/ServiceAccess.h"

#include "platform/DataFolder.h"
#include "platform/IniFile.h"
#include "tests/support/EnvGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ServiceAccess, TextComesFromTheInstallationSettingsFile)
{
    TEnvGuard noEnv(ServiceAccess::EnvironmentVariable, TEnvGuard::Unset);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("OrvexaService.ini"));
    // A file that does not exist gives an empty text, not an error.
    EXPECT_TRUE(ServiceAccess::ReadAccessText(file).isEmpty());
    // The spaces around the value are there to show that they are trimmed on reading.
    TIniFile(file).WriteString(QStringLiteral("Service"), QStringLiteral("AccessText"), QStringLiteral(" QWERT "));
    EXPECT_EQ(ServiceAccess::ReadAccessText(file), QStringLiteral("QWERT"));
}

TEST(ServiceAccess, EnvironmentOverridesTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("OrvexaService.ini"));
    // The file holds a different, valid text, so the result proves which source wins.
    TIniFile(file).WriteString(QStringLiteral("Service"), QStringLiteral("AccessText"), QStringLiteral("QWERT"));
    TEnvGuard env(ServiceAccess::EnvironmentVariable, "ZXCVB");
    EXPECT_EQ(ServiceAccess::ReadAccessText(file), QStringLiteral("ZXCVB"));
}

// The file's folder is the program's folder of DataFolder.h: here, a folder the tests may
// write, beside the program.
TEST(ServiceAccess, DefaultFileLiesInTheProgramsFolder)
{
    const QString name = QStringLiteral("OrvexaService.ini");
    EXPECT_EQ(ServiceAccess::SettingsFileName(), QDir(ProgramDataFolder(name).Path).filePath(name));
    EXPECT_EQ(QFileInfo(ServiceAccess::SettingsFileName()).absolutePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    EXPECT_TRUE(ServiceAccess::NotSetMessage().contains(QStringLiteral("OrvexaService.ini")));
}

TEST(ServiceAccess, ReadGivesTheTextOrTheMessageNamingTheFile)
{
    TEnvGuard noEnv(ServiceAccess::EnvironmentVariable, TEnvGuard::Unset);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("OrvexaService.ini"));
    EXPECT_TRUE(ServiceAccess::Read(file).Text.isEmpty());
    // The message is built for the file that was passed in, not for the default one.
    EXPECT_EQ(ServiceAccess::Read(file).NotSetMessage, ServiceAccess::NotSetMessage(file));

    TIniFile(file).WriteString(QStringLiteral("Service"), QStringLiteral("AccessText"), QStringLiteral("QWERT"));
    EXPECT_EQ(ServiceAccess::Read(file).Text, QStringLiteral("QWERT"));
}
