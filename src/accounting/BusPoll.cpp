/*
 * Runs one poll round over the meters on a shared bus and returns their readings with time stamps
 * and the state of the port. Run either reads the data of all meters, or asks each polled meter
 * for its serial number and reads data only if one came. Meter objects are built on first use and
 * kept by slot between rounds. The number of answers feeds ReconnectWhenAllSilent, which carries
 * its tally from round to round and reopens a silent port.
 */
#include "accounting/BusPoll.h"

#include "core/DebugUtils.h"
#include "platform/ExceptionText.h"

namespace {

// A null Stop means the round cannot be interrupted.
bool Stopping(const std::atomic<bool>* Stop)
{
    return Stop && Stop->load();
}

// oxetTwoDevices counts as a sign of life on the port, although Run reads data only after oxetOk.
bool Answered(const TMeterReading& R)
{
    return R.SerialResult.ErrType == oxetOk || R.SerialResult.ErrType == oxetTwoDevices;
}

} // namespace

TBusPoll::TBusPoll(std::unique_ptr<TCOMLINProtocol> Bus, TMeterFactory MakeMeter, IClock& Clock,
                   TBusStatistics& Statistics)
    : FBus(std::move(Bus)), FMakeMeter(std::move(MakeMeter)), FClock(Clock), FStatistics(Statistics)
{
    FBus->SetObserver(&FStatistics);
}

IMeter& TBusPoll::Meter(int Index, const TMeterName& Name)
{
    const auto i = static_cast<std::size_t>(Index);
    if (!FMeters[i] || FMeterNames[i] != Name) {
        // The slot is cleared first and the name stored last: if the factory throws, the slot
        // stays empty and the next call tries again.
        FMeters[i].reset();
        FMeters[i] = FMakeMeter(Name, *FBus);
        FMeterNames[i] = Name;
    }
    return *FMeters[i];
}

TPollReadings TBusPoll::Run(const TPollPlan& Plan, const std::atomic<bool>* Stop)
{
    TPollReadings r;
    r.Moment = FClock.Now();
    r.MonotonicMs = FClock.MonotonicMs();
    FBus->Connect();
    // A meter that cannot be made answers nothing, with the reason.
    const auto failed = [](TOrvexaErrorInfo& Result) {
        Result = TOrvexaErrorInfo::Create(oxetOrvexa, ExceptionText(std::current_exception(), QString()));
    };
    if (Plan.DataOfAll) {
        for (int i = 0; i < PollMeters && !(r.Stopped = Stopping(Stop)); ++i) {
            TMeterReading& m = r.Meters[static_cast<std::size_t>(i)];
            m.Asked = true;
            m.PortOpen = FBus->Connected();
            try {
                ReadMeterData(Meter(i, Plan.Meters[static_cast<std::size_t>(i)]), FClock, m);
            } catch (...) {
                m.DataAsked = true;
                failed(m.DataResult);
            }
            m.DoneMonotonicMs = FClock.MonotonicMs();
        }
    } else {
        // A stopped round is not judged below, since meters it did not reach would look silent.
        int answered = 0;
        for (int i = 0; i < Plan.Polled && !r.Stopped; ++i) {
            TMeterReading& m = r.Meters[static_cast<std::size_t>(i)];
            m.Asked = true;
            m.PortOpen = FBus->Connected();
            // Stamped here as well, because a closed port or a stop skips the stamp at the end of
            // the pass.
            m.DoneMonotonicMs = FClock.MonotonicMs();
            if (!m.PortOpen || (r.Stopped = Stopping(Stop)))
                continue;
            try {
                IMeter& meter = Meter(i, Plan.Meters[static_cast<std::size_t>(i)]);
                ReadMeterSerial(meter, m);
                // Counted before the data are read, so an exception from there does not make the
                // meter silent.
                answered += Answered(m);
                // The data belong to the serial number just read; without one they are not asked.
                if (m.SerialResult.ErrType == oxetOk && m.Serial != 0 && !(r.Stopped = Stopping(Stop)))
                    ReadMeterData(meter, FClock, m);
            } catch (...) {
                m.SerialAsked = true;
                failed(m.SerialResult);
            }
            m.DoneMonotonicMs = FClock.MonotonicMs();
        }
        // With no meter polled there is nothing to judge the port by.
        if (!r.Stopped && Plan.Polled > 0)
            ReconnectWhenAllSilent(Plan.AutoReconnect, answered);
    }
    r.Port = FBus->Port();
    r.Connected = FBus->Connected();
    return r;
}

void TBusPoll::ReconnectWhenAllSilent(bool AutoReconnect, int Answered)
{
    // Only an unbroken run of silent polls counts: one answer, a closed port or the option being
    // off starts it again at zero.
    if (!AutoReconnect || !FBus->Connected() || Answered > 0) {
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
                                  .arg(FBus->Port()));
    FBus->SetConnected(false);
    FBus->Connect();
}
