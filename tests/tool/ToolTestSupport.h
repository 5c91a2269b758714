#pragma once

#include "platform/SerialPort.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeMeterBus.h"
#include "tests/support/FakePort.h"
#include "tests/support/ReadTimeoutPort.h"
#include "tool/OXConnector.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Meters on a scripted line that answers at once: a full scan of 255 addresses takes no time.
// The line echoes every request, as the LIN bus does; OnRequest sees the bus address of each
// request before it is answered (a hook into a running scan).
struct TFakeLine {
    TFakeClock Clock;
    TFakeMeterBus Bus;
    std::shared_ptr<TFakePortState> State = std::make_shared<TFakePortState>();
    std::function<void(quint8 Addr)> OnRequest;

    TFakeLine()
    {
        State->Echo = true;
        State->Clock = &Clock;
        State->Responder = [this](const QByteArray& request) {
            if (OnRequest && !request.isEmpty())
                OnRequest(static_cast<quint8>(request[0]));
            return Bus.Answer(request);
        };
    }

    void AddMeter(quint8 addr, quint32 serial) { Bus.Meters[addr] = TFakeMeter{serial, 1.5f, 100.0, 0.0}; }
    // Runs Action each time a request to Addr is to be answered (a hook into a running scan).
    void AtAddr(quint8 Addr, std::function<void()> Action)
    {
        OnRequest = [Addr, Action = std::move(Action)](quint8 addr) {
            if (addr == Addr)
                Action();
        };
    }

    // A scanner whose bus talks over this line and sends AccessText ahead of an address
    // change (read at each change, so a test may change it; empty: not set).  Wrap, when given,
    // puts a port of the test's around the line's.
    using TPortWrap = std::function<std::unique_ptr<IBytePort>(std::unique_ptr<IBytePort>)>;
    std::unique_ptr<TOXConnector> MakeConnector(const TPortWrap& Wrap = {})
    {
        std::unique_ptr<IBytePort> port = std::make_unique<TFakePort>(State);
        if (Wrap)
            port = Wrap(std::move(port));
        auto connector = std::make_unique<TOXConnector>(std::move(port), Clock);
        connector->SetAccessTextSource([this] { return TAccessText{AccessText, NotSetMessage}; });
        return connector;
    }
    QString AccessText;
    QString NotSetMessage = QStringLiteral("no access text");

    // Bus addresses of the requests written so far, in order.
    QList<int> RequestAddrs() const
    {
        QList<int> addrs;
        for (const QByteArray& w : State->Writes)
            addrs << static_cast<quint8>(w[0]);
        return addrs;
    }
    // Function codes of the requests written so far, in order.
    QList<int> RequestCodes() const
    {
        QList<int> codes;
        for (const QByteArray& w : State->Writes)
            codes << static_cast<quint8>(w[1]);
        return codes;
    }
};

// A scanner on a real serial port whose read total timeout is held short, so that silent
// addresses cost little (answers arrive within the 20 ms pause after each request anyway).
inline std::unique_ptr<TOXConnector> MakeQuickSerialConnector(int readTotalMs)
{
    return std::make_unique<TOXConnector>(std::make_unique<TReadTimeoutPort>(CreateSerialPort(), readTotalMs));
}

// The meters a scan listed, in list order, as "serial at address", e.g. "1001 at 3, 2002 at 17".
inline QString Found(const TOXConnector& Orvexa)
{
    QStringList found;
    for (const TOXDeviceInfo& d : Orvexa.DeviceList())
        found << QStringLiteral("%1 at %2").arg(d.Serial).arg(d.NetAddr);
    return found.join(QStringLiteral(", "));
}
// The bus addresses of the meters a scan listed, in list order.
inline QList<int> FoundAddrs(const TOXConnector& Orvexa)
{
    QList<int> addrs;
    for (const TOXDeviceInfo& d : Orvexa.DeviceList())
        addrs << d.NetAddr;
    return addrs;
}

// Makes the scanner send Text ahead of an address change (empty: not set).
inline void GiveAccessText(TOXConnector& Orvexa, const QString& Text)
{
    Orvexa.SetAccessTextSource([Text] { return TAccessText{Text}; });
}
