/*
 * Drives a background TCP sender, and the client connection beneath it, against real loopback
 * sockets. A test writes documents into a stream, the sender's thread takes them from there, and a
 * receiver on the test's own thread collects the bytes for comparison. Since the two sides run at
 * their own pace, expected events are polled with a generous bound, while things that must not
 * happen are watched for a short fixed time. Host and port are also changed while the thread runs,
 * to check which connection closes, which opens and which document survives. A listener with a
 * full accept queue supplies connects that neither succeed nor fail, for the timeout, address
 * order and shutdown cases.
 */
#include "telemetry/TCPClientTransmitter.h"
#include "telemetry/DeviceUtils.h"
#include "telemetry/TCPClient.h"
#include "tests/support/Wait.h"
#include "tests/telemetry/TestReceiver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

namespace {

// Bound for everything that should happen within a few passes.
constexpr int Soon = 10000;

// Ends the text with CR LF, so documents can be joined into the exact byte stream expected:
// Doc("one") + Doc("two") is the ten bytes of "one\r\ntwo\r\n".
QByteArray Doc(const char* text)
{
    return QByteArray(text) + "\r\n";
}

class TCPClientTransmitterTest : public ::testing::Test {
protected:
    // Listening with the default port 0 lets the system pick a free one, so Receiver.Port() has a
    // usable value only from here on.
    void SetUp() override { ASSERT_TRUE(Receiver.Listen()); }

    // Host and port are set before the thread starts, so its first pass already sees both. The
    // caller must let the result go before the fixture ends, because the transmitter works on the
    // fixture's Stream; a local variable in the test body does that.
    std::unique_ptr<TTCPClientTransmitter> Start(const QString& host, int port)
    {
        auto t = std::make_unique<TTCPClientTransmitter>(Stream);
        t->SetHost(host);
        t->SetPort(port);
        t->StartThread();
        return t;
    }
    void Write(const QByteArray& text) { Stream.WriteLockString(QString::fromLatin1(text)); }
    // Waits for the length, then compares the content. Wrong bytes of the right length therefore
    // fail at once instead of using up the timeout, and surplus bytes fail the comparison. The
    // bytes of all connections are joined in the order they were accepted, so a document sent
    // again after a reconnect shows up here too.
    bool Received(const QByteArray& expected, int timeout = Soon)
    {
        return WaitUntil([&] { return Receiver.AllReceived().size() >= expected.size(); }, timeout)
               && Receiver.AllReceived() == expected;
    }

    TDeviceDataStream Stream;
    TTestReceiver Receiver;
};

TEST_F(TCPClientTransmitterTest, CreatedWithEmptyHostPortZeroAndNotConnected)
{
    TTCPClientTransmitter t(Stream);
    EXPECT_EQ(t.Host(), QString());
    EXPECT_EQ(t.Port(), 0);
    EXPECT_FALSE(t.Connected());
}

TEST_F(TCPClientTransmitterTest, DocumentReachesTheReceiverAndConnectedTurnsTrue)
{
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("one"));
    EXPECT_TRUE(Received(Doc("one")));
    // Polled rather than read once, so the test does not depend on whether the flag changes before
    // or after the bytes arrive.
    EXPECT_TRUE(WaitUntil([&] { return t->Connected(); }, Soon));
    Write(Doc("two"));
    EXPECT_TRUE(Received(Doc("one") + Doc("two")));
    EXPECT_EQ(Receiver.Count(), 1) << "the connection stays open between documents";
}

#ifdef Q_OS_LINUX
// Each thread of the process has a directory under /proc/self/task whose comm file holds its name
// and a newline, hence the trimming. A thread that ends between the listing and the open merely
// fails to open and is passed over. The kernel keeps 15 characters of a name, so "TCPClient" with
// its 9 fits whole.
bool ThreadNamed(const QByteArray& name)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

TEST_F(TCPClientTransmitterTest, SendingThreadIsNamedTCPClient)
{
    // No host is needed: the name has to be there without any connection.
    auto t = Start(QString(), 0);
    EXPECT_TRUE(WaitUntil([] { return ThreadNamed("TCPClient"); }, Soon));
    // Destroying the transmitter has to end its thread. The check after it polls, because the
    // entry in /proc may outlast the thread for a moment.
    t.reset();
    EXPECT_TRUE(WaitUntil([] { return !ThreadNamed("TCPClient"); }, Soon));
}
#endif

TEST_F(TCPClientTransmitterTest, ReceiverNotListeningGetsOnlyTheNewestDocumentOnceItListens)
{
    // Taken before the receiver stops, because Port() returns 0 once the server object is gone.
    const quint16 port = Receiver.Port();
    Receiver.StopListening();
    auto t = Start(QStringLiteral("127.0.0.1"), port);
    Write(Doc("old 1"));
    Write(Doc("old 2"));
    // A few refused passes; the documents wait in the buffer meanwhile.
    WaitUntil([] { return false; }, 300);
    EXPECT_FALSE(t->Connected());
    Write(Doc("newest"));

    // The same port as before, since that is the one the running transmitter keeps trying.
    ASSERT_TRUE(Receiver.Listen(QHostAddress::LocalHost, port));
    // The comparison covers everything received, so either of the old documents arriving first
    // would fail it.
    EXPECT_TRUE(Received(Doc("newest")));
    EXPECT_TRUE(WaitUntil([&] { return t->Connected(); }, Soon));
}

TEST_F(TCPClientTransmitterTest, HostNameIsLookedUp)
{
    // "localhost" may also resolve to ::1, where this receiver does not listen; the document must
    // still get through over IPv4.
    auto t = Start(QStringLiteral("localhost"), Receiver.Port());
    Write(Doc("by name"));
    EXPECT_TRUE(Received(Doc("by name")));
}

TEST_F(TCPClientTransmitterTest, UnknownHostNameFailsQuietlyUntilTheHostIsCorrected)
{
    // The top-level domain "invalid" is reserved and never resolves, so the lookup fails on any
    // correctly set up machine.
    auto t = Start(QStringLiteral("no-such-host.invalid"), Receiver.Port());
    Write(Doc("waiting"));
    EXPECT_FALSE(WaitUntil([&] { return t->Connected(); }, 300));
    // The host is corrected on the running transmitter, without a restart or a second write: the
    // document must have survived the failed lookups.
    t->SetHost(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(Received(Doc("waiting")));
}

TEST_F(TCPClientTransmitterTest, TwoDocumentsBetweenPassesSendOnlyTheSecond)
{
    // With no host the thread's passes leave the buffer alone.
    auto t = Start(QString(), Receiver.Port());
    Write(Doc("first"));
    Write(Doc("second"));
    t->SetHost(QStringLiteral("127.0.0.1"));
    // Had "first" been sent as well, the total would be 7 + 8 = 15 bytes instead of 8 and the
    // comparison would fail.
    EXPECT_TRUE(Received(Doc("second")));
}

TEST_F(TCPClientTransmitterTest, EmptyHostSendsNothingAndStaysDisconnected)
{
    auto t = Start(QString(), Receiver.Port());
    Write(Doc("doc"));
    // Passing takes the full 300 ms, as the absence of a connection can only be shown by waiting
    // for one.
    EXPECT_FALSE(WaitUntil([&] { return Receiver.Count() > 0; }, 300));
    EXPECT_FALSE(t->Connected());
}

TEST(TCPClientTransmitter, PortOutOfRangeIsNeverConnectedTo)
{
    // Each offset is a multiple of 65536, so the low 16 bits stay those of the receiver's port.
    // With port 40000 the values are 105536, -25536 and 1088576, and each of them cut to 16 bits
    // is 40000 again.
    for (int offset : {65536, -65536, 1 << 20}) {
        TTestReceiver receiver;
        ASSERT_TRUE(receiver.Listen());
        // A port cut to 16 bits would land on the receiver.
        const int port = receiver.Port() + offset;
        // Declared before the transmitter, so that it is destroyed after it; the thread uses the
        // stream until then.
        TDeviceDataStream stream;
        TTCPClientTransmitter t(stream);
        t.SetHost(QStringLiteral("127.0.0.1"));
        t.SetPort(port);
        t.StartThread();
        stream.WriteLockString(QStringLiteral("doc\r\n"));
        EXPECT_FALSE(WaitUntil([&] { return receiver.Count() > 0; }, 300)) << port;
        EXPECT_FALSE(t.Connected());
        // The value reads back as it was set, neither clamped nor cut, although it cannot be used.
        EXPECT_EQ(t.Port(), port);

        t.SetPort(receiver.Port());
        EXPECT_TRUE(WaitUntil([&] { return receiver.AllReceived() == "doc\r\n"; }, Soon))
            << "the waiting document goes once the port is valid";
    }
}

TEST_F(TCPClientTransmitterTest, AddressChangedWhileConnectedClosesTheOldConnection)
{
    TTestReceiver other;
    ASSERT_TRUE(other.Listen());
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("to first"));
    ASSERT_TRUE(Received(Doc("to first")));

    t->SetPort(other.Port());
    // Nothing has been written since the port changed, so the new connection must open without a
    // document to send.
    ASSERT_TRUE(WaitUntil([&] { return other.Count() == 1; }, Soon));
    EXPECT_TRUE(WaitUntil([&] { return Receiver.Last().Closed; }, Soon));
    Write(Doc("to second"));
    EXPECT_TRUE(WaitUntil([&] { return other.AllReceived() == Doc("to second"); }, Soon));
    // The old receiver still has only its first document: nothing went to it after the change.
    EXPECT_EQ(Receiver.AllReceived(), Doc("to first"));
}

TEST_F(TCPClientTransmitterTest, HostChangedWhileConnectedReconnectsToTheNewHost)
{
    TTestReceiver other;
    if (!other.Listen(QHostAddress(QStringLiteral("127.0.0.2")), Receiver.Port()))
        GTEST_SKIP() << "127.0.0.2 not usable here";
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("a"));
    ASSERT_TRUE(Received(Doc("a")));
    t->SetHost(QStringLiteral("127.0.0.2"));
    // Written straight after the host change, with no wait in between: it must still go to the new
    // host and not out over the connection that is open.
    Write(Doc("b"));
    EXPECT_TRUE(WaitUntil([&] { return other.AllReceived() == Doc("b"); }, Soon));
    EXPECT_TRUE(WaitUntil([&] { return Receiver.Last().Closed; }, Soon));
}

TEST_F(TCPClientTransmitterTest, HostClearedWhileConnectedClosesTheConnectionAndKeepsTheDocument)
{
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("a"));
    ASSERT_TRUE(Received(Doc("a")));
    ASSERT_TRUE(WaitUntil([&] { return t->Connected(); }, Soon));

    t->SetHost(QString());
    EXPECT_TRUE(WaitUntil([&] { return Receiver.Last().Closed; }, Soon));
    EXPECT_TRUE(WaitUntil([&] { return !t->Connected(); }, Soon));
    Write(Doc("held"));
    // Watches for both ways the document could leak out: over a second connection, or as extra
    // bytes on the first.
    EXPECT_FALSE(WaitUntil([&] { return Receiver.Count() > 1 || Receiver.AllReceived() != Doc("a"); }, 300));

    t->SetHost(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(Received(Doc("a") + Doc("held")));
    // One connection from before the host was cleared and one from after it came back; the time
    // without a host added none.
    EXPECT_EQ(Receiver.Count(), 2);
}

TEST_F(TCPClientTransmitterTest, PeerClosingLeadsToAReconnect)
{
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("before"));
    ASSERT_TRUE(Received(Doc("before")));
    // An orderly close, which the sender sees as the end of the stream; the next test covers the
    // abrupt one.
    Receiver.Last().Socket->disconnectFromHost();

    // The second connection is awaited before anything is written, so losing the peer must by
    // itself lead to a reconnect.
    ASSERT_TRUE(WaitUntil([&] { return Receiver.Count() == 2; }, Soon));
    Write(Doc("after"));
    // Looks at the new connection alone: "before" was already delivered and must not be sent
    // again.
    EXPECT_TRUE(WaitUntil([&] { return Receiver.Last().Received == Doc("after"); }, Soon));
}

TEST_F(TCPClientTransmitterTest, PeerResettingLeadsToAReconnect)
{
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("before"));
    ASSERT_TRUE(Received(Doc("before")));
    // Linger 0 turns the close into a reset.
    linger lg{1, 0};
    // Has to be set before abort(), as the descriptor is no longer available afterwards.
    ASSERT_EQ(::setsockopt(static_cast<int>(Receiver.Last().Socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lg,
                           sizeof lg),
              0);
    Receiver.Last().Socket->abort();

    ASSERT_TRUE(WaitUntil([&] { return Receiver.Count() == 2; }, Soon));
    Write(Doc("after"));
    EXPECT_TRUE(WaitUntil([&] { return Receiver.Last().Received == Doc("after"); }, Soon));
}

TEST_F(TCPClientTransmitterTest, JunkFromThePeerIsDiscardedAndSendingGoesOn)
{
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("one"));
    ASSERT_TRUE(Received(Doc("one")));
    // 256 KiB in which each byte value occurs: 7 is odd, so i * 7 cut to 8 bits runs through all
    // 256 values before it repeats. Zeros, CR and LF are among them.
    QByteArray junk(256 * 1024, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>(i * 7);
    Receiver.Last().Socket->write(junk);
    // This says that the kernel has taken the bytes, not that the sender has read them; the two
    // documents that follow show that it copes with them.
    ASSERT_TRUE(WaitUntil([&] { return Receiver.Last().Socket->bytesToWrite() == 0; }, Soon));

    Write(Doc("two"));
    ASSERT_TRUE(Received(Doc("one") + Doc("two")));
    Write(Doc("three"));
    EXPECT_TRUE(Received(Doc("one") + Doc("two") + Doc("three")));
    // Still the first connection, so the junk did not make the sender reconnect.
    EXPECT_EQ(Receiver.Count(), 1);
    EXPECT_TRUE(t->Connected());
}

TEST_F(TCPClientTransmitterTest, PeerThatStopsReadingIsDroppedAndTheNewestDocumentArrivesLater)
{
    auto t = Start(QStringLiteral("127.0.0.1"), Receiver.Port());
    Write(Doc("hello"));
    ASSERT_TRUE(Received(Doc("hello")));
    // From here the receiver takes at most its 4096-byte Qt buffer per connection. The rest stays
    // in the kernel, whose buffers fill until the sender's writes stall.
    Receiver.SetReading(false);

    // Big documents fill the kernel's buffers until a write cannot finish; the thread then
    // gives the connection up and opens a new one.
    const QByteArray big(1024 * 1024, 'x');
    // The condition has a side effect: each time it is checked and no second connection exists,
    // another document of 1 MiB and 2 bytes is written. How many are needed depends on the
    // kernel's buffer sizes, hence the longer bound of a minute.
    const bool reconnected = WaitUntil(
        [&] {
            if (Receiver.Count() >= 2)
                return true;
            Write(big + "\r\n");
            return false;
        },
        60000);
    ASSERT_TRUE(reconnected);
    Receiver.SetReading(true);
    Write(Doc("newest"));
    // Only the end is compared, because the new connection may have carried a big document before
    // the newest one.
    EXPECT_TRUE(WaitUntil([&] { return Receiver.Last().Received.endsWith(Doc("newest")); }, Soon));
}

// A listening socket whose accept queue is full: further connects hang (their SYNs are
// dropped), as towards an address behind a firewall that drops packets.
class THangingListener {
public:
    // Address: a loopback address, IPv4 or IPv6.
    bool Open(const QHostAddress& Address = QHostAddress(QHostAddress::LocalHost))
    {
        // Large enough for either address family, and zeroed, so the port stays 0 and the bind
        // picks a free one.
        sockaddr_storage a{};
        socklen_t len = 0;
        if (Address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
            a6->sin6_family = AF_INET6;
            const Q_IPV6ADDR ip = Address.toIPv6Address();
            std::memcpy(&a6->sin6_addr, &ip, sizeof ip);
            len = sizeof(sockaddr_in6);
        } else {
            auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
            a4->sin_family = AF_INET;
            // toIPv4Address() gives the number in host byte order, so it is converted here; the
            // IPv6 bytes are already in network order and are copied as they are.
            a4->sin_addr.s_addr = htonl(Address.toIPv4Address());
            len = sizeof(sockaddr_in);
        }
        FListener = ::socket(a.ss_family, SOCK_STREAM, 0);
        // The final call reads back the port that bind chose into the same structure, which then
        // serves as the target of the filling connects.
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(FListener, 0) != 0
            || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        FPort = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        // How many connects a backlog of 0 still admits is up to the system, so connects are added
        // until one hangs. A poll that returns 0 after 300 ms means neither success nor failure; a
        // finished connect returns at once, so normally only the last one costs the wait.
        for (int i = 0; i < 16; ++i) {
            const int s = ::socket(a.ss_family, SOCK_STREAM, 0);
            ::fcntl(s, F_SETFL, O_NONBLOCK);
            // Kept open until the destructor, because the open connections are what keeps the
            // queue full.
            FFillers.push_back(s);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), len);
            pollfd p{s, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0)
                return true; // this one hangs: the queue is full
        }
        // All 16 connects came to an end, so no hang can be produced here; callers skip the test
        // or the case.
        return false;
    }
    quint16 Port() const { return FPort; }
    ~THangingListener()
    {
        for (int s : FFillers)
            ::close(s);
        if (FListener >= 0)
            ::close(FListener);
    }

private:
    // -1 rather than 0, which is a valid descriptor: the destructor must close nothing if Open
    // never got a socket.
    int FListener = -1;
    quint16 FPort = 0;
    std::vector<int> FFillers;
};

#ifdef Q_OS_LINUX
// A socket of this process in SYN-SENT towards the port (IPv4 or IPv6).
bool ConnectPending(quint16 port)
{
    // The tables write ports as four upper-case hex digits after a colon: 8080 is ":1F90" and 80
    // is ":0050".
    const QByteArray remote = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile tcp(QString::fromLatin1(table));
        if (!tcp.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : tcp.readAll().split('\n')) {
            // Runs of spaces are collapsed first, so the fields have fixed places: 2 is the remote
            // address and 3 the state, where 02 is SYN-SENT. The heading has "st" in place 3, and
            // the empty last line has too few fields, so neither matches.
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 3 && f[2].endsWith(remote) && f[3] == "02")
                return true;
        }
    }
    return false;
}
#endif

// The receiver's host name gives first an address whose connects hang, then one that
// listens (the names are made up here, so no name server is asked).  Each address gets its
// own attempt: the second is reached, also after the receiver drops the connection.
TEST(TCPClientTransmitterHostName, AHangingFirstAddressDoesNotKeepTheNextOneFromBeingReached)
{
    // IPv4 to IPv4, IPv6 to IPv4 and IPv4 to IPv6, so moving on to the next address is also tried
    // across a change of address family.
    const struct {
        const char* Hanging;
        const char* Listening;
    } cases[] = {
        {"127.0.0.2", "127.0.0.1"},
        {"::1", "127.0.0.1"},
        {"127.0.0.1", "::1"},
    };
    int tried = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Hanging) + " then " + c.Listening);
        THangingListener hanging;
        TTestReceiver receiver;
        if (!hanging.Open(QHostAddress(QString::fromLatin1(c.Hanging)))
            || !receiver.Listen(QHostAddress(QString::fromLatin1(c.Listening)), hanging.Port()))
            continue; // that address is not usable on this machine
        ++tried;
        // This list and its lock are declared before the transmitter, so they outlive the thread
        // that may call the resolver.
        QStringList asked;
        std::mutex askedLock;
        auto resolver = [&](const QString& host) {
            std::lock_guard<std::mutex> l(askedLock);
            asked << host;
            return QStringList{QString::fromLatin1(c.Hanging), QString::fromLatin1(c.Listening)};
        };
        TDeviceDataStream stream;
        TTCPClientTransmitter t(stream, resolver);
        t.SetHost(QStringLiteral("qorad.example"));
        t.SetPort(hanging.Port());
        t.StartThread();
        stream.WriteLockString(QStringLiteral("by name\r\n"));
#ifdef Q_OS_LINUX
        EXPECT_TRUE(WaitUntil([&] { return ConnectPending(hanging.Port()); }, Soon)) << "the first address is tried";
#endif
        // Three times the usual bound, as the attempt at the hanging address must run out before
        // the second address gets its turn.
        EXPECT_TRUE(WaitUntil([&] { return receiver.AllReceived() == "by name\r\n"; }, 3 * Soon));
        EXPECT_TRUE(WaitUntil([&] { return t.Connected(); }, Soon));

        receiver.Last().Socket->disconnectFromHost();
        ASSERT_TRUE(WaitUntil([&] { return receiver.Count() == 2; }, 3 * Soon));
        stream.WriteLockString(QStringLiteral("again\r\n"));
        EXPECT_TRUE(WaitUntil([&] { return receiver.Last().Received == "again\r\n"; }, Soon));
        // Declared after the transmitter, so the lock is released before the transmitter is
        // destroyed; a resolver call waiting for it can then finish and the thread can end.
        std::lock_guard<std::mutex> l(askedLock);
        EXPECT_TRUE(!asked.isEmpty() && asked.count(QStringLiteral("qorad.example")) == asked.size());
    }
    // Without this a machine where no pair could be set up would pass without having tested
    // anything.
    if (tried == 0)
        GTEST_SKIP() << "no second loopback address and no IPv6 loopback here";
}

// Runs Connect on a thread of its own; a connect still running after the bounded wait is
// aborted so the test ends either way.  Returns the message Connect raised ("" on success,
// "still running" when it had to be aborted).
std::string ConnectWithin(TTCPClient& Client, std::atomic<bool>& Abort, int WaitMs)
{
    // The explicit launch policy guarantees a thread of its own; a deferred call would not start
    // until someone waited for it, and the timed wait could not measure it.
    auto result = std::async(std::launch::async, [&Client]() -> std::string {
        try {
            Client.Connect();
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    });
    if (result.wait_for(std::chrono::milliseconds(WaitMs)) == std::future_status::ready)
        return result.get();
    Abort = true;
    // The lambda holds a reference to Client, so this function must not return while Connect is
    // running.
    result.wait();
    return "still running";
}

TEST(TCPClientConnect, OneConnectStaysWithinItsTotalLimitWhateverTheAddresses)
{
    THangingListener hanging;
    if (!hanging.Open())
        GTEST_SKIP() << "could not make a connect hang here";
    std::atomic<bool> abort{false};
    TTCPClient client(&abort);
    client.Host = QStringLiteral("qorad.example");
    client.Port = hanging.Port();
    // The same hanging address three times. One attempt alone may take 600000 ms, so within the 10
    // s bound only the total limit of 300 ms can end the connect.
    client.Resolver = [](const QString&) { return QStringList(3, QStringLiteral("127.0.0.1")); };
    client.ConnectTimeout = 600000;
    client.TotalConnectTimeout = 300;
    const std::string error = ConnectWithin(client, abort, Soon);
    EXPECT_NE(error, "still running");
    EXPECT_NE(error, "");
    EXPECT_FALSE(client.Connected());
}

// After a first connect past a hanging address, the address that worked is tried first.
TEST(TCPClientConnect, TheAddressThatWorkedLastIsTriedFirst)
{
    THangingListener hanging;
    TTestReceiver receiver;
    if (!hanging.Open(QHostAddress(QStringLiteral("127.0.0.2")))
        || !receiver.Listen(QHostAddress(QStringLiteral("127.0.0.1")), hanging.Port()))
        GTEST_SKIP() << "127.0.0.2 not usable here";
    std::atomic<bool> abort{false};
    TTCPClient client(&abort);
    client.Host = QStringLiteral("qorad.example");
    client.Port = hanging.Port();
    client.Resolver = [](const QString&) {
        return QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")};
    };
    // Short, so the first connect soon gives up on the hanging address and gets to the second.
    client.ConnectTimeout = 300;
    ASSERT_EQ(ConnectWithin(client, abort, Soon), "");
    client.Disconnect();

    // Were the hanging address tried first now, this connect would wait ten minutes.
    client.ConnectTimeout = 600000;
    // The total limit is raised too, to 20 minutes, so that it cannot cut a hanging attempt short
    // and hide a wrong order. The 10 s bound would then report "still running".
    client.TotalConnectTimeout = 1200000;
    EXPECT_EQ(ConnectWithin(client, abort, Soon), "");
    EXPECT_TRUE(client.Connected());
}

TEST_F(TCPClientTransmitterTest, DestructionReturnsWhileAConnectHangs)
{
    THangingListener hanging;
    if (!hanging.Open())
        GTEST_SKIP() << "could not make a connect hang here";
    auto t = Start(QStringLiteral("127.0.0.1"), hanging.Port());
#ifdef Q_OS_LINUX
    WaitUntil([&] { return ConnectPending(hanging.Port()); }, 2000);
#endif
    EXPECT_FALSE(t->Connected());
    t.reset(); // must return: the test would hang otherwise
    SUCCEED();
}

} // namespace
