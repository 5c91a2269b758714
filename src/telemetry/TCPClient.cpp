#include "TCPClient.h"

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using TClock = std::chrono::steady_clock;

// The few calls that differ between Winsock and POSIX sockets.
#ifdef Q_OS_WIN
using TNativeSocket = SOCKET;
using TPollFd = WSAPOLLFD;
constexpr int SendFlags = 0;
int LastSocketError() { return WSAGetLastError(); }
bool WouldBlock(int e) { return e == WSAEWOULDBLOCK; }
bool ConnectInProgress(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool Interrupted(int e) { return e == WSAEINTR; }
int PollOne(TPollFd* fd, int ms) { return WSAPoll(fd, 1, ms); }
void CloseNative(TNativeSocket s) { closesocket(s); }
bool PrepareSocket(TNativeSocket s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
void StartSockets()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}
#else
using TNativeSocket = int;
using TPollFd = pollfd;
#ifdef MSG_NOSIGNAL
constexpr int SendFlags = MSG_NOSIGNAL;   // a closed peer gives EPIPE, not SIGPIPE
#else
constexpr int SendFlags = 0;
#endif
int LastSocketError() { return errno; }
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
bool ConnectInProgress(int e) { return e == EINPROGRESS; }
bool Interrupted(int e) { return e == EINTR; }
int PollOne(TPollFd* fd, int ms) { return ::poll(fd, 1, ms); }
void CloseNative(TNativeSocket s) { ::close(s); }
bool PrepareSocket(TNativeSocket s)
{
    const int fl = ::fcntl(s, F_GETFL, 0);
    return fl != -1 && ::fcntl(s, F_SETFL, fl | O_NONBLOCK) != -1 && ::fcntl(s, F_SETFD, FD_CLOEXEC) != -1;
}
void StartSockets() {}
#endif

TNativeSocket Native(qintptr s) { return static_cast<TNativeSocket>(s); }

QString ErrorText(int e)
{
    return QString::fromStdString(std::system_category().message(e));
}

constexpr int ScratchSize = 64 * 1024;
constexpr qint64 MaxDiscardPerRead = 1024 * 1024;   // keeps a flooding peer from pinning the thread

} // namespace

// One address of a host, in the form the socket calls take.
struct TTCPClient::TAddress {
    sockaddr_storage Addr;
    socklen_t Len;

    bool operator==(const TAddress& Other) const
    {
        return Len == Other.Len && std::memcmp(&Addr, &Other.Addr, Len) == 0;
    }
};

// One host lookup, run on a helper thread of its own so that a hanging name server never
// holds up the caller beyond its deadline.  Shared with that thread until it finishes.
struct TTCPClient::TLookup {
    TLookup(QString host, TResolver resolver) : Host(std::move(host)), Resolver(std::move(resolver)) {}

    const QString Host;
    const TResolver Resolver;
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    QString Error;
    std::vector<TAddress> Addresses;

    // The IPv4 and IPv6 addresses getaddrinfo gives for Name (Numeric: only when Name is an
    // address itself).  Returns the getaddrinfo code.
    static int Find(const QString& Name, bool Numeric, std::vector<TAddress>& Found, QString& Error)
    {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = Numeric ? AI_NUMERICHOST : 0;
        addrinfo* list = nullptr;
        const QByteArray name = Name.toUtf8();
        const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
        if (rc != 0) {
#ifdef Q_OS_WIN
            Error = QStringLiteral("host %1 not found: %2").arg(Name, ErrorText(rc));
#else
            Error = QStringLiteral("host %1 not found: %2").arg(Name, QString::fromLocal8Bit(::gai_strerror(rc)));
#endif
            return rc;
        }
        for (addrinfo* a = list; a; a = a->ai_next) {
            if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            TAddress addr;
            std::memset(&addr.Addr, 0, sizeof addr.Addr);
            std::memcpy(&addr.Addr, a->ai_addr, a->ai_addrlen);
            addr.Len = static_cast<socklen_t>(a->ai_addrlen);
            Found.push_back(addr);
        }
        ::freeaddrinfo(list);
        return 0;
    }

    // Looks Host up (Numeric: only takes it when it is an address).  Returns the getaddrinfo
    // code of a numeric look, 0 otherwise; the outcome is in Addresses and Error.
    int Run(bool Numeric)
    {
        std::vector<TAddress> found;
        QString error;
        int rc = 0;
        if (Numeric || !Resolver) {
            rc = Find(Host, Numeric, found, error);
        } else {
            try {
                for (const QString& text : Resolver(Host))
                    if (Find(text, true, found, error) != 0)
                        break;
            } catch (const std::exception& e) {
                error = QStringLiteral("host %1 not found: %2").arg(Host, QString::fromUtf8(e.what()));
            }
        }
        if (rc == 0 && error.isEmpty() && found.empty())
            error = QStringLiteral("host %1 has no IPv4 or IPv6 address").arg(Host);
        {
            std::lock_guard<std::mutex> l(Lock);
            Addresses = std::move(found);
            Error = error;
            Finished = true;
        }
        Done.notify_all();
        return Numeric ? rc : 0;
    }
};

TTCPClient::TTCPClient(const std::atomic<bool>* Abort) : FAbort(Abort)
{
    StartSockets();
}

TTCPClient::~TTCPClient()
{
    CloseSocket(true);
}

bool TTCPClient::Connected() const
{
    return FSocket != -1 && !FPeerClosed;
}

void TTCPClient::CloseSocket(bool Abortive)
{
    if (FSocket == -1)
        return;
    if (Abortive) {
        linger lg;
        lg.l_onoff = 1;
        lg.l_linger = 0;
        ::setsockopt(Native(FSocket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
    }
    CloseNative(Native(FSocket));
    FSocket = -1;
    FPeerClosed = false;
    FUnsent = false;
}

void TTCPClient::Disconnect()
{
    CloseSocket(FUnsent);
}

int TTCPClient::WaitSocket(short Events, TDeadline Deadline, short* Revents) const
{
    for (;;) {
        if (Aborted())
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        const int slice = static_cast<int>(std::clamp<long long>(left, 0, AbortSliceMs));
        TPollFd p;
        p.fd = Native(FSocket);
        p.events = Events;
        p.revents = 0;
        const int rc = PollOne(&p, slice);
        if (rc > 0) {
            if (Revents)
                *Revents = p.revents;
            return 1;
        }
        if (rc < 0 && !Interrupted(LastSocketError()))
            return 1;   // let the following call report the socket's error
        if (left <= 0)
            return 0;
    }
}

std::shared_ptr<TTCPClient::TLookup> TTCPClient::Resolve(TDeadline Deadline)
{
    auto numeric = std::make_shared<TLookup>(Host, Resolver);
    if (numeric->Run(true) == 0) {
        if (!numeric->Error.isEmpty())
            throw ETCPClientError(numeric->Error);
        return numeric;
    }

    // A name.  One lookup thread at a time: a lookup that outlived its caller's deadline is
    // waited for again by the next attempt instead of starting another.
    auto waitFor = [&](const std::shared_ptr<TLookup>& lookup) {
        std::unique_lock<std::mutex> l(lookup->Lock);
        while (!lookup->Finished && !Aborted() && TClock::now() < Deadline)
            lookup->Done.wait_for(l, std::chrono::milliseconds(AbortSliceMs));
        return lookup->Finished;
    };
    if (FPendingLookup && FPendingLookup->Host != Host) {
        if (!waitFor(FPendingLookup))
            throw ETCPClientError(QStringLiteral("lookup of host %1 still running").arg(FPendingLookup->Host));
        FPendingLookup.reset();
    }
    if (!FPendingLookup) {
        FPendingLookup = std::make_shared<TLookup>(Host, Resolver);
        std::thread([lookup = FPendingLookup] { lookup->Run(false); }).detach();
    }
    if (!waitFor(FPendingLookup)) {
        if (Aborted())
            throw ETCPClientError(QStringLiteral("connect aborted"));
        throw ETCPClientError(QStringLiteral("lookup of host %1 timed out").arg(Host));
    }
    std::shared_ptr<TLookup> done;
    done.swap(FPendingLookup);
    std::lock_guard<std::mutex> l(done->Lock);
    if (!done->Error.isEmpty())
        throw ETCPClientError(done->Error);
    return done;
}

void TTCPClient::Connect()
{
    CloseSocket(true);
    if (Host.isEmpty())
        throw ETCPClientError(QStringLiteral("no host"));
    if (Port < 0 || Port > 65535)
        throw ETCPClientError(QStringLiteral("port %1 out of range").arg(Port));

    const TDeadline start = TClock::now();
    const TDeadline total = start + std::chrono::milliseconds(qMax(0, TotalConnectTimeout));
    const std::shared_ptr<TLookup> lookup =
        Resolve(std::min(total, start + std::chrono::milliseconds(qMax(0, LookupTimeout))));
    std::vector<TAddress> addresses = lookup->Addresses;
    // The address that worked last time first: a host whose first address is dropped
    // silently is then reached at once on every reconnect.
    if (FLastGood) {
        const auto good = std::find(addresses.begin(), addresses.end(), *FLastGood);
        if (good != addresses.end())
            std::rotate(addresses.begin(), good, good + 1);
    }

    QString lastError = QStringLiteral("no address");
    for (const TAddress& a : addresses) {
        if (Aborted())
            throw ETCPClientError(QStringLiteral("connect aborted"));
        if (TClock::now() >= total) {
            lastError = QStringLiteral("out of time before the next address");
            break;
        }
        switch (ConnectTo(a, std::min(total, TClock::now() + std::chrono::milliseconds(qMax(0, ConnectTimeout))),
                          lastError)) {
        case TAttempt::Connected:
            FLastGood = std::make_unique<TAddress>(a);
            return;
        case TAttempt::Aborted:
            throw ETCPClientError(QStringLiteral("connect aborted"));
        case TAttempt::Failed:
            break;
        }
    }
    throw ETCPClientError(QStringLiteral("connect to %1:%2 failed: %3").arg(Host).arg(Port).arg(lastError));
}

TTCPClient::TAttempt TTCPClient::ConnectTo(const TAddress& Address, TDeadline Deadline, QString& Error)
{
    sockaddr_storage addr = Address.Addr;
    const quint16 port = htons(static_cast<quint16>(Port));
    if (addr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&addr)->sin_port = port;
    else
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = port;

    const TNativeSocket s = ::socket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP);
#ifdef Q_OS_WIN
    if (s == INVALID_SOCKET) {
#else
    if (s < 0) {
#endif
        Error = ErrorText(LastSocketError());
        return TAttempt::Failed;
    }
    FSocket = static_cast<qintptr>(s);
    if (!PrepareSocket(s)) {
        Error = ErrorText(LastSocketError());
        CloseSocket(true);
        return TAttempt::Failed;
    }
    const int noDelay = UseNagle ? 0 : 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
#ifdef TCP_USER_TIMEOUT
    const unsigned int userTimeout = static_cast<unsigned int>(qMax(0, UserTimeout));
    ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#endif
    const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), Address.Len);
    int err = rc == 0 ? 0 : LastSocketError();
    if (rc != 0 && ConnectInProgress(err)) {
        const int w = WaitSocket(POLLOUT, Deadline);
        if (w <= 0) {
            CloseSocket(true);
            Error = QStringLiteral("connect timed out");
            return w < 0 ? TAttempt::Aborted : TAttempt::Failed;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
            err = LastSocketError();
    }
    if (err == 0)
        return TAttempt::Connected;
    Error = ErrorText(err);
    CloseSocket(true);
    return TAttempt::Failed;
}

void TTCPClient::Write(const QByteArray& Data)
{
    if (!Connected())
        throw ETCPClientError(QStringLiteral("not connected"));
    if (Data.isEmpty())
        return;
    FUnsent = true;
    const TDeadline deadline = TClock::now() + std::chrono::milliseconds(WriteTimeout);
    const char* p = Data.constData();
    qint64 left = Data.size();
    while (left > 0) {
        const auto n = ::send(Native(FSocket), p, static_cast<size_t>(qMin<qint64>(left, 1 << 30)), SendFlags);
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        const int err = LastSocketError();
        if (n < 0 && (WouldBlock(err) || Interrupted(err))) {
            const int w = WaitSocket(POLLOUT, deadline);
            if (w == 0)
                throw ETCPClientError(QStringLiteral("write timed out"));
            if (w < 0)
                throw ETCPClientError(QStringLiteral("write aborted"));
            continue;
        }
        FPeerClosed = true;
        throw ETCPClientError(QStringLiteral("write failed: %1").arg(ErrorText(err)));
    }
    FUnsent = false;
}

bool TTCPClient::CheckForData(int TimeoutMs)
{
    if (!Connected())
        throw ETCPClientError(QStringLiteral("not connected"));
    const int w = WaitSocket(POLLIN, TClock::now() + std::chrono::milliseconds(TimeoutMs));
    if (w < 0)
        throw ETCPClientError(QStringLiteral("read aborted"));
    if (w == 0)
        return false;
    char scratch[4096];
    const auto n = ::recv(Native(FSocket), scratch, sizeof scratch, 0);
    if (n > 0)
        return true;
    const int err = LastSocketError();
    if (n < 0 && (WouldBlock(err) || Interrupted(err)))
        return false;
    FPeerClosed = true;
    if (n == 0)
        throw ETCPClientError(QStringLiteral("connection closed by the peer"));
    throw ETCPClientError(QStringLiteral("read failed: %1").arg(ErrorText(err)));
}

qint64 TTCPClient::ReadAvailable()
{
    if (!Connected())
        return 0;
    std::unique_ptr<char[]> scratch(new char[ScratchSize]);
    const TDeadline deadline = TClock::now() + std::chrono::milliseconds(ReadTimeout);
    qint64 total = 0;
    while (total < MaxDiscardPerRead && !Aborted() && TClock::now() < deadline) {
        const auto n = ::recv(Native(FSocket), scratch.get(), ScratchSize, 0);
        if (n > 0) {
            total += n;
            continue;
        }
        const int err = LastSocketError();
        if (n < 0 && Interrupted(err))
            continue;
        if (n == 0 || !WouldBlock(err))
            FPeerClosed = true;
        break;
    }
    return total;
}
