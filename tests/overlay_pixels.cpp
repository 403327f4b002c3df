// Tovrin's overlay window in the test desktop, pixel by pixel.

#include "tests/overlay_pixels.h"

#include "render/png_encoder.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>

namespace tovrin::e2e {

// Measures the overlay by its own pixels instead of a picture of the screen, so what lies in front
// of or behind it cannot sway a count. The two readers fetch one block through window_pixels and
// address it in the window's coordinates, not from the block's corner; an unreadable block gives a
// zero result, which looks the same as no snow or no needles. The last function runs at the end of
// a test and gathers evidence only after a failure.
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
                // One snowy pixel settles a column, so a deep pile counts no more than a thin one.
                break;
            }
        }
    }
    // The area needs a width above zero. For a strip 1896 wide, a share of 0.6 takes 1138 covered
    // columns.
    return static_cast<double>(covered) / static_cast<double>(area.width);
}

TreeNeedles tree_needles(TestDisplay& display, uint64_t overlay)
{
    // Spans x 960 to 1919 and y 400 to 1079, the lower right of a 1920 by 1080 screen.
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
            // The margin over red keeps out white and grey snow: (60, 120, 50) passes as 120 >
            // 100, while (255, 255, 255) fails as 255 < 295.
            if (a > 200 && g > r + 40 && g > b) {
                // These are sums, so a mean position needs a division by count, which may be zero.
                needles.sum_x += x;
                needles.sum_y += y;
                ++needles.count;
            }
        }
    }
    return needles;
}

void keep_what_failed(const TestDesktop& desktop, TestDisplay& display, TovrinProcess& tovrin, const std::string& label)
{
    if (!::testing::Test::HasFailure())
        return;
    // Null when no test is running, hence the plain "test" as a fallback name.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "failed-" + (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("test"));
    if (!label.empty())
        name += "-" + label;
    // Parameterised tests have slashes in their names.
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string folder = testing::test_output_dir();
    std::vector<std::string> kept;
    if (std::string screen = desktop.screenshot(name + "-screen.png"); !screen.empty())
        kept.push_back(screen);
    // The overlay is the widest of tovrin's windows on show.
    std::optional<uint64_t> overlay;
    XRect area {};
    for (uint64_t window : display.top_levels_of_class("Tovrin")) {
        std::optional<XRect> frame = display.frame_of(window);
        // Starting from width 0, a strict comparison keeps the first of equally wide windows and
        // passes over those without a frame.
        if (frame && frame->width > area.width) {
            overlay = window;
            // Only the size is taken from the frame; the origin is 0, 0 because pixels are read
            // relative to the window.
            area = { 0, 0, frame->width, frame->height };
        }
    }
    if (overlay) {
        if (std::optional<PixelBlock> block = display.window_pixels(*overlay, area)) {
            // Premultiplied pixels over black: the colour as it is, made opaque.
            for (uint32_t& pixel : block->pixels)
                pixel |= 0xFF000000u;
            const std::string path = folder + "/" + name + "-overlay.png";
            // The path is listed only once the picture was written.
            if (write_png_file(path, block->pixels, static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height)).ok())
                kept.push_back(path);
        }
    }
    for (const auto& [text, suffix] : { std::pair { tovrin.log_text(), ".log" }, std::pair { tovrin.output_text(), "-output.txt" } }) {
        if (text.empty())
            continue;
        const std::string path = folder + "/" + name + suffix;
        std::ofstream(path, std::ios::binary) << text;
        kept.push_back(path);
    }
    const bool running = tovrin.running();
    const std::optional<int> status = tovrin.exit_status();
    std::cerr << "kept for the failed test:";
    for (const std::string& path : kept)
        std::cerr << "\n  " << path;
    // An exit status counts only when the process is not running; with neither, there is no ending
    // to report.
    std::cerr << "\ntovrin " << (running ? "still runs" : status ? "ended with status " + std::to_string(*status) : "was not running")
              << std::endl;
}

}
