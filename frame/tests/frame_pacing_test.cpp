/*
 * Checks how long a frame should last and how the loop sleeps away what is left of it. The period
 * comes from power, idleness and the run of empty frames; the sleep then takes that period with
 * the frame's start. Sleeping moves a manual clock, so the tests read exact nanoseconds and never
 * wait.
 */
#include "frame/frame_pacing.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct PeriodCase {
    const char* name;
    uint32_t empty_frames;
    bool on_battery;
    bool low_power;
    double idle_seconds;
    int64_t period_ns;
};

TEST(FramePacingTest, PeriodFollowsPowerIdlenessAndEmptyFrames)
{
    // Both limits are inclusive: 300 s of idleness and 30 empty frames already slow the loop. The
    // last count is beyond a signed 32-bit integer, so a narrowing conversion would show up as a
    // short period.
    const PeriodCase cases[] = {
        { "plugged in and busy", 0, false, false, 0.0, 16'667'000 },
        { "on battery", 0, true, false, 0.0, 33'333'000 },
        { "Low Power Mode", 5, false, true, 0.0, 33'333'000 },
        { "away just under five minutes", 0, false, false, 299.99, 16'667'000 },
        { "away five minutes", 0, false, false, 300.0, 33'333'000 },
        { "29 empty frames", 29, false, false, 0.0, 16'667'000 },
        { "30 empty frames", 30, false, false, 0.0, 100'000'000 },
        { "empty frames win over battery", 4'000'000'000u, true, true, 1000.0, 100'000'000 },
    };
    for (const PeriodCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(frame_period_ns(test.empty_frames, test.on_battery, test.low_power, test.idle_seconds), test.period_ns);
    }
}

class SleepTest : public ::testing::Test {
protected:
    ManualClock clock;
    ScopedClock scoped { clock };
    int input_reads = 0;
    // Reports the last input as 1000 s ago, so it never wakes a sleep, and counts how often it was
    // asked.
    std::function<double()> never_input = [this] {
        ++input_reads;
        return 1000.0;
    };
};

TEST_F(SleepTest, SleepsWhatIsLeftOfThePeriodInOnePiece)
{
    Instant start = clock.now();
    clock.advance_ns(4'000'000);
    EXPECT_EQ(sleep_rest_of_frame(start, FRAME_PERIOD_NS, 0, never_input), FRAME_PERIOD_NS - 4'000'000);
    EXPECT_EQ(clock.now().ns - start.ns, FRAME_PERIOD_NS);
    // With no empty frames the sleep is not sliced, so input is never looked at.
    EXPECT_EQ(input_reads, 0);
}

TEST_F(SleepTest, NoSleepAfterALongFrame)
{
    Instant start = clock.now();
    clock.advance_ns(FRAME_PERIOD_NS);
    EXPECT_EQ(sleep_rest_of_frame(start, FRAME_PERIOD_NS, 0, never_input), 0);
    // A frame of a second or more is never followed by a sleep, whatever the period.
    Instant long_start = clock.now();
    // One second of the two-second period is left, yet the answer is 0.
    clock.advance_ns(1'000'000'000);
    EXPECT_EQ(sleep_rest_of_frame(long_start, 2'000'000'000, 0, never_input), 0);
}

TEST_F(SleepTest, AClockReadingEarlierCountsAsNoTimeElapsed)
{
    // The start lies 5 s ahead of the clock. Counting that as negative time would add 5 s to the
    // sleep; instead just the full period is slept.
    Instant future { clock.now().ns + 5'000'000'000 };
    EXPECT_EQ(sleep_rest_of_frame(future, SLOW_FRAME_PERIOD_NS, 0, never_input), SLOW_FRAME_PERIOD_NS);
}

TEST_F(SleepTest, IdlePeriodSleepsInSlicesOfSixteenMilliseconds)
{
    Instant start = clock.now();
    EXPECT_EQ(sleep_rest_of_frame(start, IDLE_FRAME_PERIOD_NS, 30, never_input), IDLE_FRAME_PERIOD_NS);
    // 100 ms is six slices of 16 ms and one of 4 ms; input is read after each
    // slice that leaves time remaining.
    EXPECT_EQ(input_reads, 6);
}

TEST_F(SleepTest, FreshInputEndsTheIdleSleepAfterTheCurrentSlice)
{
    Instant start = clock.now();
    // The key comes at 40 ms, and slices end at 16, 32 and 48 ms. The check at 48 ms is the first
    // to see it, so the sleep ends 8 ms after the key.
    Instant key_press { start.ns + 40'000'000 };
    auto input = [&] { return clock.now() >= key_press ? 0.001 : 1000.0; };
    int64_t slept = sleep_rest_of_frame(start, IDLE_FRAME_PERIOD_NS, 31, input);
    EXPECT_EQ(slept, 48'000'000);
    EXPECT_LE(clock.now().ns - key_press.ns, SLEEP_SLICE_NS);
}

}
}
