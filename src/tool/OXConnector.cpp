#include "tool/OXConnector.h"

#include "bus/ModbusUtils.h"
#include "meter/BusMeter.h"
#include "meter/ServiceAccess.h"
#include "platform/Exception.h"
#include "platform/SerialPort.h"
#include "tool/ScanLine.h"

#include <algorithm>

#include <exception>

namespace {

// Listening after the quick pass goes in slices, so that a stop is seen between them.
constexpr int ListenSliceMs = 100;

TOrvexaErrorInfo Ok()
{
    return TOrvexaErrorInfo::Create(oxetOk, QString());
}

} // namespace

// Remembers how the last transaction went, and tells the window's observer of it.
class TOXConnector::TObserver final : public IBusObserver {
public:
    explicit TObserver(IBusObserver*& Outer) : FOuter(Outer) {}
    void OnBusTransaction(const TBusTransaction& Transaction) override
    {
        FLast = Transaction.Outcome;
        if (FOuter)
            FOuter->OnBusTransaction(Transaction);
    }
    void OnBusPortOpen(bool Opened) override
    {
        if (FOuter)
            FOuter->OnBusPortOpen(Opened);
    }
    TBusOutcome TakeLast()
    {
        const TBusOutcome last = FLast;
        FLast = TBusOutcome::NoAnswer;
        return last;
    }

private:
    IBusObserver*& FOuter;
    TBusOutcome FLast = TBusOutcome::NoAnswer;
};

TScanBus TScanBus::Over(std::unique_ptr<IBytePort> Port, IClock& Clock)
{
    auto line = std::make_unique<TScanLine>(std::move(Port));
    TScanBus bus;
    bus.Line = line.get();
    bus.Bus = std::make_unique<TCOMLINProtocol>(QStringLiteral("COM1"), TBaudRate::br19200,
                                                TReconnectOption::Unavailable, std::move(line), Clock);
    return bus;
}

TOXConnector::TOXConnector(TScanBus Bus, const TMeterMap& Map)
    : FLine(Bus.Line), FObserver(std::make_unique<TObserver>(FOuterObserver)), FBus(std::move(Bus.Bus)), FMap(Map)
{
    FBus->SetObserver(FObserver.get());
}

TOXConnector::TOXConnector() : TOXConnector(TScanBus::Over(CreateSerialPort()), OrvexaMap)
{
    FAccessTextSource = [] { return ServiceAccess::Read(); };
}

TOXConnector::TOXConnector(std::unique_ptr<IBytePort> Port, IClock& Clock)
    : TOXConnector(TScanBus::Over(std::move(Port), Clock), OrvexaMap)
{
}

TOXConnector::~TOXConnector()
{
    // The bus closes the port; the list goes after it.
    FBus.reset();
}

QString TOXConnector::AddrOutOfRangeMessage()
{
    return QString::fromUtf8("Сетевой адрес должен быть от 1 до 255. Адрес не изменён");
}

QString TOXConnector::AddrTakenMessage(quint8 NewAddr, const TOXDeviceInfo& Holder)
{
    return QString::fromUtf8("Сетевой адрес %1 уже занят устройством с серийным номером %2. Адрес не изменён")
        .arg(NewAddr)
        .arg(Holder.Serial);
}

QString TOXConnector::NoDeviceMessage()
{
    return QString::fromUtf8("Устройство не выбрано");
}

TOrvexaErrorInfo TOXConnector::Connect(const QString& Port)
{
    try {
        FBus->SwitchPort(Port);
    } catch (...) {
        // Closed on the new port's name; opened again below.
    }
    // Opened here, so that nobody is told of a connection before the port is open, and the
    // port's own reason (busy, not found, no access) is what the operator reads.
    try {
        FBus->SetConnected(true);
    } catch (const Exception& e) {
        return TOrvexaErrorInfo::Create(oxetCOM, e.Message());
    } catch (...) {
        return TOrvexaErrorInfo::Create(oxetCOM, TBusMeter::NotConnectedMessage(Port));
    }
    return Ok();
}

void TOXConnector::SetScanRange(quint8 First, quint8 Last)
{
    FScanFirst = First == 0 ? FirstBusAddr : First;
    FScanLast = Last < FScanFirst ? FScanFirst : Last;
}

void TOXConnector::StopScan()
{
    if (FScanning)
        FStopRequested = true;
}

void TOXConnector::ReportProgress(quint8 Addr, bool Again)
{
    if (FScanProgress)
        FScanProgress(Addr, static_cast<int>(FDeviceList.size()), Again);
}

TOXConnector::TAsked TOXConnector::Ask(quint8 Addr, TOrvexaErrorInfo& Result)
{
    FObserver->TakeLast();
    quint32 serial = 0;
    Result = TBusMeter(*FBus, FMap, Addr).ReadSerial(serial);
    switch (Result.ErrType) {
    case oxetOk: {
        const auto place = std::find_if(FDeviceList.begin(), FDeviceList.end(),
                                        [Addr](const TOXDeviceInfo& d) { return d.NetAddr > Addr; });
        FDeviceList.insert(place, TOXDeviceInfo{serial, Addr});
        return TAsked::Found;
    }
    case oxetCOM: return TAsked::PortFailed;
    default:
        // Nobody at this address, unless bytes came that formed no sound answer.
        return FObserver->TakeLast() == TBusOutcome::Checksum ? TAsked::Broken : TAsked::Nobody;
    }
}

std::vector<quint8> TOXConnector::StrayAddrs() const
{
    // The answer to a serial number request: address, function, byte count, the number, checksum.
    const int byteCount = 2 * FMap.SerialNumberCount;
    const int length = 3 + byteCount + 2;
    const QByteArray& heard = FLine->Heard();
    const auto* b = reinterpret_cast<const uint8_t*>(heard.constData());
    std::vector<quint8> addrs;
    for (int p = 0; p + length <= heard.size(); ++p) {
        const quint8 addr = b[p];
        if (b[p + 1] != mfReadInputRegisters || b[p + 2] != byteCount || addr < FScanFirst || addr > FScanLast
            || !FrameCrcOk(b + p, length))
            continue;
        if (IndexOfAddr(-1, addr) < 0 && std::find(addrs.begin(), addrs.end(), addr) == addrs.end())
            addrs.push_back(addr);
    }
    return addrs;
}

TOrvexaErrorInfo TOXConnector::FindDevices()
{
    FDeviceList.clear();
    FAskedAgain.clear();
    // Cleared before the scan counts as running, so that a stop from another thread is never lost.
    FStopRequested = false;
    FScanning = true;
    FScanStopped = false;
    FAskedCount = 0;
    FLineEchoes = false;
    FLineSilent = false;

    const bool quick = FScanMode == smQuick;
    // Every way out gives the line back as it was: full timeout, nobody listening.
    struct TRestore {
        TOXConnector& Self;
        int FullTotal = -1;
        void Full()
        {
            if (FullTotal >= 0)
                Self.FLine->SetReadTotal(FullTotal);
            FullTotal = -1;
        }
        ~TRestore()
        {
            Full();
            Self.FLine->StopListening();
            Self.FScanning = false;
        }
    } restore{*this};
    FLine->StartListening();
    if (quick)
        restore.FullTotal = FLine->SetReadTotal(std::max(1, QuickAnswerWaitMs - TCOMLINProtocol::ResponsePauseMs));

    std::vector<bool> again(LastBusAddr + 1, false);
    IClock& clock = FBus->Clock();
    qint64 lastRequestAt = 0;
    // Addresses that gave nothing, with when they were asked; when requests met another
    // transmission.
    std::vector<std::pair<quint8, qint64>> silent;
    std::vector<qint64> collisions;
    TOrvexaErrorInfo result = Ok();
    for (int a = FScanFirst; a <= FScanLast; ++a) {
        const auto addr = static_cast<quint8>(a);
        // The window shows the address about to be asked; a stop asked for meanwhile ends the
        // scan here, within one transaction.
        ReportProgress(addr, false);
        if (FStopRequested) {
            FScanStopped = true;
            break;
        }
        const qint64 askedAt = clock.MonotonicMs();
        const TAsked asked = Ask(addr, result);
        lastRequestAt = clock.MonotonicMs();
        ++FAskedCount;
        if (asked == TAsked::PortFailed)
            return result;
        if (a == FScanFirst) {
            FLineEchoes = FLine->LastRequestEchoed();
            if (FLineCheck)
                FLineCheck(FLineEchoes);
        }
        if (asked == TAsked::Broken)
            again[addr] = true;
        if (asked == TAsked::Nobody)
            silent.emplace_back(addr, askedAt);
        // On a line that echoes, a request that came back damaged met another transmission:
        // most likely a late answer, its address lost with it.  (An echo that has not come at
        // all is only late.)
        if (quick && FLineEchoes && FLine->HeardSinceRequest() && !FLine->LastRequestEchoed())
            collisions.push_back(askedAt);
    }

    // Quick pass over.  The answers of the last addresses may still be on their way: the line
    // is listened to until the full timeout has passed since the last request.  Then the late
    // meters and the broken answers are asked again, with the full timeout.
    if (quick && !FScanStopped) {
        const int fullTotal = restore.FullTotal;
        restore.Full();
        // Every address that gave nothing within the full timeout before a collision may be
        // the late meter that caused it.
        for (const qint64 at : collisions)
            for (const auto& [addr, askedAt] : silent)
                if (askedAt <= at && at - askedAt <= fullTotal + QuickAnswerWaitMs)
                    again[addr] = true;
        const qint64 until = lastRequestAt + fullTotal;
        // Bounded in slices too, should the clock not move.
        int slices = fullTotal / ListenSliceMs + 2;
        try {
            for (qint64 left = until - clock.MonotonicMs(); left > 0 && !FStopRequested && slices-- > 0;
                 left = until - clock.MonotonicMs())
                FLine->Listen(static_cast<int>(std::min<qint64>(left, ListenSliceMs)));
        } catch (...) {
            // As the bus master does with a port that failed: closed, to be opened afresh.
            FBus->SetConnected(false);
            return TOrvexaErrorInfo::Create(oxetCOM, TBusMeter::NotConnectedMessage(FBus->Port()));
        }
        FScanStopped = FStopRequested;
    }
    if (quick && !FScanStopped) {
        std::vector<bool> done(LastBusAddr + 1, false);
        for (;;) {
            for (const quint8 stray : StrayAddrs())
                again[stray] = true;
            int next = -1;
            for (int a = FScanFirst; a <= FScanLast && next < 0; ++a)
                if (again[a] && !done[a] && IndexOfAddr(-1, static_cast<quint8>(a)) < 0)
                    next = a;
            if (next < 0)
                break;
            const auto addr = static_cast<quint8>(next);
            ReportProgress(addr, true);
            if (FStopRequested) {
                FScanStopped = true;
                break;
            }
            done[addr] = true;
            FAskedAgain.push_back(addr);
            TOrvexaErrorInfo r;
            if (Ask(addr, r) == TAsked::PortFailed)
                return r;
        }
    }

    FLineSilent = !FScanStopped && FLine->Heard().isEmpty();
    if (FScanStopped || !FDeviceList.empty())
        return Ok();
    return result;
}

int TOXConnector::IndexOfAddr(int DeviceIndex, quint8 NewAddr) const
{
    for (int i = 0; i < static_cast<int>(FDeviceList.size()); ++i)
        if (i != DeviceIndex && FDeviceList[static_cast<std::size_t>(i)].NetAddr == NewAddr)
            return i;
    return -1;
}

bool TOXConnector::AddrIsEmpty(int DeviceIndex, quint8 NewAddr) const
{
    return IndexOfAddr(DeviceIndex, NewAddr) < 0;
}

TOrvexaErrorInfo TOXConnector::UpdateNetAddr(int DeviceIndex, quint8 NewAddr)
{
    return ChangeNetAddr(DeviceIndex, NewAddr).Result;
}

TAddrChangeOutcome TOXConnector::ChangeNetAddr(int DeviceIndex, quint8 NewAddr)
{
    TAddrChangeOutcome outcome;
    const auto refuse = [&outcome](const QString& Message, TAddrChangeCause Cause = TAddrChangeCause::Invalid) {
        outcome.Result = TOrvexaErrorInfo::Create(oxetOrvexa, Message);
        outcome.Cause = Cause;
        return outcome;
    };
    if (DeviceIndex < 0 || DeviceIndex >= static_cast<int>(FDeviceList.size()))
        return refuse(NoDeviceMessage());
    const TOXDeviceInfo entry = FDeviceList[static_cast<std::size_t>(DeviceIndex)];
    if (NewAddr == entry.NetAddr) {
        outcome.Result = Ok();
        return outcome;
    }
    // Address 0 is heard by every meter and never asked by a scan.
    if (NewAddr == 0)
        return refuse(AddrOutOfRangeMessage());
    // Two meters at one address answer over each other and can no longer be told apart.
    const int holder = IndexOfAddr(DeviceIndex, NewAddr);
    if (holder >= 0)
        return refuse(AddrTakenMessage(NewAddr, FDeviceList[static_cast<std::size_t>(holder)]));
    const TAccessText access = AccessText();
    if (access.Text.isEmpty())
        return refuse(access.NotSetMessage, TAddrChangeCause::NoAccessText);

    TBusMeter meter(*FBus, FMap, entry.NetAddr);
    outcome.Result = meter.ChangeAddress(NewAddr, access);
    outcome.Sent = true;
    if (outcome.Result.ErrType == oxetOk) {
        outcome.Change = TAddrChange::Changed;
        return outcome;
    }
    if (outcome.Result.ErrType == oxetCOM) {
        outcome.Cause = TAddrChangeCause::Port;
        outcome.Change = TAddrChange::Unknown;
        return outcome;
    }
    if (meter.LastModbusError() == metErrorFunctionCode) {
        outcome.Cause = TAddrChangeCause::Refused;
        return outcome;
    }
    outcome.Cause = meter.LastModbusError() == metNoResponse ? TAddrChangeCause::NoAnswer : TAddrChangeCause::Damaged;
    // The meter may have taken the address and only its confirmation was lost: asked where it
    // should be now, then where it was.
    const auto answersAt = [&](quint8 Addr) {
        quint32 serial = 0;
        return TBusMeter(*FBus, FMap, Addr).ReadSerial(serial).ErrType == oxetOk && serial == entry.Serial;
    };
    outcome.Change = answersAt(NewAddr)         ? TAddrChange::Changed
                     : answersAt(entry.NetAddr) ? TAddrChange::NotChanged
                                                : TAddrChange::Unknown;
    return outcome;
}
