#include "bus/BusTrace.h"

#include "bus/ModbusTypes.h"

#include <QStringList>
#include <algorithm>

namespace {

// Bytes of a multiple write's request ahead of its values: address, function, first register
// (2), register count (2), byte count.
constexpr std::size_t MultipleWriteHeaderSize = 7;

// Bytes from ShownCount on are masked.
QString Hex(const std::vector<uint8_t>& Bytes, std::size_t ShownCount = SIZE_MAX)
{
    if (Bytes.empty())
        return QStringLiteral("-");
    QString text;
    text.reserve(static_cast<int>(Bytes.size()) * 3);
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += i < ShownCount ? QStringLiteral("%1").arg(Bytes[i], 2, 16, QLatin1Char('0')).toUpper()
                               : QString::fromLatin1(BusTraceMask);
    }
    return text;
}

// How many leading bytes of the request and its echo, and of the answer, a trace line shows.
struct TShown {
    std::size_t Request = SIZE_MAX;
    std::size_t Answer = SIZE_MAX;
};

TShown ShownBytes(const TBusTransaction& T)
{
    if (T.Function != mfWriteHoldingRegisters)
        return {};
    TShown shown;
    // The values and the checksum over them (which would let a guess be tested).
    shown.Request = MultipleWriteHeaderSize;
    switch (T.Outcome) {
    case TBusOutcome::Good:
    case TBusOutcome::Exception:
    case TBusOutcome::NotConfirmed:
        // A decoded answer frame: a confirmation or an exception carries no values.
        break;
    default:
        // Raw bytes received: they may hold a garbled or shifted echo with the values.
        shown.Answer = 0;
        break;
    }
    return shown;
}

QString Ms(int Value)
{
    return Value < 0 ? QStringLiteral("-") : QStringLiteral("%1 мс").arg(Value);
}

} // namespace

QString BusOutcomeText(TBusOutcome Outcome, uint8_t ExceptionCode)
{
    switch (Outcome) {
    case TBusOutcome::Good: return QStringLiteral("норма");
    case TBusOutcome::NoAnswer: return QStringLiteral("нет ответа");
    case TBusOutcome::Checksum: return QStringLiteral("ошибка контрольной суммы");
    case TBusOutcome::Exception: return QStringLiteral("исключение %1").arg(ExceptionCode);
    case TBusOutcome::WrongFunction: return QStringLiteral("чужой код функции");
    case TBusOutcome::WrongCount: return QStringLiteral("неверное количество данных");
    case TBusOutcome::NotConfirmed: return QStringLiteral("запись не подтверждена");
    case TBusOutcome::PortFailure: return QStringLiteral("отказ порта");
    case TBusOutcome::TwoDevices: return QStringLiteral("два прибора на адресе");
    }
    return QString();
}

void TBusTraceSink::OnBusTransaction(const TBusTransaction& Transaction)
{
    if (FSink)
        FSink(FormatBusTransaction(Transaction));
}

QString FormatBusTransaction(const TBusTransaction& T)
{
    const TShown shown = ShownBytes(T);
    const QString times = T.LongestPauseMs > 0
                              ? QStringLiteral("первый байт %1, последний %2, пауза %3")
                                    .arg(Ms(T.FirstByteMs), Ms(T.LastByteMs), Ms(T.LongestPauseMs))
                              : QStringLiteral("первый байт %1, последний %2").arg(Ms(T.FirstByteMs), Ms(T.LastByteMs));
    return QStringLiteral("%1 адрес %2 функция %3: запрос %4; эхо %5; ответ %6; пропущено %7; %8; %9")
        .arg(T.Start.toString(QStringLiteral("hh:mm:ss.zzz")))
        .arg(T.Address)
        .arg(T.Function)
        .arg(Hex(T.Request, shown.Request), Hex(T.Echo, shown.Request), Hex(T.Answer, shown.Answer))
        .arg(T.Skipped)
        .arg(times, BusOutcomeText(T.Outcome, T.ExceptionCode));
}

void TArrivalTimes::NoteRead(int Received, int Count, const TReadPieces& Pieces, qint64 ReadFromMs, qint64 EndMs,
                             qint64 QuietMs)
{
    if (!Pieces.empty() && Pieces.back().Received == Count) {
        const int before = Received - Count;
        for (const TReadPiece& p : Pieces) {
            const qint64 at = ReadFromMs + p.AtMs;
            FArrivals.push_back({before + p.Received, at, at});
        }
        return;
    }
    FArrivals.push_back({Received, EndMs, EndMs - QuietMs});
}

int TArrivalTimes::TimeOf(int Index) const
{
    for (const TArrival& a : FArrivals)
        if (Index < a.Received)
            return static_cast<int>(a.At);
    return -1;
}

void TArrivalTimes::FillAnswerTimes(TBusTransaction& Transaction, int AnswerAt, int Length) const
{
    const int answerEnd = AnswerAt + Length;
    Transaction.FirstByteMs = TimeOf(AnswerAt);
    Transaction.LastByteMs = TimeOf(answerEnd - 1);
    // From the last byte of a piece (or read) that ended inside the answer to that of the
    // next: the meter's delay before its answer is no pause in it.
    Transaction.LongestPauseMs = 0;
    for (std::size_t i = 1; i < FArrivals.size(); ++i)
        if (FArrivals[i - 1].Received > AnswerAt && FArrivals[i - 1].Received < answerEnd)
            Transaction.LongestPauseMs = std::max(Transaction.LongestPauseMs,
                                                  static_cast<int>(FArrivals[i].LastByte - FArrivals[i - 1].LastByte));
}
