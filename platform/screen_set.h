#pragma once
// One set of overlay screens as the main thread hands it to the render thread:
// per screen its rectangles in desktop pixels, the side its Dock sits on, its
// overlay window's number and the layer the render thread draws into.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/rect.h"

namespace tovrin {

struct ScreenRects {
    // The screen in desktop pixels.
    Rect frame;
    // The same less the menu bar at the top and a Dock at the bottom.
    Rect usable;

    friend bool operator==(const ScreenRects&, const ScreenRects&) = default;
};

// The side of the screen on which the Dock sits.
enum class DockEdge : char {
    None = 0,
    Bottom = 'b',
    Left = 'l',
    Right = 'r',
};

// What an overlay window shows; the platform's overlay host defines what it holds.
class OverlayLayer {
public:
    virtual ~OverlayLayer() = default;
};

struct ScreenLayer {
    // 0: a GPU layer; 1: a plain layer whose contents are CPU surfaces.
    uint8_t kind { 1 };
    std::shared_ptr<OverlayLayer> layer;
    Rect rect;
    uint32_t drawable_width { 0 };
    uint32_t drawable_height { 0 };
    float scale_ratio { 1.0f };
};

struct ScreensMessage {
    // 1 when one of the screens is a built-in display.
    uint64_t has_builtin { 0 };
    uint64_t builtin_index { 0 };
    std::vector<ScreenLayer> layers;
    std::vector<ScreenRects> rects;
    std::vector<int64_t> overlay_numbers;
    std::vector<DockEdge> dock_edges;
};

}
