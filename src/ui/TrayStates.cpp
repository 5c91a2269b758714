/*
 * Names each fault for the operator and for the journal, and follows how long each one holds. Set
 * records a fault's start and end, while Tick finds those that have lasted the threshold. Both
 * work on the same array of states, indexed by fault, so an end is reported only if an earlier
 * Tick announced the beginning. Events go back to the caller as return values and are not kept
 * here.
 */
#include "ui/TrayStates.h"

#include "platform/Clock.h"

namespace {

// Indexed by the TFault value, so the order must follow the enum. FaultOfJournalName searches the
// same table, so entries under a renamed fault would no longer be recognised.
const char* const JournalNames[FaultCount] = {"meter1", "meter2", "bus", "receiver", "samemeter"};

} // namespace

QString FaultText(TFault Fault)
{
    switch (Fault) {
    case TFault::Meter1: return QStringLiteral("Прибор №1 не отвечает");
    case TFault::Meter2: return QStringLiteral("Прибор №2 не отвечает");
    case TFault::Bus: return QStringLiteral("Порт шины данных закрыт");
    case TFault::Receiver: return QStringLiteral("Нет связи с QORAD");
    case TFault::SameMeter:
        return QStringLiteral("Приборы №1 и №2 показывают один и тот же счётчик: проверьте сетевые адреса");
    }
    return QString();
}

QString FaultEndText(TFault Fault)
{
    switch (Fault) {
    case TFault::Meter1: return QStringLiteral("Прибор №1 снова отвечает");
    case TFault::Meter2: return QStringLiteral("Прибор №2 снова отвечает");
    case TFault::Bus: return QStringLiteral("Порт шины данных открыт");
    case TFault::Receiver: return QStringLiteral("Связь с QORAD восстановлена");
    case TFault::SameMeter: return QStringLiteral("Приборы №1 и №2 снова показывают разные счётчики");
    }
    return QString();
}

QString FaultJournalName(TFault Fault)
{
    return QString::fromLatin1(JournalNames[static_cast<int>(Fault)]);
}

// Fault is written only on a match; on false the caller's variable keeps its value. The comparison
// is exact, including case.
bool FaultOfJournalName(const QString& Name, TFault& Fault)
{
    for (int i = 0; i < FaultCount; ++i)
        if (Name == QLatin1String(JournalNames[i])) {
            Fault = static_cast<TFault>(i);
            return true;
        }
    return false;
}

// Seconds are dropped from one hour up and a zero remainder is left out below it: 3905 gives "1 ч
// 5 мин", 725 "12 мин 5 с", 120 "2 мин".
QString DurationText(qint64 Seconds)
{
    const qint64 h = Seconds / 3600;
    const qint64 m = Seconds % 3600 / 60;
    const qint64 s = Seconds % 60;
    if (h > 0)
        return QStringLiteral("%1 ч %2 мин").arg(h).arg(m);
    if (m > 0)
        return s > 0 ? QStringLiteral("%1 мин %2 с").arg(m).arg(s) : QStringLiteral("%1 мин").arg(m);
    return QStringLiteral("%1 с").arg(s);
}

std::vector<TFaultWatch::TEvent> TFaultWatch::Set(TFault Fault, bool Holds)
{
    TState& s = At(Fault);
    std::vector<TEvent> events;
    // A repeated report must not touch Since, or each poll would restart the minute and the fault
    // would never be announced.
    if (Holds == s.Holds)
        return events;
    if (Holds) {
        s = {true, false, FClock.Now(), FClock.MonotonicMs()};
        return events;
    }
    // A fault that ends before Tick told of it vanishes without an event. The length is cut to
    // whole seconds: 90500 ms gives 90.
    if (s.Told)
        events.push_back({Fault, false, s.Since, (FClock.MonotonicMs() - s.SinceMs) / 1000});
    s = {};
    return events;
}

std::vector<TFaultWatch::TEvent> TFaultWatch::Tick()
{
    std::vector<TEvent> events;
    const qint64 now = FClock.MonotonicMs();
    for (int i = 0; i < FaultCount; ++i) {
        TState& s = FStates[static_cast<std::size_t>(i)];
        // Told keeps later ticks from repeating the event. Seconds is the time really elapsed, so
        // a tick at 61500 ms reports 61.
        if (s.Holds && !s.Told && now - s.SinceMs >= AnnounceAfterMs) {
            s.Told = true;
            events.push_back({static_cast<TFault>(i), true, s.Since, (now - s.SinceMs) / 1000});
        }
    }
    return events;
}

bool TFaultWatch::Any() const
{
    for (const TState& s : FStates)
        if (s.Holds)
            return true;
    return false;
}
