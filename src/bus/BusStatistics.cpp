/*
 * Tallies each reported bus transaction under its meter's address and turns the kept samples into
 * figures on request. Reports add to counters and to two kinds of fixed-size ring, answer times
 * per address and longest pauses for the whole bus; the queries copy and sort these, so reporting
 * stays cheap and the rings keep their order. One non-recursive mutex covers all figures, and
 * results are returned by value, so a reader holds no reference into them.
 */
#include "bus/BusStatistics.h"

#include <algorithm>

void TBusStatistics::OnBusTransaction(const TBusTransaction& Transaction)
{
    // Runs before the lock is taken, so a slow sink does not hold up readers and a sink that
    // queries these figures does not deadlock.
    if (FTraceSink)
        FTraceSink(FormatBusTransaction(Transaction));

    const std::lock_guard<std::mutex> lock(FLock);
    TEntry& entry = FMeters[Transaction.Address];
    TMeter& m = entry.Figures;
    m.Address = Transaction.Address;
    ++m.Requests;
    switch (Transaction.Outcome) {
    case TBusOutcome::Good:
        ++m.Good;
        m.LastGood = Transaction.Start;
        // A negative time is not sampled, though the answer still counts as good, so the sample
        // count can be lower than Good.
        if (Transaction.LastByteMs >= 0) {
            if (static_cast<int>(entry.Times.size()) < AnswerTimeWindow) {
                entry.Times.push_back(Transaction.LastByteMs);
            } else {
                // Once the ring is full, Next points at the oldest sample, which is the one
                // replaced.
                entry.Times[static_cast<std::size_t>(entry.Next)] = Transaction.LastByteMs;
                entry.Next = (entry.Next + 1) % AnswerTimeWindow;
            }
        }
        if (Transaction.LongestPauseMs >= 0) {
            if (static_cast<int>(FPauses.size()) < BurstWindow) {
                FPauses.push_back(Transaction.LongestPauseMs);
            } else {
                FPauses[static_cast<std::size_t>(FPauseNext)] = Transaction.LongestPauseMs;
                FPauseNext = (FPauseNext + 1) % BurstWindow;
            }
        }
        break;
    case TBusOutcome::NoAnswer: ++m.NoAnswer; break;
    case TBusOutcome::Checksum: ++m.Checksum; break;
    case TBusOutcome::Exception: ++m.Exceptions; break;
    case TBusOutcome::TwoDevices: ++m.TwoDevices; break;
    case TBusOutcome::PortFailure:
        ++FPortFailures;
        ++m.Other;
        break;
    default: ++m.Other; break;
    }
}

void TBusStatistics::CountTwoDevices(uint8_t Address)
{
    const std::lock_guard<std::mutex> lock(FLock);
    // Creates the address's entry when there is none yet; no request is counted here.
    TMeter& m = FMeters[Address].Figures;
    m.Address = Address;
    ++m.TwoDevices;
}

void TBusStatistics::OnBusOutOfTurn(uint8_t Address, int Bytes, bool SecondAnswer)
{
    const std::lock_guard<std::mutex> lock(FLock);
    TMeter& m = FMeters[Address].Figures;
    m.Address = Address;
    m.OutOfTurn += Bytes;
    if (SecondAnswer)
        ++m.TwoDevices;
}

void TBusStatistics::OnBusPortOpen(bool Opened)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (Opened)
        ++FPortOpens;
    else
        ++FPortFailures;
}

std::vector<TBusStatistics::TMeter> TBusStatistics::Meters() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    std::vector<TMeter> meters;
    meters.reserve(FMeters.size());
    for (const auto& [address, entry] : FMeters)
        meters.push_back(entry.Figures);
    return meters;
}

TBusStatistics::TAnswerTimes TBusStatistics::AnswerTimes(uint8_t Address) const
{
    const std::lock_guard<std::mutex> lock(FLock);
    TAnswerTimes t;
    const auto it = FMeters.find(Address);
    if (it == FMeters.end() || it->second.Times.empty())
        return t;
    std::vector<int> sorted = it->second.Times;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&sorted](double p) {
        // Rounds to the nearest rank: with 20 samples the median takes index 10 (10.0) and P95
        // index 18 (18.55 cut down).
        const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(i, sorted.size() - 1)];
    };
    t.Count = static_cast<int>(sorted.size());
    t.Min = sorted.front();
    t.Median = at(0.5);
    t.P95 = at(0.95);
    return t;
}

int TBusStatistics::BurstPause() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (static_cast<int>(FPauses.size()) < BurstMinAnswers)
        return 0;
    std::vector<int> pauses;
    for (const int pause : FPauses)
        if (pause >= BurstPauseMs)
            pauses.push_back(pause);
    // Exactly a quarter is enough: of 20 answers, 5 long pauses pass (20 < 20 is false) and 4 do
    // not. Passing also means the list is not empty, which the median below relies on.
    if (4 * pauses.size() < FPauses.size())
        return 0;
    std::sort(pauses.begin(), pauses.end());
    return pauses[pauses.size() / 2];
}

void TBusStatistics::Reset()
{
    const std::lock_guard<std::mutex> lock(FLock);
    FMeters.clear();
    FPauses.clear();
    // The emptied ring refills from the front, so its oldest entry will again be at index 0; the
    // per-address positions go with their entries.
    FPauseNext = 0;
    FPortOpens = 0;
    FPortFailures = 0;
    FReconnects = 0;
}

qint64 TBusStatistics::PortOpens() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FPortOpens;
}

qint64 TBusStatistics::PortFailures() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FPortFailures;
}

void TBusStatistics::CountReconnect()
{
    const std::lock_guard<std::mutex> lock(FLock);
    ++FReconnects;
}

qint64 TBusStatistics::Reconnects() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FReconnects;
}
