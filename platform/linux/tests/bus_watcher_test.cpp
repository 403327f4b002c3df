#include "platform/linux/bus_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// An interval no test waits out: every read after the first is asked for.
constexpr std::chrono::milliseconds NEVER { std::chrono::hours(24) };

// A bus that answers only when the test lets it, like a stuck daemon.
struct StuckBus {
    std::mutex lock;
    std::condition_variable changed;
    bool released { false };
    bool cancelled { false };
    int reads_started { 0 };
    BusReading answer { true, true };

    BusSource source()
    {
        return BusSource {
            [this] {
                std::unique_lock guard(lock);
                ++reads_started;
                changed.notify_all();
                changed.wait(guard, [&] { return released || cancelled; });
                released = false;
                return cancelled ? BusReading {} : answer;
            },
            [this] {
                std::lock_guard guard(lock);
                cancelled = true;
                changed.notify_all();
            },
        };
    }
    void release()
    {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    bool wait_for_reads_started(int count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return reads_started >= count; });
    }
};

TEST(BusWatcher, ReadersNeverWaitForAStuckBusAndSeeTheAnswerOnceItComes)
{
    StuckBus bus;
    BusWatcher watcher(bus.source(), NEVER);
    ASSERT_TRUE(bus.wait_for_reads_started(1));

    // The bus is stuck in the read: a frame still gets an answer at once.
    auto before = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 1000; ++frame) {
        BusReading reading = watcher.reading();
        EXPECT_FALSE(reading.locked);
        EXPECT_FALSE(reading.power_saver);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(watcher.reads(), 0u);

    bus.release();
    ASSERT_TRUE(watcher.wait_for_reads_beyond(0, 10s));
    EXPECT_TRUE(watcher.reading().locked);
    EXPECT_TRUE(watcher.reading().power_saver);

    // The next read comes when asked for, and its answer replaces the last.
    {
        std::lock_guard guard(bus.lock);
        bus.answer = BusReading { false, true };
    }
    watcher.read_now();
    ASSERT_TRUE(bus.wait_for_reads_started(2));
    bus.release();
    ASSERT_TRUE(watcher.wait_for_reads_beyond(1, 10s));
    EXPECT_FALSE(watcher.reading().locked);
    EXPECT_TRUE(watcher.reading().power_saver);
}

TEST(BusWatcher, EndingCancelsAReadInProgress)
{
    StuckBus bus;
    {
        BusWatcher watcher(bus.source(), NEVER);
        ASSERT_TRUE(bus.wait_for_reads_started(1));
        // Leaving the scope must not wait for the stuck read.
    }
    std::lock_guard guard(bus.lock);
    EXPECT_TRUE(bus.cancelled);
    EXPECT_EQ(bus.reads_started, 1);
}

TEST(BusWatcher, TheSystemBusSourceAnswersOrGivesUpWithinItsTimeouts)
{
    // Whatever this machine's bus holds (or lacks), the read ends and a
    // cancelled source answers at once with nothing set.
    BusSource source = system_bus_source();
    auto before = std::chrono::steady_clock::now();
    (void)source.read();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    source.cancel();
    BusReading cancelled = source.read();
    EXPECT_FALSE(cancelled.locked);
    EXPECT_FALSE(cancelled.power_saver);
}

}
}
