#pragma once

#include "BusTrace.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <vector>

// Per-meter figures of the transactions a bus master reports, since start or the last Reset,
// and the port's opens and failures.  Also hands each transaction's trace line to a sink when
// one is set.  Memory does not grow with the run time: per address a fixed window of answer
// times.  Used on the master's thread only.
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
        qint64 Other = 0;        // wrong function or count, write not confirmed, port failure
        QDateTime LastGood;      // invalid before the first good answer
    };

    // Minimum, median and 95th percentile of the kept answer times, ms; -1 without any.
    struct TAnswerTimes {
        int Min = -1;
        int Median = -1;
        int P95 = -1;
        int Count = 0;
    };

    void OnBusTransaction(const TBusTransaction& Transaction) override;
    void OnBusPortOpen(bool Opened) override;

    // The meters asked so far, by ascending address.
    std::vector<TMeter> Meters() const;
    TAnswerTimes AnswerTimes(uint8_t Address) const;
    qint64 PortOpens() const { return FPortOpens; }
    // Failed opens and port failures within transactions.
    qint64 PortFailures() const { return FPortFailures; }

    // Back to no figures (the trace sink stays).
    void Reset();

    // Receives one trace line per transaction; empty for none.
    void SetTraceSink(std::function<void(const QString&)> Sink) { FTraceSink = std::move(Sink); }

private:
    struct TEntry {
        TMeter Figures;
        std::vector<int> Times;   // ring of the last AnswerTimeWindow answer times
        int Next = 0;
    };

    std::map<uint8_t, TEntry> FMeters;
    qint64 FPortOpens = 0;
    qint64 FPortFailures = 0;
    std::function<void(const QString&)> FTraceSink;
};
