#include "BusPoll.h"

#include "DebugUtils.h"

namespace {

bool Stopping(const std::atomic<bool>* Stop) { return Stop && Stop->load(); }

bool Answered(const TMeterReading& R)
{
    return R.SerialResult.ErrType == oxetOk || R.SerialResult.ErrType == oxetTwoDevices;
}

} // namespace

TBusPoll::TBusPoll(TOrvexaCOMLINProtocol& Protocol, IClock& Clock, TBusStatistics& Statistics)
    : FProtocol(Protocol), FClock(Clock), FStatistics(Statistics)
{
}

TPollReadings TBusPoll::Run(const TPollPlan& Plan, const std::atomic<bool>* Stop)
{
    TPollReadings r;
    r.Moment = FClock.Now();
    r.MonotonicMs = FClock.MonotonicMs();
    if (!FProtocol.Connected())
        FProtocol.Connect();
    if (Plan.DataOfAll) {
        for (int i = 0; i < PollMeters && !(r.Stopped = Stopping(Stop)); ++i) {
            TMeterReading& m = r.Meters[static_cast<std::size_t>(i)];
            m.Asked = true;
            m.PortOpen = FProtocol.Connected();
            ReadMeterData(FProtocol, Plan.Addresses[static_cast<std::size_t>(i)], FClock, m);
            m.DoneMonotonicMs = FClock.MonotonicMs();
        }
    } else if (!Plan.Emulate) {
        int answered = 0;
        for (int i = 0; i < Plan.Polled && !r.Stopped; ++i) {
            TMeterReading& m = r.Meters[static_cast<std::size_t>(i)];
            const quint8 addr = Plan.Addresses[static_cast<std::size_t>(i)];
            m.Asked = true;
            m.PortOpen = FProtocol.Connected();
            m.DoneMonotonicMs = FClock.MonotonicMs();
            if (!m.PortOpen || (r.Stopped = Stopping(Stop)))
                continue;
            ReadMeterSerial(FProtocol, addr, m);
            answered += Answered(m);
            // The data belong to the serial number just read; without one they are not asked.
            if (m.SerialResult.ErrType == oxetOk && m.Serial != 0 && !(r.Stopped = Stopping(Stop)))
                ReadMeterData(FProtocol, addr, FClock, m);
            m.DoneMonotonicMs = FClock.MonotonicMs();
        }
        if (!r.Stopped)
            ReconnectWhenAllSilent(Plan.AutoReconnect, answered);
    }
    r.Port = FProtocol.Port();
    r.Connected = FProtocol.Connected();
    return r;
}

void TBusPoll::ReconnectWhenAllSilent(bool AutoReconnect, int Answered)
{
    if (!AutoReconnect || !FProtocol.Connected() || Answered > 0) {
        FSilentPolls = 0;
        return;
    }
    if (++FSilentPolls < ReconnectAfterSilentPolls)
        return;
    FSilentPolls = 0;
    FStatistics.CountReconnect();
    if (DebugLog)
        DebugLog->AddDebugStr(QStringLiteral("Счётчики не отвечают %1 опросов подряд: порт %2 закрыт и открыт заново")
                                  .arg(ReconnectAfterSilentPolls)
                                  .arg(FProtocol.Port()));
    FProtocol.SetConnected(false);
    FProtocol.Connect();
}
