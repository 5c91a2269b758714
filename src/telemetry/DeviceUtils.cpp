/*
 * Passes the latest encoded document from a writer to a reader under one mutex; a read swaps the
 * bytes out, so none are handed out twice.
 */
#include "telemetry/DeviceUtils.h"

#include "platform/CP1251.h"

void TDeviceDataStream::WriteLockString(const QString& AString)
{
    QByteArray bytes = EncodeCP1251(AString); // outside the lock: the sender never waits on it
    std::lock_guard<std::mutex> lock(FCS);
    FBytes = std::move(bytes);
    // Counted before the listener runs, so a thread it wakes already sees the new number.
    ++FWriteCount;
    if (FWriteListener)
        FWriteListener();
}

QByteArray TDeviceDataStream::GetIdBytes()
{
    std::lock_guard<std::mutex> lock(FCS);
    QByteArray taken;
    taken.swap(FBytes);
    return taken;
}

void TDeviceDataStream::SetWriteListener(std::function<void()> Listener)
{
    std::lock_guard<std::mutex> lock(FCS);
    FWriteListener = std::move(Listener);
}
