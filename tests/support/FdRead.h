#pragma once
// POSIX only: reads from a terminal or pipe descriptor.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <poll.h>
#include <unistd.h>

// Reads from fd until count bytes came or timeoutMs passed; what came, possibly less.
inline QByteArray ReadFromFd(int fd, int count, int timeoutMs)
{
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (out.size() < count && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, int(n));
    }
    return out;
}
