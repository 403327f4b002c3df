#pragma once
// The main thread's run loop: it runs the jobs other threads post to the main
// queue and the application's timers until it is told to stop. While a modal
// alert is up the timers wait (a timer that comes due then fires once, after
// the alert has closed) and the main queue goes on running.

#include "platform/desktop.h"

#include <cstdint>
#include <functional>

namespace tovrin {

class RunLoop {
public:
    virtual ~RunLoop() = default;
    // A timer that calls `job` on the main thread every `interval_seconds`.
    virtual uint64_t add_repeating_timer(double interval_seconds, std::function<void()> job) = 0;
    // A timer that calls `job` once, `delay_seconds` from now.
    virtual uint64_t add_one_shot_timer(double delay_seconds, std::function<void()> job) = 0;
    // Stops a timer; one that already fired or was removed is ignored.
    virtual void remove_timer(uint64_t timer) = 0;
    // Calls `job` on the main thread whenever `fd` can be read (or has hung
    // up), also while an alert is up, until remove_watch. The caller keeps
    // the descriptor open as long as the watch lives. Main thread only.
    virtual uint64_t add_fd_watch(int fd, std::function<void()> job) = 0;
    // Stops a watch; one that was removed already is ignored.
    virtual void remove_watch(uint64_t watch) = 0;
    // Around a modal alert; calls nest. Main thread only.
    virtual void begin_modal() = 0;
    virtual void end_modal() = 0;
    // Runs on the calling thread, the main thread, until stop().
    virtual void run() = 0;
    // Makes run() return; callable from any thread.
    virtual void stop() = 0;
};

// Holds the run loop's timers for the life of a scope.
class ModalScope {
public:
    explicit ModalScope(RunLoop& loop)
        : loop_(loop)
    {
        loop_.begin_modal();
    }
    ~ModalScope() { loop_.end_modal(); }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    RunLoop& loop_;
};

// The installed run loop; ends the process when none is installed.
RunLoop& run_loop();
void set_run_loop(RunLoop* replacement);
bool has_run_loop();

}
