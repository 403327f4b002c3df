// Motion on and off, and the change flags.

#include "motion/motion_switch.h"

#include "config/live_settings.h"

namespace tovrin {

// Carries motion changes between threads through atomics. switch_motion stores the enabled value
// first and raises the change flag after the generation, so a reader that takes the flag finds
// both already updated.
std::atomic<uint32_t> HELPER_GENERATION { 0 };
std::atomic<bool> MOTION_CHANGED { false };
std::atomic<bool> HELPER_OTHER_BUILD { false };

void switch_motion(bool on)
{
    MOTION_ENABLED.store(on ? 1 : 0);
    HELPER_GENERATION.fetch_add(1);
    MOTION_CHANGED.store(true);
    save_live_settings();
}

void enable_motion()
{
    switch_motion(true);
}

bool take_motion_changed()
{
    return MOTION_CHANGED.exchange(false);
}

void reset_motion_switch_for_test()
{
    HELPER_GENERATION.store(0);
    MOTION_CHANGED.store(false);
    HELPER_OTHER_BUILD.store(false);
}

}
