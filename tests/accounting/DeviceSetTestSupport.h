#pragma once

// Helpers of the device set tests: the run modes, a recorder of the four reports, scripted
// dialogs, the documents as the diagnostics log and a receiver see them, and the fixture the
// device set suites build on.

#include "accounting/OrvexaDeviceSet.h"
#include "accounting/SetupDialogs.h"
#include "core/DebugUtils.h"
#include "platform/IniFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LocaleGuard.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace devset {

inline const double NaN = std::numeric_limits<double>::quiet_NaN();

// A diagnostics log with the given switches, installed as the global log for the scope;
// the previous one is put back afterwards.  Keeps its lines so tests can read them.
class TDebugLogScope {
public:
    explicit TDebugLogScope(const QStringList& Switches = {})
        : FLog(fdtStringList, QStringList{QStringLiteral("TempVelmora")} + Switches), FOld(DebugLog)
    {
        DebugLog = &FLog;
    }
    ~TDebugLogScope() { DebugLog = FOld; }
    TDebugLogScope(const TDebugLogScope&) = delete;
    TDebugLogScope& operator=(const TDebugLogScope&) = delete;

    TDebugLog& Log() { return FLog; }
    // Held lines without their time stamps.
    QStringList Texts() const
    {
        QStringList texts;
        for (const QString& line : FLog.Lines()) {
            const int at = line.indexOf(QLatin1String(" :"));
            texts << (at >= 0 ? line.mid(at + 2) : line);
        }
        return texts;
    }
    int Count() const { return FLog.Count(); }

private:
    TDebugLog FLog;
    TDebugLog* FOld;
};

// One channel of a document: the scaled integer value and the status.
struct TChannel {
    qint64 Value = 0;
    int Status = -1;
    bool operator==(const TChannel& o) const { return Value == o.Value && Status == o.Status; }
};
inline std::ostream& operator<<(std::ostream& os, const TChannel& c)
{
    return os << "{value " << c.Value << ", status " << c.Status << "}";
}
// A channel with a value (status 1); a NaN is value 0 with status 0.
inline TChannel Sent(qint64 value)
{
    return TChannel{value, 1};
}
inline const TChannel NoValue{0, 0};

// The channels of one document text, by number.
inline QMap<int, TChannel> ChannelsOf(const QString& Document)
{
    static const QRegularExpression re(
        QStringLiteral("<channel><number>(\\d+)</number><value>(-?\\d+)</value><status>(\\d+)</status></channel>"));
    QMap<int, TChannel> channels;
    for (auto it = re.globalMatch(Document); it.hasNext();) {
        const auto m = it.next();
        channels[m.captured(1).toInt()] = TChannel{m.captured(2).toLongLong(), m.captured(3).toInt()};
    }
    return channels;
}

inline bool IsDocument(const QString& Text)
{
    return Text.contains(QLatin1String("<driver>"));
}

// Everything the device set reported, in order.
struct TReport {
    enum class TKind { Serial, State, Net, Data } Kind;
    int Index = -1;
    quint32 SerialNumber = 0;
    TOrvexaErrorInfo StateInfo;
    bool LINConnected = false;
    bool TransmitterConnected = false;
    double Values[7] = {};
};

class TReportLog {
public:
    std::vector<TReport> Reports;
    // Called at the start of every report; may throw to test the poll's guard.
    std::function<void(const TReport&)> Hook;

    TGetSerialNumberCallback SerialCallback()
    {
        return [this](quint8 index, quint32 serial) { Add(TReport{TReport::TKind::Serial, index, serial}); };
    }
    TGetOrvexaDataCallback DataCallback()
    {
        return [this](double f1, double v1, double f2, double v2, double d, double w, double g) {
            Add(TReport{TReport::TKind::Data, -1, 0, {}, false, false, {f1, v1, f2, v2, d, w, g}});
        };
    }
    TGetOrvexaStateCallback StateCallback()
    {
        return [this](quint8 index, const TOrvexaErrorInfo& state) {
            Add(TReport{TReport::TKind::State, index, 0, state});
        };
    }
    TGetNetStateCallback NetCallback()
    {
        return [this](bool lin, bool transmitter) { Add(TReport{TReport::TKind::Net, -1, 0, {}, lin, transmitter}); };
    }

    void Clear() { Reports.clear(); }
    // The kinds in order, e.g. "serial 0, state 0, serial 1, state 1, net, data".
    QString Sequence() const
    {
        QStringList parts;
        for (const TReport& r : Reports) {
            switch (r.Kind) {
            case TReport::TKind::Serial: parts << QStringLiteral("serial %1").arg(r.Index); break;
            case TReport::TKind::State: parts << QStringLiteral("state %1").arg(r.Index); break;
            case TReport::TKind::Net: parts << QStringLiteral("net"); break;
            case TReport::TKind::Data: parts << QStringLiteral("data"); break;
            }
        }
        return parts.join(QStringLiteral(", "));
    }
    int CountOf(TReport::TKind kind) const
    {
        int n = 0;
        for (const TReport& r : Reports)
            n += r.Kind == kind;
        return n;
    }
    const TReport* Last(TReport::TKind kind, int index = -1) const
    {
        for (auto it = Reports.rbegin(); it != Reports.rend(); ++it)
            if (it->Kind == kind && (index < 0 || it->Index == index))
                return &*it;
        return nullptr;
    }

private:
    void Add(const TReport& r)
    {
        if (Hook)
            Hook(r);
        Reports.push_back(r);
    }
};

// Compares the seven figures of a data report; NaN matches NaN.
inline void ExpectFigures(const TReport* r, std::vector<double> expected, double tolerance = 1e-9)
{
    ASSERT_NE(r, nullptr) << "no data report";
    ASSERT_EQ(expected.size(), 7u);
    const char* names[7] = {"Flow1", "V1", "Flow2", "V2", "DeltaVDay", "DeltaVWell", "DeltaVWellGroup"};
    for (int i = 0; i < 7; ++i) {
        if (std::isnan(expected[static_cast<std::size_t>(i)]))
            EXPECT_TRUE(std::isnan(r->Values[i])) << names[i] << " is " << r->Values[i];
        else
            EXPECT_NEAR(r->Values[i], expected[static_cast<std::size_t>(i)], tolerance) << names[i];
    }
}

// How a scripted dialog ends.
enum class TDialogOutcome { Confirm, Cancel, Fail };

struct TDialogScript {
    TDialogOutcome Outcome = TDialogOutcome::Cancel;
    TNetSetupValues NetValues;       // what the operator confirms
    double Deltas[3] = {0, 0, 0};    // what the operator enters
    std::function<void()> WhileOpen; // runs inside Execute
    bool SkipConfirmCheck = false;   // a dialog that confirms without the check
    QStringList Refusals;            // messages of refused confirmations

    // What the dialogs were prepared with, and how often they were opened.
    std::vector<TNetSetupValues> NetPrepared;
    std::vector<std::vector<double>> DeltasPrepared;
    double DeltasLimit = 0; // the limit the correction dialog was given
    int NetOpened = 0;
    int DeltasOpened = 0;
};

class TScriptedNetSetupDialog final : public INetSetupDialog {
public:
    explicit TScriptedNetSetupDialog(TDialogScript& Script) : FScript(Script) {}
    void Prepare(const TNetSetupValues& current) override { FScript.NetPrepared.push_back(current); }
    bool Execute() override
    {
        ++FScript.NetOpened;
        if (FScript.WhileOpen)
            FScript.WhileOpen();
        if (FScript.Outcome == TDialogOutcome::Fail)
            throw std::runtime_error("dialog failed");
        return FScript.Outcome == TDialogOutcome::Confirm;
    }
    TNetSetupValues Values() const override { return FScript.NetValues; }

private:
    TDialogScript& FScript;
};

class TScriptedVDeltasDialog final : public IVDeltasDialog {
public:
    explicit TScriptedVDeltasDialog(TDialogScript& Script) : FScript(Script) {}
    void Prepare(double d, double w, double g) override { FScript.DeltasPrepared.push_back({d, w, g}); }
    void SetLimit(double Largest) override { FScript.DeltasLimit = Largest; }
    void SetConfirmCheck(std::function<void()> Check) override { FCheck = std::move(Check); }
    // A confirmation the check refuses is shown (kept in Refusals), then the operator cancels.
    bool Execute() override
    {
        ++FScript.DeltasOpened;
        if (FScript.WhileOpen)
            FScript.WhileOpen();
        if (FScript.Outcome == TDialogOutcome::Fail)
            throw std::runtime_error("dialog failed");
        if (FScript.Outcome != TDialogOutcome::Confirm)
            return false;
        if (FCheck && !FScript.SkipConfirmCheck) {
            try {
                FCheck();
            } catch (const Exception& e) {
                FScript.Refusals << e.Message();
                return false;
            }
        }
        return true;
    }
    double DeltaVDay() const override { return FScript.Deltas[0]; }
    double DeltaVWell() const override { return FScript.Deltas[1]; }
    double DeltaVWellGroup() const override { return FScript.Deltas[2]; }

private:
    TDialogScript& FScript;
    std::function<void()> FCheck;
};

class TScriptedDialogFactory final : public ISetupDialogFactory {
public:
    explicit TScriptedDialogFactory(TDialogScript& Script) : FScript(Script) {}
    std::unique_ptr<INetSetupDialog> CreateNetSetupDialog() override
    {
        return std::make_unique<TScriptedNetSetupDialog>(FScript);
    }
    std::unique_ptr<IVDeltasDialog> CreateVDeltasDialog() override
    {
        return std::make_unique<TScriptedVDeltasDialog>(FScript);
    }

private:
    TDialogScript& FScript;
};

// What every device set suite has: the program's files in a temporary folder, the set's fake
// clock, the reports, the scripted dialogs and the diagnostics log; CreateSet builds the set on them.
class TDeviceSetFixture : public ::testing::Test {
protected:
    void TearDown() override { DeviceSet.reset(); }

    QString IniPath() const { return Dir.filePath(QStringLiteral("TempVelmora.ini")); }
    QString DatPath() const { return Dir.filePath(QStringLiteral("TempVelmora.dat")); }
    TOrvexaDeviceSet& Set() { return *DeviceSet; }

    // The settings a run starts from: telemetry to Host:Port as device 100 with multiplier 100,
    // and meter 2 installed at address 2 (a new section addresses 1, like meter 1).
    void StoreStartSettings(const QString& Host, int Port)
    {
        const QString telemetry = QStringLiteral("QORADTCPClientTransmitter");
        TIniFile ini(IniPath());
        ini.WriteString(telemetry, QStringLiteral("Host"), Host);
        ini.WriteInteger(telemetry, QStringLiteral("Port"), Port);
        ini.WriteInteger(telemetry, QStringLiteral("QORADDeviceID"), 100);
        ini.WriteFloat(telemetry, QStringLiteral("Multiplier"), 100);
        ini.WriteInteger(QStringLiteral("Device 2"), QStringLiteral("Addr"), 2);
    }

    // The set's environment: this run's settings file and the fake clock.  The tests move
    // counters by whole cubic metres from one poll to the next: no flow is incredible to them
    // but where a test sets its own limit.
    TOrvexaDeviceSetEnvironment Environment()
    {
        TOrvexaDeviceSetEnvironment env;
        env.IniSettingsFileName = IniPath();
        env.Clock = &Clock;
        env.MaxFlow = 1e12;
        // Each poll runs when the test says, on its own thread.
        env.BusThread = false;
        return env;
    }

    // What the set is given besides its environment.
    enum class TWiring { AllWired, NoCallbacks, NoDialogs };

    // A new set (the old one goes first) with a new diagnostics log with the switches.
    TOrvexaDeviceSet& CreateSet(const TOrvexaDeviceSetEnvironment& env, const QStringList& switches = {},
                                TWiring wiring = TWiring::AllWired)
    {
        DeviceSet.reset();
        Log.reset();
        Log = std::make_unique<TDebugLogScope>(switches);
        std::unique_ptr<ISetupDialogFactory> dialogs;
        if (wiring != TWiring::NoDialogs)
            dialogs = std::make_unique<TScriptedDialogFactory>(Script);
        if (wiring == TWiring::NoCallbacks)
            DeviceSet = std::make_unique<TOrvexaDeviceSet>(nullptr, nullptr, nullptr, nullptr, std::move(dialogs), env);
        else
            DeviceSet = std::make_unique<TOrvexaDeviceSet>(Reports.SerialCallback(), Reports.DataCallback(),
                                                           Reports.StateCallback(), Reports.NetCallback(),
                                                           std::move(dialogs), env);
        return *DeviceSet;
    }

    TLocaleGuard Locale{QStringLiteral("ru_RU")};
    QTemporaryDir Dir;
    TFakeClock Clock;
    TReportLog Reports;
    TDialogScript Script;
    std::unique_ptr<TDebugLogScope> Log;
    std::unique_ptr<TOrvexaDeviceSet> DeviceSet;
};

} // namespace devset
