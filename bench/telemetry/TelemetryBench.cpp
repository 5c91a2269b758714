// Telemetry output figures: latency from SendData to the document's last byte arriving at a
// loopback receiver (median, 99th percentile; target: 99th percentile at most 5 ms), and
// resident memory while 10,000 documents go to a receiver that has stopped reading
// (target: flat after the first documents).  Prints figures only.

#include "bench/BenchFigures.h"
#include "telemetry/QORAD_TCPClientTransmitter.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Leaves sin_port zero, so the system picks a free port, which getsockname reads back into port in
// host byte order. The || chain stops at the first call that fails; the result is then -1 and port
// stays as it was. The caller owns the returned socket.
int ListenLoopback(quint16& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(s, 16) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return s;
}

// The first value cycles through 12.5 to 18.5 and the last three grow with i, so consecutive
// documents differ: i = 8 gives 13.5, 3.25, 1008, 2008 and 3008.
void FillChannels(TQORADTCPClientTransmitter& facade, int i)
{
    facade.AddData(12.5 + i % 7, 1);
    facade.AddData(3.25, 2);
    facade.AddData(1000.0 + i, 3);
    facade.AddData(2000.0 + i, 4);
    facade.AddData(3000.0 + i, 5);
}

// Sends one document at a time and waits for its end tag at the receiver thread before the next,
// so documents do not queue behind each other and each sample belongs to one SendData.
void Latency()
{
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    if (listener < 0) {
        std::puts("latency: cannot listen");
        return;
    }

    // Guards arrival and documents, which the two threads share; stop is atomic because the
    // receiver reads it without the lock.
    std::mutex lock;
    std::condition_variable arrived;
    TClock::time_point arrival;
    long documents = 0;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        QByteArray pending;
        char buf[65536];
        while (!stop) {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // Taken before the search below, so parsing adds nothing to the latency.
            const auto now = TClock::now();
            pending.append(buf, static_cast<int>(n));
            int end;
            // One recv may bring part of a document or several; the unfinished tail stays in
            // pending. The end mark is 11 bytes long: 9 for the tag, 2 for the line end.
            while ((end = pending.indexOf("</driver>\r\n")) >= 0) {
                pending.remove(0, end + 11);
                std::lock_guard<std::mutex> l(lock);
                arrival = now;
                ++documents;
                arrived.notify_all();
            }
        }
        ::close(c);
    });

    std::vector<double> ms;
    {
        TQORADTCPClientTransmitter facade;
        facade.SetQORADDeviceName(QStringLiteral("PC devices"));
        facade.SetDataConvertMultiplier(100);
        facade.SetTCPPort(port);
        facade.SetTCPHost(QStringLiteral("127.0.0.1"));
        const int rounds = 1000;
        // One round more than the samples wanted, since the first is not counted.
        for (int i = 0; i < rounds + 1; ++i) {
            FillChannels(facade, i);
            std::unique_lock<std::mutex> l(lock);
            // Read before SendData: a document arriving at once would otherwise already be in the
            // count, and the wait would run out.
            const long before = documents;
            l.unlock();
            const auto sent = TClock::now();
            facade.SendData();
            l.lock();
            // The predicate also covers an arrival before the wait began. The lock is held again
            // on return, so arrival can be read below.
            if (!arrived.wait_for(l, std::chrono::seconds(10), [&] { return documents > before; })) {
                std::printf("latency: document %d did not arrive\n", i);
                break;
            }
            if (i > 0) // the first one includes the connect
                ms.push_back(std::chrono::duration<double, std::milli>(arrival - sent).count());
            l.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 7));
        }
        // The receiver looks at stop only between reads; one blocked in recv returns only on data
        // or the connection's end.
        stop = true;
    }
    receiver.join();
    ::close(listener);

    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    // Index q * size, cut to a whole number and capped at the last sample: of 1000 samples, 0.99
    // takes index 990.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    std::printf("latency SendData -> last byte at receiver, %zu documents: median %.3f ms, p99 %.3f ms, max %.3f ms "
                "(target p99 <= 5 ms)\n",
                ms.size(), at(0.5), at(0.99), ms.back());
}

void MemoryWhileReceiverStopsReading()
{
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    if (listener < 0) {
        std::puts("memory: cannot listen");
        return;
    }
    // Accepts every connection and never reads.
    std::atomic<int> accepted{0};
    // -1 until the first connection; the sending loop then reports 0 unread.
    std::atomic<int> newest{-1};
    // Has no lock: only the acceptor touches it until the join.
    std::vector<int> connections;
    std::thread acceptor([&] {
        for (;;) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                break;
            connections.push_back(c);
            newest = c;
            ++accepted;
        }
    });

    std::printf("resident memory while sending to a receiver that does not read:\n");
    std::printf("  before: %ld KiB\n", ResidentKiB());
    {
        TQORADTCPClientTransmitter facade;
        facade.SetQORADDeviceName(QStringLiteral("PC devices"));
        facade.SetDataConvertMultiplier(100);
        facade.SetTCPPort(port);
        facade.SetTCPHost(QStringLiteral("127.0.0.1"));
        const auto start = TClock::now();
        for (int i = 1; i <= 10000; ++i) {
            FillChannels(facade, i);
            facade.SendData();
            // Twelve samples: two early ones to show the warm-up, then one per thousand documents.
            if (i == 10 || i == 100 || i % 1000 == 0) {
                const double s = std::chrono::duration<double>(TClock::now() - start).count();
                int unread = 0;
                if (newest >= 0)
                    ::ioctl(newest, FIONREAD, &unread);
                std::printf(
                    "  after %5d documents (%5.1f s): %ld KiB; receiver: %d connections, %d KiB unread on the newest; "
                    "connected %s\n",
                    i, s, ResidentKiB(), accepted.load(), unread / 1024, facade.GetConnected() ? "yes" : "no");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    // The shutdown above makes the blocked accept fail, which ends the thread; only then may
    // connections be walked here.
    acceptor.join();
    for (int c : connections)
        ::close(c);
    std::printf("  after shutdown: %ld KiB\n", ResidentKiB());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    std::puts("note: built with AddressSanitizer; its quarantine inflates resident memory, use a release build");
#endif
    // Runs first in the same process, so the memory run's "before" figure includes whatever this
    // leaves resident.
    Latency();
    MemoryWhileReceiverStopsReading();
    return 0;
}
