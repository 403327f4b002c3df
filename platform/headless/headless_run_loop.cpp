// The headless main-thread loop.

#include "platform/headless/headless_run_loop.h"

#include "base/numbers.h"

#include <chrono>
#include <poll.h>

namespace tovrin {

namespace {

// How long the loop waits for a posted job before it looks at the timers
// again; timers follow the injected clock, which no condition variable knows.
constexpr auto TIMER_POLL = std::chrono::milliseconds(1);

}

HeadlessRunLoop::HeadlessRunLoop()
    : main_thread_(std::this_thread::get_id())
{
}

// Both kinds of timer end up here and differ only in the repeating flag. The first firing lies one
// full interval after now(). Ids start at 1 and only grow, so the id of a removed timer is not
// handed out again.
uint64_t HeadlessRunLoop::add_timer(double seconds, bool repeating, std::function<void()> job)
{
    std::lock_guard guard(mutex_);
    Timer timer;
    timer.id = next_timer_++;
    // Works in whole nanoseconds and at least one: 0.25 s becomes 250000000, while zero or a
    // negative time becomes 1, which keeps the due time ahead of the clock reading it is built
    // from.
    timer.interval_ns = std::max<int64_t>(1, round_to<int64_t>(seconds * 1e9));
    timer.due = Instant { now().ns + timer.interval_ns };
    timer.repeating = repeating;
    timer.job = std::move(job);
    timers_.push_back(std::move(timer));
    return timers_.back().id;
}

uint64_t HeadlessRunLoop::add_repeating_timer(double interval_seconds, std::function<void()> job)
{
    return add_timer(interval_seconds, true, std::move(job));
}

uint64_t HeadlessRunLoop::add_one_shot_timer(double delay_seconds, std::function<void()> job)
{
    return add_timer(delay_seconds, false, std::move(job));
}

void HeadlessRunLoop::begin_modal()
{
    std::lock_guard guard(mutex_);
    ++modal_depth_;
}

void HeadlessRunLoop::end_modal()
{
    std::lock_guard guard(mutex_);
    // A surplus end_modal() stops at zero. Were the depth to reach -1, the next begin_modal()
    // would only bring it back to 0 and the timers would not be held.
    modal_depth_ = std::max(0, modal_depth_ - 1);
}

size_t HeadlessRunLoop::timer_count()
{
    std::lock_guard guard(mutex_);
    return timers_.size();
}

void HeadlessRunLoop::remove_timer(uint64_t timer)
{
    std::lock_guard guard(mutex_);
    std::erase_if(timers_, [&](const Timer& entry) { return entry.id == timer; });
}

uint64_t HeadlessRunLoop::add_fd_watch(int fd, std::function<void()> job)
{
    std::lock_guard guard(mutex_);
    watches_.push_back(Watch { next_watch_++, fd, std::move(job) });
    return watches_.back().id;
}

void HeadlessRunLoop::remove_watch(uint64_t watch)
{
    std::lock_guard guard(mutex_);
    std::erase_if(watches_, [&](const Watch& entry) { return entry.id == watch; });
}

// The descriptors are looked at without waiting, each time the loop comes
// round (at least every TIMER_POLL).
size_t HeadlessRunLoop::run_ready_watches()
{
    // The watches are copied out so that neither poll() nor the jobs run under the mutex. Both
    // vectors share their index: ids[i] belongs to fds[i].
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    {
        std::lock_guard guard(mutex_);
        for (const Watch& watch : watches_) {
            fds.push_back(pollfd { watch.fd, POLLIN, 0 });
            ids.push_back(watch.id);
        }
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
        return 0;
    size_t ran = 0;
    for (size_t index = 0; index < fds.size(); ++index) {
        // Hang-ups and errors count as ready too, so the job gets to run and notice that its
        // descriptor has ended.
        if ((fds[index].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;
        std::function<void()> job;
        {
            // An earlier job may have removed this watch.
            std::lock_guard guard(mutex_);
            for (const Watch& watch : watches_)
                if (watch.id == ids[index])
                    job = watch.job;
        }
        if (job) {
            job();
            ++ran;
        }
    }
    return ran;
}

bool HeadlessRunLoop::is_main_thread()
{
    // run() may rewrite the id from another thread, hence the lock.
    std::lock_guard guard(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

void HeadlessRunLoop::post(std::function<void()> job)
{
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void HeadlessRunLoop::stop()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
}

// Collects the ids due at one clock reading, then looks each one up again before it fires, because
// an earlier job may have removed it. Timers fire in the order they were added, not by due time,
// and one added by a job waits for the next pass.
size_t HeadlessRunLoop::run_due_timers()
{
    size_t ran = 0;
    Instant current = now();
    std::vector<uint64_t> due;
    {
        std::lock_guard guard(mutex_);
        if (modal_depth_ > 0)
            return 0;
        for (const Timer& timer : timers_)
            if (timer.due <= current)
                due.push_back(timer.id);
    }
    for (uint64_t id : due) {
        std::function<void()> job;
        {
            std::lock_guard guard(mutex_);
            // A timer that fired before may have opened an alert meanwhile.
            if (modal_depth_ > 0)
                break;
            for (Timer& timer : timers_) {
                if (timer.id != id)
                    continue;
                // With interval 100, due 1000 and the clock at 1350, the next due time is
                // max(1100, 1351) = 1351.
                job = timer.job;
                // A timer that fell behind fires once and skips what it missed.
                timer.due = Instant { std::max(timer.due.ns + timer.interval_ns, current.ns + 1) };
            }
            // A one-shot timer leaves the list before its job runs, so timer_count() called from
            // the job no longer includes it.
            if (job)
                std::erase_if(timers_, [&](const Timer& timer) { return timer.id == id && !timer.repeating; });
        }
        if (job) {
            job();
            ++ran;
        }
    }
    return ran;
}

size_t HeadlessRunLoop::run_pending()
{
    size_t ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard guard(mutex_);
            if (jobs_.empty())
                break;
            // The job is taken off the queue and run without the lock, so it can call post()
            // itself. A job that keeps posting a successor holds up the watches and timers below.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        ++ran;
    }
    // Watches are served while modal as well; only run_due_timers() looks at the modal depth.
    ran += run_ready_watches();
    return ran + run_due_timers();
}

void HeadlessRunLoop::run()
{
    {
        std::lock_guard guard(mutex_);
        main_thread_ = std::this_thread::get_id();
    }
    for (;;) {
        run_pending();
        std::unique_lock guard(mutex_);
        if (stopping_)
            return;
        // post() fills the queue under this same mutex, so a job posted since run_pending() is
        // seen here instead of waiting out the poll interval. A spurious wake-up only costs one
        // more round.
        if (jobs_.empty())
            wake_.wait_for(guard, TIMER_POLL);
        if (stopping_)
            return;
    }
}

}
