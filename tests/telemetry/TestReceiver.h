#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

// A receiver for the channel tests, on the test's main thread (events flow while the test
// waits with WaitUntil).  Keeps every connection and the bytes that came on it.  While not
// reading it leaves the data in the kernel, so the sender's writes eventually stall.
class TTestReceiver {
public:
    struct TConnection {
        QTcpSocket* Socket = nullptr;
        QByteArray Received;
        bool Closed = false;
    };

    bool Listen(const QHostAddress& Address = QHostAddress::LocalHost, quint16 Port = 0)
    {
        FServer = std::make_unique<QTcpServer>();
        if (!FServer->listen(Address, Port))
            return false;
        QObject::connect(FServer.get(), &QTcpServer::newConnection, [this] { Accept(); });
        return true;
    }
    void StopListening() { FServer.reset(); }
    quint16 Port() const { return FServer ? FServer->serverPort() : 0; }

    int Count() const { return static_cast<int>(FConnections.size()); }
    TConnection& At(int i) { return *FConnections[i]; }
    TConnection& Last() { return *FConnections.back(); }
    QByteArray AllReceived() const
    {
        QByteArray all;
        for (const auto& c : FConnections)
            all += c->Received;
        return all;
    }

    void SetReading(bool Reading)
    {
        FReading = Reading;
        if (Reading)
            for (const auto& c : FConnections)
                Drain(*c);
    }

    ~TTestReceiver()
    {
        for (const auto& c : FConnections)
            if (c->Socket)
                c->Socket->disconnect();
    }

private:
    void Accept()
    {
        while (QTcpSocket* s = FServer->nextPendingConnection()) {
            s->setParent(nullptr);
            s->setReadBufferSize(4096); // Qt stops taking from the kernel once this is full
            auto c = std::make_shared<TConnection>();
            c->Socket = s;
            FSockets.emplace_back(s);
            FConnections.push_back(c);
            TConnection* raw = c.get();
            QObject::connect(s, &QTcpSocket::readyRead, [this, raw] { Drain(*raw); });
            QObject::connect(s, &QTcpSocket::disconnected, [raw] { raw->Closed = true; });
            Drain(*c);
        }
    }
    void Drain(TConnection& c)
    {
        if (FReading && c.Socket)
            c.Received += c.Socket->readAll();
    }

    std::unique_ptr<QTcpServer> FServer;
    std::vector<std::unique_ptr<QTcpSocket>> FSockets;
    std::vector<std::shared_ptr<TConnection>> FConnections;
    bool FReading = true;
};
