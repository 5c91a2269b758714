#pragma once

#include "bus/BusTrace.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Per-meter figures of the transactions a bus master reports, since start or the last Reset,
// and the port's opens and failures.  Also hands each transaction's trace line to a sink when
// one is set.  Memory does not grow with the run time: per address a fixed window of answer
// times.  Safe across threads: the master's thread reports, a window reads and resets; the
// sink is called on the reporting thread.
class TBusStatistics final : public IBusObserver {
public:
    // Answer times kept per address for the percentiles.
    static constexpr int AnswerTimeWindow = 1000;

    struct TMeter {
        uint8_t Address = 0;
        qint64 Requests = 0;
        qint64 Good = 0;
        qint64 NoAnswer = 0;
        qint64 Checksum = 0;
        qint64 Exceptions = 0;
        qint64 TwoDevices = 0; // two meters answered at the address
        qint64 OutOfTurn = 0;  // bytes heard out of turn that point at the address
        qint64 Other = 0;      // wrong function or count, write not confirmed, port failure
        QDateTime LastGood;    // invalid before the first good answer
    };

    // Minimum, median and 95th percentile of the kept answer times, ms; -1 without any.
    struct TAnswerTimes {
        int Min = -1;
        int Median = -1;
        int P95 = -1;
        int Count = 0;
    };

    // The line warning.  Of the last BurstWindow good answers on the bus, with at least
    // BurstMinAnswers of them kept, when a quarter or more came in pieces with a pause of
    // BurstPauseMs or longer between them, the adapter hands bytes over in bursts (its latency
    // timer).  A meter sends its frame without pauses and a low-latency adapter hands bytes
    // over within a ms or two, so a healthy line never trips it, nor does one stalled answer.
    static constexpr int BurstWindow = 50;
    static constexpr int BurstMinAnswers = 20;
    static constexpr int BurstPauseMs = 10;

    void OnBusTransaction(const TBusTransaction& Transaction) override;
    void OnBusPortOpen(bool Opened) override;
    void OnBusOutOfTurn(uint8_t Address, int Bytes, bool SecondAnswer) override;

    // The meters asked so far, by ascending address.
    std::vector<TMeter> Meters() const;
    TAnswerTimes AnswerTimes(uint8_t Address) const;
    qint64 PortOpens() const;
    // Failed opens and port failures within transactions.
    qint64 PortFailures() const;
    // While the line hands answers over in bursts: the typical pause between them (median of
    // the long pauses kept), ms; 0 otherwise.
    int BurstPause() const;

    // What only the meter's user sees across polls: a serial number that goes back and forth at
    // an address (two meters answering there), and a port reopened because no meter answered.
    void CountTwoDevices(uint8_t Address);
    void CountReconnect();
    qint64 Reconnects() const;

    // Back to no figures (the trace sink stays).
    void Reset();

    // Receives one trace line per transaction; empty for none.  Set before the reports start.
    void SetTraceSink(std::function<void(const QString&)> Sink) { FTraceSink = std::move(Sink); }

private:
    struct TEntry {
        TMeter Figures;
        std::vector<int> Times; // ring of the last AnswerTimeWindow answer times
        int Next = 0;
    };

    mutable std::mutex FLock; // guards every figure below
    std::map<uint8_t, TEntry> FMeters;
    std::vector<int> FPauses; // ring of the last BurstWindow good answers' longest pauses
    int FPauseNext = 0;
    qint64 FPortOpens = 0;
    qint64 FPortFailures = 0;
    qint64 FReconnects = 0;
    std::function<void(const QString&)> FTraceSink;
};
