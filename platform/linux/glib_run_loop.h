#pragma once
// The main thread's loop on GLib: repeating timers, jobs posted from other
// threads, and the main X connection's events, all dispatched on the thread
// that runs the loop.

#include "platform/desktop.h"
#include "platform/run_loop.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace tovrin {

class GLibRunLoop final : public RunLoop, public MainQueue {
public:
    // The constructing thread is the main thread.
    GLibRunLoop();
    ~GLibRunLoop() override;
    GLibRunLoop(const GLibRunLoop&) = delete;
    GLibRunLoop& operator=(const GLibRunLoop&) = delete;

    // RunLoop
    uint64_t add_repeating_timer(double interval_seconds, std::function<void()> job) override;
    void remove_timer(uint64_t timer) override;
    void run() override;
    void stop() override;
    // MainQueue
    bool is_main_thread() override;
    void post(std::function<void()> job) override;

    // Hands every event of `display` to `handler` on the main thread, also
    // those Xlib already read off the socket while answering a request.
    void watch_display(Display* display, std::function<void(XEvent&)> handler);

private:
    std::thread::id main_thread_;
    GMainLoop* loop_ { nullptr };
    std::atomic<bool> stop_requested_ { false };
    std::vector<GSource*> display_sources_;
};

}
