/*
 * Plays a scripted serial port whose whole state lives in the shared FState. Write picks the
 * answer to a request and lays it out as chunks; Read then hands these out, after any bytes
 * waiting in Pending. Purge, Write and Read first demand an open port, then record the call, and
 * only then consume a scripted failure, so a failed call still shows in Events. WithCRC and
 * HexBytes build the frames that tests feed in or compare.
 */
#include "tests/support/FakePort.h"

#include "platform/Exception.h"
#include "tests/support/FakeClock.h"

namespace {

// Consumes one failure from a counter (-1 = always); true when the call must fail.
bool TakeFailure(int& counter)
{
    // A negative counter is left as it is and so never runs out; a counter of 2 fails two calls
    // and lets the third through.
    if (counter < 0)
        return true;
    if (counter > 0) {
        --counter;
        return true;
    }
    return false;
}

// Bitwise CRC-16/X-25, least significant bit first: the ASCII digits 123456789 give 0x906E, which
// WithCRC appends as 6E 90.
uint16_t Crc16X25(const QByteArray& bytes)
{
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408u) : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

} // namespace

TFakePort::TFakePort(std::shared_ptr<TFakePortState> state) : FState(std::move(state)) {}

TFakePort::~TFakePort()
{
    FState->Destroyed = true;
}

void TFakePort::SetTimeouts(const TPortTimeouts& timeouts)
{
    FState->Timeouts = timeouts;
    FState->TimeoutsHistory.push_back(timeouts);
}

void TFakePort::Open()
{
    // Opening an open port neither uses up a scripted failure nor counts as an open.
    if (FState->Open)
        return;
    if (TakeFailure(FState->OpenFailures)) {
        FState->Events << QStringLiteral("open-failed");
        throw EComPort(FState->OpenFailureText.isEmpty()
                           ? QStringLiteral("Cannot open %1: fake failure").arg(FState->PortName)
                           : FState->OpenFailureText);
    }
    FState->Open = true;
    ++FState->OpenCount;
    FState->Events << QStringLiteral("open");
}

void TFakePort::Close()
{
    if (!FState->Open)
        return;
    FState->Open = false;
    ++FState->CloseCount;
    FState->Pending.clear();
    FState->Events << QStringLiteral("close");
}

void TFakePort::RequireOpen(const char* what) const
{
    if (!FState->Open)
        throw EComPort(QStringLiteral("%1 on closed port %2").arg(QLatin1String(what), FState->PortName));
}

void TFakePort::Purge(bool input, bool output)
{
    RequireOpen("purge");
    FState->Events << QStringLiteral("purge");
    FState->Purges.emplace_back(input, output);
    if (TakeFailure(FState->PurgeFailures))
        throw EComPort(QStringLiteral("Cannot purge %1: fake failure").arg(FState->PortName));
    // Reached only when the purge succeeds, so a failed one leaves the waiting bytes readable.
    if (input) {
        FState->Pending.clear();
        FState->CurrentChunks.clear();
    }
}

int TFakePort::Write(const uint8_t* data, int count)
{
    RequireOpen("write");
    FState->Events << QStringLiteral("write");
    if (TakeFailure(FState->WriteFailures))
        throw EComPort(QStringLiteral("Cannot write %1: fake failure").arg(FState->PortName));
    const QByteArray request(reinterpret_cast<const char*>(data), count);
    FState->Writes << request;

    QList<QByteArray> chunks;
    // A queued reply wins over the responder and is used up even if it is empty.
    if (!FState->Replies.empty()) {
        chunks = FState->Replies.front();
        FState->Replies.pop_front();
    } else if (FState->Responder) {
        chunks << FState->Responder(request);
    }
    // The echo joins the first chunk, so one large read can return both; with no reply at all, the
    // echo alone becomes the chunk.
    if (FState->Echo) {
        if (chunks.isEmpty())
            chunks << QByteArray();
        chunks[0].prepend(request);
    }
    // Replaces whatever the previous reply still had unread.
    FState->CurrentChunks = chunks;
    return count;
}

int TFakePort::Read(uint8_t* buffer, int count)
{
    // Cleared before anything can throw, so a failed read never shows the pieces of an earlier
    // one.
    FState->LastPieces.clear();
    RequireOpen("read");
    FState->Events << QStringLiteral("read");
    FState->ReadCounts.push_back(count);
    if (FState->BeforeRead)
        FState->BeforeRead();
    if (TakeFailure(FState->ReadFailures))
        throw EComPort(QStringLiteral("Cannot read %1: fake failure").arg(FState->PortName));

    // Taken after BeforeRead ran, so input queued by that callback arrives in this same read.
    QByteArray data = FState->Pending;
    FState->Pending.clear();
    if (!FState->CurrentChunks.isEmpty())
        data += FState->CurrentChunks.takeFirst();
    // With 3 bytes pending, a chunk of 10 and a count of 8, 8 bytes are returned and 5 go back to
    // the front for the next read.
    if (data.size() > count) {
        FState->CurrentChunks.prepend(data.mid(count));
        data.truncate(count);
    }
    if (data.isEmpty() && FState->Clock)
        FState->Clock->Advance(FState->Timeouts.ReadTotalConstant);
    if (!data.isEmpty() && !FState->Pieces.empty()) {
        FState->LastPieces = FState->Pieces.front();
        FState->Pieces.pop_front();
    }
    std::copy(data.cbegin(), data.cend(), reinterpret_cast<char*>(buffer));
    return static_cast<int>(data.size());
}

QByteArray WithCRC(const QByteArray& body)
{
    const uint16_t crc = Crc16X25(body);
    QByteArray frame = body;
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

QByteArray HexBytes(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
