#pragma once
// Creating and retiring the overlay windows that show the snow (one
// borderless, transparent, click-through window per screen, above ordinary
// windows and on every desktop), and the CPU layer through which the render
// thread shows new pictures in them.

#include "base/rect.h"
#include "platform/cpu_surface.h"
#include "platform/desktop.h"
#include "platform/screen_set.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace tovrin {

// The window level of the overlays (the level of the Dock's own window).
constexpr int32_t OVERLAY_WINDOW_LEVEL = 20;

// One window of ours that stays above the overlays while it is shown (0: none):
// whenever the overlays are raised, it is raised after them.
extern std::atomic<int64_t> WINDOW_ABOVE_OVERLAYS;
// The popup window of the menu that is open (0: none): it is raised after
// WINDOW_ABOVE_OVERLAYS, so a menu of that window opens in front of it.
extern std::atomic<int64_t> MENU_ABOVE_OVERLAYS;

// The render thread's side of an overlay window whose contents are CPU surfaces.
class SurfaceLayer : public OverlayLayer {
public:
    // A surface of the given size in pixels that this layer can show; null
    // when the system cannot make one.
    virtual std::unique_ptr<CpuSurface> create_surface(uint32_t width, uint32_t height) = 0;
    // Shows the surface as the window's contents at once, without animation.
    virtual void set_contents(CpuSurface& surface) = 0;
    // The same, told that only `changed` (surface pixels) can differ from the
    // picture shown before, so a window that is updated in parts gets only that.
    virtual void set_changed_contents(CpuSurface& surface, const Rect& changed)
    {
        (void)changed;
        set_contents(surface);
    }
    // The same for a list of parts (surface pixels, not overlapping): a
    // window that is updated in parts gets each of them; others, their
    // bounding box.
    virtual void set_changed_parts(CpuSurface& surface, std::span<const Rect> parts)
    {
        if (parts.empty())
            return;
        Rect box = parts.front();
        for (const Rect& part : parts)
            box = rect_union(box, part);
        set_changed_contents(surface, box);
    }
    // Whether the next picture must be shown whole rather than in its
    // changed parts (the window changed how it shows pictures).
    virtual bool wants_whole_picture() const { return false; }
};

struct OverlayWindow {
    int64_t number { 0 };
    std::shared_ptr<SurfaceLayer> layer;
};

// Main thread only.
class OverlayHost {
public:
    virtual ~OverlayHost() = default;
    // Creates and orders front an overlay window covering `screen`; `desktop`
    // is the same screen in desktop pixels and width x height its drawable
    // size in the screen's own pixels.
    virtual OverlayWindow create_overlay(const ScreenInfo& screen, Rect desktop, uint32_t width, uint32_t height) = 0;
    // Orders a window of this application out; it stays listed until closed.
    virtual void order_out(int64_t number) = 0;
    // Orders an overlay window out and releases it.
    virtual void close_overlay(int64_t number) = 0;
};

// The installed overlay host; ends the process when none is installed.
OverlayHost& overlay_host();
void set_overlay_host(OverlayHost* replacement);

}
