// The flag and the lock that keep a late hand-over away from a desktop that
// is gone.

#include "base/program_end.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace tovrin {

namespace {

std::atomic<bool> ENDING { false };
// Shared by steps while they run, taken whole when the flag is set: no step
// is half done once the flag reads true.
std::shared_mutex STEPS;

}

bool program_ending() { return ENDING.load(std::memory_order_acquire); }

bool unless_program_ending(const std::function<void()>& step)
{
    std::shared_lock guard(STEPS);
    if (ENDING.load(std::memory_order_acquire))
        return false;
    step();
    return true;
}

void mark_program_ending()
{
    std::unique_lock guard(STEPS);
    ENDING.store(true, std::memory_order_release);
}

void reset_program_end_for_test()
{
    std::unique_lock guard(STEPS);
    ENDING.store(false, std::memory_order_release);
}

}
