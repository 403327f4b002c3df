// Screen-share signs and how long they must last.

#include "frame/screen_share.h"

#include <array>
#include <fmt/format.h>

#include "config/live_settings.h"
#include "base/log.h"
#include "base/numbers.h"
#include "config/options.h"
#include "frame/desktop_state.h"

namespace tovrin {

namespace {

// The sharing bar a browser shows while it shares a tab or the screen.
constexpr int64_t BROWSER_BAR_LAYER = 25;
// Both ends of each range count: a bar of 900 x 80 passes, one of 900 x 81 does not.
constexpr double BROWSER_BAR_MIN_HEIGHT = 40;
constexpr double BROWSER_BAR_MAX_HEIGHT = 80;
constexpr double BROWSER_BAR_MIN_WIDTH = 200;
constexpr double BROWSER_BAR_MAX_WIDTH = 900;
constexpr int64_t CONFERENCE_INDICATOR_LAYER = 97;

constexpr std::array BROWSER_NAMES {
    std::string_view { "Google Chrome" }, std::string_view { "Chromium" }, std::string_view { "Arc" },
    std::string_view { "Dia" }, std::string_view { "Microsoft Edge" }, std::string_view { "Brave Browser" },
    std::string_view { "Opera" }, std::string_view { "Vivaldi" }, std::string_view { "Comet" },
};

// Compares by prefix, so an owner name with a suffix, such as "Google Chrome Beta", still counts.
bool is_browser(std::string_view owner_name)
{
    for (auto name : BROWSER_NAMES) {
        if (owner_name.starts_with(name))
            return true;
    }
    return false;
}

// Signs can be accepted without bounds, except for browser bars; the text then shows a default
// PointRect.
std::string sign_text(std::string_view owner_name, double layer, const std::optional<PointRect>& bounds)
{
    PointRect rect = bounds.value_or(PointRect {});
    return fmt::format("{} layer={} {},{} {}x{}", owner_name, format_number(layer), format_number(rect.x),
        format_number(rect.y), format_number(rect.width), format_number(rect.height));
}

}

bool share_detection_on()
{
    // Mode 0 is "share"; every other mode turns detection off.
    if (SHY_MODE.load() != 0)
        return false;
    const Opts& opts = OPTS.get();
    return !opts.quit_after.has_value() && !opts.snapshot.has_value() && !opts.test_window;
}

std::optional<ShareSign> share_window_sign(std::string_view owner_name, double layer, const std::optional<PointRect>& bounds)
{
    // A lambda, so the text is formatted only for a window that is accepted as a sign.
    auto sign = [&] { return ShareSign { sign_text(owner_name, layer, bounds), WINDOW_SIGN_DURATION_NS }; };
    // This owner counts on any layer and at any size.
    if (owner_name == "CptHost")
        return sign();
    // A plain cast of a double beyond the int64_t range would be undefined; this one clamps it.
    int64_t whole_layer = saturating_cast<int64_t>(layer);
    if (owner_name == "zoom.us" || owner_name == "Zoom") {
        if (whole_layer == CONFERENCE_INDICATOR_LAYER)
            return sign();
        return std::nullopt;
    }
    if (whole_layer != BROWSER_BAR_LAYER || !bounds)
        return std::nullopt;
    bool bar_sized = bounds->height >= BROWSER_BAR_MIN_HEIGHT && bounds->height <= BROWSER_BAR_MAX_HEIGHT
        && bounds->width >= BROWSER_BAR_MIN_WIDTH && bounds->width <= BROWSER_BAR_MAX_WIDTH;
    if (bar_sized && is_browser(owner_name))
        return sign();
    return std::nullopt;
}

void update_share_state(std::optional<ShareSign> window_sign, bool detection_on, ScreenWatcher& watcher, Instant now)
{
    std::optional<ShareSign> sign = std::move(window_sign);
    // A window sign spares the query to the watcher, and an unknown answer counts as not watched.
    if (!sign && detection_on) {
        if (watcher.screen_watched().value_or(false))
            sign = ShareSign { "screen watcher", WATCHER_SIGN_DURATION_NS };
    }

    std::lock_guard lock(SHARE_SIGN_SINCE.lock);
    bool sharing = false;
    if (sign) {
        // The start time belongs to the unbroken run of signs, not to one kind of sign. If the
        // watcher sign begins at 0 s and a window sign replaces it at 0.6 s, 600 ms already exceed
        // the 500 ms needed, and sharing counts at once.
        if (!SHARE_SIGN_SINCE.instant) {
            log_line(fmt::format("shy: share sign {}", sign->text));
            SHARE_SIGN_SINCE.instant = now;
        }
        int64_t lasted = now.ns - SHARE_SIGN_SINCE.instant->ns;
        sharing = lasted >= sign->duration_ns;
    } else {
        // A single scan without a sign ends sharing immediately and makes the next sign wait its
        // full duration again.
        SHARE_SIGN_SINCE.instant.reset();
    }
    // The exchange returns the previous value, so only a change is logged.
    bool was = SHARING_DETECTED.exchange(sharing);
    if (was != sharing)
        log_line(fmt::format("shy: sharing={}", sharing ? "true" : "false"));
}

}
