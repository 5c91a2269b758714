#include "telemetry/TCPClientTransmitter.h"

#include "telemetry/DeviceUtils.h"
#include "telemetry/TCPClient.h"

#include <QThread>

class TTCPClientTransmitter::TTCPTransmitThread : public QThread {
public:
    explicit TTCPTransmitThread(TTCPClientTransmitter& Owner) : FOwner(Owner)
    {
        setObjectName(QStringLiteral("TCPClient")); // also the operating system's thread name
    }

protected:
    void run() override
    {
        FOwner.Execute();
        // Taken again by the owner after the join, so that what this thread did is seen to
        // come before its end (the thread checker does not see inside Qt's join).
        std::lock_guard<std::mutex> l(FOwner.FWakeLock);
    }

private:
    TTCPClientTransmitter& FOwner;
};

TTCPClientTransmitter::TTCPClientTransmitter(TDeviceDataStream& Data, TTCPClient::TResolver Resolver)
    : FThread(std::make_unique<TTCPTransmitThread>(*this)),
      FTCPClient(std::make_unique<TTCPClient>(&FTerminated)),
      FDataStream(Data)
{
    FTCPClient->Resolver = std::move(Resolver);
    FTCPClient->UseNagle = false;
    FTCPClient->Host.clear();
    FTCPClient->ReadTimeout = 100;
    FTCPClient->Port = 0;
    FHost = FTCPClient->Host;
    FPort = 0;
    FDataStream.SetWriteListener([this] {
        std::lock_guard<std::mutex> l(FWakeLock);
        FWake.notify_all();
    });
}

TTCPClientTransmitter::~TTCPClientTransmitter()
{
    FDataStream.SetWriteListener(nullptr);
    {
        std::lock_guard<std::mutex> l(FWakeLock);
        FTerminated = true;
    }
    FWake.notify_all();
    FThread->wait();
    {
        std::lock_guard<std::mutex> l(FWakeLock);
    }
    FThread.reset();
    FTCPClient.reset();
}

void TTCPClientTransmitter::StartThread()
{
    if (!FThread->isRunning() && !FThread->isFinished())
        FThread->start();
}

QString TTCPClientTransmitter::Host() const
{
    std::lock_guard<std::mutex> l(FIPLock);
    return FHost;
}

void TTCPClientTransmitter::SetHost(const QString& Value)
{
    std::lock_guard<std::mutex> l(FIPLock);
    FHost = Value;
}

int TTCPClientTransmitter::Port() const
{
    std::lock_guard<std::mutex> l(FIPLock);
    return FPort;
}

void TTCPClientTransmitter::SetPort(int Value)
{
    std::lock_guard<std::mutex> l(FIPLock);
    FPort = Value;
}

bool TTCPClientTransmitter::Connected() const
{
    std::lock_guard<std::mutex> l(FIPLock);
    return FConnected;
}

void TTCPClientTransmitter::SetConnected(bool Value)
{
    std::lock_guard<std::mutex> l(FIPLock);
    FConnected = Value;
}

void TTCPClientTransmitter::Pause(bool WakeOnWrite, quint64 SeenWrites)
{
    std::unique_lock<std::mutex> l(FWakeLock);
    FWake.wait_for(l, std::chrono::milliseconds(PassPauseMs),
                   [&] { return FTerminated.load() || (WakeOnWrite && FDataStream.WriteCount() != SeenWrites); });
}

void TTCPClientTransmitter::Execute()
{
    TTCPClient& client = *FTCPClient;
    while (!FTerminated) {
        try {
            // 1. Apply the wanted address; a change drops the open connection.
            {
                std::lock_guard<std::mutex> l(FIPLock);
                if (client.Host != FHost || client.Port != FPort) {
                    if (client.Connected()) {
                        client.Disconnect();
                        client.ClearInput();
                        FConnected = false;
                    }
                    client.Host = FHost;
                    client.Port = FPort;
                }
                FConnected = client.Connected();
            }
            // 2. No host (or a port no socket can have): idle.
            if (client.Host.isEmpty() || client.Port < 0 || client.Port > 65535) {
                Pause(false, 0);
                continue;
            }
            // 3. Connect when needed.
            if (!client.Connected()) {
                client.Connect();
                SetConnected(true);
            }
            // 4. Send what the buffer holds; an empty buffer sends nothing.
            const quint64 seen = FDataStream.WriteCount();
            const QByteArray bytes = FDataStream.GetIdBytes();
            if (!bytes.isEmpty())
                client.Write(bytes);
            // 5. Discard whatever the receiver sent.
            if (client.CheckForData(CheckForDataMs)) {
                client.ReadAvailable();
                QThread::msleep(1);
            }
            // 6. Pause; a new document ends the pause at once.
            Pause(true, seen);
        } catch (...) {
            client.Disconnect();
            client.ClearInput();
            Pause(false, 0);
        }
    }
    client.Disconnect();
}
