#pragma once
// A main-thread loop without a display: jobs posted from any thread run in
// order on the thread that runs the loop, and timers fire by the injected
// clock, so a headless run with a test clock moves as fast as its threads.

#include "base/clock.h"
#include "platform/desktop.h"
#include "platform/run_loop.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin {

class HeadlessRunLoop final : public RunLoop, public MainQueue {
public:
    // The constructing thread counts as the main thread until run() is called.
    HeadlessRunLoop();

    // RunLoop
    uint64_t add_repeating_timer(double interval_seconds, std::function<void()> job) override;
    uint64_t add_one_shot_timer(double delay_seconds, std::function<void()> job) override;
    void remove_timer(uint64_t timer) override;
    uint64_t add_fd_watch(int fd, std::function<void()> job) override;
    void remove_watch(uint64_t watch) override;
    void begin_modal() override;
    void end_modal() override;
    // A stop() before run() still counts: run() then returns after the jobs queued so far.
    void run() override;
    void stop() override;
    // MainQueue
    bool is_main_thread() override;
    void post(std::function<void()> job) override;

    // Runs the jobs queued now (and those they post) and the timers that are
    // due, on the calling thread; returns how many jobs and timers ran. While
    // modal, only the jobs.
    size_t run_pending();
    size_t timer_count();

private:
    struct Timer {
        uint64_t id { 0 };
        int64_t interval_ns { 0 };
        Instant due;
        bool repeating { true };
        std::function<void()> job;
    };

    struct Watch {
        uint64_t id { 0 };
        int fd { -1 };
        std::function<void()> job;
    };

    uint64_t add_timer(double seconds, bool repeating, std::function<void()> job);
    size_t run_due_timers();
    size_t run_ready_watches();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread::id main_thread_;
    std::deque<std::function<void()>> jobs_;
    std::vector<Timer> timers_;
    uint64_t next_timer_ { 1 };
    std::vector<Watch> watches_;
    uint64_t next_watch_ { 1 };
    bool stopping_ { false };
    int modal_depth_ { 0 };
};

}
