// The system clock and the hook that lets tests replace it.

#include "base/clock.h"

#include <chrono>
#include <thread>

namespace tovrin {

namespace {

// Time reads and sleeps go through clock(), which picks the installed replacement or else one
// system clock made on first use. Instants come from the steady clock and dates from the system
// clock, so a changed date can't disturb elapsed times. The installed clock is held as a bare
// pointer and is not deleted here.
class SystemClock final : public Clock {
public:
    Instant now() override
    {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return Instant { std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() };
    }
    int64_t wall_ns() override
    {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    }
    void sleep_ns(int64_t duration) override
    {
        if (duration > 0)
            std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
    }
};

// Never destroyed: detached worker threads may still read the clock while
// the process ends and static objects go.
SystemClock& system_clock()
{
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

std::atomic<Clock*> CURRENT_CLOCK { nullptr };

}

Clock& clock()
{
    // Acquire pairs with the release in set_clock, so a thread that sees a new clock also sees it
    // fully built.
    Clock* current = CURRENT_CLOCK.load(std::memory_order_acquire);
    return current ? *current : system_clock();
}

void set_clock(Clock* replacement) { CURRENT_CLOCK.store(replacement, std::memory_order_release); }

Instant now() { return clock().now(); }

VirtualClock::VirtualClock()
    : monotonic_(system_clock().now().ns)
{
}

int64_t VirtualClock::wall_ns() { return system_clock().wall_ns(); }

double elapsed_seconds(Instant earlier, Instant later)
{
    if (later.ns <= earlier.ns)
        return 0.0;
    return static_cast<double>(later.ns - earlier.ns) * 1e-9;
}

}
