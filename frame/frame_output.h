#pragma once
// What a frame leaves behind besides its picture: the statistics that go to
// the log after five seconds and then once a minute, and the one-time
// snapshot (the snow alone, and the snow over a schematic desktop).

#include "base/rect.h"
#include "platform/screen_set.h"
#include "render/draw_list.h"
#include "sim/window_entry.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// One statistics accumulator. Durations are whole microseconds; 64-bit sums
// hold more than half a million years of frames.
struct FrameStats {
    uint64_t enum_us { 0 };
    uint64_t step_us { 0 };
    uint64_t list_us { 0 };
    uint64_t render_us { 0 };
    uint64_t present_us { 0 };
    uint64_t gpu_wait_us { 0 };
    uint64_t worst_frame_us { 0 };
    uint64_t worst_present_us { 0 };
    uint64_t frames { 0 };
    uint64_t presented { 0 };
    uint64_t skipped { 0 };

    friend bool operator==(const FrameStats&, const FrameStats&) = default;
};

// The measurements of one unpaused frame.
struct FrameTimes {
    uint64_t frame_us { 0 };
    uint64_t enum_us { 0 };
    uint64_t step_us { 0 };
    uint64_t list_us { 0 };
    uint64_t render_us { 0 };
    uint64_t present_us { 0 };
    uint64_t gpu_wait_us { 0 };
    bool presented { false };
};

void add_frame_times(FrameStats& stats, const FrameTimes& times);

// "first 5s: renderer=cpu frames=... avg_present_us=..."
std::string format_first_five_line(std::string_view renderer, const FrameStats& since_start);

// The state of the frame beside its statistics that the minute line shows.
struct StatsContext {
    uint64_t instances { 0 };
    uint64_t screens { 0 };
    uint64_t particles { 0 };
    uint64_t windows { 0 };
    bool on_battery { false };
    bool low_power { false };
};

// "stats: renderer=cpu fps=59.9 presented=... low_power=false", with the frame
// rate over `window_seconds`.
std::string format_stats_line(std::string_view renderer, const FrameStats& window, double window_seconds, const StatsContext& context);

// Where the snow-only picture of a snapshot goes: a trailing ".png" becomes
// "-overlay.png"; any other path gets "-overlay.png" appended, so the two
// files never collide and folder names are never touched.
std::string snapshot_overlay_path(std::string_view path);

// The union of the screens' frames; (0, 0, 1, 1) without screens.
Rect snapshot_area(std::span<const ScreenRects> screens);

// The schematic desktop under a snapshot: each screen as a gradient with its
// menu bar, the windows from back to front with outline and title bar, and
// the Dock.
DrawList build_desktop_picture(std::span<const ScreenRects> screens, std::span<const WindowEntry> windows, float max_scale);

// Every pixel becomes the snow pixel over the desktop pixel, opaque.
void composite_over(std::span<const uint32_t> snow, std::span<uint32_t> desktop);

// Draws and writes both snapshot files for the snow of `snow`; logs each file
// that could not be written with its reason and names the files written.
// An empty path, or one naming something other than a regular file, writes
// neither file (logged). Returns the number of files written.
int write_snapshot(const std::string& path, const DrawList& snow, std::span<const ScreenRects> screens,
    std::span<const WindowEntry> windows, float max_scale);

}
