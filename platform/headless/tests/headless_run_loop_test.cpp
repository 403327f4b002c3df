/*
 * Drives the headless run loop through posted jobs, timers and watched descriptors. Some tests
 * block in run() until a stop arrives, the others call run_pending(), which does what is due and
 * returns how many jobs ran. Time comes from a manual clock, so timers become due when a test
 * advances it, without real waiting. Tests that post from a second thread join it before running
 * the loop, which fixes what is queued by then.
 */
#include "platform/headless/headless_run_loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovrin {
namespace {

TEST(HeadlessRunLoopTest, PostedJobsRunInOrderOnTheMainThread)
{
    HeadlessRunLoop loop;
    std::vector<int> order;
    std::vector<bool> on_main;
    std::thread poster([&] {
        EXPECT_FALSE(loop.is_main_thread());
        for (int i = 0; i < 3; ++i)
            loop.post([&, i] {
                order.push_back(i);
                on_main.push_back(loop.is_main_thread());
                // The last job posts the stop, which ends run(); without it the test would hang.
                if (i == 2)
                    loop.post([&] { loop.stop(); });
            });
    });
    poster.join();
    loop.run();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(on_main, (std::vector<bool> { true, true, true }));
}

TEST(HeadlessRunLoopTest, TimersFireByTheInjectedClockAndSkipWhatTheyMissed)
{
    ManualClock clock;
    // The clock is installed before the timers are added, so their due times count from it.
    ScopedClock scoped(clock);
    HeadlessRunLoop loop;
    int ticks = 0;
    int dock_ticks = 0;
    uint64_t tick = loop.add_repeating_timer(2.0, [&] { ++ticks; });
    loop.add_repeating_timer(0.1, [&] { ++dock_ticks; });
    EXPECT_EQ(loop.run_pending(), 0u);
    clock.advance_seconds(1.0);
    loop.run_pending();
    EXPECT_EQ(ticks, 0);
    // One second spans ten intervals of 0.1 s, yet the timer fires once.
    EXPECT_EQ(dock_ticks, 1);
    clock.advance_seconds(1.0);
    loop.run_pending();
    EXPECT_EQ(ticks, 1);
    // Ten seconds without the loop running: each timer fires once, not for every missed interval.
    clock.advance_seconds(10.0);
    loop.run_pending();
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(dock_ticks, 3);
    // The clock stands at 12 s, so without the removal the 2 s timer would be due again after the
    // next step.
    loop.remove_timer(tick);
    clock.advance_seconds(2.0);
    loop.run_pending();
    EXPECT_EQ(ticks, 2);
}

TEST(HeadlessRunLoopTest, AStopBeforeRunIsNotLost)
{
    HeadlessRunLoop loop;
    bool ran = false;
    std::thread other([&] {
        loop.post([&] { ran = true; });
        loop.stop();
    });
    other.join();
    // The stop is already set here, yet run() must do the waiting job before it returns; a lost
    // stop would block forever.
    loop.run();
    EXPECT_TRUE(ran);
}

TEST(HeadlessRunLoopTest, AWatchedDescriptorRunsItsJobWhileReadableUntilRemoved)
{
    HeadlessRunLoop loop;
    int fds[2];
    // Non-blocking, so that the read loop in the job below ends when the pipe is empty; a blocking
    // read would hang there.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string read;
    uint64_t watch = loop.add_fd_watch(fds[0], [&] {
        char byte = 0;
        while (::read(fds[0], &byte, 1) == 1)
            read += byte;
    });
    EXPECT_EQ(loop.run_pending(), 0u);
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    EXPECT_EQ(loop.run_pending(), 1u);
    EXPECT_EQ(read, "ab");
    // Once the data is read the job waits for more.
    EXPECT_EQ(loop.run_pending(), 0u);
    loop.remove_watch(watch);
    // This byte stays unread in the pipe, which is what makes the last watch ready at once and
    // lets run() end.
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    EXPECT_EQ(loop.run_pending(), 0u);
    EXPECT_EQ(read, "ab");
    // A watch that stops the loop ends run().
    loop.add_fd_watch(fds[0], [&] { loop.stop(); });
    loop.run();
    ::close(fds[0]);
    ::close(fds[1]);
}

}
}
