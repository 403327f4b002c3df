// Tovrin's overlay window in the test desktop, pixel by pixel.

#include "tests/overlay_pixels.h"

namespace tovrin::e2e {

double snow_columns(TestDisplay& display, uint64_t overlay, const XRect& area)
{
    std::optional<PixelBlock> block = display.window_pixels(overlay, area);
    if (!block)
        return 0.0;
    int64_t covered = 0;
    for (int64_t x = area.x; x < area.x + area.width; ++x) {
        for (int64_t y = area.y; y < area.y + area.height; ++y) {
            if (block->alpha_at(x, y) >= 128) {
                ++covered;
                break;
            }
        }
    }
    return static_cast<double>(covered) / static_cast<double>(area.width);
}

TreeNeedles tree_needles(TestDisplay& display, uint64_t overlay)
{
    const XRect lower_right { 960, 400, 960, 680 };
    TreeNeedles needles;
    std::optional<PixelBlock> block = display.window_pixels(overlay, lower_right);
    if (!block)
        return needles;
    for (int64_t y = lower_right.y; y < lower_right.y + lower_right.height; ++y) {
        for (int64_t x = lower_right.x; x < lower_right.x + lower_right.width; ++x) {
            uint32_t pixel = block->at(x, y);
            int a = static_cast<int>(pixel >> 24);
            int r = static_cast<int>((pixel >> 16) & 0xFF);
            int g = static_cast<int>((pixel >> 8) & 0xFF);
            int b = static_cast<int>(pixel & 0xFF);
            if (a > 200 && g > r + 40 && g > b) {
                needles.sum_x += x;
                needles.sum_y += y;
                ++needles.count;
            }
        }
    }
    return needles;
}

}
