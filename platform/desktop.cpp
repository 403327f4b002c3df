// The hook through which the program and its tests install a desktop.

#include "platform/desktop.h"
#include "platform/overlay_host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tovrin {

namespace {

std::atomic<Platform*> CURRENT_PLATFORM { nullptr };

}

Platform& platform()
{
    // Loaded once, so the null check and the returned reference concern the same pointer even if
    // another thread replaces it in between.
    Platform* current = CURRENT_PLATFORM.load(std::memory_order_acquire);
    if (!current) {
        std::fputs("tovrin: no desktop installed\n", stderr);
        std::abort();
    }
    return *current;
}

std::atomic<int64_t> WINDOW_ABOVE_OVERLAYS { 0 };
std::atomic<int64_t> MENU_ABOVE_OVERLAYS { 0 };

Platform* installed_platform() { return CURRENT_PLATFORM.load(std::memory_order_acquire); }

// The release pairs with the acquire loads above: a thread that sees the new pointer also sees the
// members filled in before this call.
void set_platform(Platform* replacement) { CURRENT_PLATFORM.store(replacement, std::memory_order_release); }

}
