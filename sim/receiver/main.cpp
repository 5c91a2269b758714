// qorad-receiver: stands in for the QORAD telemetry receiver.  Listens for the monitoring
// program's TCP connection, splits the stream into documents, checks each one and prints
// one line per document.
//
//   qorad-receiver [--listen HOST:PORT] [--json] [--count N]
//
// Standard error gets "qorad-receiver: listening on HOST:PORT" once listening, then
// connection notes.  Standard output gets one line per document (readable, or one JSON
// object with --json), flushed at once.  Ends after N documents, or on SIGINT/SIGTERM.

#include "platform/TerminationSignals.h"
#include "sim/receiver/DocumentCheck.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

void Usage(FILE* to)
{
    std::fputs("usage: qorad-receiver [--listen HOST:PORT] [--json] [--count N]\n"
               "  --listen HOST:PORT  address to listen on (default 127.0.0.1:17235; port 0 picks a free one)\n"
               "  --json              one JSON object per document instead of a readable line\n"
               "  --count N           stop after N documents\n",
               to);
}

bool ParseListen(const QString& text, QHostAddress& host, quint16& port)
{
    // Splitting at the last colon keeps IPv6 addresses whole: "[::1]:5000" gives "[::1]" and
    // "5000", and the brackets are then removed.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString h = text.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    // The range is checked before the cast, which would silently turn 70000 into 4464.
    if (!ok || p > 65535)
        return false;
    port = static_cast<quint16>(p);
    if (h == QLatin1String("localhost")) {
        host = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    // Both ":5000" and "*:5000" listen on all interfaces.
    if (h.isEmpty() || h == QLatin1String("*")) {
        host = QHostAddress(QHostAddress::Any);
        return true;
    }
    // setAddress takes numeric addresses and does no name lookup, so localhost is the one host
    // name that works.
    return host.setAddress(h);
}

void Note(const QString& text)
{
    std::fprintf(stderr, "qorad-receiver: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    QHostAddress host(QHostAddress::LocalHost);
    quint16 port = 17235;
    bool json = false;
    // Negative means no limit; --count itself accepts 1 and up.
    qint64 count = -1;
    const QStringList args = app.arguments();
    // An option with a value matches only while another argument follows, so a trailing "--listen"
    // falls through to the usage text and exit code 2.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--json")) {
            json = true;
        } else if (a == QLatin1String("--listen") && i + 1 < args.size()) {
            if (!ParseListen(args[++i], host, port)) {
                Note(QStringLiteral("bad address %1, expected HOST:PORT").arg(args[i]));
                return 2;
            }
        } else if (a == QLatin1String("--count") && i + 1 < args.size()) {
            bool ok = false;
            count = args[++i].toLongLong(&ok);
            if (!ok || count < 1) {
                Note(QStringLiteral("bad count %1, expected a positive number").arg(args[i]));
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }

    if (!QuitOnTerminationSignals(app)) {
        Note(QStringLiteral("cannot create the signal pipe"));
        return 1;
    }
    // Without this, writing to a standard output whose reader has gone would kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    qint64 received = 0;
    bool done = false;
    auto report = [&](const QList<QByteArray>& docs) {
        for (const QByteArray& bytes : docs) {
            if (done)
                return;
            const TReceivedDocument doc = CheckDocument(bytes);
            const QByteArray line = json ? ToJsonLine(doc) : ToTextLine(doc).toLocal8Bit();
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            // exit() only asks the event loop to end, so control comes back to this loop and other
            // sockets may still deliver. The done flag stops that: with --count 2 and three
            // documents in the list, the third is not printed.
            if (count > 0 && ++received >= count) {
                done = true;
                QCoreApplication::exit(0);
            }
        }
    };

    // One splitter per connection keeps the partial lines of different senders apart. The keys
    // double as the list of sockets still open at shutdown.
    QHash<QTcpSocket*, std::shared_ptr<TDocumentSplitter>> splitters;

    // Declared after everything its connections use, so it goes first.
    QTcpServer server;
    if (!server.listen(host, port)) {
        Note(QStringLiteral("cannot listen on %1:%2: %3").arg(host.toString()).arg(port).arg(server.errorString()));
        return 1;
    }
    // Shows the address and port actually bound, which matters for port 0, with IPv6 in the
    // bracketed form that ParseListen reads.
    const QString shown = server.serverAddress().protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]").arg(server.serverAddress().toString())
                              : server.serverAddress().toString();
    Note(QStringLiteral("listening on %1:%2").arg(shown).arg(server.serverPort()));

    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* s = server.nextPendingConnection()) {
            auto splitter = std::make_shared<TDocumentSplitter>();
            splitters.insert(s, splitter);
            const QString peer = QStringLiteral("%1:%2").arg(s->peerAddress().toString()).arg(s->peerPort());
            Note(QStringLiteral("connection from %1").arg(peer));
            // The socket, its splitter and peer are captured by value because they end with each
            // loop pass; what is captured by reference belongs to main and outlives the event
            // loop.
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s, splitter] {
                splitter->Feed(s->readAll());
                report(splitter->TakeDocuments());
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, [&, s, splitter, peer] {
                // Bytes still buffered must reach the splitter before Finish, or the last document
                // would be cut short.
                splitter->Feed(s->readAll());
                report(splitter->Finish());
                Note(QStringLiteral("%1 closed").arg(peer));
                splitters.remove(s);
                // The socket is emitting the signal being handled, so its deletion is left to the
                // event loop.
                s->deleteLater();
            });
        }
    });

    // The disconnect() below is QObject's: it detaches the handlers and leaves the connection
    // itself alone, so destroying the sockets with the server cannot run them.
    const int rc = app.exec();
    // Sockets closed from here on print nothing more.
    for (QTcpSocket* s : splitters.keys())
        s->disconnect();
    server.close();
    return rc;
}
