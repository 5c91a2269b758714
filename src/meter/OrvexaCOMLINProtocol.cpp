/*
 * Turns meter operations into Modbus register reads and writes on one owned bus master, and
 * registers into figures. The constructor sets defaults, then the settings file may override them.
 * A device operation opens the port if needed, exchanges registers and hands either success or the
 * caught exception to UpdateLastError, which sorts it into an outcome type. The current device
 * address lives in the bus master, so it must be set before an operation starts.
 */
#include "OrvexaCOMLINProtocol.h"

#include "ExceptionText.h"
#include "IniFile.h"
#include "ModbusTypes.h"
#include "ModbusUtils.h"
#include "PortAccess.h"

#include <QDateTime>
#include <cmath>
#include <limits>

namespace {

const QString SectionLIN = QStringLiteral("LIN");
const QString KeyPort = QStringLiteral("Port");
const QString KeyBaudRate = QStringLiteral("BaudRate");
const QString DefaultPort = QStringLiteral("COM1");
const QString DefaultBaudRateName = QStringLiteral("19200");

// Whole seconds from 1970-01-01 00:00:00 to the moment, both read as local wall-clock time.
qint64 LocalSecondsSince1970(const QDateTime& localNow)
{
    // The local date and time are relabelled as UTC, so the zone offset and daylight saving drop
    // out: 1970-01-01 01:00 local gives 3600 in every time zone.
    const QDateTime asIfUtc(localNow.date(), localNow.time(), Qt::UTC);
    const qint64 ms = asIfUtc.toMSecsSinceEpoch();
    // Integer division truncates toward zero, so moments before 1970 are rounded down by hand: -1
    // ms gives -(1000 / 1000) = -1 and -1001 ms gives -2, while 1999 ms gives 1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// All requested registers must have come for a value made of them.
void RequireRegisters(int delivered, int requested)
{
    // A short reply would leave the tail of the caller's buffer at its initial zeros, which would
    // pass for real figures; throwing makes it a Modbus failure.
    if (delivered < requested)
        throw EModbus(metWrongDataCount, 0);
}

} // namespace

TOrvexaCOMLINProtocol::TOrvexaCOMLINProtocol(const QString& IniSettingsFileName, TReconnectOption ReconnectOption,
                                             std::unique_ptr<IBytePort> Port, IClock& Clock)
    : FCOMLIN(std::make_unique<TCOMLINProtocol>(ReconnectOption, std::move(Port), Clock)), FClock(Clock)
{
    FCOMLIN->SetDeviceAddr(0);
    FCOMLIN->SetPort(DefaultPort);
    FCOMLIN->SetModbusBaudrate(TBaudRate::br19200);
    // Last: the loader sees the defaults above in place.
    InitSettings(IniSettingsFileName);
}

TOrvexaCOMLINProtocol::~TOrvexaCOMLINProtocol() = default;

QString TOrvexaCOMLINProtocol::NotConnectedMessage(const QString& PortName)
{
    const QString text = QString::fromUtf8("Не удалось подключиться к %1").arg(PortName);
    // A port this user may not open says why and how to fix it.
    const QString permission = PortPermissionText(PortName);
    return permission.isEmpty() ? text : text + QStringLiteral(": ") + permission;
}

QString TOrvexaCOMLINProtocol::TwoDevicesMessage(quint8 Addr)
{
    return QString::fromUtf8("На адресе %1 отвечают два прибора").arg(Addr);
}

// ---------------------------------------------------------------- settings

void TOrvexaCOMLINProtocol::LoadIniSettings()
{
    const TIniFile ini(FIniSettingsFileName);
    // Without the section the defaults are applied and written out, so the file gains a section to
    // edit. An existing section is only read: a missing key takes its default and is not saved.
    if (!ini.SectionExists(SectionLIN)) {
        FCOMLIN->SetPort(DefaultPort);
        SetBaudRateByName(DefaultBaudRateName);
        SaveIniSettings();
        return;
    }
    FCOMLIN->SetPort(ini.ReadString(SectionLIN, KeyPort, DefaultPort));
    SetBaudRateByName(ini.ReadString(SectionLIN, KeyBaudRate, DefaultBaudRateName));
}

void TOrvexaCOMLINProtocol::SaveIniSettings()
{
    // A protocol without a settings file keeps its settings in memory only.
    WriteIniSettings(FIniSettingsFileName, FCOMLIN->Port(), FCOMLIN->ModbusBaudrate());
}

void TOrvexaCOMLINProtocol::WriteIniSettings(const QString& IniSettingsFileName, const QString& Port, TBaudRate BaudRate)
{
    if (IniSettingsFileName.isEmpty())
        return;
    TIniFile ini(IniSettingsFileName);
    ini.WriteString(SectionLIN, KeyPort, Port);
    ini.WriteString(SectionLIN, KeyBaudRate, BaudRateToStr(BaudRate));
}

// A missing BaudRate key arrives here as 19200, the loader's default, while a key with
// unrecognised text ends at 9600.
void TOrvexaCOMLINProtocol::SetBaudRateByName(const QString& Name)
{
    // An unknown name gives 9600.
    TBaudRate rate = TBaudRate::br9600;
    StrToBaudRate(Name.trimmed(), rate);
    FCOMLIN->SetModbusBaudrate(rate);
}

void TOrvexaCOMLINProtocol::UpdateReadTimeout(bool DeviceResponce)
{
    Q_UNUSED(DeviceResponce);
    if (FCOMLIN->ModbusBaudrate() == TBaudRate::br19200)
        FCOMLIN->SetReadTotalTimeout(100);
}

// ---------------------------------------------------------------- properties

bool TOrvexaCOMLINProtocol::GetConnected() const { return FCOMLIN->Connected(); }

void TOrvexaCOMLINProtocol::SetConnected(bool Value)
{
    try {
        FCOMLIN->SetConnected(Value);
    } catch (...) {
        // Connect tells the caller through Connected; nothing is recorded.
    }
}

quint8 TOrvexaCOMLINProtocol::DeviceAddr() const { return FCOMLIN->DeviceAddr(); }
void TOrvexaCOMLINProtocol::SetDeviceAddr(quint8 Value) { FCOMLIN->SetDeviceAddr(Value); }

QString TOrvexaCOMLINProtocol::Port() const { return FCOMLIN->Port(); }

void TOrvexaCOMLINProtocol::SetPort(const QString& Value)
{
    if (Value == FCOMLIN->Port())
        return;
    // Remembered before closing, since the reopening depends on it. A port that was closed is only
    // renamed, so success then does not show that the new port can be opened.
    const bool wasOpen = FCOMLIN->Connected();
    FCOMLIN->SetConnected(false);
    try {
        FCOMLIN->SetPort(Value);
        FCOMLIN->SetConnected(wasOpen);
        UpdateLastError(nullptr);
    } catch (...) {
        UpdateLastError(std::current_exception());
    }
}

bool TOrvexaCOMLINProtocol::HasAutoReconnect() const { return FCOMLIN->HasAutoReconnect(); }
bool TOrvexaCOMLINProtocol::AutoReconnect() const { return FCOMLIN->AutoReconnect(); }
void TOrvexaCOMLINProtocol::SetAutoReconnect(bool Value) { FCOMLIN->SetAutoReconnect(Value); }

TBaudRate TOrvexaCOMLINProtocol::ModbusBaudrate() const { return FCOMLIN->ModbusBaudrate(); }
int TOrvexaCOMLINProtocol::ReadTotalTimeout() const { return FCOMLIN->ReadTotalTimeout(); }
void TOrvexaCOMLINProtocol::SetBusObserver(IBusObserver* Observer) { FCOMLIN->SetObserver(Observer); }

void TOrvexaCOMLINProtocol::SetAccessTextSource(TAccessTextSource Source)
{
    FAccessTextSource = std::move(Source);
}

// ---------------------------------------------------------------- outcome

void TOrvexaCOMLINProtocol::UpdateLastError(std::exception_ptr E)
{
    if (!E) {
        // The text of an earlier failure stays.
        FLastError.ErrType = oxetOk;
        return;
    }
    // Rethrowing gives the stored exception its type back, so the handlers can choose the outcome.
    // metTwoDevices is split from the other bus failures because the figures then belong to no
    // single meter.
    try {
        std::rethrow_exception(E);
    } catch (const EComPort&) {
        FLastError = TOrvexaErrorInfo::Create(oxetCOM, NotConnectedMessage(FCOMLIN->Port()));
    } catch (const EModbus& e) {
        if (e.ErrType() == metTwoDevices)
            FLastError = TOrvexaErrorInfo::Create(oxetTwoDevices, TwoDevicesMessage(FCOMLIN->DeviceAddr()));
        else
            FLastError = TOrvexaErrorInfo::Create(oxetModbus, e.Message());
    } catch (...) {
        FLastError = TOrvexaErrorInfo::Create(oxetOrvexa, ExceptionText(E, QString()));
    }
}

// ---------------------------------------------------------------- device operations

void TOrvexaCOMLINProtocol::OpenOnDemand()
{
    // Goes to the bus master directly, not through this class's SetConnected, which swallows
    // failures: an exception here must reach the calling operation's handler to be recorded.
    if (!FCOMLIN->Connected())
        FCOMLIN->SetConnected(true);
}

quint32 TOrvexaCOMLINProtocol::GetSerialNumber()
{
    quint32 serial = 0;
    try {
        OpenOnDemand();
        uint16_t regs[2] = {0, 0};
        RequireRegisters(FCOMLIN->ReadInputRegisters(OrvexaRegisters::SerialNumber, OrvexaRegisters::SerialNumberCount, regs),
                         OrvexaRegisters::SerialNumberCount);
        serial = U32OfRegisters(regs);
        UpdateLastError(nullptr);
    } catch (...) {
        UpdateLastError(std::current_exception());
        serial = 0;
    }
    return serial;
}

TOrvexaData TOrvexaCOMLINProtocol::GetData()
{
    TOrvexaData data;
    try {
        OpenOnDemand();
        // One request covers all twelve registers, so the flow and both counters come from the
        // same reply and the volume is not a difference between separate readings.
        uint16_t regs[OrvexaRegisters::DataCount] = {};
        RequireRegisters(FCOMLIN->ReadInputRegisters(OrvexaRegisters::Data, OrvexaRegisters::DataCount, regs),
                         OrvexaRegisters::DataCount);

        // The flow sits at offset 0 of the block; the counters start at 104 - 100 = 4 and 108 -
        // 100 = 8, four registers each.
        const float flow = SingleOfRegisters(regs);
        const double a = DoubleOfRegisters(regs + (OrvexaRegisters::Counter1 - OrvexaRegisters::Data));
        const double b = DoubleOfRegisters(regs + (OrvexaRegisters::Counter2 - OrvexaRegisters::Data));
        double volume = std::numeric_limits<double>::quiet_NaN();
        // A NaN counter gives a NaN volume while the flow is kept and the outcome is still oxetOk.
        // Numeric counters go on to the subtraction and its checks, for example 1500.5 - 200.25 =
        // 1300.25.
        if (!std::isnan(a) && !std::isnan(b)) {
            volume = a - b;
            // A difference that is no finite number is a failed reading, not a volume.
            if (std::isnan(volume))
                throw Exception(QString::fromUtf8("Недопустимая операция с плавающей точкой"));
            // Reached when one counter is infinite or a finite difference overflows; two
            // infinities of the same sign have already given NaN above.
            if (std::isinf(volume))
                throw Exception(QString::fromUtf8("Переполнение при операции с плавающей точкой"));
        }
        data = TOrvexaData::Create(flow, volume);
        UpdateLastError(nullptr);
    } catch (...) {
        data.Clear();
        UpdateLastError(std::current_exception());
    }
    return data;
}

quint8 TOrvexaCOMLINProtocol::ReadDeviceAddrFromDevice()
{
    quint8 addr = 0;
    try {
        OpenOnDemand();
        uint16_t reg = 0;
        RequireRegisters(FCOMLIN->ReadInputRegisters(OrvexaRegisters::DeviceAddr, 1, &reg), 1);
        addr = static_cast<quint8>(reg & 0xFF);
        UpdateLastError(nullptr);
    } catch (...) {
        UpdateLastError(std::current_exception());
        addr = 0;
    }
    return addr;
}

// Packs 20 bytes: the text in bytes 0 to 14, byte 15 always zero, and the local seconds, lowest
// byte first, in bytes 16 to 19. A shorter text is padded with zeros, a longer one is cut at 15
// characters.
TOrvexaCOMLINProtocol::TAccessRecord TOrvexaCOMLINProtocol::BuildAccessRecord(const TAccessText& Access,
                                                                             const QDateTime& LocalNow)
{
    const QString& AccessText = Access.Text;
    if (AccessText.isEmpty())
        throw Exception(Access.NotSetMessage);
    std::array<uint8_t, 2 * OrvexaRegisters::AccessRecordCount> bytes{};
    const int n = std::min<int>(AccessText.size(), AccessTextMaxLength);
    for (int i = 0; i < n; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(AccessText.at(i).unicode() & 0xFF);
    const auto seconds = static_cast<uint32_t>(LocalSecondsSince1970(LocalNow));
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(16 + i)] = static_cast<uint8_t>(seconds >> (8 * i));

    TAccessRecord words{};
    // The earlier byte of a pair becomes the low half of its word: bytes 0x41, 0x42 make 0x4241,
    // which travels as 42 41 because registers go high byte first.
    for (std::size_t k = 0; k < words.size(); ++k)
        words[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    return words;
}

bool TOrvexaCOMLINProtocol::UpdateDeviceAddrOnDevice(quint8 NewDeviceAddr)
{
    try {
        // Checked before any traffic: without the access text nothing is written to the meter.
        const TAccessRecord record = BuildAccessRecord(FAccessTextSource ? FAccessTextSource() : TAccessText{},
                                                         FClock.Now());
        OpenOnDemand();
        // The order matters: the access record has to precede the address write. Both go to the
        // old address, and DeviceAddr still names it afterwards, so a caller that stays with this
        // meter must set the new one.
        FCOMLIN->WriteHoldingRegisters(OrvexaRegisters::AccessRecord, OrvexaRegisters::AccessRecordCount, record.data());
        FClock.Sleep(AddrChangePauseMs);
        FCOMLIN->WriteHoldingRegister(OrvexaRegisters::DeviceAddr, NewDeviceAddr);
        UpdateLastError(nullptr);
        return true;
    } catch (...) {
        // A false result does not prove that the address is unchanged: the record may already have
        // been sent, and a confirmation can be lost after the meter has acted.
        UpdateLastError(std::current_exception());
        return false;
    }
}
