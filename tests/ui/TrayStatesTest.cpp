// The faults the tray tells of: each once after a minute, its end once after that.

#include "ui/TrayStates.h"

#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace {

// "+meter1 60" for a fault told of after 60 s, "-bus 90" for its end after 90 s.
QStringList Texts(const std::vector<TFaultWatch::TEvent>& Events)
{
    // Since is not put into the text, so a test that cares about the start time has to check that
    // field apart.
    QStringList texts;
    for (const auto& e : Events)
        texts << QStringLiteral("%1%2 %3").arg(e.Began ? '+' : '-').arg(FaultJournalName(e.Fault)).arg(e.Seconds);
    return texts;
}

} // namespace

TEST(FaultWatch, TellsAFaultOnceAfterAMinuteAndItsEndOnceAfterThat)
{
    TFakeClock clock;
    TFaultWatch watch(clock);
    const QDateTime start = clock.Now();
    // Set returns events just as Tick does; at 0 s there is nothing to tell yet, though Holds and
    // Any already see the fault.
    EXPECT_TRUE(Texts(watch.Set(TFault::Bus, true)).isEmpty());
    EXPECT_TRUE(watch.Holds(TFault::Bus));
    EXPECT_TRUE(watch.Any());
    // One millisecond short of the minute; the single one added below makes exactly 60000, which
    // is enough to be told.
    clock.Advance(59999);
    EXPECT_TRUE(Texts(watch.Tick()).isEmpty());
    // A repeated Set must not restart the minute, or the Tick 1 ms later would stay silent.
    EXPECT_TRUE(Texts(watch.Set(TFault::Bus, true)).isEmpty()) << "still the same fault";
    clock.Advance(1);
    const auto began = watch.Tick();
    EXPECT_EQ(Texts(began), QStringList{QStringLiteral("+bus 60")});
    // An ASSERT, because the next check reads began[0].
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(began[0].Since, start);
    clock.Advance(600000);
    EXPECT_TRUE(Texts(watch.Tick()).isEmpty()) << "no repeats";
    // Counted from the start of the fault, not from its telling: 60 s and then 600 s give 660.
    EXPECT_EQ(Texts(watch.Set(TFault::Bus, false)), QStringList{QStringLiteral("-bus 660")});
    EXPECT_FALSE(watch.Any());
    EXPECT_TRUE(Texts(watch.Set(TFault::Bus, false)).isEmpty());
}

TEST(FaultWatch, AFaultShorterThanAMinuteIsNeverTold)
{
    TFakeClock clock;
    TFaultWatch watch(clock);
    watch.Set(TFault::Meter1, true);
    clock.Advance(59000);
    // Ended at 59 s, so neither the beginning nor the end is told.
    EXPECT_TRUE(Texts(watch.Set(TFault::Meter1, false)).isEmpty());
    // A new fault starts its own minute.
    watch.Set(TFault::Meter1, true);
    clock.Advance(30000);
    // Were the first 59 s carried over, the fault would stand at 89 s here and be told.
    EXPECT_TRUE(Texts(watch.Tick()).isEmpty());
    clock.Advance(30000);
    EXPECT_EQ(Texts(watch.Tick()), QStringList{QStringLiteral("+meter1 60")});
}

TEST(FaultWatch, FaultsAreFollowedEachOnItsOwn)
{
    TFakeClock clock;
    TFaultWatch watch(clock);
    watch.Set(TFault::Meter2, true);
    clock.Advance(30000);
    watch.Set(TFault::Receiver, true);
    clock.Advance(30000);
    EXPECT_EQ(Texts(watch.Tick()), QStringList{QStringLiteral("+meter2 60")});
    clock.Advance(30000);
    // Meter2 is 90 s old by now and already told, so only the receiver, set 30 s later, comes up.
    EXPECT_EQ(Texts(watch.Tick()), QStringList{QStringLiteral("+receiver 60")});
    EXPECT_EQ(Texts(watch.Set(TFault::Meter2, false)), QStringList{QStringLiteral("-meter2 90")});
    EXPECT_TRUE(watch.Holds(TFault::Receiver));
}

TEST(FaultWatch, NamesAndDurationsReadAsTheOperatorsTexts)
{
    for (int i = 0; i < FaultCount; ++i) {
        TFault back;
        // Stops the test before back is read unset.
        ASSERT_TRUE(FaultOfJournalName(FaultJournalName(static_cast<TFault>(i)), back));
        EXPECT_EQ(back, static_cast<TFault>(i));
    }
    TFault none;
    EXPECT_FALSE(FaultOfJournalName(QStringLiteral("pump"), none));
    // Zero seconds are dropped after minutes, but zero minutes stay after hours. From an hour on
    // seconds are left out and hours do not turn into days: 90061 = 25 * 3600 + 60 + 1 gives 25 h
    // 1 min.
    const struct {
        qint64 Seconds;
        const char* Text;
    } cases[] = {{0, "0 с"},          {40, "40 с"},        {60, "1 мин"},
                 {725, "12 мин 5 с"}, {3600, "1 ч 0 мин"}, {90061, "25 ч 1 мин"}};
    for (const auto& c : cases)
        EXPECT_EQ(DurationText(c.Seconds), QString::fromUtf8(c.Text)) << c.Seconds;
}
