#pragma once

#include "platform/Exception.h"
#include "platform/Sockets.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// Failure of a TCP client operation; the message says what failed and why.
class ETCPClientError : public Exception {
public:
    using Exception::Exception;
};

// A small blocking TCP client for one thread: connect, write whole byte arrays, look for
// and discard incoming data.  Every wait is bounded and sliced so that the abort flag given
// at creation ends it within AbortSliceMs (the operation then fails).  Nothing received is
// kept, so memory stays bounded whatever the peer sends.
class TTCPClient {
public:
    static constexpr int AbortSliceMs = 50;

    // Gives the addresses of a host name as numeric texts ("192.0.2.1", "2001:db8::1"), in
    // the order to try them; raises ETCPClientError when the name cannot be resolved.  Runs
    // on a helper thread of its own.  Numeric hosts never reach it.
    using TResolver = std::function<QStringList(const QString& Host)>;

    explicit TTCPClient(const std::atomic<bool>* Abort = nullptr);
    ~TTCPClient();
    TTCPClient(const TTCPClient&) = delete;
    TTCPClient& operator=(const TTCPClient&) = delete;

    // Settings; take effect at the next Connect.
    QString Host;
    int Port = 0;
    bool UseNagle = true;
    int LookupTimeout = 5000;        // ms for resolving a host name
    int ConnectTimeout = 5000;       // ms for each address of the host
    int TotalConnectTimeout = 30000; // ms for one Connect, lookup and every address included
    TResolver Resolver;              // empty: the system's resolver
    int WriteTimeout = 2000;         // ms for one whole write
    int ReadTimeout = 100;           // ms for one ReadAvailable
    int UserTimeout = 10000;         // ms the peer may leave sent data unacknowledged (where supported)

    // The socket is open and the peer is not known to have closed it.
    bool Connected() const;
    // Resolves Host and tries its addresses in turn, each with ConnectTimeout of its own, until
    // one connects; the address that connected last is tried first.  Closes an old socket
    // first.  Raises when none connected within TotalConnectTimeout.
    void Connect();
    // Closes the socket without a goodbye; data the peer has not taken is dropped.
    void Disconnect();
    // Writes all of Data, waiting at most WriteTimeout for the peer to take it.
    void Write(const QByteArray& Data);
    // Waits at most TimeoutMs for incoming data and discards what arrived; true when some
    // did.  Raises when the peer closed or reset the connection.
    bool CheckForData(int TimeoutMs);
    // Reads and discards what is available, for at most ReadTimeout.  Errors only mark the
    // connection closed (Connected turns false); returns the number of bytes discarded.
    qint64 ReadAvailable();
    // Forgets received but unread input (none is ever kept).
    void ClearInput() {}

private:
    using TAddress = Sockets::TAddress;
    struct TLookup;
    using TDeadline = std::chrono::steady_clock::time_point;

    bool Aborted() const { return FAbort && FAbort->load(); }
    // Waits for the socket until the deadline; 1 ready, 0 timed out, -1 aborted.
    int WaitSocket(Sockets::TWaitFor What, TDeadline Deadline) const;
    std::shared_ptr<TLookup> Resolve(TDeadline Deadline);
    enum class TAttempt { Connected, Failed, Aborted };
    // One connect to one address, bounded by Deadline; a failure's reason goes to Error.
    TAttempt ConnectTo(const TAddress& Address, TDeadline Deadline, QString& Error);
    void CloseSocket(bool Abortive);

    const std::atomic<bool>* FAbort;
    Sockets::TSocket FSocket = Sockets::NoSocket;
    bool FPeerClosed = false;
    bool FUnsent = false;                    // a write did not finish: close abortively so the kernel drops it
    std::shared_ptr<TLookup> FPendingLookup; // at most one host lookup in flight
    std::unique_ptr<TAddress> FLastGood;     // the address of the last connect that succeeded
};
