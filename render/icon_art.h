#pragma once
// The application icon and the picture behind the disk-image window, drawn
// with the program's own primitives and rasteriser (the packaging tools and
// the wizard's welcome page use them).

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovrin {

// One image of the icon set: its file name without ".png" and its size.
struct IconImage {
    std::string_view name;
    uint32_t pixels;
};

inline constexpr IconImage ICONSET_IMAGES[] = {
    { "icon_16x16", 16 }, { "icon_16x16@2x", 32 }, { "icon_32x32", 32 }, { "icon_32x32@2x", 64 },
    { "icon_128x128", 128 }, { "icon_128x128@2x", 256 }, { "icon_256x256", 256 }, { "icon_256x256@2x", 512 },
    { "icon_512x512", 512 }, { "icon_512x512@2x", 1024 },
};

// The icon at size x size pixels, premultiplied ARGB, rows top first: a
// night-blue rounded tile with snow in front and a white snowflake, clipped
// to the tile's rounded corners.
std::vector<uint32_t> draw_app_icon(uint32_t size);

// The stroke width of the icon's snowflake at a size: at least 1.2 pixels.
float icon_snowflake_stroke(uint32_t size);

inline constexpr uint32_t DMG_BACKGROUND_WIDTH = 560;
inline constexpr uint32_t DMG_BACKGROUND_HEIGHT = 400;

// The disk-image background without its text, (560 x 400) x scale: the light
// backdrop with two white chevrons pointing right between the two icons.
std::vector<uint32_t> draw_dmg_backdrop(uint32_t scale);

}
