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
#include <map>
#include <memory>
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
    uint64_t add_one_shot_timer(double delay_seconds, std::function<void()> job) override;
    void remove_timer(uint64_t timer) override;
    uint64_t add_fd_watch(int fd, std::function<void()> job) override;
    void remove_watch(uint64_t watch) override;
    void begin_modal() override;
    void end_modal() override;
    void run() override;
    void stop() override;
    // MainQueue
    bool is_main_thread() override;
    void post(std::function<void()> job) override;

    // Hands every event of `display` to `handler` on the main thread, also
    // those Xlib already read off the socket while answering a request.
    void watch_display(Display* display, std::function<void(XEvent&)> handler);

    // One entry per live timer; public for the GLib callbacks only.
    struct Timer {
        GLibRunLoop* loop { nullptr };
        uint64_t id { 0 };
        unsigned source { 0 };
        bool repeating { true };
        // It came due while an alert was up and fires when the last one closes.
        bool owed { false };
        std::function<void()> job;
    };
    void fire(uint64_t id);

private:
    uint64_t add_timer(double seconds, bool repeating, std::function<void()> job);
    void pay_owed_timers();

    std::thread::id main_thread_;
    std::map<uint64_t, std::shared_ptr<Timer>> timers_;
    uint64_t next_timer_ { 1 };
    int modal_depth_ { 0 };
    GMainLoop* loop_ { nullptr };
    std::atomic<bool> stop_requested_ { false };
    std::vector<GSource*> display_sources_;
    // GLib source ids of the descriptor watches.
    std::map<uint64_t, unsigned> watches_;
    uint64_t next_watch_ { 1 };
};

}
