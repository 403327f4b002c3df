// Measuring and estimating the Dock's rectangle.

#include "frame/dock_geometry.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/numbers.h"
#include "frame/desktop_state.h"
#include "render/screens.h"

namespace tovrin {

namespace {

// Finds the Dock's rectangle and publishes it when it changes. With the Accessibility permission
// the tile list's frame is asked for directly; without it, from a certain system version on, the
// frame is estimated from the Dock's preferences, the running applications and the screens. Either
// result is in points and goes through to_pixels, which may discard it. The probe then compares it
// with the caller's last rectangle, and only a difference is logged, stored and shared through
// DOCK_GEOMETRY.
constexpr double DOCK_MESSAGING_TIMEOUT_SECONDS = 0.25;
// The estimate is made only where the Dock's tile list cannot be asked for.
constexpr int64_t FIRST_ESTIMATING_OS_VERSION = 26;
constexpr double MIN_TILE_SIZE_POINTS = 16;
// A rectangle this small or smaller is no Dock.
constexpr int32_t MIN_DOCK_SIDE_PX = 20;
constexpr double TILE_GAP_POINTS = 4;
constexpr double DOCK_EDGE_POINTS = 15.5;
constexpr double SEPARATORS_WITH_RUNNING_APPS = 0.9;
constexpr double SEPARATORS_WITHOUT_RUNNING_APPS = 0.45;
// The Finder and the Trash always show.
constexpr size_t FIXED_TILES = 2;
constexpr double DOCK_FRAME_POINTS = 20;
constexpr double DOCK_BOTTOM_GAP_POINTS = 10;

// The returned pointer refers into defaults and is valid only while that object lives unchanged; a
// missing key and a non-object both give null.
const nlohmann::json* member(const nlohmann::json& defaults, std::string_view key)
{
    if (!defaults.is_object())
        return nullptr;
    auto it = defaults.find(key);
    return it == defaults.end() ? nullptr : &*it;
}

// A preference read as a number the way the defaults system does: numbers as
// they are, booleans as 0 or 1, anything else 0.
double number_value(const nlohmann::json* value)
{
    if (!value)
        return 0;
    if (value->is_number())
        return value->get<double>();
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return 0;
}

bool bool_value(const nlohmann::json* value) { return number_value(value) != 0; }

// Rounds the edges rather than the size: x 492.55 and width 454.9 at scale 2 become 985 and 1895.
std::optional<Rect> to_pixels(const PointRect& points, double scale)
{
    Rect rect {
        round_to<int32_t>(points.x * scale),
        round_to<int32_t>(points.y * scale),
        round_to<int32_t>((points.x + points.width) * scale),
        round_to<int32_t>((points.y + points.height) * scale),
    };
    // Widened to 64 bits so that the subtraction cannot overflow for extreme coordinates.
    if (int64_t { rect.r } - rect.l > MIN_DOCK_SIDE_PX && int64_t { rect.b } - rect.t > MIN_DOCK_SIDE_PX)
        return rect;
    return std::nullopt;
}

}

std::optional<std::string> next_dock_tile_id(const nlohmann::json& tiles, size_t& position)
{
    if (!tiles.is_array())
        return std::nullopt;
    while (position < tiles.size()) {
        const nlohmann::json& tile = tiles[position];
        // Advanced before the checks, so a malformed tile is skipped instead of looping forever,
        // and the next call resumes after the tile returned.
        ++position;
        if (!tile.is_object())
            continue;
        auto data = tile.find("tile-data");
        if (data == tile.end() || !data->is_object())
            continue;
        auto identifier = data->find("bundle-identifier");
        if (identifier == data->end() || !identifier->is_string())
            continue;
        return identifier->get<std::string>();
    }
    return std::nullopt;
}

std::vector<std::string> read_dock_tile_ids(const nlohmann::json& defaults, std::string_view key)
{
    std::vector<std::string> identifiers;
    const nlohmann::json* tiles = member(defaults, key);
    if (!tiles)
        return identifiers;
    size_t position = 0;
    while (auto identifier = next_dock_tile_id(*tiles, position))
        identifiers.push_back(std::move(*identifier));
    return identifiers;
}

std::optional<PointRect> estimate_bottom_dock_rect(const std::vector<ScreenInfo>& screens, double tile_size,
    double dock_width, double main_height)
{
    for (const auto& screen : screens) {
        // A visible frame that starts more than one point above the screen's bottom edge means
        // space is reserved there; the first such screen is taken as the Dock's.
        if (!(screen.visible_frame.y > screen.frame.y + 1))
            continue;
        double height = tile_size + DOCK_FRAME_POINTS;
        // Screen frames count y upwards and the result counts it downwards from the main screen's
        // top. With a main height of 900, a screen at y 0 and 48-point tiles, the height is 68 and
        // y is 900 - 78 = 822.
        return PointRect {
            screen.frame.x + (screen.frame.width - dock_width) * 0.5,
            main_height - (screen.frame.y + DOCK_BOTTOM_GAP_POINTS + height),
            dock_width,
            height,
        };
    }
    return std::nullopt;
}

std::optional<PointRect> estimate_dock_from_defaults(const nlohmann::json& defaults,
    const std::vector<std::string>& regular_application_ids, const std::vector<ScreenInfo>& screens)
{
    double tile = number_value(member(defaults, "tilesize"));
    // A missing tile size reads as 0 and ends here, and the negated comparison also rejects NaN.
    if (!(tile >= MIN_TILE_SIZE_POINTS))
        return std::nullopt;
    if (bool_value(member(defaults, "magnification")) || bool_value(member(defaults, "autohide")))
        return std::nullopt;
    // A missing orientation counts as bottom; one that is not a string gives no estimate.
    if (const nlohmann::json* orientation = member(defaults, "orientation")) {
        if (!orientation->is_string() || orientation->get<std::string>() != "bottom")
            return std::nullopt;
    }

    std::vector<std::string> persistent = read_dock_tile_ids(defaults, "persistent-apps");
    size_t others = 0;
    if (const nlohmann::json* persistent_others = member(defaults, "persistent-others"); persistent_others && persistent_others->is_array())
        others = persistent_others->size();
    std::vector<std::string> extra = regular_application_ids;
    const nlohmann::json* show_recents = member(defaults, "show-recents");
    // A missing show-recents setting counts as on.
    if (!show_recents || bool_value(show_recents)) {
        for (auto& identifier : read_dock_tile_ids(defaults, "recent-apps"))
            extra.push_back(std::move(identifier));
    }
    // Sorting comes first because std::unique removes only neighbouring duplicates, such as an
    // application that is both running and recent.
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    // Pinned applications are already counted in persistent, and the Finder in FIXED_TILES;
    // keeping them would widen the estimate.
    std::erase_if(extra, [&](const std::string& identifier) {
        return identifier == "com.apple.finder" || std::find(persistent.begin(), persistent.end(), identifier) != persistent.end();
    });

    double tile_pitch = tile + TILE_GAP_POINTS;
    double separators = extra.empty() ? SEPARATORS_WITHOUT_RUNNING_APPS : SEPARATORS_WITH_RUNNING_APPS;
    double tiles = static_cast<double>(persistent.size() + extra.size() + others + FIXED_TILES);
    // With 48-point tiles the pitch is 52. Five pinned applications, one other item, no extras and
    // the two fixed tiles give 52 × 0.45 + 8 × 52 + 15.5 = 454.9 points.
    double width = tile_pitch * separators + tiles * tile_pitch + DOCK_EDGE_POINTS;
    double main_height = screens.empty() ? 0 : screens.front().frame.height;
    return estimate_bottom_dock_rect(screens, tile, width, main_height);
}

std::string format_dock_rect(const std::optional<Rect>& rect)
{
    if (!rect)
        return "None";
    return fmt::format("Some({})", debug_rect(*rect));
}

void probe_dock_geometry(std::optional<Rect>& dock_rect)
{
    double scale = MAX_BACKING_SCALE.load();
    // Read once, so the source used and the label in the log agree even if the permission changes
    // meanwhile.
    bool trusted = AX_TRUSTED.load();
    Platform& desktop = platform();

    std::optional<PointRect> points;
    // When the permission is granted but no frame comes back, there is no fallback to the
    // estimate; the result is then empty.
    if (trusted) {
        points = desktop.dock->tile_list_frame(DOCK_MESSAGING_TIMEOUT_SECONDS);
    } else if (desktop.session->os_major_version() >= FIRST_ESTIMATING_OS_VERSION) {
        if (auto defaults = desktop.dock->dock_defaults())
            points = estimate_dock_from_defaults(*defaults, desktop.processes->regular_application_ids(), desktop.screens->screens());
    }
    std::optional<Rect> result;
    if (points)
        result = to_pixels(*points, scale);

    // An unchanged result must not reach the countdown below, or each probe would restart it.
    // Losing the rectangle counts as a change and is published as empty.
    if (result == dock_rect)
        return;
    log_line(fmt::format("dock tiles{}: {}", trusted ? "" : " (estimated)", format_dock_rect(result)));
    dock_rect = result;
    DOCK_PROBE_COUNTDOWN.exchange(DOCK_PROBE_RUNS);
    std::lock_guard lock(DOCK_GEOMETRY.lock);
    DOCK_GEOMETRY.rect = result;
}

}
