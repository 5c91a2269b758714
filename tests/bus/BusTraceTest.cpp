// Trace lines and per-meter statistics of the transactions a bus master reports.

#include "bus/BusStatistics.h"
#include "tests/bus/BusTestUtil.h"

#include <QStringList>

TEST_F(BusFixture, EachTransactionGivesOneTraceLine)
{
    TBusStatistics statistics;
    QStringList lines;
    statistics.SetTraceSink([&lines](const QString& line) { lines << line; });
    bus->SetObserver(&statistics);
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    port->Echo = true;
    const QString echo = QStringLiteral("01 04 02 3A 00 02 04 31");
    struct Case {
        const char* what;
        QList<QByteArray> chunks;
        QString line;       // after the start time
        TReadPieces pieces; // the port tells of, in the first read
    };
    // The reads begin 3.5 character times (3 ms at 19200 baud) before the pause ends.
    const Case cases[] = {
        {"good",
         {HexBytes("01 04 04 E2 40 00 01 1A B4")},
         QStringLiteral("адрес 1 функция 4: запрос %1; эхо %1; ответ 01 04 04 E2 40 00 01 1A B4; пропущено 0; "
                        "первый байт 17 мс, последний 17 мс; норма")
             .arg(echo)},
        {"silent",
         {},
         QStringLiteral("адрес 1 функция 4: запрос %1; эхо %1; ответ -; пропущено 0; первый байт -, последний -; "
                        "нет ответа")
             .arg(echo)},
        {"noise before the echo",
         {},
         QStringLiteral("адрес 1 функция 4: запрос %1; эхо %1; ответ 01 04 04 E2 40 00 01 1A B4; пропущено 1; "
                        "первый байт 17 мс, последний 17 мс; норма")
             .arg(echo)},
        {"late answer of another address",
         {HexBytes("02 04 04 00 07 00 00 72 0A"), HexBytes("01 04 04 E2 40 00 01 1A B4")},
         QStringLiteral("адрес 1 функция 4: запрос %1; эхо %1; ответ 01 04 04 E2 40 00 01 1A B4; пропущено 9; "
                        "первый байт 17 мс, последний 17 мс; норма")
             .arg(echo)},
        {"exception",
         {HexBytes("01 84 02 AE 54")},
         QStringLiteral("адрес 1 функция 4: запрос %1; эхо %1; ответ 01 84 02 AE 54; пропущено 0; "
                        "первый байт 17 мс, последний 17 мс; исключение 2")
             .arg(echo)},
        {"two meters answer",
         {HexBytes("01 04 04 E2 40 00 01 1A B4"), WithCRC(HexBytes("01 04 04 00 07 00 00"))},
         QStringLiteral("адрес 1 функция 4: запрос %1; эхо %1; ответ 01 04 04 E2 40 00 01 1A B4; пропущено 9; "
                        "первый байт 17 мс, последний 17 мс; два прибора на адресе")
             .arg(echo)},
        {"answer in bursts",
         {HexBytes("01 04 04 E2 40 00 01 1A B4")},
         QStringLiteral("адрес 1 функция 4: запрос %1; эхо %1; ответ 01 04 04 E2 40 00 01 1A B4; пропущено 0; "
                        "первый байт 33 мс, последний 49 мс, пауза 16 мс; норма")
             .arg(echo),
         {{8, 0}, {16, 16}, {17, 32}}},
    };
    for (const auto& c : cases) {
        lines.clear();
        port->Echo = QByteArray(c.what) != "noise before the echo";
        if (!port->Echo)
            port->QueueReply(HexBytes("FF") + HexBytes("01 04 02 3A 00 02 04 31")
                             + HexBytes("01 04 04 E2 40 00 01 1A B4"));
        else
            port->QueueReplyChunks(c.chunks);
        if (!c.pieces.empty())
            port->Pieces.push_back(c.pieces);
        const QString start = clock.Now().toString(QStringLiteral("hh:mm:ss.zzz"));
        uint16_t regs[2];
        ErrorOf([&] { bus->ReadInputRegisters(1, 570, 2, regs); });
        ASSERT_EQ(lines.size(), 1) << c.what;
        EXPECT_EQ(lines[0], start + QLatin1Char(' ') + c.line) << c.what;
    }
}

TEST_F(BusFixture, StatisticsCountEachMetersOutcomesAndAnswerTimes)
{
    TBusStatistics statistics;
    bus->SetObserver(&statistics);
    bus->SetModbusBaudrate(TBaudRate::br19200);
    port->Clock = &clock;
    port->Echo = true;
    bus->SetConnected(false);
    bus->SetConnected(true);

    const QByteArray good1 = Frame("01 04 02 00 07");
    uint16_t reg = 0;
    const auto ask = [&](uint8_t addr) {
        try {
            bus->ReadInputRegisters(addr, 440, 1, &reg);
        } catch (const Exception&) {
        }
    };
    // Meter 1: answers after 17, 22, ..., 112 ms (twenty good answers; the reads begin 3 ms
    // before the pause ends), then once silent,
    // once with a bad checksum, once an exception.
    for (int i = 0; i < 20; ++i) {
        port->BeforeRead = [&, i] { clock.Advance(i * 5); }; // the answer comes this much after the pause
        port->QueueReply(good1);
        ask(1);
    }
    port->BeforeRead = nullptr;
    ask(1);
    port->QueueReply(HexBytes("01 04 02 00 07 00 00"));
    ask(1);
    port->QueueReply(Frame("01 84 02"));
    ask(1);
    port->QueueReply(good1 + Frame("01 04 02 00 08")); // two meters at address 1
    ask(1);
    const QDateTime lastGood2 = clock.Now();
    port->QueueReply(Frame("02 04 02 00 02"));
    ask(2);
    port->WriteFailures = 1;
    ask(2);

    const std::vector<TBusStatistics::TMeter> meters = statistics.Meters();
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[0].Address, 1);
    EXPECT_EQ(meters[0].Requests, 24);
    EXPECT_EQ(meters[0].Good, 20);
    EXPECT_EQ(meters[0].NoAnswer, 1);
    EXPECT_EQ(meters[0].Checksum, 1);
    EXPECT_EQ(meters[0].Exceptions, 1);
    EXPECT_EQ(meters[0].TwoDevices, 1);
    EXPECT_EQ(meters[1].TwoDevices, 0);
    EXPECT_EQ(meters[0].Other, 0);
    EXPECT_EQ(meters[1].Requests, 2);
    EXPECT_EQ(meters[1].Good, 1);
    EXPECT_EQ(meters[1].Other, 1) << "the port failure";
    EXPECT_EQ(meters[1].LastGood, lastGood2);
    EXPECT_EQ(statistics.PortOpens(), 1);
    EXPECT_EQ(statistics.PortFailures(), 1);

    // Times 17..112 ms: the median of the twenty is the 11th (67 ms), the 95th percentile the 19th.
    const TBusStatistics::TAnswerTimes t = statistics.AnswerTimes(1);
    EXPECT_EQ(t.Count, 20);
    EXPECT_EQ(t.Min, 17);
    EXPECT_EQ(t.Median, 67);
    EXPECT_EQ(t.P95, 107);

    statistics.Reset();
    EXPECT_TRUE(statistics.Meters().empty());
    EXPECT_EQ(statistics.AnswerTimes(1).Count, 0);
}

TEST(BusStatistics, KeepsTheLastThousandAnswerTimesOnly)
{
    TBusStatistics statistics;
    TBusTransaction t;
    t.Address = 5;
    t.Outcome = TBusOutcome::Good;
    for (int i = 0; i < 3000; ++i) {
        t.LastByteMs = i < 2000 ? 1000 : 30; // the last thousand answers are quick
        statistics.OnBusTransaction(t);
    }
    const TBusStatistics::TAnswerTimes times = statistics.AnswerTimes(5);
    EXPECT_EQ(times.Count, TBusStatistics::AnswerTimeWindow);
    EXPECT_EQ(times.P95, 30);
    EXPECT_EQ(statistics.Meters()[0].Good, 3000);
}

TEST_F(BusFixture, TraceTimesTheAnswerAndItsLongestPauseByThePiecesItCameIn)
{
    TBusTransaction last;
    struct Recorder final : IBusObserver {
        TBusTransaction* Into;
        explicit Recorder(TBusTransaction* into) : Into(into) {}
        void OnBusTransaction(const TBusTransaction& t) override { *Into = t; }
    } recorder(&last);
    bus->SetObserver(&recorder);
    bus->SetModbusBaudrate(TBaudRate::br9600);
    port->Clock = &clock;
    const QByteArray Echo = Frame("01 04 01 B8 00 01"); // the script puts it in front of the answer
    const QByteArray answer = Frame("01 04 02 00 07");
    // A read that comes back short has waited the frame gap (22 ms at 9600 baud) of quiet
    // after its last byte: its chunk came that much before the clock shows.  A port that tells
    // when the pieces of a read came (an adapter's bursts inside one read) times them itself,
    // from the start of the read, 20 ms after the write.  The answer's 7 bytes follow the 8 of
    // the echo.
    struct Case {
        const char* what;
        QList<QByteArray> chunks; // the echo goes in front of the first
        std::vector<int> delays;  // ms that pass in each read before it comes back
        int first, lastByte, pause;
        std::deque<TReadPieces> pieces; // the port tells of, per read; none: it cannot tell
    };
    const Case cases[] = {
        {"one piece", {answer}, {0}, 20, 20, 0},
        {"two pieces 30 ms apart", {answer.left(3), answer.mid(3)}, {22, 8}, 42, 50, 30},
        {"the meter's delay before its answer is no pause in it", {QByteArray(), answer}, {22, 8}, 50, 50, 0},
        {"three pieces", {answer.left(2), answer.mid(2, 2), answer.mid(4)}, {22, 25, 8}, 42, 75, 30},
        {"bursts 16 ms apart inside one read", {answer}, {0}, 36, 52, 16, {{{8, 0}, {12, 16}, {15, 32}}}},
        {"the meter's delay after the echo inside one read", {answer}, {0}, 50, 50, 0, {{{8, 0}, {15, 30}}}},
        {"a burst with the end of the echo and the start of the answer",
         {answer},
         {0},
         36,
         52,
         16,
         {{{6, 0}, {10, 16}, {15, 32}}}},
        {"bursts of two reads", {answer.left(3), answer.mid(3)}, {22, 8}, 25, 52, 27, {{{8, 0}, {11, 5}}, {{4, 10}}}},
        {"bursts that do not add up to the read are not believed", {answer}, {0}, 20, 20, 0, {{{8, 0}, {12, 16}}}},
    };
    for (const auto& c : cases) {
        // The master reads the last 5 ms of the pause first (3.5 character times at 9600
        // baud): nothing comes in them, the chunks and delays are those of the reads after it.
        QList<QByteArray> chunks = c.chunks;
        chunks[0].prepend(Echo);
        chunks.prepend(QByteArray());
        port->QueueReplyChunks(chunks);
        port->Pieces = c.pieces;
        // Reads before the request (the wait for a quiet line) are not the transaction's.
        const int writes = int(port->Writes.size());
        std::size_t reads = 0;
        port->BeforeRead = [&] {
            if (int(port->Writes.size()) == writes)
                return;
            if (reads >= 1 && reads - 1 < c.delays.size())
                clock.Advance(c.delays[reads - 1]);
            ++reads;
        };
        uint16_t reg = 0;
        ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 440, 1, &reg); }), metOk) << c.what;
        EXPECT_EQ(reg, 7) << c.what;
        EXPECT_EQ(last.FirstByteMs, c.first) << c.what;
        EXPECT_EQ(last.LastByteMs, c.lastByte) << c.what;
        EXPECT_EQ(last.LongestPauseMs, c.pause) << c.what;
    }
    port->BeforeRead = nullptr;
    uint16_t reg = 0;
    ErrorOf([&] { bus->ReadInputRegisters(1, 440, 1, &reg); });
    EXPECT_EQ(last.Outcome, TBusOutcome::NoAnswer);
    EXPECT_EQ(last.LongestPauseMs, -1);
}

// Meter 1 answers each request in one piece, or in two pieces a pause apart; the rule for a
// line that hands answers over in bursts, over sequences of such answers.
TEST_F(BusFixture, StatisticsTellABurstyLineFromAHealthyOne)
{
    bus->SetModbusBaudrate(TBaudRate::br9600);
    const int gap = port->Timeouts.ReadInterval;
    port->Clock = &clock;
    const QByteArray echo = Frame("01 04 01 B8 00 01"); // the script puts it in front of the answer
    const QByteArray answer = Frame("01 04 02 00 07");
    const auto ask = [&](TBusStatistics& statistics, int pauseMs) {
        bus->SetObserver(&statistics);
        // Nothing in the last 5 ms of the pause, which the master reads first.
        if (pauseMs < 0)
            port->QueueReplyChunks({QByteArray(), echo + answer});
        else
            port->QueueReplyChunks({QByteArray(), echo + answer.left(4), answer.mid(4)});
        const int writes = int(port->Writes.size());
        int reads = 0;
        port->BeforeRead = [&] { // the first piece's read waits the frame gap of quiet
            if (int(port->Writes.size()) == writes)
                return; // the wait for a quiet line before the request
            if (pauseMs >= 0 && (reads == 1 || reads == 2))
                clock.Advance(reads == 1 ? gap : pauseMs - gap);
            ++reads;
        };
        uint16_t reg = 0;
        ASSERT_EQ(ErrorOf([&] { bus->ReadInputRegisters(1, 440, 1, &reg); }), metOk);
        port->BeforeRead = nullptr;
    };
    struct Run {
        int count;
        int pauseMs;  // -1: one piece
        int everyNth; // the pause in every n-th answer, the others in one piece
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        int burstPause;
    };
    const Case cases[] = {
        {"healthy", {{60, -1, 1}}, 0},
        {"every answer in bursts 32 ms apart", {{30, 32, 1}}, 32},
        {"a third of the answers", {{45, 32, 3}}, 32},
        {"a fifth of the answers", {{50, 32, 5}}, 0},
        {"a single odd answer", {{30, -1, 1}, {1, 40, 1}, {19, -1, 1}}, 0},
        {"too few answers to judge", {{TBusStatistics::BurstMinAnswers - 1, 32, 1}}, 0},
        {"bursts long past", {{50, 32, 1}, {TBusStatistics::BurstWindow, -1, 1}}, 0},
        {"bursts anew", {{50, -1, 1}, {20, 30, 1}}, 30},
    };
    for (const auto& c : cases) {
        TBusStatistics statistics;
        for (const Run& run : c.runs)
            for (int i = 1; i <= run.count; ++i)
                ask(statistics, i % run.everyNth == 0 ? run.pauseMs : -1);
        EXPECT_EQ(statistics.BurstPause(), c.burstPause) << c.what;
        statistics.Reset();
        EXPECT_EQ(statistics.BurstPause(), 0) << c.what;
    }
}

// The values of a multiple write (a meter's access record) never reach a trace line: not in
// the request, its echo or bytes received that may hold a garbled echo; nor the checksum over
// them.  Written through the master, as the debug trace (the statistics' sink) sees it.
TEST_F(BusFixture, TraceLinesMaskTheValuesOfAMultipleWrite)
{
    TBusStatistics statistics;
    QStringList lines;
    statistics.SetTraceSink([&lines](const QString& line) { lines << line; });
    bus->SetObserver(&statistics);
    port->Clock = &clock;
    // Registers 201..202 with the text "SECR": 53 45 43 52.
    const uint16_t values[2] = {0x5345, 0x4352};
    const QByteArray request = Frame("01 10 00 C9 00 02 04 53 45 43 52");
    const QString shown = QStringLiteral("01 10 00 C9 00 02 04 ** ** ** ** ** **");
    QByteArray garbled = request;
    garbled[0] = char(0x81); // an echo that came back with a bit flipped
    struct Case {
        const char* what;
        bool echo;
        QByteArray reply;
        QString line; // after the start time
    };
    const Case cases[] = {
        {"confirmed", true, Frame("01 10 00 C9 00 02"),
         QStringLiteral("адрес 1 функция 16: запрос %1; эхо %1; ответ 01 10 00 C9 00 02 %2; пропущено 0; "
                        "первый байт 15 мс, последний 15 мс; норма")
             .arg(shown, QString::fromLatin1(Frame("01 10 00 C9 00 02").right(2).toHex(' ').toUpper()))},
        {"exception", true, Frame("01 90 02"),
         QStringLiteral("адрес 1 функция 16: запрос %1; эхо %1; ответ 01 90 02 %2; пропущено 0; "
                        "первый байт 15 мс, последний 15 мс; исключение 2")
             .arg(shown, QString::fromLatin1(Frame("01 90 02").right(2).toHex(' ').toUpper()))},
        {"silent", true, QByteArray(),
         QStringLiteral("адрес 1 функция 16: запрос %1; эхо %1; ответ -; пропущено 0; первый байт -, последний -; "
                        "нет ответа")
             .arg(shown)},
        {"garbled echo", false, garbled, QString()},
    };
    for (const auto& c : cases) {
        lines.clear();
        port->Echo = c.echo;
        if (!c.reply.isEmpty())
            port->QueueReply(c.reply);
        const QString start = clock.Now().toString(QStringLiteral("hh:mm:ss.zzz"));
        ErrorOf([&] { bus->WriteHoldingRegisters(1, 201, 2, values); });
        ASSERT_EQ(lines.size(), 1) << c.what;
        const QString& line = lines[0];
        EXPECT_FALSE(line.contains(QStringLiteral("53 45"))) << c.what << ": " << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("43 52"))) << c.what << ": " << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(request.right(2).toHex(' ').toUpper())))
            << c.what << ": the checksum over the values: " << line.toStdString();
        if (!c.line.isEmpty()) {
            EXPECT_EQ(line.toStdString(), (start + QLatin1Char(' ') + c.line).toStdString()) << c.what;
        } else {
            const QStringList masked(garbled.size(), QStringLiteral("**"));
            EXPECT_TRUE(line.contains(QStringLiteral("; ответ %1;").arg(masked.join(QLatin1Char(' ')))))
                << c.what << ": " << line.toStdString();
        }
    }
}

// A decoded confirmation that repeats another register carries no values either; other
// functions keep every byte.
TEST(BusTrace, MasksOnlyTheValuesOfMultipleWrites)
{
    TBusTransaction t;
    t.Start = QDateTime(QDate(2026, 1, 2), QTime(9, 5, 7, 42));
    t.Address = 1;
    struct Case {
        const char* what;
        uint8_t function;
        std::vector<uint8_t> request, answer;
        TBusOutcome outcome;
        QString requestText, answerText;
    };
    const Case cases[] = {
        {"not confirmed",
         16,
         {1, 16, 0, 201, 0, 1, 2, 0x41, 0x42, 0x11, 0x22},
         {1, 16, 0, 202, 0, 1, 0x33, 0x44},
         TBusOutcome::NotConfirmed,
         QStringLiteral("01 10 00 C9 00 01 02 ** ** ** **"),
         QStringLiteral("01 10 00 CA 00 01 33 44")},
        {"cut short before the values",
         16,
         {1, 16, 0, 201, 0, 1},
         {},
         TBusOutcome::NoAnswer,
         QStringLiteral("01 10 00 C9 00 01"),
         QStringLiteral("-")},
        {"single write",
         6,
         {1, 6, 1, 184, 0, 7, 0x11, 0x22},
         {9, 9},
         TBusOutcome::Checksum,
         QStringLiteral("01 06 01 B8 00 07 11 22"),
         QStringLiteral("09 09")},
    };
    for (const auto& c : cases) {
        t.Function = c.function;
        t.Request = c.request;
        t.Echo = c.request;
        t.Answer = c.answer;
        t.Outcome = c.outcome;
        const QString line = FormatBusTransaction(t);
        EXPECT_TRUE(line.contains(QStringLiteral(": запрос %1; эхо %1; ответ %2;").arg(c.requestText, c.answerText)))
            << c.what << ": " << line.toStdString();
    }
}
