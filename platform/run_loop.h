#pragma once
// The main thread's run loop: it runs the jobs other threads post to the main
// queue and the application's repeating timers until it is told to stop.

#include "platform/desktop.h"

#include <cstdint>
#include <functional>

namespace tovrin {

class RunLoop {
public:
    virtual ~RunLoop() = default;
    // A timer that calls `job` on the main thread every `interval_seconds`.
    virtual uint64_t add_repeating_timer(double interval_seconds, std::function<void()> job) = 0;
    virtual void remove_timer(uint64_t timer) = 0;
    // Runs on the calling thread, the main thread, until stop().
    virtual void run() = 0;
    // Makes run() return; callable from any thread.
    virtual void stop() = 0;
};

// The installed run loop; ends the process when none is installed.
RunLoop& run_loop();
void set_run_loop(RunLoop* replacement);

}
