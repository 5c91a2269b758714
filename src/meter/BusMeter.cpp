/*
 * Carries out a meter's requests as register reads and writes on a shared bus. Each request opens
 * the port if needed, does its transfers inside a try block and ends in Succeeded or Failed, so
 * that a failure comes back as a result and not as an exception. Both record the outcome in
 * FLastError and FLastModbusError, which the next request overwrites. The register numbers come
 * from the map; the address is fixed when the object is made.
 */
#include "meter/BusMeter.h"

#include "bus/ModbusTypes.h"
#include "bus/ModbusUtils.h"
#include "platform/ExceptionText.h"
#include "platform/PortAccess.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Whole seconds from 1970-01-01 00:00:00 to the moment, both read as local wall-clock time.
qint64 LocalSecondsSince1970(const QDateTime& localNow)
{
    // Calling the local date and time UTC keeps the zone's offset and summer time out of the
    // count: 1970-01-02 00:00 gives 86400 in every zone.
    const QDateTime asIfUtc(localNow.date(), localNow.time(), Qt::UTC);
    const qint64 ms = asIfUtc.toMSecsSinceEpoch();
    // Rounds down before 1970 as well: -1 ms gives -1 and -1001 ms gives -2, where plain division
    // would give 0 and -1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

} // namespace

// Bus and map are held by reference and must outlive the meter.
TBusMeter::TBusMeter(TCOMLINProtocol& Bus, const TMeterMap& Map, quint8 Addr) : FBus(Bus), FMap(Map), FAddr(Addr) {}

QString TBusMeter::NotConnectedMessage(const QString& PortName)
{
    const QString text = QString::fromUtf8("Не удалось подключиться к %1").arg(PortName);
    // A port this user may not open says why and how to fix it.
    const QString permission = PortPermissionText(PortName);
    return permission.isEmpty() ? text : text + QStringLiteral(": ") + permission;
}

QString TBusMeter::TwoDevicesMessage(quint8 Addr)
{
    return QString::fromUtf8("На адресе %1 отвечают два прибора").arg(Addr);
}

// ---------------------------------------------------------------- outcome

const TOrvexaErrorInfo& TBusMeter::Succeeded()
{
    // The text of an earlier failure stays.
    FLastError.ErrType = oxetOk;
    FLastModbusError = metOk;
    return FLastError;
}

// Rethrows E to sort it by type in the catch clauses, so E must hold an exception. The kind of bus
// failure is reset first, so a port failure after a bus failure does not keep the old kind.
const TOrvexaErrorInfo& TBusMeter::Failed(std::exception_ptr E)
{
    FLastModbusError = metOk;
    try {
        std::rethrow_exception(E);
    } catch (const EComPort&) {
        FLastError = TOrvexaErrorInfo::Create(oxetCOM, NotConnectedMessage(FBus.Port()));
    } catch (const EModbus& e) {
        FLastModbusError = e.ErrType();
        // Gets an error type of its own, so a caller can tell an address conflict from other bus
        // failures.
        if (e.ErrType() == metTwoDevices)
            FLastError = TOrvexaErrorInfo::Create(oxetTwoDevices, TwoDevicesMessage(FAddr));
        else
            FLastError = TOrvexaErrorInfo::Create(oxetModbus, e.Message());
    } catch (...) {
        FLastError = TOrvexaErrorInfo::Create(oxetOrvexa, ExceptionText(E, QString()));
    }
    return FLastError;
}

// ---------------------------------------------------------------- requests

void TBusMeter::OpenOnDemand()
{
    // Called inside each request's try block, so an exception from opening the port is turned into
    // a result too.
    if (!FBus.Connected())
        FBus.SetConnected(true);
}

void TBusMeter::ReadInput(uint16_t Reg, uint16_t Count, uint16_t* Regs)
{
    // A value made of registers is only defined when all of them came.
    if (FBus.ReadInputRegisters(FAddr, Reg, Count, Regs) < Count)
        throw EModbus(metWrongDataCount, 0);
}

TOrvexaErrorInfo TBusMeter::ReadSerial(quint32& Serial)
{
    Serial = 0;
    try {
        OpenOnDemand();
        std::vector<uint16_t> regs(FMap.SerialNumberCount, 0);
        ReadInput(FMap.SerialNumber, FMap.SerialNumberCount, regs.data());
        Serial = U32OfRegisters(regs.data());
        return Succeeded();
    } catch (...) {
        Serial = 0;
        return Failed(std::current_exception());
    }
}

TOrvexaErrorInfo TBusMeter::ReadData(TOrvexaData& Data)
{
    try {
        OpenOnDemand();
        // The whole block is read in one call, so the flow and both counters belong to the same
        // answer.
        std::vector<uint16_t> regs(FMap.DataCount, 0);
        ReadInput(FMap.Data, FMap.DataCount, regs.data());

        // The map holds absolute register numbers; subtracting the block's start gives the place
        // in regs. If Data were 100 and Flow 104, the flow would start at regs[4]. All three
        // values must lie wholly inside the block.
        const float flow = SingleOfRegisters(regs.data() + (FMap.Flow - FMap.Data));
        const double a = DoubleOfRegisters(regs.data() + (FMap.Counter1 - FMap.Data));
        const double b = DoubleOfRegisters(regs.data() + (FMap.Counter2 - FMap.Data));
        // When either counter is NaN the volume stays NaN and the reading still succeeds, with its
        // flow.
        double volume = std::numeric_limits<double>::quiet_NaN();
        if (!std::isnan(a) && !std::isnan(b)) {
            volume = a - b;
            // A difference that is no finite number is a failed reading, not a volume.
            if (std::isnan(volume))
                throw Exception(QString::fromUtf8("Недопустимая операция с плавающей точкой"));
            // Reached when one counter is infinite or the difference overflows, as 1e308 -
            // (-1e308) does. Two infinities of the same sign give NaN and are caught above.
            if (std::isinf(volume))
                throw Exception(QString::fromUtf8("Переполнение при операции с плавающей точкой"));
        }
        Data = TOrvexaData::Create(flow, volume);
        return Succeeded();
    } catch (...) {
        Data.Clear();
        return Failed(std::current_exception());
    }
}

TOrvexaErrorInfo TBusMeter::ReadAddress(quint8& Addr)
{
    Addr = 0;
    try {
        OpenOnDemand();
        uint16_t reg = 0;
        ReadInput(FMap.DeviceAddr, 1, &reg);
        Addr = static_cast<quint8>(reg & 0xFF);
        return Succeeded();
    } catch (...) {
        Addr = 0;
        return Failed(std::current_exception());
    }
}

// Bytes 0 to 14 hold the text, padded with zeros, and bytes 16 to 19 the seconds.
TBusMeter::TAccessRecord TBusMeter::BuildAccessRecord(const TAccessText& Access, const QDateTime& LocalNow)
{
    const QString& AccessText = Access.Text;
    if (AccessText.isEmpty())
        throw Exception(Access.NotSetMessage);
    std::array<uint8_t, 2 * std::tuple_size<TAccessRecord>::value> bytes{};
    // A longer text is cut to 15 characters, so byte 15 stays 0.
    const int n = std::min<int>(AccessText.size(), AccessTextMaxLength);
    // Keeps the low byte of each UTF-16 unit: Latin "A" (0x0041) gives 0x41, Cyrillic "А" (0x0410)
    // gives 0x10.
    for (int i = 0; i < n; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(AccessText.at(i).unicode() & 0xFF);
    const auto seconds = static_cast<uint32_t>(LocalSecondsSince1970(LocalNow));
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(16 + i)] = static_cast<uint8_t>(seconds >> (8 * i));

    TAccessRecord words{};
    // The even byte is the low half of its register: the text "AB" gives 0x4241 in word 0.
    for (std::size_t k = 0; k < words.size(); ++k)
        words[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    return words;
}

TOrvexaErrorInfo TBusMeter::ChangeAddress(quint8 NewAddr, const TAccessText& Access)
{
    try {
        // Checked before any traffic: without the access text nothing is written to the meter.
        const TAccessRecord record = BuildAccessRecord(Access, FBus.Clock().Now());
        OpenOnDemand();
        FBus.WriteHoldingRegisters(FAddr, FMap.AccessRecord, static_cast<uint16_t>(record.size()), record.data());
        FBus.Clock().Sleep(AddrChangePauseMs);
        // Still sent to the old address, and only if the record's write did not throw. FAddr does
        // not change, so reaching the meter at NewAddr takes another TBusMeter.
        FBus.WriteHoldingRegister(FAddr, FMap.DeviceAddr, NewAddr);
        return Succeeded();
    } catch (...) {
        return Failed(std::current_exception());
    }
}
