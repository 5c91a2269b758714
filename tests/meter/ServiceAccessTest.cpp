#include "ServiceAccess.h"

#include "IniFile.h"
#include "MeterTestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ServiceAccess, TextComesFromTheInstallationSettingsFile)
{
    TAccessTextGuard noEnv{QString()};
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("OrvexaService.ini"));
    EXPECT_TRUE(ServiceAccess::ReadAccessText(file).isEmpty());
    TIniFile(file).WriteString(QStringLiteral("Service"), QStringLiteral("AccessText"), QStringLiteral(" QWERT "));
    EXPECT_EQ(ServiceAccess::ReadAccessText(file), QStringLiteral("QWERT"));
}

TEST(ServiceAccess, EnvironmentOverridesTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("OrvexaService.ini"));
    TIniFile(file).WriteString(QStringLiteral("Service"), QStringLiteral("AccessText"), QStringLiteral("QWERT"));
    TAccessTextGuard env(QStringLiteral("ZXCVB"));
    EXPECT_EQ(ServiceAccess::ReadAccessText(file), QStringLiteral("ZXCVB"));
}

TEST(ServiceAccess, DefaultFileLiesBesideTheProgram)
{
    EXPECT_EQ(QFileInfo(ServiceAccess::SettingsFileName()).absolutePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    EXPECT_TRUE(ServiceAccess::NotSetMessage().contains(QStringLiteral("OrvexaService.ini")));
}
