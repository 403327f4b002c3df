// The GLib main loop behind the run loop and the main queue.

#include "platform/linux/glib_run_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

using Job = std::function<void()>;

// Holds the timer's id, not a pointer to its Timer, so a tick whose entry has gone from the map
// finds nothing in fire(). The GLib source owns it and frees it through delete_timer_ref.
struct TimerRef {
    GLibRunLoop* loop;
    uint64_t id;
};

gboolean run_timer(gpointer data)
{
    auto* ref = static_cast<TimerRef*>(data);
    ref->loop->fire(ref->id);
    // The source lives until remove_timer or fire() destroys it.
    return G_SOURCE_CONTINUE;
}

void delete_timer_ref(gpointer data) { delete static_cast<TimerRef*>(data); }

// Runs a posted job a single time. Returning G_SOURCE_REMOVE ends the idle source, and GLib then
// frees the job through delete_job.
gboolean run_once(gpointer data)
{
    (*static_cast<Job*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<Job*>(data); }

gboolean run_watch(gint, GIOCondition, gpointer data)
{
    // The job may remove its own watch, which deletes the stored one.
    Job job = *static_cast<Job*>(data);
    job();
    return G_SOURCE_CONTINUE;
}

gboolean quit_loop(gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

// A source that is ready whenever the display has events queued, read from
// the socket or already sitting in Xlib's queue.
struct DisplaySource {
    GSource source;
    GPollFD poll_fd;
    Display* display;
    std::function<void(XEvent&)>* handler;
};

// Events already in Xlib's queue leave the socket quiet, so poll alone would sleep on them.
// XPending reports them here without blocking, and it also flushes requests still waiting to be
// sent.
gboolean display_prepare(GSource* source, gint* timeout)
{
    auto* self = reinterpret_cast<DisplaySource*>(source);
    *timeout = -1;
    return XPending(self->display) > 0;
}

gboolean display_check(GSource* source)
{
    auto* self = reinterpret_cast<DisplaySource*>(source);
    return (self->poll_fd.revents & G_IO_IN) || XPending(self->display) > 0;
}

gboolean display_dispatch(GSource* source, GSourceFunc, gpointer)
{
    auto* self = reinterpret_cast<DisplaySource*>(source);
    // XPending is asked again after each handler call, so events queued by the handler's own
    // requests are handled in this pass too.
    while (XPending(self->display) > 0) {
        XEvent event;
        XNextEvent(self->display, &event);
        (*self->handler)(event);
    }
    return G_SOURCE_CONTINUE;
}

// GLib frees the source's memory itself but runs no C++ destructor on it. That is why the handler
// is a separate heap object, deleted here.
void display_finalize(GSource* source)
{
    auto* self = reinterpret_cast<DisplaySource*>(source);
    delete self->handler;
}

GSourceFuncs DISPLAY_SOURCE_FUNCS = { display_prepare, display_check, display_dispatch, display_finalize, nullptr, nullptr };

}

GLibRunLoop::GLibRunLoop()
    : main_thread_(std::this_thread::get_id())
    , loop_(g_main_loop_new(nullptr, FALSE))
{
}

// The callbacks hold plain pointers to this loop, so the sources are removed before the maps are
// emptied. A timer with source 0 is a one-shot that came due during a modal and is still owed, so
// GLib has nothing left to remove for it.
GLibRunLoop::~GLibRunLoop()
{
    for (auto& [id, timer] : timers_)
        if (timer->source != 0)
            g_source_remove(timer->source);
    timers_.clear();
    for (auto& [id, source] : watches_)
        g_source_remove(source);
    watches_.clear();
    for (GSource* source : display_sources_) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_loop_unref(loop_);
}

uint64_t GLibRunLoop::add_timer(double seconds, bool repeating, std::function<void()> job)
{
    // Anything under a millisecond is raised to 1, a delay that is not finite becomes 1000, and
    // the cap of 4.0e9 keeps the cast within a guint. For example, 0.0167 seconds gives 16.7 and
    // is cut to 16.
    double milliseconds = std::isfinite(seconds) ? std::max(seconds * 1000.0, 1.0) : 1000.0;
    auto timer = std::make_shared<Timer>();
    timer->loop = this;
    timer->id = next_timer_++;
    timer->repeating = repeating;
    timer->job = std::move(job);
    timer->source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::min(milliseconds, 4.0e9)), run_timer,
        new TimerRef { this, timer->id }, delete_timer_ref);
    timers_.emplace(timer->id, timer);
    return timer->id;
}

uint64_t GLibRunLoop::add_repeating_timer(double interval_seconds, std::function<void()> job)
{
    return add_timer(interval_seconds, true, std::move(job));
}

uint64_t GLibRunLoop::add_one_shot_timer(double delay_seconds, std::function<void()> job)
{
    return add_timer(delay_seconds, false, std::move(job));
}

// An unknown or already finished id is ignored. A job may remove its own timer, because fire()
// holds a second reference until the job returns.
void GLibRunLoop::remove_timer(uint64_t timer)
{
    auto found = timers_.find(timer);
    if (found == timers_.end())
        return;
    if (found->second->source != 0)
        g_source_remove(found->second->source);
    timers_.erase(found);
}

void GLibRunLoop::fire(uint64_t id)
{
    auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    std::shared_ptr<Timer> timer = found->second;
    // A one-shot gives up its source even when it can't run yet. The zero stops remove_timer and
    // the destructor from removing that source again.
    if (!timer->repeating && timer->source != 0) {
        g_source_remove(timer->source);
        timer->source = 0;
    }
    // Ticks during a modal only set the flag, so five missed ticks of a repeating timer are paid
    // with one call.
    if (modal_depth_ > 0) {
        timer->owed = true;
        return;
    }
    if (!timer->repeating)
        timers_.erase(id);
    // The job may remove this very timer or add others; it runs on its own copy.
    timer->job();
}

void GLibRunLoop::begin_modal() { ++modal_depth_; }

void GLibRunLoop::end_modal()
{
    // Modals nest by count, and a surplus end stays at zero. The owed timers are posted, so they
    // run from the loop and not inside the caller that closes the alert.
    modal_depth_ = std::max(0, modal_depth_ - 1);
    if (modal_depth_ == 0)
        post([this] { pay_owed_timers(); });
}

void GLibRunLoop::pay_owed_timers()
{
    // Ids are collected first because fire() erases one-shots and jobs may add or remove timers,
    // which would upset a walk over the map. Each id is therefore looked up again before it is
    // paid.
    std::vector<uint64_t> owed;
    for (auto& [id, timer] : timers_)
        if (timer->owed)
            owed.push_back(id);
    for (uint64_t id : owed) {
        // A job just paid may have opened a new modal. The remaining timers keep their flag and
        // wait for the next end_modal().
        if (modal_depth_ > 0)
            return;
        auto found = timers_.find(id);
        if (found == timers_.end() || !found->second->owed)
            continue;
        found->second->owed = false;
        fire(id);
    }
}

void GLibRunLoop::run()
{
    main_thread_ = std::this_thread::get_id();
    // The flag is not reset, so once stop() has been called a later run() returns at once.
    if (stop_requested_.load())
        return;
    g_main_loop_run(loop_);
}

void GLibRunLoop::stop()
{
    stop_requested_.store(true);
    g_main_loop_quit(loop_);
    // A stop that comes before run() has started is kept by a job that quits
    // the loop as soon as it runs.
    g_idle_add_full(G_PRIORITY_HIGH, quit_loop, g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

// The job is called again on each pass while the descriptor stays readable, so it has to consume
// the input. Hang-ups and errors wake it too.
uint64_t GLibRunLoop::add_fd_watch(int fd, std::function<void()> job)
{
    uint64_t id = next_watch_++;
    auto condition = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
    watches_[id] = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, condition, run_watch, new Job(std::move(job)), delete_job);
    return id;
}

void GLibRunLoop::remove_watch(uint64_t watch)
{
    auto found = watches_.find(watch);
    if (found == watches_.end())
        return;
    g_source_remove(found->second);
    watches_.erase(found);
}

bool GLibRunLoop::is_main_thread() { return std::this_thread::get_id() == main_thread_; }

void GLibRunLoop::post(std::function<void()> job)
{
    // An idle source always runs later, also when posted from the main thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Job(std::move(job)), delete_job);
}

void GLibRunLoop::watch_display(Display* display, std::function<void(XEvent&)> handler)
{
    GSource* source = g_source_new(&DISPLAY_SOURCE_FUNCS, sizeof(DisplaySource));
    auto* self = reinterpret_cast<DisplaySource*>(source);
    self->display = display;
    self->handler = new std::function<void(XEvent&)>(std::move(handler));
    self->poll_fd.fd = ConnectionNumber(display);
    self->poll_fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    self->poll_fd.revents = 0;
    g_source_add_poll(source, &self->poll_fd);
    // Lets a loop run from inside the handler, such as a modal one, go on dispatching X events.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, nullptr);
    // Keeps the reference from g_source_new, which the destructor gives back.
    display_sources_.push_back(source);
}

}
