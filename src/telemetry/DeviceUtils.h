#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

// The locked buffer between the poll and the sending thread: the code page 1251 bytes of
// at most one document.  Writing replaces a document not yet taken.
class TDeviceDataStream {
public:
    TDeviceDataStream() = default;
    TDeviceDataStream(const TDeviceDataStream&) = delete;
    TDeviceDataStream& operator=(const TDeviceDataStream&) = delete;

    // Replaces the content with the code page 1251 bytes of AString (empty text: nothing).
    void WriteLockString(const QString& AString);
    // Takes everything written since the buffer was last emptied, and empties it.
    QByteArray GetIdBytes();

    // Number of WriteLockString calls so far; read without the lock.
    quint64 WriteCount() const { return FWriteCount.load(); }
    // Called after every write, while the buffer's lock is held: it must only signal
    // (take no lock that is held while this buffer is used).  Empty: none.
    void SetWriteListener(std::function<void()> Listener);

private:
    std::mutex FCS;
    QByteArray FBytes;
    std::function<void()> FWriteListener;
    std::atomic<quint64> FWriteCount{0};
};
