#include "OXConnector.h"

#include "ExceptionText.h"
#include "ServiceAccess.h"

#include <exception>

namespace {

TOrvexaErrorInfo Ok()
{
    return TOrvexaErrorInfo::Create(oxetOk, QString());
}

} // namespace

TOXConnector::TOXConnector()
    : TOXConnector(std::make_unique<TOrvexaCOMLINProtocol>(QString(), TReconnectOption::Unavailable))
{
    FProtocol->SetAccessTextSource([] { return ServiceAccess::Read(); });
}

TOXConnector::TOXConnector(std::unique_ptr<TOrvexaCOMLINProtocol> Protocol) : FProtocol(std::move(Protocol)) {}

TOXConnector::~TOXConnector()
{
    // The protocol closes the port; the list goes after it.
    FProtocol.reset();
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
        FProtocol->SetPort(Port);
        // Whether the port opened shows at the scan's first request.
        FProtocol->Connect();
        return Ok();
    } catch (const std::exception& e) {
        return TOrvexaErrorInfo::Create(oxetCOM, ExceptionText(e));
    } catch (...) {
        return TOrvexaErrorInfo::Create(oxetCOM, TOrvexaCOMLINProtocol::NotConnectedMessage(Port));
    }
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

TOrvexaErrorInfo TOXConnector::FindDevices()
{
    FDeviceList.clear();
    // Cleared before the scan counts as running, so that a stop from another thread is never lost.
    FStopRequested = false;
    FScanning = true;
    FScanStopped = false;
    FAskedCount = 0;

    TOrvexaErrorInfo result = Ok();
    for (int a = FScanFirst; a <= FScanLast; ++a) {
        const auto addr = static_cast<quint8>(a);
        // The window shows the address about to be asked; a stop asked for meanwhile ends the
        // scan here, within one transaction.
        if (FScanProgress)
            FScanProgress(addr, static_cast<int>(FDeviceList.size()));
        if (FStopRequested) {
            FScanStopped = true;
            break;
        }

        FProtocol->SetDeviceAddr(addr);
        const quint32 serial = FProtocol->GetSerialNumber();
        ++FAskedCount;
        result = FProtocol->LastError();
        if (result.ErrType == oxetOk) {
            FDeviceList.push_back(TOXDeviceInfo{serial, addr});
        } else if (result.ErrType == oxetCOM) {
            FScanning = false;
            return result;
        }
        // Any other outcome: nobody at this address.
    }
    FScanning = false;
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
    if (DeviceIndex < 0 || DeviceIndex >= static_cast<int>(FDeviceList.size()))
        return TOrvexaErrorInfo::Create(oxetOrvexa, NoDeviceMessage());
    const TOXDeviceInfo entry = FDeviceList[static_cast<std::size_t>(DeviceIndex)];
    if (NewAddr == entry.NetAddr)
        return Ok();
    // Address 0 is heard by every meter and never asked by a scan.
    if (NewAddr == 0)
        return TOrvexaErrorInfo::Create(oxetOrvexa, AddrOutOfRangeMessage());
    // Two meters at one address answer over each other and can no longer be told apart.
    const int holder = IndexOfAddr(DeviceIndex, NewAddr);
    if (holder >= 0)
        return TOrvexaErrorInfo::Create(oxetOrvexa, AddrTakenMessage(NewAddr, FDeviceList[static_cast<std::size_t>(holder)]));

    FProtocol->SetDeviceAddr(entry.NetAddr);
    FProtocol->UpdateDeviceAddrOnDevice(NewAddr);
    return FProtocol->LastError();
}
