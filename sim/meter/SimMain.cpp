// orvexa-sim: simulated meters on a pseudo-terminal.
//
// The slave side of the pty is published as a symbolic link; a bus master opens the link as
// its serial port.  Requests come in on the master side.  The line is modelled: it echoes every
// request (unless switched off), each meter answers after its reply delay, bytes go out one
// after another at the line's baud rate (at once when none is set), and an adapter may hand
// them over in pieces.  Answers already on their way are not cut off by a new request, so a
// late answer lands in the next transaction.  On a colliding line transmissions that overlap
// AND together, the request included (the meters hear it as it ends up on the line).  Commands on standard input change the meters and
// the line while running;
// each is acknowledged with "ok" on standard output or refused with "error: ..." on standard
// error.  End of standard input does not stop the simulator: only "quit", SIGINT or SIGTERM do.

#include "platform/TerminationSignals.h"
#include "sim/meter/MeterModel.h"
#include "sim/meter/SimCommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitFailure = 1;
// Silence after which buffered request bytes of an unknown function form a frame.
constexpr int UnknownFrameGapMs = 5;
// Silence after which an incomplete request frame is dropped.
constexpr int IncompleteFrameGapMs = 50;

qint64 NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 NowMs()
{
    return NowNs() / 1000000;
}

QString SysError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

void Report(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ')).toUpper();
}

// A request for the log; the data of an access record stay out of it (they carry the secret).
QString RequestText(const QByteArray& request)
{
    if (request.size() > 7 && uint8_t(request[1]) == mfWriteHoldingRegisters) {
        const int first = uint8_t(request[2]) << 8 | uint8_t(request[3]);
        const int count = uint8_t(request[4]) << 8 | uint8_t(request[5]);
        const int recordEnd = OrvexaMap.AccessRecord + OrvexaMap.AccessRecordCount;
        if (first < recordEnd && first + count > OrvexaMap.AccessRecord)
            return Hex(request.left(7)) + QStringLiteral(" (%1 data bytes hidden)").arg(request.size() - 7);
    }
    return Hex(request);
}

void MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// The pseudo-terminal and its published link.
class TPty {
public:
    ~TPty()
    {
        RemoveLink();
        if (FSlave >= 0)
            close(FSlave);
        if (FMaster >= 0)
            close(FMaster);
    }

    bool Open(const QString& link, QString& error)
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster < 0) {
            error = SysError("cannot create a pseudo-terminal");
            return false;
        }
        fcntl(FMaster, F_SETFD, FD_CLOEXEC);
        fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
        char name[256] = {};
        if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 || ptsname_r(FMaster, name, sizeof name) != 0) {
            error = SysError("cannot unlock the pseudo-terminal");
            return false;
        }
        FSlaveName = QString::fromLocal8Bit(name);
        // Holding the slave open keeps the pty alive and readable while no client has it open.
        FSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FSlave < 0) {
            error = SysError("cannot open the pseudo-terminal's slave");
            return false;
        }
        MakeRaw(FMaster);
        MakeRaw(FSlave);
        return Publish(link, error);
    }

    int Master() const { return FMaster; }
    const QString& SlaveName() const { return FSlaveName; }

private:
    bool Publish(const QString& link, QString& error)
    {
        const QByteArray path = QFile::encodeName(link);
        struct stat st {};
        if (lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it").arg(link);
            return false;
        }
        // A complete link appears at once: made under a temporary name, then renamed over.
        const QByteArray temp = path + ".tmp" + QByteArray::number(qint64(getpid()));
        unlink(temp.constData());
        if (symlink(FSlaveName.toLocal8Bit().constData(), temp.constData()) != 0
            || rename(temp.constData(), path.constData()) != 0) {
            error = SysError(QStringLiteral("cannot create the link %1").arg(link).toLocal8Bit().constData());
            unlink(temp.constData());
            return false;
        }
        FLink = path;
        return true;
    }

    void RemoveLink()
    {
        if (FLink.isEmpty())
            return;
        // Only our own link: another simulator may have replaced it meanwhile.
        char target[256] = {};
        const ssize_t n = readlink(FLink.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, int(n)) == FSlaveName)
            unlink(FLink.constData());
        FLink.clear();
    }

    int FMaster = -1;
    int FSlave = -1;
    QString FSlaveName;
    QByteArray FLink;
};

// The running simulator: requests from the pty, commands from standard input, signals.
class TSimulator {
public:
    TSimulator(TPty& pty, TMeterBus& bus, bool integrate, bool verbose)
        : FPty(pty), FBus(bus), FIntegrate(integrate), FVerbose(verbose), FLastAdvanceNs(NowNs())
    {
    }

    int Run()
    {
        bool stdinOpen = true;
        while (!FQuit) {
            pollfd fds[3] = {
                {FMasterIdle ? -1 : FPty.Master(), POLLIN, 0},
                {TerminationSignalFd(), POLLIN, 0},
                {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
            };
            const qint64 wait = TimeoutNs(NowNs());
            timespec ts{wait / 1000000000, wait % 1000000000};
            const int r = ppoll(fds, 3, wait < 0 ? nullptr : &ts, nullptr);
            if (r < 0 && errno != EINTR) {
                Report(stderr, QStringLiteral("orvexa-sim: %1").arg(SysError("poll")));
                return ExitFailure;
            }
            if (fds[1].revents & POLLIN)
                break;
            if (FMasterIdle || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                ReadRequests();
            OnTimers(NowNs());
            if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
                stdinOpen = ReadCommands();
        }
        return 0;
    }

private:
    struct TQueued {
        qint64 EarliestNs; // the byte may start on the line from then
        char Byte;
    };

    // Nanoseconds until the next thing to do; -1 for none.
    qint64 TimeoutNs(qint64 now) const
    {
        qint64 due = -1;
        auto earliest = [&due](qint64 t) { due = due < 0 ? t : std::min(due, t); };
        if (!FLineQueue.empty())
            earliest(std::max(FLineQueue.front().EarliestNs, FLineFreeNs) + CharNs());
        if (!FAdapter.isEmpty())
            earliest(AdapterReleaseNs());
        if (!FRx.isEmpty())
            earliest((FLastRxMs + (TMeterBus::FrameLength(FRx) < 0 ? UnknownFrameGapMs : IncompleteFrameGapMs))
                     * 1000000);
        if (FMasterIdle)
            earliest(now + 10 * 1000000LL);
        if (FBus.Line().BabbleMs > 0)
            earliest(FNextBabbleNs);
        return due < 0 ? -1 : std::max<qint64>(0, due - now);
    }

    // Time one byte takes on the line: ten bits at the line's rate, nothing when unpaced.
    qint64 CharNs() const
    {
        const int baud = FBus.Line().BaudRate;
        return baud > 0 ? 10 * 1000000000LL / baud : 0;
    }

    // When the adapter hands over what it holds: a whole piece at once, a partial one when it
    // has held its first byte for the spacing; never closer than the spacing to the last piece.
    qint64 AdapterReleaseNs() const
    {
        const TLineSettings& line = FBus.Line();
        if (line.ChunkSize <= 0)
            return FAdapterSinceNs;
        const qint64 spacing = qint64(line.ChunkSpacingMs) * 1000000;
        const qint64 ready = FAdapter.size() >= line.ChunkSize ? FAdapterSinceNs : FAdapterSinceNs + spacing;
        return std::max(ready, FNextPieceNs);
    }

    // When a transmission that wants to start at fromNs may start on a line where it waits:
    // after the bytes already on their way (a burst in progress) have crossed it.
    qint64 LineFreeFrom(qint64 fromNs) const
    {
        const qint64 charNs = CharNs();
        qint64 lineEnd = FLineFreeNs;
        qint64 start = std::max(fromNs, FLineFreeNs);
        for (const TQueued& q : FLineQueue) {
            const qint64 at = std::max(q.EarliestNs, lineEnd);
            if (at >= start + std::max<qint64>(charNs, 1))
                break; // room for a byte before it
            lineEnd = at + charNs;
            start = std::max(start, lineEnd);
        }
        return start;
    }

    // The queued byte whose time on a colliding line overlaps a byte starting at atNs; null when none.
    TQueued* Overlapping(qint64 atNs)
    {
        if (!FBus.Line().Collide)
            return nullptr;
        const qint64 charNs = std::max<qint64>(1, CharNs());
        for (TQueued& q : FLineQueue)
            if (q.EarliestNs < atNs + charNs && atNs < q.EarliestNs + charNs)
                return &q;
        return nullptr;
    }

    // The bytes as they end up on the line when sent from startNs on: on a colliding line each
    // is ANDed with a byte already queued at the same time.
    QByteArray AsOnTheLine(const QByteArray& bytes, qint64 startNs)
    {
        QByteArray result = bytes;
        for (int i = 0; i < result.size(); ++i)
            if (const TQueued* q = Overlapping(startNs + i * CharNs()))
                result[i] = char(uint8_t(result[i]) & uint8_t(q->Byte));
        return result;
    }

    // Puts bytes on the line, byte i not before start + i character times.  On a colliding
    // line a byte that overlaps a queued one merges into it (AND) instead of waiting.
    void Enqueue(const QByteArray& bytes, qint64 startNs, int pauseAfter = -1, qint64 pauseNs = 0)
    {
        const qint64 charNs = CharNs();
        for (int i = 0; i < bytes.size(); ++i) {
            qint64 at = startNs + i * charNs;
            if (pauseAfter >= 0 && i >= pauseAfter)
                at += pauseNs;
            if (TQueued* q = Overlapping(at)) {
                q->Byte = char(uint8_t(q->Byte) & uint8_t(bytes[i]));
                continue;
            }
            const TQueued q{at, bytes[i]};
            auto pos = std::upper_bound(FLineQueue.begin(), FLineQueue.end(), q,
                                        [](const TQueued& a, const TQueued& b) { return a.EarliestNs < b.EarliestNs; });
            FLineQueue.insert(pos, q);
        }
    }

    void ReadRequests()
    {
        FMasterIdle = false;
        char buf[1024];
        for (;;) {
            const ssize_t n = read(FPty.Master(), buf, sizeof buf);
            if (n > 0) {
                FRx.append(buf, int(n));
                FLastRxMs = NowMs();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EIO)
                FMasterIdle = true; // no slave open at the moment: look again shortly
            break;
        }
        for (;;) {
            const int len = TMeterBus::FrameLength(FRx);
            if (len <= 0 || FRx.size() < len)
                break;
            const QByteArray frame = FRx.left(len);
            FRx.remove(0, len);
            Serve(frame);
        }
    }

    void OnTimers(qint64 nowNs)
    {
        // Bytes whose last bit has left the line reach the adapter.
        const qint64 charNs = CharNs();
        while (!FLineQueue.empty()) {
            // A colliding line does not make a byte wait: it has merged with what overlapped it.
            const qint64 start = FBus.Line().Collide ? FLineQueue.front().EarliestNs
                                                     : std::max(FLineQueue.front().EarliestNs, FLineFreeNs);
            const qint64 done = start + charNs;
            if (done > nowNs)
                break;
            if (FAdapter.isEmpty())
                FAdapterSinceNs = done;
            FAdapter.append(FLineQueue.front().Byte);
            FLineQueue.pop_front();
            FLineFreeNs = std::max(FLineFreeNs, done);
        }
        // A babbler talks on the idle line.
        if (FBus.Line().BabbleMs > 0 && nowNs >= FNextBabbleNs) {
            if (FLineQueue.empty() && FLineFreeNs <= nowNs && FRequestEndNs <= nowNs) {
                QByteArray burst(1 + int(QRandomGenerator::global()->bounded(4)), '\0');
                for (auto& c : burst)
                    c = char(QRandomGenerator::global()->bounded(256));
                Enqueue(burst, nowNs);
                FNextBabbleNs = nowNs + qint64(FBus.Line().BabbleMs) * 1000000;
            } else {
                FNextBabbleNs = nowNs + 1000000; // look again when the line may be idle
            }
        }
        // The adapter hands them over, whole or in pieces.
        const TLineSettings& line = FBus.Line();
        while (!FAdapter.isEmpty() && AdapterReleaseNs() <= nowNs) {
            const int n =
                line.ChunkSize > 0 ? std::min<int>(line.ChunkSize, int(FAdapter.size())) : int(FAdapter.size());
            Send(FAdapter.left(n));
            FAdapter.remove(0, n);
            FNextPieceNs = nowNs + qint64(line.ChunkSpacingMs) * 1000000;
            FAdapterSinceNs = nowNs;
        }

        const qint64 now = nowNs / 1000000;
        if (!FRx.isEmpty()) {
            const bool unknown = TMeterBus::FrameLength(FRx) < 0;
            if (now - FLastRxMs >= (unknown ? UnknownFrameGapMs : IncompleteFrameGapMs)) {
                const QByteArray frame = FRx;
                FRx.clear();
                if (unknown)
                    Serve(frame);
                else if (FVerbose)
                    Report(stderr, QStringLiteral("dropped incomplete request: %1").arg(RequestText(frame)));
            }
        }
    }

    void Advance()
    {
        const qint64 now = NowNs();
        if (FIntegrate)
            FBus.Advance(double(now - FLastAdvanceNs) / 1e9);
        FLastAdvanceNs = now;
    }

    void Serve(const QByteArray& received)
    {
        Advance();
        const qint64 arrivedNs = NowNs();
        OnTimers(arrivedNs);
        const qint64 charNs = CharNs();
        // Quiet before the request: nothing on its way, and the last byte on the line (an
        // echo, an answer, our own request on a line without echo) long enough ago.
        const qint64 lastByteNs = std::max(FLineFreeNs, FRequestEndNs);
        const bool lineBusy = !FLineQueue.empty() && FLineQueue.front().EarliestNs < arrivedNs;
        const bool quietBefore = !lineBusy && arrivedNs - lastByteNs >= FrameSilenceHalfChars * charNs / 2;
        // The request as the meters hear it: on a colliding line, what it ended up as.
        const QByteArray request = AsOnTheLine(received, arrivedNs);
        const TMeterReply reply = FBus.Transact(request, quietBefore);
        if (FVerbose) {
            QString text = QStringLiteral("request %1 -> ").arg(RequestText(request));
            if (request != received)
                text += QStringLiteral("collided from %1, ").arg(RequestText(received));
            if (reply.Echo.isEmpty())
                text += QStringLiteral("no echo, ");
            else if (reply.Echo != request)
                text += QStringLiteral("echo after noise %1, ")
                            .arg(Hex(reply.Echo.left(reply.Echo.size() - request.size())));
            text += reply.Answer.isEmpty() ? QStringLiteral("no answer") : Hex(reply.Answer);
            if (reply.DelayMs > 0)
                text += QStringLiteral(" after %1 ms").arg(reply.DelayMs);
            if (!reply.TwinAnswer.isEmpty())
                text += QStringLiteral(", twin %1 %2 ms later").arg(Hex(reply.TwinAnswer)).arg(reply.TwinGapMs);
            if (!quietBefore)
                text += QStringLiteral(" (line not quiet before the request)");
            Report(stderr, text);
        }
        // The request is on the line from now on (on a line that does not collide, once the
        // line is free); its echo comes back as it goes out (a noise byte just ahead of it),
        // the answer follows its end after the meter's delay, a twin's answer after that.
        const qint64 now = FBus.Line().Collide ? arrivedNs : LineFreeFrom(arrivedNs);
        const int noise = int(reply.Echo.size() - request.size());
        Enqueue(reply.Echo, now - noise * charNs);
        FRequestEndNs = now + request.size() * charNs;
        const qint64 answerStart = FRequestEndNs + qint64(reply.DelayMs) * 1000000;
        Enqueue(reply.Answer, answerStart, reply.SplitAt, qint64(reply.PauseMs) * 1000000);
        if (!reply.TwinAnswer.isEmpty()) {
            const qint64 answerEnd =
                answerStart + reply.Answer.size() * charNs + (reply.SplitAt >= 0 ? qint64(reply.PauseMs) * 1000000 : 0);
            Enqueue(reply.TwinAnswer, answerEnd + qint64(reply.TwinGapMs) * 1000000);
        }
        OnTimers(NowNs());
    }

    void Send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(FPty.Master(), bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (FVerbose)
                Report(stderr, QStringLiteral("reply cut short: %1 of %2 bytes written").arg(done).arg(bytes.size()));
            return;
        }
    }

    // Returns false at end of input.
    bool ReadCommands()
    {
        char buf[1024];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0)
            return errno == EINTR || errno == EAGAIN;
        if (n == 0) {
            if (!FLine.isEmpty())
                Execute(QString::fromUtf8(FLine));
            FLine.clear();
            return false;
        }
        FLine.append(buf, int(n));
        for (qsizetype eol; !FQuit && (eol = FLine.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(FLine.left(eol));
            FLine.remove(0, eol + 1);
            Execute(line);
        }
        return true;
    }

    void Execute(const QString& line)
    {
        Advance();
        QString error;
        switch (ExecuteSimCommand(FBus, line, error)) {
        case TSimCommandResult::Ok: Report(stdout, QStringLiteral("ok")); break;
        case TSimCommandResult::Quit:
            Report(stdout, QStringLiteral("ok"));
            FQuit = true;
            break;
        case TSimCommandResult::Error: Report(stderr, QStringLiteral("error: %1").arg(error)); break;
        case TSimCommandResult::Empty: break;
        }
    }

    TPty& FPty;
    TMeterBus& FBus;
    const bool FIntegrate;
    const bool FVerbose;
    qint64 FLastAdvanceNs;
    QByteArray FRx;
    qint64 FLastRxMs = 0;
    std::deque<TQueued> FLineQueue; // bytes still to cross the line, by their earliest start
    qint64 FLineFreeNs = 0;         // the line's last byte so far ends then
    QByteArray FAdapter;            // bytes off the line the adapter has not handed over yet
    qint64 FAdapterSinceNs = 0;     // the oldest of them arrived then
    qint64 FNextPieceNs = 0;        // the next piece may go no earlier
    qint64 FRequestEndNs = 0;       // the last request's last byte ends then
    qint64 FNextBabbleNs = 0;       // the babbler's next burst, when it babbles
    bool FMasterIdle = false;
    QByteArray FLine;
    bool FQuit = false;
};

int UsageError(const QString& text)
{
    Report(stderr, QStringLiteral("orvexa-sim: %1\nTry 'orvexa-sim --help'.").arg(text));
    return ExitUsage;
}

bool InstallSignals()
{
    if (!InstallTerminationSignals())
        return false;
    signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvexa-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates flow meters on the LIN bus over a pseudo-terminal.\n"
        "\n"
        "The first line on standard output names the port.  While running, one command per line\n"
        "on standard input, each answered with \"ok\" on standard output or \"error: ...\" on\n"
        "standard error:\n"
        "  silent ADDR                        the meter hears nothing (the line still echoes)\n"
        "  ok ADDR                            the meter answers normally again (no fault, delay or noise)\n"
        "  badcrc ADDR [once]                 answers carry a wrong checksum (the next answer only)\n"
        "  garbage ADDR                       the echo is followed by bytes that form no frame\n"
        "  exception ADDR CODE                every request is refused with exception CODE (1..255)\n"
        "  split ADDR MS                      answers pause MS milliseconds halfway\n"
        "  short ADDR                         reads are answered with one register fewer than asked\n"
        "  set ADDR FLOW COUNTER1 [COUNTER2]  new flow (m3/h) and counters (m3)\n"
        "  delay ADDR MS                      the meter answers MS milliseconds after the request\n"
        "  late ADDR MS                       the meter's next answer only comes MS milliseconds late\n"
        "  noise ADDR echo|answer [BYTE]      a noise byte (255 unless given) before the echo of\n"
        "                                     requests to the meter, or before its answers\n"
        "  noise ADDR off                     no more noise\n"
        "  trail ADDR COUNT [BYTE]            COUNT bytes (0 unless given) follow each answer of the meter\n"
        "  framegap ADDR on|off               the meter frames by silence: it does not hear a request that\n"
        "                                     starts less than 3.5 character times after the last byte\n"
        "  echoflip ADDR on|off               the echo of requests to the meter has one bit flipped\n"
        "  twin ADDR SERIAL MS                a second meter at ADDR (serial SERIAL, no flow, counters 0)\n"
        "                                     answers too, MS milliseconds after the meter's answer ended\n"
        "  twin ADDR off                      the second meter is gone\n"
        "  echo on|off                        the line echoes every request, or none\n"
        "  baud RATE                          bytes paced at RATE baud, 10 bits each (0: at once)\n"
        "  chunk SIZE MS                      bytes handed over in pieces of at most SIZE, at least\n"
        "                                     MS milliseconds apart (as a USB adapter does)\n"
        "  chunk off                          bytes handed over as they come\n"
        "  collide on|off                     overlapping transmissions collide: bytes sent at once are\n"
        "                                     ANDed (zeros dominant), the request too; off: they wait\n"
        "  babble MS                          a burst of 1 to 4 random bytes on the idle line every MS ms\n"
        "  babble off                         no more babble\n"
        "  quit                               stop (as SIGINT and SIGTERM do; end of input does not)\n"
        "ADDR is the meter's current bus address."));
    parser.addHelpOption();
    const QCommandLineOption linkOption(
        QStringLiteral("link"), QStringLiteral("Publish the port as a symbolic link at <path> (removed on exit)."),
        QStringLiteral("path"));
    const QCommandLineOption meterOption(
        QStringLiteral("meter"),
        QStringLiteral("Simulate a meter: bus address 1..255, serial number, flow in m3/h, first and "
                       "optional second volume counter in m3, e.g. 1:123456:3.75:1234.5:12.5. Repeatable."),
        QStringLiteral("ADDR:SERIAL:FLOW:COUNTER1[:COUNTER2]"));
    const QCommandLineOption integrateOption(
        QStringLiteral("integrate"), QStringLiteral("Integrate each meter's flow into its counters over real time "
                                                    "(forward flow into the first, reverse flow into the second)."));
    const QCommandLineOption accessTextOption(
        QStringLiteral("access-text"),
        QStringLiteral("Service access text (at most 15 characters) the meters require before an "
                       "address change. Without it no address change is accepted."),
        QStringLiteral("text"));
    const QCommandLineOption accessFileOption(
        QStringLiteral("access-text-file"),
        QStringLiteral("Read the service access text from the first line of <file> instead "
                       "(keeps it out of the process list)."),
        QStringLiteral("file"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Log every request and reply on standard error."));
    const QCommandLineOption noEchoOption(
        QStringLiteral("no-echo"),
        QStringLiteral("A line without echo: requests do not come back (default: every request comes back)."));
    const QCommandLineOption baudOption(
        QStringLiteral("baud"),
        QStringLiteral("Pace the bytes on the line at <rate> baud, 10 bits each (default 0: at once)."),
        QStringLiteral("rate"));
    const QCommandLineOption chunkOption(
        QStringLiteral("chunk"),
        QStringLiteral("Hand the bytes over in pieces of at most SIZE bytes, at least MS milliseconds apart."),
        QStringLiteral("SIZE:MS"));
    const QCommandLineOption collideOption(
        QStringLiteral("collide"),
        QStringLiteral("Overlapping transmissions collide: bytes sent at once are ANDed (default: they wait)."));
    const QCommandLineOption babbleOption(
        QStringLiteral("babble"),
        QStringLiteral("A burst of 1 to 4 random bytes on the idle line every <ms> milliseconds."),
        QStringLiteral("ms"));
    const QCommandLineOption twinOption(
        QStringLiteral("twin"),
        QStringLiteral("A second meter at the address ADDR of a meter (serial number SERIAL, no flow, counters 0) "
                       "answers every request too, MS milliseconds after that meter's answer has ended. Repeatable."),
        QStringLiteral("ADDR:SERIAL:MS"));
    parser.addOptions({linkOption, meterOption, integrateOption, accessTextOption, accessFileOption, verboseOption,
                       noEchoOption, baudOption, chunkOption, collideOption, babbleOption, twinOption});

    if (!parser.parse(QCoreApplication::arguments()))
        return UsageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (!parser.isSet(linkOption) || parser.value(linkOption).isEmpty())
        return UsageError(QStringLiteral("--link PATH is required"));
    if (parser.values(linkOption).size() > 1)
        return UsageError(QStringLiteral("--link given more than once"));

    TMeterBus bus;
    for (const QString& spec : parser.values(meterOption)) {
        QString error;
        const auto meter = ParseMeterSpec(spec, error);
        if (!meter)
            return UsageError(error);
        if (!bus.Add(*meter))
            return UsageError(QStringLiteral("two meters at bus address %1").arg(meter->Address()));
    }

    bus.Line().Echo = !parser.isSet(noEchoOption);
    QStringList lineCommands;
    if (parser.isSet(baudOption))
        lineCommands << QStringLiteral("baud ") + parser.value(baudOption);
    if (parser.isSet(collideOption))
        lineCommands << QStringLiteral("collide on");
    if (parser.isSet(babbleOption))
        lineCommands << QStringLiteral("babble ") + parser.value(babbleOption);
    if (parser.isSet(chunkOption))
        lineCommands << QStringLiteral("chunk ")
                            + QString(parser.value(chunkOption)).replace(QLatin1Char(':'), QLatin1Char(' '));
    for (const QString& spec : parser.values(twinOption))
        lineCommands << QStringLiteral("twin ") + QString(spec).replace(QLatin1Char(':'), QLatin1Char(' '));
    for (const QString& command : lineCommands) {
        QString error;
        if (ExecuteSimCommand(bus, command, error) != TSimCommandResult::Ok)
            return UsageError(error);
    }

    // The access text is a secret: it is never printed, not even in an error.
    QString accessText;
    if (parser.isSet(accessTextOption) && parser.isSet(accessFileOption))
        return UsageError(QStringLiteral("give --access-text or --access-text-file, not both"));
    if (parser.isSet(accessTextOption))
        accessText = parser.value(accessTextOption);
    if (parser.isSet(accessFileOption)) {
        QFile file(parser.value(accessFileOption));
        if (!file.open(QIODevice::ReadOnly))
            return UsageError(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        accessText = QString::fromUtf8(file.readLine()).trimmed();
    }
    if (accessText.size() > 15)
        return UsageError(QStringLiteral("the access text is longer than 15 characters"));
    bus.SetAccessText(accessText);

    if (!InstallSignals()) {
        Report(stderr, QStringLiteral("orvexa-sim: %1").arg(SysError("cannot set up signal handling")));
        return ExitFailure;
    }
    TPty pty;
    QString error;
    const QString link = parser.value(linkOption);
    if (!pty.Open(link, error)) {
        Report(stderr, QStringLiteral("orvexa-sim: %1").arg(error));
        return ExitFailure;
    }

    QStringList addresses;
    for (const auto& m : bus.Meters())
        addresses << QString::number(m.Address());
    Report(stdout, QStringLiteral("orvexa-sim: port %1 -> %2, meters at %3")
                       .arg(link, pty.SlaveName(),
                            addresses.isEmpty() ? QStringLiteral("no address") : addresses.join(QStringLiteral(", "))));

    TSimulator sim(pty, bus, parser.isSet(integrateOption), parser.isSet(verboseOption));
    return sim.Run();
}
