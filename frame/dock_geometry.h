#pragma once
// The Dock's rectangle, measured on the main thread so that snow can pile up
// on it: asked through Accessibility when it is granted, otherwise estimated
// for a bottom Dock from the Dock's own preferences. Published in
// DOCK_GEOMETRY for the render thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rect.h"
#include "platform/desktop.h"

namespace tovrin {

// Measures or estimates the Dock and publishes a change: logs it, keeps it in
// `dock_rect` (the delegate's memory of what was published) and keeps probing
// for two more seconds. Main thread only.
void probe_dock_geometry(std::optional<Rect>& dock_rect);

// The Dock rectangle in global points (origin top left) the preferences and
// running applications give, or none when the Dock is not a plain bottom Dock.
std::optional<PointRect> estimate_dock_from_defaults(const nlohmann::json& defaults,
    const std::vector<std::string>& regular_application_ids, const std::vector<ScreenInfo>& screens);

// The rectangle of a bottom Dock `dock_width` points wide on the first screen
// with room at its bottom; `main_height` is the first screen's height.
std::optional<PointRect> estimate_bottom_dock_rect(const std::vector<ScreenInfo>& screens, double tile_size,
    double dock_width, double main_height);

// The bundle identifiers of the tiles of the preference array `key`, in order.
std::vector<std::string> read_dock_tile_ids(const nlohmann::json& defaults, std::string_view key);

// From `position` on, the next tile's bundle identifier; `position` moves past it.
std::optional<std::string> next_dock_tile_id(const nlohmann::json& tiles, size_t& position);

// "None" or "Some(Rect { l: .., t: .., r: .., b: .. })".
std::string format_dock_rect(const std::optional<Rect>& rect);

}
