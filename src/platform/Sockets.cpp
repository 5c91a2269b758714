/*
 * Puts Winsock and POSIX stream sockets behind one set of free functions, so callers handle no
 * platform types. A lookup yields raw address copies; a non-blocking socket is opened for one of
 * them, the connect is started with the port, its end is awaited as writability, and ConnectError
 * then tells the outcome. Failures travel as the system's last error code, which must be read
 * before another system call replaces it. On Windows, Start has to run before the other calls.
 */
#include "platform/Sockets.h"

#include <cstring>
#include <system_error>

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

namespace Sockets {

static_assert(sizeof(TAddress::Bytes) >= sizeof(sockaddr_storage), "an address must fit any sockaddr");

namespace {

#ifdef Q_OS_WIN
using TNative = SOCKET;
using TLength = int;
using TPollFd = WSAPOLLFD;
constexpr int SendFlags = 0;
int PollOne(TPollFd* fd, int ms)
{
    return WSAPoll(fd, 1, ms);
}
void CloseNative(TNative s)
{
    closesocket(s);
}
bool MakeNonBlocking(TNative s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
// On Windows getaddrinfo returns Winsock codes, which the system message table covers; elsewhere
// its codes are a separate set with their own texts.
QString LookupErrorText(int rc)
{
    return ErrorText(rc);
}
#else
using TNative = int;
using TLength = size_t;
using TPollFd = pollfd;
#ifdef MSG_NOSIGNAL
constexpr int SendFlags = MSG_NOSIGNAL; // a closed peer gives EPIPE, not SIGPIPE
#else
constexpr int SendFlags = 0;
#endif
int PollOne(TPollFd* fd, int ms)
{
    return ::poll(fd, 1, ms);
}
void CloseNative(TNative s)
{
    ::close(s);
}
bool MakeNonBlocking(TNative s)
{
    const int fl = ::fcntl(s, F_GETFL, 0);
    // Flags already set are kept. Close-on-exec keeps the descriptor out of programs this process
    // starts.
    return fl != -1 && ::fcntl(s, F_SETFL, fl | O_NONBLOCK) != -1 && ::fcntl(s, F_SETFD, FD_CLOEXEC) != -1;
}
QString LookupErrorText(int rc)
{
    return QString::fromLocal8Bit(::gai_strerror(rc));
}
#endif

TNative Native(TSocket s)
{
    return static_cast<TNative>(s);
}

// Copying gives a correctly aligned object whatever the alignment of Bytes, and one that
// StartConnect can write the port into without changing the caller's address.
sockaddr_storage Storage(const TAddress& a)
{
    sockaddr_storage s;
    std::memcpy(&s, a.Bytes, sizeof s);
    return s;
}

} // namespace

bool TAddress::operator==(const TAddress& Other) const
{
    return Len == Other.Len && std::memcmp(Bytes, Other.Bytes, static_cast<size_t>(Len)) == 0;
}

void Start()
{
#ifdef Q_OS_WIN
    // The local static makes the startup run once, on the first call, even when threads race to
    // it.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
#endif
}

// Results are appended to Found, which is not cleared first. With Numeric only a literal address
// is accepted and no name is resolved; otherwise the call may block on the resolver.
bool Lookup(const QString& Name, bool Numeric, std::vector<TAddress>& Found, QString& Error)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the resolver may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = Numeric ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    const QByteArray name = Name.toUtf8();
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (rc != 0) {
        Error = LookupErrorText(rc);
        return false;
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TAddress addr;
        // Storage copies a whole sockaddr_storage, not just Len bytes, so the tail must be
        // defined.
        std::memset(addr.Bytes, 0, sizeof addr.Bytes);
        std::memcpy(addr.Bytes, a->ai_addr, a->ai_addrlen);
        addr.Len = static_cast<int>(a->ai_addrlen);
        Found.push_back(addr);
    }
    ::freeaddrinfo(list);
    return true;
}

TSocket OpenStream(const TAddress& Address)
{
    const TNative s = ::socket(Storage(Address).ss_family, SOCK_STREAM, IPPROTO_TCP);
#ifdef Q_OS_WIN
    if (s == INVALID_SOCKET)
        return NoSocket;
#else
    if (s < 0)
        return NoSocket;
#endif
    if (!MakeNonBlocking(s)) {
        // Closing may overwrite the error code, so it is saved and put back for the caller's
        // LastError().
        const int err = LastError();
        CloseNative(s);
#ifdef Q_OS_WIN
        WSASetLastError(err);
#else
        errno = err;
#endif
        return NoSocket;
    }
    return static_cast<TSocket>(s);
}

void SetNoDelay(TSocket Socket, bool NoDelay)
{
    const int on = NoDelay ? 1 : 0;
    ::setsockopt(Native(Socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void SetUserTimeout(TSocket Socket, int Ms)
{
#ifdef TCP_USER_TIMEOUT
    // A negative value becomes 0, which selects the system's default.
    const unsigned int timeout = static_cast<unsigned int>(qMax(0, Ms));
    ::setsockopt(Native(Socket), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
#else
    Q_UNUSED(Socket);
    Q_UNUSED(Ms);
#endif
}

// Returns 0 when connected at once, else the error code; on a non-blocking socket the usual one is
// that which ConnectInProgress accepts.
int StartConnect(TSocket Socket, const TAddress& Address, int Port)
{
    sockaddr_storage addr = Storage(Address);
    const quint16 port = htons(static_cast<quint16>(Port));
    if (addr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&addr)->sin_port = port;
    else
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = port;
    const int rc =
        ::connect(Native(Socket), reinterpret_cast<const sockaddr*>(&addr), static_cast<socklen_t>(Address.Len));
    return rc == 0 ? 0 : LastError();
}

bool ConnectInProgress(int Error)
{
#ifdef Q_OS_WIN
    return Error == WSAEWOULDBLOCK || Error == WSAEINPROGRESS;
#else
    return Error == EINPROGRESS;
#endif
}

// Reading SO_ERROR also clears it, so the result should be kept: a second call may return 0.
int ConnectError(TSocket Socket)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(Native(Socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        err = LastError();
    return err;
}

void Close(TSocket Socket, bool Abortive)
{
    if (Abortive) {
        // Lingering for zero seconds makes the close drop unsent data and reset the connection.
        linger lg;
        lg.l_onoff = 1;
        lg.l_linger = 0;
        ::setsockopt(Native(Socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
    }
    CloseNative(Native(Socket));
}

bool WaitReady(TSocket Socket, TWaitFor What, int Ms)
{
    TPollFd p;
    p.fd = Native(Socket);
    p.events = What == TWaitFor::Readable ? POLLIN : POLLOUT;
    p.revents = 0;
    const int rc = PollOne(&p, Ms);
    // A timeout or an interrupted wait gives false. Other poll failures count as ready, so the
    // caller's next socket call meets the error instead of waiting on.
    return rc > 0 || (rc < 0 && !Interrupted(LastError()));
}

// May take fewer than Size bytes; a negative result leaves its reason in LastError().
qint64 Send(TSocket Socket, const char* Data, qint64 Size)
{
    return ::send(Native(Socket), Data, static_cast<TLength>(Size), SendFlags);
}

// Zero for a non-zero Size means the peer has finished sending.
qint64 Receive(TSocket Socket, char* Data, qint64 Size)
{
    return ::recv(Native(Socket), Data, static_cast<TLength>(Size), 0);
}

int LastError()
{
#ifdef Q_OS_WIN
    return WSAGetLastError();
#else
    return errno;
#endif
}

bool WouldBlock(int Error)
{
#ifdef Q_OS_WIN
    return Error == WSAEWOULDBLOCK;
#else
    return Error == EAGAIN || Error == EWOULDBLOCK;
#endif
}

bool Interrupted(int Error)
{
#ifdef Q_OS_WIN
    return Error == WSAEINTR;
#else
    return Error == EINTR;
#endif
}

QString ErrorText(int Error)
{
    return QString::fromStdString(std::system_category().message(Error));
}

} // namespace Sockets
