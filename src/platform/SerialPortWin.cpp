// The serial port on Windows, on the Win32 communications API.  A write is one blocking call
// under the driver's write timeouts (COMMTIMEOUTS); a read is a loop of driver reads timed on
// the system's monotonic clock, so that it can tell the pieces its bytes came in.  The
// injected clock is not needed for timing.
#include "platform/SerialPortWin.h"
#include "platform/SerialPort.h"

#include "platform/Exception.h"
#include "platform/PortAccess.h"

#include <QElapsedTimer>

namespace {

// Bound of a read or write whose total timeout is zero.  The driver would wait without
// end; a bounded wait keeps the calling (main) thread alive.
constexpr DWORD kUnboundedWaitMs = 5000;
// A port set to the custom rate opens at this rate: the interface carries no rate for it.
constexpr DWORD kCustomBaudRate = 9600;
// Longest wait of one driver read within a port read.  A driver that holds such a read for its
// whole time instead of returning at the first byte (Wine does) still tells the pieces apart
// this finely and keeps the read interval.
constexpr qint64 kReadSliceMs = 5;
// Driver queue sizes asked for at open; a bus answer is at most a few hundred bytes.
constexpr DWORD kQueueSize = 4096;
const QString kSettingsError = QStringLiteral("Ошибка настройки порта %1: %2");
// Where the system lists its serial ports: value data are the port names.
constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

BYTE ToWin(TParity parity)
{
    switch (parity) {
    case TParity::Odd: return ODDPARITY;
    case TParity::Even: return EVENPARITY;
    case TParity::Mark: return MARKPARITY;
    case TParity::Space: return SPACEPARITY;
    default: return NOPARITY;
    }
}

BYTE ToWin(TStopBits bits)
{
    switch (bits) {
    case TStopBits::OneAndHalf: return ONE5STOPBITS;
    case TStopBits::Two: return TWOSTOPBITS;
    default: return ONESTOPBIT;
    }
}

DWORD RateOf(TBaudRate rate)
{
    const int value = BaudRateValue(rate);
    return value > 0 ? DWORD(value) : kCustomBaudRate;
}

// The total timeout of a transfer of count bytes, as the driver computes it; a zero
// total becomes kUnboundedWaitMs.
void BoundTotal(DWORD& multiplier, DWORD& constant, int count)
{
    if (quint64(multiplier) * quint64(count) + constant == 0) {
        multiplier = 0;
        constant = kUnboundedWaitMs;
    }
}

QString SystemReason(DWORD code)
{
    return qt_error_string(int(code));
}

// "COM3" becomes "\\.\COM3" (needed from COM10 on); a path given whole is kept.
std::wstring DevicePath(const QString& name)
{
    const QString path = name.startsWith(QLatin1String("\\\\")) ? name : QLatin1String("\\\\.\\") + name;
    return path.toStdWString();
}

class TSerialPortWin final : public TBytePortSettings {
public:
    TSerialPortWin() = default;
    ~TSerialPortWin() override { Close(); }
    TSerialPortWin(const TSerialPortWin&) = delete;
    TSerialPortWin& operator=(const TSerialPortWin&) = delete;

    bool IsOpen() const override { return FHandle != INVALID_HANDLE_VALUE; }

    void Open() override
    {
        if (IsOpen())
            return;
        // No sharing: the port is the program's alone while open.
        const HANDLE h = ::CreateFileW(DevicePath(FName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw EComPort(PortOpenErrorText(FName, SystemReason(::GetLastError())));
        FHandle = h;
        try {
            (void)::SetupComm(FHandle, kQueueSize, kQueueSize); // a hint the driver may ignore
            ApplyState();
        } catch (...) {
            Close();
            throw;
        }
        (void)::PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    }

    void Close() override
    {
        if (FHandle == INVALID_HANDLE_VALUE)
            return;
        ::CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
    }

    void Purge(bool input, bool output) override
    {
        RequireOpen();
        DWORD flags = 0;
        if (input)
            flags |= PURGE_RXABORT | PURGE_RXCLEAR;
        if (output)
            flags |= PURGE_TXABORT | PURGE_TXCLEAR;
        if (flags == 0)
            return;
        if (!::PurgeComm(FHandle, flags))
            Fail(QStringLiteral("Ошибка очистки буферов порта %1: %2"));
    }

    // Bytes still unsent when the write timeouts pass are discarded, so the count
    // returned is what went out.
    int Write(const uint8_t* data, int count) override
    {
        RequireOpen();
        if (data == nullptr || count <= 0)
            return 0;
        COMMTIMEOUTS ct{};
        DWORD multiplier = DWORD(qMax(0, FTimeouts.WriteTotalMultiplier));
        DWORD constant = DWORD(qMax(0, FTimeouts.WriteTotalConstant));
        BoundTotal(multiplier, constant, count);
        ct.WriteTotalTimeoutMultiplier = multiplier;
        ct.WriteTotalTimeoutConstant = constant;
        SetTimeoutsOrThrow(ct);
        DWORD written = 0;
        if (!::WriteFile(FHandle, data, DWORD(count), &written, nullptr))
            Fail(QStringLiteral("Ошибка записи в порт %1: %2"));
        if (written < DWORD(count))
            (void)::PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
        return int(written);
    }

    // The total timeout (multiplier * count + constant) bounds the whole read; after the
    // first byte, a silence longer than the read interval ends it; with a zero interval the
    // read waits for count bytes.  A zero total timeout means kUnboundedWaitMs instead of no
    // bound at all.  The read is a loop of short driver reads that each return what has come
    // as soon as anything has, so each of them that brings bytes is one piece, timed on the
    // system's monotonic clock.
    int Read(uint8_t* buffer, int count) override
    {
        FPieces.clear();
        RequireOpen();
        if (buffer == nullptr || count <= 0)
            return 0;
        DWORD multiplier = DWORD(qMax(0, FTimeouts.ReadTotalMultiplier));
        DWORD constant = DWORD(qMax(0, FTimeouts.ReadTotalConstant));
        BoundTotal(multiplier, constant, count);
        const qint64 total = qint64(multiplier) * count + constant;
        const qint64 interval = qMax(0, FTimeouts.ReadInterval);
        QElapsedTimer timer;
        timer.start();
        qint64 lastByte = 0;
        int got = 0;
        for (;;) {
            const qint64 now = timer.elapsed();
            const qint64 totalLeft = total - now;
            qint64 wait = totalLeft;
            if (got > 0 && interval > 0)
                wait = qMin(wait, lastByte + interval - now);
            // Past the wait, bytes that came meanwhile still belong to this read; after the
            // total timeout they are taken without looking for more.
            const int n = ReadPiece(buffer + got, count - got, qBound<qint64>(0, wait, kReadSliceMs));
            if (n > 0) {
                got += n;
                lastByte = timer.elapsed();
                FPieces.push_back({got, lastByte});
            }
            if (got >= count || (wait <= 0 && (n == 0 || totalLeft <= 0)))
                return got;
        }
    }

    const TReadPieces& LastReadPieces() const override { return FPieces; }

private:
    // One driver read: what waits in the port at once, else the first bytes to come within
    // waitMs (none when it is 0).  Interval and multiplier MAXDWORD with a constant wait is the
    // driver's "return as soon as anything came"; interval MAXDWORD alone is a poll.
    int ReadPiece(uint8_t* buffer, int count, qint64 waitMs)
    {
        COMMTIMEOUTS ct{};
        ct.ReadIntervalTimeout = MAXDWORD;
        ct.ReadTotalTimeoutMultiplier = waitMs > 0 ? MAXDWORD : 0;
        ct.ReadTotalTimeoutConstant = DWORD(qMin<qint64>(waitMs, MAXDWORD - 1));
        SetTimeoutsOrThrow(ct);
        DWORD got = 0;
        if (!::ReadFile(FHandle, buffer, DWORD(count), &got, nullptr))
            Fail(QStringLiteral("Ошибка чтения из порта %1: %2"));
        return int(qMin<DWORD>(got, DWORD(count)));
    }

    // Raises the failure of the last system call: text has %1 for the port, %2 for the reason.
    [[noreturn]] void Fail(const QString& text) const
    {
        const DWORD code = ::GetLastError();
        throw EComPort(text.arg(FName, SystemReason(code)));
    }

    void SetTimeoutsOrThrow(COMMTIMEOUTS ct)
    {
        if (!::SetCommTimeouts(FHandle, &ct))
            Fail(kSettingsError);
    }

    void ApplySetting(TLineSetting) override { ApplyState(); }

    // Rate and frame format, no flow control, DTR and RTS off.  A closed port takes the
    // settings at the next open.
    void ApplyState()
    {
        if (!IsOpen())
            return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(FHandle, &dcb))
            Fail(kSettingsError);
        dcb.BaudRate = RateOf(FBaudRate);
        dcb.ByteSize = BYTE(FDataBits);
        dcb.Parity = ToWin(FParity);
        dcb.StopBits = ToWin(FStopBits);
        dcb.fBinary = TRUE;
        dcb.fParity = FParity != TParity::None;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = FALSE;
        if (!::SetCommState(FHandle, &dcb))
            Fail(kSettingsError);
    }

    void RequireOpen() const
    {
        if (!IsOpen())
            throw EComPort(QStringLiteral("Порт %1 не открыт").arg(FName));
    }

    HANDLE FHandle = INVALID_HANDLE_VALUE;
    TReadPieces FPieces; // of the last read
};

} // namespace

std::unique_ptr<IBytePort> CreateSerialPort(IClock&)
{
    return std::make_unique<TSerialPortWin>();
}

QStringList SerialPortsUnderKey(HKEY root, const wchar_t* subKey)
{
    QStringList names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    DWORD count = 0, maxName = 0, maxData = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                           nullptr, nullptr)
        == ERROR_SUCCESS) {
        std::wstring name(maxName + 1, L'\0');
        std::wstring data(maxData / sizeof(wchar_t) + 1, L'\0');
        for (DWORD i = 0; i < count; ++i) {
            DWORD nameLen = DWORD(name.size());
            DWORD dataBytes = DWORD(data.size() * sizeof(wchar_t));
            DWORD type = 0;
            if (::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                &dataBytes)
                    != ERROR_SUCCESS
                || type != REG_SZ)
                continue;
            QString port = QString::fromWCharArray(data.data(), int(dataBytes / sizeof(wchar_t)));
            const int nul = port.indexOf(QChar(u'\0'));
            if (nul >= 0)
                port.truncate(nul);
            if (!port.isEmpty())
                names << port;
        }
    }
    ::RegCloseKey(key);
    names.removeDuplicates();
    names.sort(Qt::CaseInsensitive);
    return names;
}

QStringList EnumSerialPorts()
{
    return SerialPortsUnderKey(HKEY_LOCAL_MACHINE, kSerialCommKey);
}

// Folders hold no device files on Windows: the list is the system's alone.
QStringList EnumSerialPorts(const QStringList&)
{
    return EnumSerialPorts();
}
