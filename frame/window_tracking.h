#pragma once
// Window tracking turns each scan's window list into the list the snow world
// gets: a window re-created in place keeps its id (and its snow), a window
// that only went away (another desktop, minimised, hidden) keeps its pile,
// the Dock joins the list as a pseudo-window, and the ground lines, corner
// radii and two debug lines are prepared. Render thread, once per frame.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/rect.h"
#include "frame/window_scan.h"
#include "platform/desktop.h"
#include "platform/screen_set.h"
#include "sim/window_entry.h"

namespace tovrin {

// What tracking keeps from frame to frame (members of the frame context).
struct TrackingState {
    // Every entry of the previous scan, in order.
    std::vector<std::pair<int64_t, Rect>> last_scan_list;
    // Per screen (menu bar seen, Dock window seen) as last logged.
    std::vector<std::pair<bool, bool>> last_bar_dock;
    std::string last_scan_line;
    // The screens as the snow world's ground is built from them.
    std::vector<ScreenRects> ground_screens;
    // When the window list last changed; the frame scans every frame for 2 s after.
    Instant window_list_changed_at;
};

struct TrackingFrame {
    // The scan's list, made final here.
    std::vector<WindowEntry>& windows;
    ScanState& scan;
    const ScreensMessage& screens;
    bool scanned { false };
    float scale { 1.0f };
    // Window corner radius in points, plain and with a toolbar.
    float corner_radius_points { 10.0f };
    float toolbar_corner_radius_points { 10.0f };
    int64_t os_major_version { 0 };
    bool debug_windows { false };
    // The snow world's fields that tracking writes.
    std::map<uint64_t, float>& corner_radii;
    std::vector<uint8_t>& clear_ground;
};

void track_windows(TrackingFrame& frame, TrackingState& tracking, WindowList& window_list);

}
