#include "OrvexaProtocol.h"
#include "OrvexaUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

TEST(TOrvexaData, ClearLeavesBothFieldsNaNWithTheSignedQuietPatterns)
{
    TOrvexaData d = TOrvexaData::Create(3.75f, 1222);
    d.Clear();
    EXPECT_TRUE(std::isnan(d.Flow));
    EXPECT_TRUE(std::isnan(d.SumVolume));
    uint32_t flowBits;
    uint64_t volumeBits;
    std::memcpy(&flowBits, &d.Flow, sizeof flowBits);
    std::memcpy(&volumeBits, &d.SumVolume, sizeof volumeBits);
    EXPECT_EQ(flowBits, 0xFFC00000u);
    EXPECT_EQ(volumeBits, 0xFFF8000000000000ull);
    EXPECT_TRUE(std::isnan(TOrvexaData::NoData().Flow));
}

TEST(TOrvexaErrorInfo, CreateKeepsTypeAndText)
{
    const TOrvexaErrorInfo e = TOrvexaErrorInfo::Create(oxetModbus, QStringLiteral("x"));
    EXPECT_EQ(e.ErrType, oxetModbus);
    EXPECT_EQ(e.Msg, QStringLiteral("x"));
    EXPECT_EQ(int(oxetOk), 0);
    EXPECT_EQ(int(oxetOrvexa), 3);
}

namespace {

// A protocol whose loader records that it ran and what it saw of the implementation's parts.
class TProbeProtocol final : public TOrvexaProtocol {
public:
    TProbeProtocol(const QString& fileName, bool openFails) : FOpenFails(openFails)
    {
        FPrepared = true;
        InitSettings(fileName);
    }
    quint32 GetSerialNumber() override { return 0; }
    TOrvexaData GetData() override { return TOrvexaData::NoData(); }
    void SaveIniSettings() override {}
    void SetConnected(bool Value) override
    {
        if (Value && FOpenFails)
            return;   // a failure that is not recorded
        FOpen = Value;
    }
    void Record(std::exception_ptr e) { UpdateLastError(e); }

    bool FPrepared = false;
    bool FLoaded = false;
    bool FPreparedWhenLoaded = false;

protected:
    bool GetConnected() const override { return FOpen; }
    void LoadIniSettings() override
    {
        FLoaded = true;
        FPreparedWhenLoaded = FPrepared;
    }

private:
    bool FOpenFails;
    bool FOpen = false;
};

} // namespace

TEST(TOrvexaProtocol, SettingsLoadRunsAfterTheImplementationPreparedItsPartsAndOnlyWithAName)
{
    TProbeProtocol named(QStringLiteral("x.ini"), false);
    EXPECT_TRUE(named.FLoaded);
    EXPECT_TRUE(named.FPreparedWhenLoaded);
    EXPECT_EQ(named.IniSettingsFileName(), QStringLiteral("x.ini"));

    TProbeProtocol unnamed(QString(), false);
    EXPECT_FALSE(unnamed.FLoaded);
}

TEST(TOrvexaProtocol, ConnectTellsWhetherThePortIsOpenAndRecordsNothing)
{
    TProbeProtocol ok(QString(), false);
    EXPECT_TRUE(ok.Connect());
    EXPECT_TRUE(ok.Connected());

    TProbeProtocol failing(QString(), true);
    EXPECT_FALSE(failing.Connect());
    EXPECT_EQ(failing.LastError().ErrType, oxetOk);
    EXPECT_TRUE(failing.LastError().Msg.isEmpty());
}

TEST(TOrvexaProtocol, BaseRecordsAnExceptionAsABusFailureWithItsMessage)
{
    TProbeProtocol p(QString(), false);
    p.Record(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(p.LastError().ErrType, oxetModbus);
    EXPECT_EQ(p.LastError().Msg, QStringLiteral("boom"));
}
