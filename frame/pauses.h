#pragma once
// Pauses and shy mode: which screens are paused and why, whether the whole
// animation stops (a locked or sleeping screen, a payment sheet, full-screen
// applications on every screen, shy mode), the fade of the overlays when that
// changes, and the snowmen hiding while the screen is shared. Render thread,
// once per frame, right after window tracking.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/rect.h"
#include "frame/window_scan.h"
#include "platform/desktop.h"
#include "platform/screen_set.h"

namespace tovrin {

struct SnowWorld;

inline constexpr const char* SHARING_SCREEN_REASON = "sharing screen";
inline constexpr const char* SNOWMEN_HIDDEN_REASON = "snowmen hidden";

struct ShyTiming {
    // When the shy state was last updated.
    std::optional<Instant> updated_at;
    // Seconds since sharing was last detected; no share seen yet at start.
    float since_sharing { std::numeric_limits<float>::infinity() };
    // Seconds shy mode has been active.
    float shy_seconds { 0.0f };
};

// What the pause rules keep from frame to frame (members of the frame context).
struct PauseState {
    // The paused screens after the last frame: frame rectangle and reason.
    std::vector<std::pair<Rect, std::string>> paused_monitors;
    // Paused screens, then floating panels: where no snow shows or lies.
    std::vector<Rect> frame_blocked_rects;
    std::vector<Rect> last_panels;
    ShyTiming shy_timing;
    std::optional<std::string> pause_reason;
    // 2 s after the last pause ended.
    Instant resume_deadline;
    // When a shy pause ended; the snowmen stay hidden 0.5 s longer.
    std::optional<Instant> shy_release_at;
};

// Decides this frame's pauses and shy state. `session_reason` is "screen
// locked", "display asleep" or "screen saver" when the session pauses the snow.
void update_pauses(PauseState& pauses, const ScanState& scan, const ScreensMessage& screens,
    const std::optional<std::string>& session_reason, SnowWorld& world, MainQueue& main_queue);

// Sets every overlay window's opacity from PAUSED, fading over half a second
// for shy pauses. Main thread; elsewhere it does nothing.
void fade_overlay_windows();

}
