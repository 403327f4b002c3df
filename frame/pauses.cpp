// Per-screen pauses, the global pause reason and its transitions, shy mode and
// the snowmen's hiding.

#include "frame/pauses.h"

#include <algorithm>
#include <fmt/format.h>

#include "config/live_settings.h"
#include "base/log.h"
#include "frame/click_input.h"
#include "frame/desktop_state.h"
#include "frame/shy_snowmen.h"
#include "platform/overlay_host.h"
#include "render/screens.h"

namespace tovrin {

namespace {

// Shy mode outlasts sharing by this long, so a shorter gap in the detected sharing does not end
// it.
constexpr float SHY_AFTER_SHARING_SECONDS = 5.0f;
// With a snowman standing, shy mode waits this long before it stops the snow,
// so the snowmen have time to walk away.
constexpr float SHY_PAUSE_AFTER_SECONDS = 3.0f;
constexpr float RESUME_MOTION_HOLD_SECONDS = 2.0f;
constexpr int64_t RESUME_DEADLINE_NS = 2'000'000'000;
constexpr double SHY_FADE_SECONDS = 0.5;
// update_pauses lowers any larger stored value to SHY_MODE_OFF.
constexpr uint8_t SHY_MODE_SHARE = 0;
constexpr uint8_t SHY_MODE_HIDE = 1;
constexpr uint8_t SHY_MODE_OFF = 2;

bool is_shy_reason(const std::optional<std::string>& reason)
{
    return reason && (*reason == SHARING_SCREEN_REASON || *reason == SNOWMEN_HIDDEN_REASON);
}

bool holds_rect(const std::vector<std::pair<Rect, std::string>>& monitors, const Rect& rect)
{
    return std::any_of(monitors.begin(), monitors.end(), [&](const auto& monitor) { return monitor.first == rect; });
}

// Rebuilds the list of paused screens from the scan and logs the differences from the last one.
// Screens are matched by frame rectangle, so one that moves while paused logs both a resume and a
// pause, while a new reason for the same rectangle logs nothing.
void update_paused_monitors(PauseState& pauses, const ScanState& scan, const ScreensMessage& screens)
{
    std::vector<std::pair<Rect, std::string>> paused;
    for (const auto& pause : scan.screen_pauses) {
        // A pause whose index lies beyond the current screen list is dropped.
        if (pause.screen < screens.rects.size())
            paused.emplace_back(screens.rects[pause.screen].frame, pause.reason);
    }
    for (const auto& [rect, reason] : paused) {
        if (!holds_rect(pauses.paused_monitors, rect)) {
            log_line(fmt::format("pause: monitor {} ({})", debug_rect(rect), reason));
            DOCK_PROBE_COUNTDOWN.exchange(DOCK_PROBE_RUNS);
        }
    }
    for (const auto& [rect, reason] : pauses.paused_monitors) {
        if (!holds_rect(paused, rect)) {
            log_line(fmt::format("resume: monitor {}", debug_rect(rect)));
            DOCK_PROBE_COUNTDOWN.exchange(DOCK_PROBE_RUNS);
        }
    }
    // Replaced last, because both loops above compare against the previous list.
    pauses.paused_monitors = std::move(paused);
}

// Returns whether every screen is paused.
bool update_blocked_rects(PauseState& pauses, const ScanState& scan, const ScreensMessage& screens)
{
    // Relies on update_paused_monitors having run for this frame. The list is rebuilt each time:
    // frames of paused screens first, then the panels.
    pauses.frame_blocked_rects.clear();
    for (const auto& monitor : pauses.paused_monitors)
        pauses.frame_blocked_rects.push_back(monitor.first);
    // Without the check for screens, an empty list would pass all_of and count as fully paused.
    bool all_paused = !screens.rects.empty() && !pauses.paused_monitors.empty()
        && std::all_of(screens.rects.begin(), screens.rects.end(), [&](const ScreenRects& screen) { return holds_rect(pauses.paused_monitors, screen.frame); });
    pauses.frame_blocked_rects.insert(pauses.frame_blocked_rects.end(), scan.panel_rects.begin(), scan.panel_rects.end());
    if (scan.panel_rects != pauses.last_panels) {
        log_line(fmt::format("panels: {}", format_rect_list(scan.panel_rects)));
        pauses.last_panels = scan.panel_rects;
    }
    return all_paused;
}

// True unless a snowman with a face stands and would be left behind.
bool no_snowman_to_wait_for(const PauseState& pauses, const SnowWorld& world)
{
    // `pause_reason` still holds the previous result here. Once a shy pause is in force, a snowman
    // that still stands does not lift it.
    return is_shy_reason(pauses.pause_reason) || !snowman_standing(world);
}

struct ShyDecision {
    bool hide_snowmen { false };
    bool pause_snow { false };
};

// Advances the shy timers and decides separately whether snowmen hide and whether the snow stops.
// When sharing starts with a snowman standing, hiding begins at once and the snow stops after
// three seconds; with `no_wait` both happen in the same call.
ShyDecision update_shy(ShyTiming& timing, uint8_t mode, bool no_wait, Instant now)
{
    // The first call has no earlier instant and adds no time.
    float dt = timing.updated_at ? static_cast<float>(elapsed_seconds(*timing.updated_at, now)) : 0.0f;
    timing.updated_at = now;
    const bool sharing = SHARING_DETECTED.load();
    // Tracked in every mode, so switching to share mode shortly after sharing ended still finds it
    // active.
    const float since_sharing = timing.since_sharing + dt;
    timing.since_sharing = sharing ? 0.0f : since_sharing;

    bool active = false;
    if (mode == SHY_MODE_SHARE) {
        active = sharing || since_sharing < SHY_AFTER_SHARING_SECONDS;
        timing.shy_seconds = active ? timing.shy_seconds + dt : 0.0f;
    } else if (mode == SHY_MODE_HIDE) {
        active = true;
        timing.shy_seconds += dt;
    } else {
        timing.shy_seconds = 0.0f;
    }
    // With SHY_SNOW off the snowmen still hide, but the snow goes on.
    bool pause_snow = SHY_SNOW.load() != 0 && active && (no_wait || timing.shy_seconds >= SHY_PAUSE_AFTER_SECONDS);
    return { active, pause_snow };
}

}

void update_pauses(PauseState& pauses, const ScanState& scan, const ScreensMessage& screens,
    const std::optional<std::string>& session_reason, SnowWorld& world, MainQueue& main_queue)
{
    const Instant now_instant = now();
    // The order matters: the blocked rectangles are built from the paused screens, and the wait
    // for a snowman is judged by the old reason before it is replaced below.
    update_paused_monitors(pauses, scan, screens);
    const bool all_paused = update_blocked_rects(pauses, scan, screens);
    const bool no_wait = no_snowman_to_wait_for(pauses, world);
    const uint8_t mode = std::min(SHY_MODE.load(), SHY_MODE_OFF);
    const ShyDecision shy = update_shy(pauses.shy_timing, mode, no_wait, now_instant);

    // The first match wins, so a locked screen during sharing reports the lock, not the sharing.
    std::optional<std::string> reason;
    if (session_reason)
        reason = session_reason;
    else if (scan.payment_sheet)
        reason = "payment sheet";
    else if (all_paused)
        reason = "every screen has a full-screen app";
    else if (shy.pause_snow)
        reason = mode == SHY_MODE_HIDE ? SNOWMEN_HIDDEN_REASON : SHARING_SCREEN_REASON;

    const std::optional<std::string> old_reason = pauses.pause_reason;
    const bool paused = PAUSED.load();
    bool set_flags = false;
    bool change = false;
    // With the reason unchanged, the flag is written only if PAUSED disagrees with it, which
    // brings it back in line without logging another transition.
    if (!reason && !old_reason) {
        set_flags = paused;
    } else if (!reason) {
        log_line(fmt::format("resume (was: {})", *old_reason));
        hold_window_motion(world, RESUME_MOTION_HOLD_SECONDS);
        pauses.resume_deadline = Instant { now_instant.ns + RESUME_DEADLINE_NS };
        change = true;
    } else if (reason == old_reason) {
        set_flags = !paused;
    } else {
        log_line(fmt::format("pause: {}", *reason));
        change = true;
    }
    if (change) {
        pauses.pause_reason = reason;
        {
            std::lock_guard lock(PAUSED_SINCE.lock);
            // The instant marks the start of the whole pause: if one reason replaces another, the
            // first instant stays, and only a resume clears it.
            if (!reason)
                PAUSED_SINCE.instant.reset();
            else if (!PAUSED_SINCE.instant)
                PAUSED_SINCE.instant = now_instant;
        }
        // Going from one reason to another leaves PAUSED true, so no new fade is posted.
        set_flags = reason.has_value() != paused;
    }

    if (set_flags) {
        // On a resume there is no current reason, so the one just ended decides whether the
        // windows fade back in or reappear at once.
        const std::optional<std::string>& shy_text = reason ? reason : old_reason;
        if (is_shy_reason(shy_text)) {
            HIDDEN_BY_SHY = true;
            if (!reason)
                pauses.shy_release_at = now_instant;
        } else {
            HIDDEN_BY_SHY = false;
        }
        // HIDDEN_BY_SHY and PAUSED must both be set before the post, as fade_overlay_windows reads
        // them on the main thread.
        PAUSED = reason.has_value();
        main_queue.post([] { fade_overlay_windows(); });
        if (reason)
            reset_click_input();
    }

    // Runs on every call, paused or not, and comes last so that a release recorded just above is
    // already passed on.
    update_shy_snowmen(world, pauses.shy_release_at, shy.hide_snowmen, mode == SHY_MODE_SHARE, now_instant);
}

void fade_overlay_windows()
{
    Platform& desktop = platform();
    // Does nothing off the main thread, which is why update_pauses posts it to the main queue.
    if (!desktop.main_queue->is_main_thread())
        return;
    // The flags are read when the task runs, not when it was posted, so after a quick pause and
    // resume the windows end in the latest state.
    double alpha = PAUSED.load() ? 0.0 : 1.0;
    double duration = HIDDEN_BY_SHY.load() ? SHY_FADE_SECONDS : 0.0;
    for (const auto& window : desktop.application_windows->windows()) {
        // The application's windows at other levels keep their opacity.
        if (window.level == OVERLAY_WINDOW_LEVEL)
            desktop.application_windows->set_alpha(window.number, alpha, duration);
    }
}

}
