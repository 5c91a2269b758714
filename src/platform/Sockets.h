#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// The socket calls a TCP client needs, the same on Winsock and POSIX sockets.  Sockets are
// non-blocking; a call that fails leaves its reason in LastError().
namespace Sockets {

using TSocket = qintptr;
constexpr TSocket NoSocket = -1;

// One IPv4 or IPv6 address of a host, without a port.
struct TAddress {
    unsigned char Bytes[128]; // a sockaddr of the address's family
    int Len = 0;

    bool operator==(const TAddress& Other) const;
};

enum class TWaitFor { Readable, Writable };

// Makes the socket calls usable in this process; call before any other.  Idempotent.
void Start();

// The IPv4 and IPv6 addresses of Name, in the system's order (Numeric: only when Name is an
// address itself).  False when the lookup failed; Error then says why.
bool Lookup(const QString& Name, bool Numeric, std::vector<TAddress>& Found, QString& Error);

// A non-blocking TCP socket for Address's family, not inherited by child processes; NoSocket
// when that fails.
TSocket OpenStream(const TAddress& Address);
// Sends segments at once instead of gathering small writes (Nagle's algorithm off).
void SetNoDelay(TSocket Socket, bool NoDelay);
// How long sent data may stay unacknowledged before the connection fails, where supported.
void SetUserTimeout(TSocket Socket, int Ms);
// Starts connecting to Port at Address: 0 when connected at once, else the error code;
// ConnectInProgress tells the one that means "wait until writable, then ask ConnectError".
int StartConnect(TSocket Socket, const TAddress& Address, int Port);
bool ConnectInProgress(int Error);
// The outcome of a connect that was in progress: 0 connected, else the error code.
int ConnectError(TSocket Socket);
// Closes the socket; Abortive resets the connection and drops what the peer has not taken.
void Close(TSocket Socket, bool Abortive);

// Waits at most Ms for the socket: true when ready or failed (the next call then reports the
// error), false when the time ran out or a signal interrupted the wait.
bool WaitReady(TSocket Socket, TWaitFor What, int Ms);
// Sends what the socket takes now and never raises SIGPIPE: the bytes sent, or -1.
qint64 Send(TSocket Socket, const char* Data, qint64 Size);
// Receives what has arrived: the bytes received, 0 when the peer closed, or -1.
qint64 Receive(TSocket Socket, char* Data, qint64 Size);

int LastError();
bool WouldBlock(int Error);
bool Interrupted(int Error);
QString ErrorText(int Error);

} // namespace Sockets
