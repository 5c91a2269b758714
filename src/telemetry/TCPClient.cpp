/*
 * Offers blocking calls over a non-blocking TCP socket: connecting, writing and checking for input
 * wait in short slices until a deadline passes or an abort is requested. Connect resolves the
 * host, tries its addresses in turn and keeps the first socket that works; Write and CheckForData
 * throw without such a connection. Two flags carry state between calls: one says that the peer is
 * gone, the other that a write did not finish, which decides how Disconnect closes. Name lookups
 * run on a detached thread that shares its record with the client.
 */
#include "telemetry/TCPClient.h"

#include "platform/ExceptionText.h"

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int ScratchSize = 64 * 1024;
constexpr qint64 MaxDiscardPerRead = 1024 * 1024; // keeps a flooding peer from pinning the thread

} // namespace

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

    // The addresses of Name (Numeric: only when Name is an address itself); false when
    // the lookup failed, Error then says why.
    static bool Find(const QString& Name, bool Numeric, std::vector<TAddress>& Found, QString& Error)
    {
        QString reason;
        if (Sockets::Lookup(Name, Numeric, Found, reason))
            return true;
        Error = QStringLiteral("host %1 not found: %2").arg(Name, reason);
        return false;
    }

    // Looks Host up (Numeric: only takes it when it is an address).  False when a numeric
    // look found Host is no address; the outcome is in Addresses and Error.
    bool Run(bool Numeric)
    {
        std::vector<TAddress> found;
        QString error;
        bool looked = true;
        // A numeric look bypasses the Resolver, so a literal address is settled without calling
        // it.
        if (Numeric || !Resolver) {
            looked = Find(Host, Numeric, found, error);
        } else {
            try {
                // The Resolver's texts must be addresses themselves; the first that is not ends
                // the loop, and its error fails the whole lookup.
                for (const QString& text : Resolver(Host))
                    if (!Find(text, true, found, error))
                        break;
            } catch (const std::exception& e) {
                error = QStringLiteral("host %1 not found: %2").arg(Host, ExceptionText(e));
            }
        }
        if (looked && error.isEmpty() && found.empty())
            error = QStringLiteral("host %1 has no IPv4 or IPv6 address").arg(Host);
        {
            // Results and Finished change under one lock, so a waiter that sees Finished also sees
            // the results complete.
            std::lock_guard<std::mutex> l(Lock);
            Addresses = std::move(found);
            Error = error;
            Finished = true;
        }
        Done.notify_all();
        // A failed name lookup still gives true and carries its failure in Error; only a numeric
        // look gives false, which sends Resolve on to the name lookup.
        return !Numeric || looked;
    }
};

TTCPClient::TTCPClient(const std::atomic<bool>* Abort) : FAbort(Abort)
{
    Sockets::Start();
}

TTCPClient::~TTCPClient()
{
    CloseSocket(true);
}

bool TTCPClient::Connected() const
{
    // After the peer has closed, the socket still exists until CloseSocket but no longer counts as
    // connected.
    return FSocket != Sockets::NoSocket && !FPeerClosed;
}

void TTCPClient::CloseSocket(bool Abortive)
{
    if (FSocket == Sockets::NoSocket)
        return;
    Sockets::Close(FSocket, Abortive);
    FSocket = Sockets::NoSocket;
    FPeerClosed = false;
    FUnsent = false;
}

void TTCPClient::Disconnect()
{
    // FUnsent is still set after a Write that threw, so data cut short ends in a reset.
    CloseSocket(FUnsent);
}

// Gives 1 when ready, 0 at the deadline and -1 on abort, which is looked at first and so wins over
// a ready socket. A deadline already past still gets one look with a wait of 0.
int TTCPClient::WaitSocket(Sockets::TWaitFor What, TDeadline Deadline) const
{
    for (;;) {
        if (Aborted())
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        const int slice = static_cast<int>(std::clamp<long long>(left, 0, AbortSliceMs));
        if (Sockets::WaitReady(FSocket, What, slice))
            return 1;
        // left was measured before the wait, so a slice that used up the time is followed by one
        // last look.
        if (left <= 0)
            return 0;
    }
}

// Host is first tried as a literal address on the calling thread; only a name needs the helper
// thread. What is returned has finished without an error, and other outcomes throw.
std::shared_ptr<TTCPClient::TLookup> TTCPClient::Resolve(TDeadline Deadline)
{
    auto numeric = std::make_shared<TLookup>(Host, Resolver);
    if (numeric->Run(true)) {
        if (!numeric->Error.isEmpty())
            throw ETCPClientError(numeric->Error);
        return numeric;
    }

    // A name.  One lookup thread at a time: a lookup that outlived its caller's deadline is
    // waited for again by the next attempt instead of starting another.
    auto waitFor = [&](const std::shared_ptr<TLookup>& lookup) {
        // The wait is sliced because raising the abort flag does not notify Done.
        std::unique_lock<std::mutex> l(lookup->Lock);
        while (!lookup->Finished && !Aborted() && TClock::now() < Deadline)
            lookup->Done.wait_for(l, std::chrono::milliseconds(AbortSliceMs));
        return lookup->Finished;
    };
    // Host has changed since that lookup began. Its result is useless now, but it must end before
    // another thread starts, and waiting for it uses up the same deadline.
    if (FPendingLookup && FPendingLookup->Host != Host) {
        if (!waitFor(FPendingLookup))
            throw ETCPClientError(QStringLiteral("lookup of host %1 still running").arg(FPendingLookup->Host));
        FPendingLookup.reset();
    }
    if (!FPendingLookup) {
        FPendingLookup = std::make_shared<TLookup>(Host, Resolver);
        // The lambda holds its own shared_ptr, so the record survives if this client is destroyed
        // during the lookup.
        std::thread([lookup = FPendingLookup] { lookup->Run(false); }).detach();
    }
    if (!waitFor(FPendingLookup)) {
        if (Aborted())
            throw ETCPClientError(QStringLiteral("connect aborted"));
        throw ETCPClientError(QStringLiteral("lookup of host %1 timed out").arg(Host));
    }
    // Taken out on success and failure alike, so the next Connect looks the name up afresh.
    std::shared_ptr<TLookup> done;
    done.swap(FPendingLookup);
    std::lock_guard<std::mutex> l(done->Lock);
    if (!done->Error.isEmpty())
        throw ETCPClientError(done->Error);
    return done;
}

void TTCPClient::Connect()
{
    // Done before the checks, so a Connect that throws leaves no old connection behind.
    CloseSocket(true);
    if (Host.isEmpty())
        throw ETCPClientError(QStringLiteral("no host"));
    if (Port < 0 || Port > 65535)
        throw ETCPClientError(QStringLiteral("port %1 out of range").arg(Port));

    const TDeadline start = TClock::now();
    // The total covers the lookup and all addresses; each step gets its own limit or what is left,
    // whichever is less. With a total of 10000 ms, a lookup that takes 3000 leaves 7000 for
    // connecting.
    const TDeadline total = start + std::chrono::milliseconds(qMax(0, TotalConnectTimeout));
    const std::shared_ptr<TLookup> lookup =
        Resolve(std::min(total, start + std::chrono::milliseconds(qMax(0, LookupTimeout))));
    std::vector<TAddress> addresses = lookup->Addresses;
    // The address that worked last time first: a host whose first address is dropped
    // silently is then reached at once on every reconnect.
    if (FLastGood) {
        const auto good = std::find(addresses.begin(), addresses.end(), *FLastGood);
        // Moves one address forward and keeps the order of the others: A B C D with C good becomes
        // C A B D.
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
        case TAttempt::Connected: FLastGood = std::make_unique<TAddress>(a); return;
        case TAttempt::Aborted: throw ETCPClientError(QStringLiteral("connect aborted"));
        case TAttempt::Failed: break;
        }
    }
    throw ETCPClientError(QStringLiteral("connect to %1:%2 failed: %3").arg(Host).arg(Port).arg(lastError));
}

// Outcomes other than Connected leave FSocket at NoSocket and a text in Error, so Connect can go
// straight on to the next address.
TTCPClient::TAttempt TTCPClient::ConnectTo(const TAddress& Address, TDeadline Deadline, QString& Error)
{
    FSocket = Sockets::OpenStream(Address);
    if (FSocket == Sockets::NoSocket) {
        Error = Sockets::ErrorText(Sockets::LastError());
        return TAttempt::Failed;
    }
    Sockets::SetNoDelay(FSocket, !UseNagle);
    Sockets::SetUserTimeout(FSocket, UserTimeout);
    int err = Sockets::StartConnect(FSocket, Address, Port);
    if (Sockets::ConnectInProgress(err)) {
        const int w = WaitSocket(Sockets::TWaitFor::Writable, Deadline);
        if (w <= 0) {
            CloseSocket(true);
            Error = QStringLiteral("connect timed out");
            return w < 0 ? TAttempt::Aborted : TAttempt::Failed;
        }
        // Being writable does not prove success, as a refused connect also ends the wait; the
        // socket's own error decides.
        err = Sockets::ConnectError(FSocket);
    }
    if (err == 0)
        return TAttempt::Connected;
    Error = Sockets::ErrorText(err);
    CloseSocket(true);
    return TAttempt::Failed;
}

void TTCPClient::Write(const QByteArray& Data)
{
    if (!Connected())
        throw ETCPClientError(QStringLiteral("not connected"));
    if (Data.isEmpty())
        return;
    // Raised before the first byte and lowered only after the last, so a throw in between leaves
    // it set for Disconnect.
    FUnsent = true;
    // One deadline covers all of Data; partial sends do not extend it.
    const TDeadline deadline = TClock::now() + std::chrono::milliseconds(WriteTimeout);
    const char* p = Data.constData();
    qint64 left = Data.size();
    while (left > 0) {
        // A send may take only a part: 65536 of 100000 bytes leave 34464 for the next round. The
        // cap keeps the size within the int that Winsock's send takes.
        const qint64 n = Sockets::Send(FSocket, p, qMin<qint64>(left, 1 << 30));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        const int err = Sockets::LastError();
        if (n < 0 && (Sockets::WouldBlock(err) || Sockets::Interrupted(err))) {
            const int w = WaitSocket(Sockets::TWaitFor::Writable, deadline);
            if (w == 0)
                throw ETCPClientError(QStringLiteral("write timed out"));
            if (w < 0)
                throw ETCPClientError(QStringLiteral("write aborted"));
            continue;
        }
        FPeerClosed = true;
        throw ETCPClientError(QStringLiteral("write failed: %1").arg(Sockets::ErrorText(err)));
    }
    FUnsent = false;
}

// Detects input by receiving it: up to 4096 bytes are read and dropped, which also reveals a peer
// that has closed.
bool TTCPClient::CheckForData(int TimeoutMs)
{
    if (!Connected())
        throw ETCPClientError(QStringLiteral("not connected"));
    const int w = WaitSocket(Sockets::TWaitFor::Readable, TClock::now() + std::chrono::milliseconds(TimeoutMs));
    if (w < 0)
        throw ETCPClientError(QStringLiteral("read aborted"));
    if (w == 0)
        return false;
    char scratch[4096];
    const qint64 n = Sockets::Receive(FSocket, scratch, sizeof scratch);
    if (n > 0)
        return true;
    const int err = Sockets::LastError();
    // Readiness can be a false alarm; finding nothing then counts as no data, and the remaining
    // time is not waited out.
    if (n < 0 && (Sockets::WouldBlock(err) || Sockets::Interrupted(err)))
        return false;
    FPeerClosed = true;
    if (n == 0)
        throw ETCPClientError(QStringLiteral("connection closed by the peer"));
    throw ETCPClientError(QStringLiteral("read failed: %1").arg(Sockets::ErrorText(err)));
}

// Drops what has already arrived and returns the byte count without waiting for more. A close or
// read error does not throw here but sets FPeerClosed, and the bytes counted before it are still
// returned.
qint64 TTCPClient::ReadAvailable()
{
    if (!Connected())
        return 0;
    std::unique_ptr<char[]> scratch(new char[ScratchSize]);
    const TDeadline deadline = TClock::now() + std::chrono::milliseconds(ReadTimeout);
    qint64 total = 0;
    // Tested before each read, so the total can pass the limit: 1048575 bytes plus a full read of
    // 65536 give 1114111.
    while (total < MaxDiscardPerRead && !Aborted() && TClock::now() < deadline) {
        const qint64 n = Sockets::Receive(FSocket, scratch.get(), ScratchSize);
        if (n > 0) {
            total += n;
            continue;
        }
        const int err = Sockets::LastError();
        if (n < 0 && Sockets::Interrupted(err))
            continue;
        if (n == 0 || !Sockets::WouldBlock(err))
            FPeerClosed = true;
        break;
    }
    return total;
}
