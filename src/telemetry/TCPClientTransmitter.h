#pragma once

#include "telemetry/TCPClient.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class TDeviceDataStream;

// Carries the newest document from the buffer to the receiver over one TCP connection.
// A background thread ("TCPClient") connects to the wanted host and port, sends what the
// buffer holds, discards what the receiver sends back and reconnects after every failure.
// Host and port may be changed from any thread; the thread applies them at its next pass.
// Failures show only as Connected being false.
//
// Beyond the plain loop: every connect, write and read is bounded (a write the receiver
// does not take within the write time-out is a failed pass), the pause between passes ends
// at once when a document is written, and destruction returns within about 50 ms even
// while a connect hangs.  A port outside 0..65535 is never connected to.  Each address of
// a host name gets a connect attempt with its own time limit (TTCPClient::Connect).
class TTCPClientTransmitter {
public:
    // Pause between passes, and after a failed pass.
    static constexpr int PassPauseMs = 50;
    // Wait for data from the receiver before reading it.
    static constexpr int CheckForDataMs = 1;

    // Resolver: how host names are looked up (tests); empty: the system's resolver.
    explicit TTCPClientTransmitter(TDeviceDataStream& Data, TTCPClient::TResolver Resolver = {});
    // Asks the thread to end and waits for it; only then frees the client.
    ~TTCPClientTransmitter();
    TTCPClientTransmitter(const TTCPClientTransmitter&) = delete;
    TTCPClientTransmitter& operator=(const TTCPClientTransmitter&) = delete;

    // Starts the sending thread; once, after host and port were set.
    void StartThread();

    QString Host() const;
    void SetHost(const QString& Value);
    int Port() const;
    void SetPort(int Value);
    // Whether the thread's last look found the connection open.
    bool Connected() const;

private:
    class TTCPTransmitThread;

    void SetConnected(bool Value);
    // Waits PassPauseMs; ends early on a stop request and, with WakeOnWrite, when a
    // document was written since the write count SeenWrites.
    void Pause(bool WakeOnWrite, quint64 SeenWrites);
    void Execute();

    std::unique_ptr<TTCPTransmitThread> FThread;
    bool FConnected = false;
    QString FHost;
    int FPort = 0;
    mutable std::mutex FIPLock;
    std::unique_ptr<TTCPClient> FTCPClient;

    TDeviceDataStream& FDataStream;
    std::atomic<bool> FTerminated{false};
    std::mutex FWakeLock; // leaf lock: taken alone, or inside the buffer's write listener
    std::condition_variable FWake;
};
