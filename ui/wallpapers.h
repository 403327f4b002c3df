#pragma once
// The winter wallpapers of the settings window: a chosen picture is copied
// into the application-data folder and shown on every screen, after each
// screen's own picture was remembered once in the settings; "Keep mine" puts
// the remembered pictures back.

#include "platform/desktop_pictures.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct Wallpaper {
    std::string_view name;
    std::string_view title_key;
};

// In the order of the pop-up's items 1 to 7 (item 0 is "wall.mine").
inline constexpr Wallpaper WALLPAPERS[] = {
    { "christmas-village", "wall.village" },
    { "mountain-chalet", "wall.chalet" },
    { "old-town", "wall.oldtown" },
    { "river-lodge", "wall.lodge" },
    { "stone-cottage", "wall.cottage" },
    { "toy-village", "wall.toy" },
    { "winter-meadow", "wall.meadow" },
};

// The wallpaper of a pop-up item: empty for the user's own pictures (item 0
// or less), the last entry for an index beyond the table.
std::string_view wallpaper_name_for_item(int64_t item);

struct WallpaperDesktop {
    DesktopPictures* pictures { nullptr };
    // The screens' numbers in screen order; none for a screen without one.
    std::vector<std::optional<uint32_t>> screens;
    // The path of a shipped asset ("wallpapers/NAME.jpg"); none when missing.
    std::function<std::optional<std::string>(std::string_view)> find_asset;
};

// <application-data folder>/Wallpapers
std::string wallpapers_dir();

// Shows the wallpaper of pop-up item `item` (or the user's own pictures),
// records it in the settings and logs the outcome.
void choose_wallpaper(int64_t item, const WallpaperDesktop& desktop);

}
