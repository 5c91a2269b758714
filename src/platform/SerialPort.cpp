#include "platform/SerialPort.h"

#include "platform/Exception.h"
#include "platform/PortAccess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace {

// Bound of a read or write whose total timeout is zero.  The driver of the original
// platform would wait without end; a bounded wait keeps the calling (main) thread alive.
constexpr qint64 kUnboundedWaitMs = 5000;
// A port set to the custom rate opens at this rate: the interface carries no rate for it.
constexpr qint32 kCustomBaudRate = 9600;
// Real-time margin past the timeouts after which a read or write ends even when the
// injected clock has not moved (a test's fake clock must not hold the thread forever).
constexpr qint64 kStalledClockMarginMs = 1000;

QSerialPort::DataBits ToQt(int bits)
{
    switch (bits) {
    case 5: return QSerialPort::Data5;
    case 6: return QSerialPort::Data6;
    case 7: return QSerialPort::Data7;
    default: return QSerialPort::Data8;
    }
}

QSerialPort::Parity ToQt(TParity parity)
{
    switch (parity) {
    case TParity::Odd: return QSerialPort::OddParity;
    case TParity::Even: return QSerialPort::EvenParity;
    case TParity::Mark: return QSerialPort::MarkParity;
    case TParity::Space: return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits ToQt(TStopBits bits)
{
    switch (bits) {
    case TStopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case TStopBits::Two: return QSerialPort::TwoStop;
    default: return QSerialPort::OneStop;
    }
}

qint32 RateOf(TBaudRate rate)
{
    const int value = BaudRateValue(rate);
    return value > 0 ? value : kCustomBaudRate;
}

// USB adapters hold received bytes for up to 16 ms unless asked for low latency, which
// would split an answer at a 3 ms read interval.  Drivers without the setting refuse it.
void RequestLowLatency([[maybe_unused]] int fd)
{
#ifdef Q_OS_LINUX
    serial_struct ss{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &ss);
#endif
}

class TSerialPort final : public TBytePortSettings {
public:
    explicit TSerialPort(IClock& clock) : FClock(clock)
    {
        // A device that vanishes while the port is idle shows up in the event loop, whose read
        // notifier would fire on the dead handle without end: such a port is closed there.
        // Failures inside a call of ours raise from that call instead.
        QObject::connect(&FPort, &QSerialPort::errorOccurred, &FPort, [this](QSerialPort::SerialPortError error) {
            if (FInCall || !FPort.isOpen())
                return;
            if (error != QSerialPort::ReadError && error != QSerialPort::WriteError
                && error != QSerialPort::ResourceError)
                return;
            const quint64 generation = FOpenGeneration;
            QMetaObject::invokeMethod(
                &FPort,
                [this, generation] {
                    if (generation == FOpenGeneration)
                        Close();
                },
                Qt::QueuedConnection);
        });
    }
    ~TSerialPort() override { Close(); }

    bool IsOpen() const override { return FPort.isOpen(); }

    void Open() override
    {
        if (IsOpen())
            return;
        const TInCall inCall(FInCall);
        FPort.setPortName(FName);
        FPort.setBaudRate(RateOf(FBaudRate));
        FPort.setDataBits(ToQt(FDataBits));
        FPort.setParity(ToQt(FParity));
        FPort.setStopBits(ToQt(FStopBits));
        FPort.setFlowControl(QSerialPort::NoFlowControl);
        FPort.clearError();
        if (!FPort.open(QIODevice::ReadWrite))
            throw EComPort(OpenErrorText(OpenFailureReason()));
#ifdef Q_OS_UNIX
        // The lock file of Qt guards only the path it was opened by, and the driver's
        // exclusive mode does not hold for root: a lock on the device itself does.
        if (::flock(int(FPort.handle()), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            FPort.close();
            throw EComPort(OpenErrorText(PortBusyText()));
        }
#endif
        // Modem lines off; a pseudo-terminal refuses modem-line calls, which is no error.
        FPort.setDataTerminalReady(false);
        FPort.setRequestToSend(false);
        RequestLowLatency(int(FPort.handle()));
        FPort.clearError();
        ++FOpenGeneration;
    }

    void Close() override
    {
        if (FPort.isOpen())
            FPort.close();
        FPort.clearError();
    }

    void Purge(bool input, bool output) override
    {
        RequireOpen();
        const TInCall inCall(FInCall);
        QSerialPort::Directions dirs;
        if (input)
            dirs |= QSerialPort::Input;
        if (output)
            dirs |= QSerialPort::Output;
        if (!dirs)
            return;
        FPort.clearError();
        if (!FPort.clear(dirs))
            throw EComPort(QStringLiteral("Ошибка очистки буферов порта %1: %2").arg(FName, FPort.errorString()));
    }

    // Bytes still unsent when the write timeouts pass are discarded, so the count
    // returned is what went out.
    int Write(const uint8_t* data, int count) override
    {
        RequireOpen();
        const TInCall inCall(FInCall);
        if (data == nullptr || count <= 0)
            return 0;
        qint64 total = qint64(FTimeouts.WriteTotalMultiplier) * count + FTimeouts.WriteTotalConstant;
        if (total <= 0)
            total = kUnboundedWaitMs;
        const qint64 start = FClock.MonotonicMs();
        const QDeadlineTimer backstop(total + kStalledClockMarginMs);
        FPort.clearError();
        const qint64 queued = FPort.write(reinterpret_cast<const char*>(data), count);
        if (queued < 0)
            throw EComPort(WriteErrorText());
        while (FPort.bytesToWrite() > 0) {
            const qint64 left = start + total - FClock.MonotonicMs();
            if (left <= 0 || backstop.hasExpired())
                break;
            FPort.clearError();
            if (!FPort.waitForBytesWritten(int(qMin<qint64>(left, 1 << 30))) && Failed())
                throw EComPort(WriteErrorText());
        }
        const qint64 unsent = FPort.bytesToWrite();
        if (unsent > 0)
            FPort.clear(QSerialPort::Output);
        return int(queued - unsent);
    }

    // Windows' read timeouts: the total timeout (multiplier * count + constant) bounds the
    // whole read; after the first byte, a silence longer than the read interval ends it;
    // with a zero interval the read waits for count bytes.  A zero total timeout means
    // kUnboundedWaitMs instead of no bound at all.  Each batch of bytes taken from the system
    // is one piece, timed when it was taken.
    int Read(uint8_t* buffer, int count) override
    {
        FPieces.clear();
        RequireOpen();
        const TInCall inCall(FInCall);
        if (buffer == nullptr || count <= 0)
            return 0;
        const TPortTimeouts t = FTimeouts;
        qint64 total = qint64(t.ReadTotalMultiplier) * count + t.ReadTotalConstant;
        if (total <= 0)
            total = kUnboundedWaitMs;
        const qint64 start = FClock.MonotonicMs();
        const QDeadlineTimer backstop(total + kStalledClockMarginMs);
        qint64 lastByte = start;
        int got = 0;
        for (;;) {
            const qint64 n = FPort.read(reinterpret_cast<char*>(buffer + got), count - got);
            if (n < 0)
                throw EComPort(ReadErrorText());
            if (n > 0) {
                got += int(n);
                lastByte = FClock.MonotonicMs();
                FPieces.push_back({got, lastByte - start});
            }
            if (got >= count)
                return got;
            const qint64 now = FClock.MonotonicMs();
            const qint64 totalLeft = start + total - now;
            qint64 wait = totalLeft;
            if (got > 0 && t.ReadInterval > 0)
                wait = qMin(wait, lastByte + t.ReadInterval - now);
            if (backstop.hasExpired())
                return got;
            if (wait <= 0) {
                // Bytes that came meanwhile still belong to this read; after the total
                // timeout they are taken without waiting for more.
                if (!WaitForBytes(0))
                    return got;
                if (totalLeft <= 0) {
                    const qint64 m = FPort.read(reinterpret_cast<char*>(buffer + got), count - got);
                    if (m > 0) {
                        got += int(m);
                        FPieces.push_back({got, FClock.MonotonicMs() - start});
                    }
                    return got;
                }
                continue;
            }
            WaitForBytes(wait);
        }
    }

    const TReadPieces& LastReadPieces() const override
    {
        return FPieces;
    }

private:
    // Marks the span of one of our calls on the port.
    class TInCall {
    public:
        explicit TInCall(bool& flag) : FFlag(flag), FWas(flag) { FFlag = true; }
        ~TInCall() { FFlag = FWas; }
        TInCall(const TInCall&) = delete;
        TInCall& operator=(const TInCall&) = delete;

    private:
        bool& FFlag;
        bool FWas;
    };

    bool Failed() const
    {
        return FPort.error() != QSerialPort::NoError && FPort.error() != QSerialPort::TimeoutError;
    }

    // Waits up to ms for new bytes to enter the port's buffer; raises on a port failure.
    bool WaitForBytes(qint64 ms)
    {
        FPort.clearError();
        if (FPort.waitForReadyRead(int(qMin<qint64>(ms, 1 << 30))))
            return true;
        if (Failed())
            throw EComPort(ReadErrorText());
        return false;
    }

    void RequireOpen() const
    {
        if (!FPort.isOpen())
            throw EComPort(QStringLiteral("Порт %1 не открыт").arg(FName));
    }

    // A setting the open port refuses raises; a closed port takes it at the next open.
    void ApplySetting(TLineSetting setting) override
    {
        bool applied = true;
        switch (setting) {
        case TLineSetting::BaudRate: applied = FPort.setBaudRate(RateOf(FBaudRate)); break;
        case TLineSetting::DataBits: applied = FPort.setDataBits(ToQt(FDataBits)); break;
        case TLineSetting::Parity: applied = FPort.setParity(ToQt(FParity)); break;
        case TLineSetting::StopBits: applied = FPort.setStopBits(ToQt(FStopBits)); break;
        }
        if (!applied && FPort.isOpen())
            throw EComPort(QStringLiteral("Ошибка настройки порта %1: %2").arg(FName, FPort.errorString()));
    }

    // The reason of a failed open in the operator's words where it is one of the usual ones.
    QString OpenFailureReason() const
    {
        switch (FPort.error()) {
        case QSerialPort::DeviceNotFoundError: return PortNotFoundText();
        // Qt's lock file or the driver's exclusive mode, unless this user lacks the rights
        // (which OpenErrorText tells).
        case QSerialPort::PermissionError: return PortAccessOf(FName).Denied ? FPort.errorString() : PortBusyText();
        default: return FPort.errorString();
        }
    }
    QString OpenErrorText(const QString& reason) const
    {
        return PortOpenErrorText(FName, reason);
    }
    QString ReadErrorText() const
    {
        return QStringLiteral("Ошибка чтения из порта %1: %2").arg(FName, FPort.errorString());
    }
    QString WriteErrorText() const
    {
        return QStringLiteral("Ошибка записи в порт %1: %2").arg(FName, FPort.errorString());
    }

    IClock& FClock;
    QSerialPort FPort;
    TReadPieces FPieces; // of the last read
    bool FInCall = false;
    quint64 FOpenGeneration = 0;
};

} // namespace

std::unique_ptr<IBytePort> CreateSerialPort(IClock& clock)
{
    return std::make_unique<TSerialPort>(clock);
}

// Windows: the port names ("COM3"); elsewhere the device paths ("/dev/ttyUSB0"), since
// any path opens.  Sorted as text without regard to case, so COM10 precedes COM2.
QStringList EnumSerialPorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    }
    names.removeDuplicates();
    names.sort(Qt::CaseInsensitive);
    return names;
}

QStringList EnumSerialPorts(const QStringList& extraFolders)
{
    QStringList names = EnumSerialPorts();
    for (const QString& folder : extraFolders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& e : entries) {
#ifdef Q_OS_UNIX
            struct stat st {};
            if (::stat(QFile::encodeName(e.absoluteFilePath()).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
#endif
            names << QDir::toNativeSeparators(e.absoluteFilePath());
        }
    }
    names.removeDuplicates();
    names.sort(Qt::CaseInsensitive);
    return names;
}
