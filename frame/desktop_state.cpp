// The process-wide slots of desktop tracking.

#include "frame/desktop_state.h"

namespace tovrin {

// Defines the shared slots with their start values and offers two helpers, a reset that takes each
// lock in turn, never two at once, and a copy under the lock.
std::atomic<bool> AX_TRUSTED { false };
DockGeometrySlot DOCK_GEOMETRY;
std::atomic<int32_t> DOCK_PROBE_COUNTDOWN { 0 };
std::atomic<bool> PAUSED { false };
std::atomic<bool> HIDDEN_BY_SHY { false };
InstantSlot SHARE_SIGN_SINCE;
std::atomic<bool> SHARING_DETECTED { false };
WindowNumberList INTRO_WINDOW_NUMBERS;
std::atomic<int64_t> TREE_HUD_WINDOW_NUMBER { 0 };

void reset_desktop_state_for_test()
{
    AX_TRUSTED = false;
    {
        std::lock_guard lock(DOCK_GEOMETRY.lock);
        DOCK_GEOMETRY.rect.reset();
    }
    DOCK_PROBE_COUNTDOWN = 0;
    PAUSED = false;
    HIDDEN_BY_SHY = false;
    {
        std::lock_guard lock(PAUSED_SINCE.lock);
        PAUSED_SINCE.instant.reset();
    }
    {
        std::lock_guard lock(SHARE_SIGN_SINCE.lock);
        SHARE_SIGN_SINCE.instant.reset();
    }
    SHARING_DETECTED = false;
    TREE_HUD_WINDOW_NUMBER = 0;
    std::lock_guard lock(INTRO_WINDOW_NUMBERS.lock);
    INTRO_WINDOW_NUMBERS.numbers.clear();
}

std::vector<int64_t> copy_window_numbers(WindowNumberList& list)
{
    // The returned copy is built before the guard is destroyed, so the caller can walk it without
    // holding the lock.
    std::lock_guard lock(list.lock);
    return list.numbers;
}

}
