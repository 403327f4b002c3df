#pragma once
// One window of the frame's window list, as the window scan delivers it and
// the snow world reads it.

#include "base/rect.h"

#include <cstdint>

namespace tovrin {

// The id of the Dock pseudo-window, listed first in every frame's window list.
inline constexpr int64_t DOCK_WINDOW_ID = -2;

struct WindowEntry {
    // The window server's window number; DOCK_WINDOW_ID for the Dock.
    int64_t id { 0 };
    // The window's rectangle in desktop pixels.
    Rect rect {};
    // The window's top edge lies well below the usable top of its screen.
    bool top_visible { false };

    friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

// The world keys its piles by the unsigned form of a window number.
inline constexpr uint64_t window_key(int64_t id) { return static_cast<uint64_t>(id); }

}
