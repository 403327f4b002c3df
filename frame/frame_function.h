#pragma once
// One frame of the render thread: read the machine's state, scan the windows
// when something may have changed, track them, decide pauses, feed the
// settings, the weather, the motion sensor, the pointer and the trees into
// the snow world, step it, then draw, present, snapshot and count.

#include "base/clock.h"
#include "config/options.h"
#include "frame/frame_output.h"
#include "frame/pauses.h"
#include "frame/window_scan.h"
#include "frame/window_tracking.h"
#include "platform/desktop.h"
#include "platform/screen_set.h"
#include "render/draw_list.h"
#include "render/present.h"
#include "render/scene.h"
#include "sim/world.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// Raised by the menu's and the settings window's clear actions; the frame
// function takes it and empties the world's snow.
extern std::atomic<bool> CLEAR_SNOW_REQUEST;

// The screen area the trees stand on, published for the add-tree action.
struct TreeAreaSlot {
    std::mutex lock;
    std::optional<Rect> rect;
};
extern TreeAreaSlot TREE_AREA;

// Where presses hit the front tree in edit mode, for the event tap.
struct TreeHitRects {
    std::mutex lock;
    std::vector<Rect> rects;
};
extern TreeHitRects TREE_HIT_RECTS;

// How a Space swipe moved one screen's overlay at the last scanned frames.
struct SlideRecord {
    int32_t previous_offset { 0 };
    float velocity { 0.0f };
    float acceleration { 0.0f };
    std::optional<Instant> slid_since;
};

// What the output phases remember from frame to frame.
struct OutputState {
    // The tree area last published in TREE_AREA.
    std::optional<Rect> tree_area;
    bool snowball_holding { false };
    size_t snowball_balls { 0 };
    size_t snowball_faces { 0 };
    Instant piles_line_at;
    bool first_five_written { false };
    Instant stats_window_start;
};

// Everything that outlives a frame, owned by the render thread.
struct FrameContext {
    Platform* desktop { nullptr };
    Instant reduce_motion_checked_at;
    SnowWorld world;
    Instant power_checked_at;
    bool on_battery { false };
    bool low_power { false };
    std::optional<std::string> session_reason;
    double idle_seconds { 0.0 };
    PauseState pauses;
    Instant thread_started_at;
    float corner_radius_points { 10.0f };
    float toolbar_corner_radius_points { 10.0f };
    int64_t os_major_version { 0 };
    TrackingState tracking;
    Instant last_scan_at;
    std::optional<ScreensMessage> screens;
    std::vector<WindowEntry> windows;
    ScanState scan;
    bool empty_frame_presented { false };
    std::vector<std::optional<ScreenTarget>> targets;
    // The GPU renderer the render thread owns for the run; none on the CPU path
    // and after a GL failure.
    GlRendererPtr gpu_renderer;
    Instant previous_step_at;
    uint8_t previous_snow_kind { 255 };
    std::optional<SnowKindParams> snow_override;
    std::vector<SlideRecord> slides;
    OutputState output;
    uint32_t empty_frames { 0 };
    bool snapshot_done { true };
    Instant frame_started_at;
    FrameStats window_stats;
    FrameStats run_stats;
    // The log lines' name of what draws: "metal" for the GPU renderer, else "cpu".
    std::string renderer_name { "cpu" };
    // The frame's draw list and the scratch of building it, reused so that
    // drawing does not allocate.
    Scene scene;
};

// A context as the render thread starts it: instants at `start`, the checks
// of reduced motion and power due at the first frame.
FrameContext new_frame_context(Platform& desktop, SnowWorld world, Instant start);

// Seconds since the render thread started, as the option thresholds compare them.
float seconds_since_thread_start(const FrameContext& context, Instant current);

// "screen locked", "display asleep", "screen saver" or none.
std::optional<std::string> session_pause_reason(Session& session, bool ignore_lock);

struct Intensity {
    float intensity { 0.0f };
    // The level is known (from the menu, or the weather says it snows).
    std::optional<uint8_t> level;
};

// The amount of new snow from the menu settings or the weather, halved on
// battery and in Low Power Mode, replaced by "--intensity" while snowing.
Intensity snow_intensity(bool snowing, uint8_t amount_level, bool weather, bool weather_snowing, uint8_t weather_level,
    bool on_battery, bool low_power, std::optional<float> intensity_option);

// The motion a "--fake-motion" script gives `seconds` after the thread started.
struct ScriptedMotion {
    float gravity_x { 0.0f };
    float gravity_y { 0.0f };
    float lid_rate { 0.0f };
    float yaw { 0.0f };
    float jolt { 0.0f };
    float jolt_x { 0.0f };
};
ScriptedMotion scripted_motion(const Script& script, float seconds);

// One frame.
void run_frame(FrameContext& context);

// Empties CLEAR_SNOW_REQUEST, TREE_AREA and TREE_HIT_RECTS.
void reset_frame_function_for_test();

}
