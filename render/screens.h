#pragma once
// Overlay windows and screen sets: the main thread builds one overlay window
// per screen, publishes the set to the render thread through a one-message
// mailbox announced by a generation counter, and retires the previous windows
// once the render thread has switched over (or after five seconds).

#include "base/clock.h"
#include "base/rect.h"
#include "platform/desktop.h"
#include "platform/overlay_host.h"
#include "platform/screen_set.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// The largest backing scale of all screens (desktop pixels per point); 1.0
// until the first screen set is built.
extern std::atomic<float> MAX_BACKING_SCALE;

// The newest screen set the render thread has not taken yet.
struct ScreensMailbox {
    std::mutex lock;
    std::optional<ScreensMessage> message;
};
extern ScreensMailbox SCREENS_MAILBOX;
// Raised by one after each published screen set; starts at 0.
extern std::atomic<uint64_t> SCREENS_GENERATION;
// The generation the render thread last took.
extern std::atomic<uint64_t> SCREENS_GENERATION_SEEN;

// The numbers of the live overlay windows.
struct OverlayWindowNumbers {
    std::mutex lock;
    std::vector<int64_t> numbers;
};
extern OverlayWindowNumbers OVERLAY_WINDOW_NUMBERS;

// A replaced set of overlay windows, kept on screen until the render thread
// has taken the set that replaced it.
struct RetiringOverlaySet {
    Instant replaced_at;
    // The generation of the message that replaced this set.
    uint64_t generation { 0 };
    std::vector<int64_t> windows;
};

// What the main thread keeps about its overlay windows.
struct OverlayState {
    std::vector<int64_t> overlay_windows;
    std::vector<RetiringOverlaySet> retiring_sets;
    // One entry per screen of the live set, for the start line and the log.
    std::string screens_text;
};

// The desktop rectangle, usable rectangle, Dock side and drawable size of one
// screen, given the top edge of the primary screen and the largest scale.
struct ScreenGeometry {
    ScreenRects rects;
    DockEdge dock_edge { DockEdge::None };
    uint32_t drawable_width { 0 };
    uint32_t drawable_height { 0 };
    // The visible frame's distance from the top of the frame, in points.
    double menubar_points { 0 };
};
ScreenGeometry screen_geometry(const ScreenInfo& screen, double primary_top, double max_scale);

// "#0 frame=(0,0 1440x900) visible=(...) scale=2 px=Rect { ... } menubar=25 dock=Some('b') "
std::string format_screen_entry(size_t index, const ScreenInfo& screen, const ScreenGeometry& geometry);

// Builds one overlay window per screen and publishes the new set. Main thread.
// Returns false (after logging "no screens") when there is no screen; the
// previous set then stays in use. The caller probes the Dock afterwards, so
// that the new set learns the Dock's position at once.
bool rebuild_overlays(OverlayState& state, Screens& screens, OverlayHost& host);

// Orders out the replaced sets the render thread no longer needs, and any
// stray visible overlay-level window that belongs to no set. Main thread.
void retire_overlays(OverlayState& state, OverlayHost& host, ApplicationWindows& windows);

// Puts a message in the mailbox, dropping one never taken, then raises the
// generation. Returns the new generation.
uint64_t publish_screens_message(ScreensMessage message);

// A CPU-path surface for one screen; null when the system cannot make one.
std::unique_ptr<CpuSurface> create_screen_surface(SurfaceLayer& layer, uint32_t width, uint32_t height);

// "[Rect { ... }, Rect { ... }]"
std::string format_rect_list(const std::vector<Rect>& rects);

void reset_screens_for_test();

}
