// End-to-end: tovrin on the test desktop (Xvfb, openbox, picom, a bottom
// panel and three xterms). Every case starts its own desktop and its own
// tovrin and looks at the overlay's own pixels, the window manager's idea of
// the active window, or a root screenshot. The last cases run the desktop
// without picom, where the screen itself must show the snow.

#include "base/tests/home_environment.h"
#include "platform/linux/tests/x_test_support.h"
#include "render/tests/png_decode.h"
#include "tests/e2e_support.h"
#include "tests/overlay_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;

// Heavy snow piles up within seconds; the settings file asks for it.
const std::vector<std::string> HEAVY_SNOW { "intensity=3", "welcomed=1" };

class SnowOnTheDesktop : public ::testing::Test {
protected:
    virtual Compositor compositor() const { return Compositor::Running; }

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(desktop_.start(error, compositor())) << error;
        display_ = TestDisplay::open(desktop_.display());
        ASSERT_TRUE(display_);
        ASSERT_EQ(display_->compositor_running(), compositor() == Compositor::Running);
    }

    void TearDown() override
    {
        if (display_)
            keep_what_failed(desktop_, *display_, tovrin_);
        tovrin_.stop_after_test(HasFailure());
        display_.reset();
        desktop_.stop();
    }

    void start_tovrin(const std::vector<std::string>& settings = HEAVY_SNOW)
    {
        ASSERT_TRUE(tovrin_.start(desktop_.display(), home_.path(), {}, settings));
        ASSERT_TRUE(poll_until([&] { return !display_->top_levels_of_class("Tovrin").empty(); }, 20s))
            << "no overlay window appeared";
        overlay_ = display_->top_levels_of_class("Tovrin").front();
    }

    uint64_t xterm(int index)
    {
        auto client = display_->client_by_title("tovrin-xterm-" + std::to_string(index));
        EXPECT_TRUE(client);
        return client.value_or(0);
    }

    XRect frame(uint64_t client)
    {
        auto rect = display_->frame_of(client);
        EXPECT_TRUE(rect);
        return rect.value_or(XRect {});
    }

    // The share of the columns over the frame's width (less the corners)
    // that have snow in `rows` rows starting at `top`.
    double snow_columns(const XRect& frame, int64_t top, int64_t rows)
    {
        return e2e::snow_columns(*display_, overlay_, { frame.x + 12, top, frame.width - 24, rows });
    }

    // Snow along the window's top edge: the rows just above the frame.
    double pile_on(const XRect& frame) { return snow_columns(frame, frame.y - 4, 4); }
    // The same number of rows well inside the window.
    double snow_inside(const XRect& frame) { return snow_columns(frame, frame.y + 60, 4); }

    bool pile_grows_on(const XRect& frame)
    {
        return poll_until([&] { return pile_on(frame) >= 0.6; }, 60s, 250ms);
    }

    // The same on a window just shown, whose frame is read anew at every
    // look: the window manager, or the window's own program once it knows
    // the frame around it, may still move it. `frame` is left with the last
    // frame read.
    bool pile_grows_on_client(uint64_t client, XRect& frame)
    {
        return poll_until([&] {
            frame = display_->frame_of(client).value_or(XRect {});
            return pile_on(frame) >= 0.6;
        }, 60s, 250ms);
    }

    void xdotool(const std::vector<std::string>& arguments)
    {
        ASSERT_EQ(desktop_.xdotool(arguments), 0) << arguments.front();
    }

    // The middle of the tree's needles (opaque and green) on the overlay.
    struct TreeSpot {
        int64_t x { 0 };
        int64_t y { 0 };
    };

    // Waits for the tree standing at the right on the ground to be drawn.
    std::optional<TreeSpot> find_tree()
    {
        TreeNeedles needles;
        auto found = [&] {
            needles = tree_needles(*display_, overlay_);
            return needles.count > 2000;
        };
        if (!poll_until(found, 30s, 250ms))
            return std::nullopt;
        return TreeSpot { needles.sum_x / needles.count, needles.sum_y / needles.count };
    }

    void shift_click(int64_t x, int64_t y)
    {
        xdotool({ "mousemove", "--sync", std::to_string(x), std::to_string(y) });
        xdotool({ "keydown", "shift", "click", "1", "keyup", "shift" });
    }

    ScratchFolder state_ { "tovrin-e2e-desktop" };
    ScratchFolder home_ { "tovrin-e2e-home" };
    TestDesktop desktop_ { state_.path() };
    std::unique_ptr<TestDisplay> display_;
    TovrinProcess tovrin_;
    uint64_t overlay_ { 0 };
};

TEST_F(SnowOnTheDesktop, OverlayLetsClicksThroughToTheWindowUnderIt)
{
    start_tovrin();
    uint64_t target = xterm(1);
    ASSERT_NE(display_->active_window(), std::optional<uint64_t>(target)) << "the last xterm opened should be active";
    ASSERT_TRUE(display_->stacked_above(overlay_, target)) << "the overlay must lie over the xterm for this to mean anything";
    XRect where = frame(target);
    xdotool({ "mousemove", "--sync", std::to_string(where.x + where.width / 2), std::to_string(where.y + where.height / 2), "click", "1" });
    EXPECT_TRUE(poll_until([&] { return display_->active_window() == std::optional<uint64_t>(target); }, 10s));
    EXPECT_TRUE(tovrin_.running());
}

TEST_F(SnowOnTheDesktop, SnowLiesAlongAWindowsTopEdgeAndNotInsideIt)
{
    start_tovrin();
    XRect window = frame(xterm(1));
    ASSERT_TRUE(pile_grows_on(window)) << "pile " << pile_on(window);
    EXPECT_LT(snow_inside(window), 0.25);
    // Falling snow everywhere else on the overlay, too.
    auto whole = display_->window_pixels(overlay_, { 0, 0, 1920, 1080 });
    ASSERT_TRUE(whole);
    size_t snow = std::count_if(whole->pixels.begin(), whole->pixels.end(), [](uint32_t pixel) { return (pixel >> 24) >= 128; });
    EXPECT_GT(snow, 2000u);
    desktop_.screenshot("e2e-snow-on-xterms.png");
}

// At GDK_SCALE=2 the screen is 960 x 540 points at scale 2: the overlay
// still covers all 1920 x 1080 device pixels and the snow piles along the
// xterm's top edge there, where the window is on the screen.
TEST_F(SnowOnTheDesktop, AtScaleTwoTheSnowIsDrawnAtDevicePixelsAlongTheWindows)
{
    ASSERT_TRUE(tovrin_.start_program(tovrin_executable(), desktop_.display(), home_.path(), {}, HEAVY_SNOW, { "GDK_SCALE=2" }));
    ASSERT_TRUE(poll_until([&] { return !display_->top_levels_of_class("Tovrin").empty(); }, 20s)) << "no overlay window appeared";
    overlay_ = display_->top_levels_of_class("Tovrin").front();
    EXPECT_EQ(frame(overlay_), (XRect { 0, 0, 1920, 1080 }));
    ASSERT_TRUE(poll_until([&] { return tovrin_.log_text().find(" k=2 screens=[#0 frame=(0,0 960x540)") != std::string::npos; }, 10s))
        << tovrin_.log_text();
    EXPECT_NE(tovrin_.log_text().find(" scale=2 px=Rect { l: 0, t: 0, r: 1920, b: 1080 }"), std::string::npos);
    XRect window = frame(xterm(1));
    ASSERT_TRUE(pile_grows_on(window)) << "pile " << pile_on(window);
    EXPECT_LT(snow_inside(window), 0.25);
    desktop_.screenshot("e2e-snow-at-scale-2.png");
}

TEST_F(SnowOnTheDesktop, SnowSettlesOnTheSettingsWindowsTopEdge)
{
    ASSERT_TRUE(tovrin_.start(desktop_.display(), home_.path(), { "--show=settings", "--settings-tab=general" }, HEAVY_SNOW));
    std::optional<uint64_t> settings;
    ASSERT_TRUE(poll_until([&] { return (settings = display_->client_by_title("General")).has_value(); }, 20s))
        << "no settings window appeared";
    ASSERT_TRUE(poll_until([&] { return !display_->top_levels_of_class("Tovrin").empty(); }, 20s));
    overlay_ = display_->top_levels_of_class("Tovrin").front();
    XRect window {};
    ASSERT_TRUE(pile_grows_on_client(*settings, window))
        << "pile " << pile_on(window) << " along " << window.x << "," << window.y << " " << window.width << "x" << window.height;
    desktop_.screenshot("e2e-snow-on-settings.png");
}

TEST_F(SnowOnTheDesktop, MovingAWindowTakesItsPileAwayFromTheOldPlace)
{
    start_tovrin();
    uint64_t client = xterm(2);
    XRect before = frame(client);
    ASSERT_TRUE(pile_grows_on(before));
    xdotool({ "windowmove", "--sync", std::to_string(client), std::to_string(before.x + 1), std::to_string(before.y + 230) });
    EXPECT_TRUE(poll_until([&] { return pile_on(before) < 0.15; }, 10s)) << "pile " << pile_on(before);
}

TEST_F(SnowOnTheDesktop, ClosingAWindowDropsItsPileAsFallingClumps)
{
    start_tovrin();
    uint64_t client = xterm(2);
    XRect window = frame(client);
    ASSERT_TRUE(pile_grows_on(window));
    // Snow inside the window's area before: only the flakes falling over it.
    XRect below { window.x, window.y + 4, window.width, 120 };
    auto count_snow = [&] {
        auto block = display_->window_pixels(overlay_, below);
        return block ? std::count_if(block->pixels.begin(), block->pixels.end(), [](uint32_t pixel) { return (pixel >> 24) >= 128; }) : 0;
    };
    long before = count_snow();
    xdotool({ "windowclose", std::to_string(client) });
    long most = before;
    poll_until([&] {
        most = std::max<long>(most, count_snow());
        return false;
    }, 1500ms, 30ms);
    EXPECT_GT(most, 2 * before + 100) << "no clumps fell from the closed window's top (before " << before << ")";
    EXPECT_TRUE(poll_until([&] { return pile_on(window) < 0.15; }, 10s));
}

TEST_F(SnowOnTheDesktop, RootScreenshotShowsTheWindowsThroughTheOverlay)
{
    start_tovrin();
    XRect window = frame(xterm(1));
    ASSERT_TRUE(pile_grows_on(window));
    std::string path = desktop_.screenshot("e2e-root-screenshot.png");
    ASSERT_FALSE(path.empty());
    auto png = testing::decode_png(testing::read_file_bytes(path));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 1920u);
    auto pixel = [&](int64_t x, int64_t y) { return &png->rgba[static_cast<size_t>((y * png->width + x) * 4)]; };
    // The xterm's background (#1d3b5a) shows through the transparent overlay.
    int64_t matching = 0;
    int64_t total = 0;
    for (int64_t y = window.y + 80; y < window.y + window.height - 20; y += 3) {
        for (int64_t x = window.x + 20; x < window.x + window.width - 20; x += 3) {
            const uint8_t* p = pixel(x, y);
            ++total;
            if (std::abs(p[0] - 0x1d) < 12 && std::abs(p[1] - 0x3b) < 12 && std::abs(p[2] - 0x5a) < 12)
                ++matching;
        }
    }
    EXPECT_GT(static_cast<double>(matching) / static_cast<double>(total), 0.8);
    // And the snow on its top edge is in the picture too.
    int64_t white = 0;
    for (int64_t x = window.x + 12; x < window.x + window.width - 12; ++x) {
        for (int64_t y = window.y - 4; y < window.y; ++y) {
            const uint8_t* p = pixel(x, y);
            if (p[0] > 170 && p[1] > 170 && p[2] > 170) {
                ++white;
                break;
            }
        }
    }
    EXPECT_GT(static_cast<double>(white) / static_cast<double>(window.width - 24), 0.5);
}

TEST_F(SnowOnTheDesktop, ATreePickedAfterTheSettingsTurnedUnreadableLeavesTheUsersTextOnDisk)
{
    start_tovrin({ "tree=1", "city=Kyiv", "intensity=3", "review_days=12", "welcomed=1" });

    const std::optional<TreeSpot> tree = find_tree();
    ASSERT_TRUE(tree) << "no tree on the overlay";

    // The user's file turns unreadable while the program runs: one byte of Latin-1.
    std::filesystem::path settings = home_.path() / "Library" / "Application Support" / "Tovrin" / "settings.txt";
    const std::string user_text = "tree=1\ncity=Ky\xefv\nintensity=3\nreview_days=12\nwelcomed=1\n";
    {
        std::ofstream file(settings, std::ios::binary | std::ios::trunc);
        file << user_text;
    }

    // Shift-click the tree: the pick is written to the settings file.
    shift_click(tree->x, tree->y);

    std::filesystem::path kept = settings;
    kept += ".unreadable";
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(kept); }, 15s)) << "the pick wrote nothing aside";
    std::ostringstream text;
    text << std::ifstream(kept, std::ios::binary).rdbuf();
    EXPECT_EQ(text.str(), user_text);
    // The new file and the log line come just after the move.
    EXPECT_TRUE(poll_until([&] { return std::filesystem::is_regular_file(settings); }, 5s));
    EXPECT_TRUE(poll_until([&] {
        return tovrin_.log_text().find("could not be read (not UTF-8); kept it as " + kept.string()) != std::string::npos;
    }, 5s));
    // The new file carries on the settings the program read at its start,
    // not the defaults.
    std::ostringstream written;
    written << std::ifstream(settings, std::ios::binary).rdbuf();
    for (const char* line : { "\ncity=Kyiv\n", "\nintensity=3\n", "\nwelcomed=1\n", "\nreview_days=12\n", "\ntree=1\n" })
        EXPECT_NE(written.str().find(line), std::string::npos) << line << " not in\n" << written.str();
}

// The desktop without a compositing manager: the overlay is cut to the shape
// of its snow, which the screen itself must show.
// On the real desktop time is real, and the running copy's housekeeping
// look comes every two seconds: a deleted socket is back well before that,
// made again as soon as its folder says it went, with no second start asking.
TEST_F(SnowOnTheDesktop, ADeletedSocketIsBackWithinHalfASecond)
{
    start_tovrin();
    const std::string socket = (std::filesystem::path(home_.path()) / "Library/Application Support/Tovrin/tovrin.socket").string();
    const auto socket_there = [&socket] {
        struct stat info {};
        return ::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    };
    ASSERT_TRUE(poll_until(socket_there, 20s)) << tovrin_.log_text();
    // The look every two seconds alone would be back in time about one round
    // in four. Each round waits for the copy's line, which it writes once the
    // new socket listens, before it deletes that one in turn.
    for (size_t round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(socket_there());
        ASSERT_EQ(::unlink(socket.c_str()), 0);
        const auto made_again = [&] { return tovrin_.log_count("] tovrin.socket in ") == round; };
        EXPECT_TRUE(poll_until(made_again, 500ms, 5ms)) << tovrin_.log_text();
        ASSERT_TRUE(poll_until(made_again, 10s)) << tovrin_.log_text();
    }
    EXPECT_EQ(tovrin_.log_count(" was gone, made again\n"), 4u) << tovrin_.log_text();
}

class SnowWithoutACompositor : public SnowOnTheDesktop {
protected:
    Compositor compositor() const override { return Compositor::Absent; }

    static constexpr XRect SCREEN { 0, 0, 1920, 1080 };

    static bool white(uint32_t pixel)
    {
        return ((pixel >> 16) & 0xFF) > 170 && ((pixel >> 8) & 0xFF) > 170 && (pixel & 0xFF) > 170;
    }

    // What the screen shows (0x00RRGGBB).
    PixelBlock screen(XRect area = SCREEN)
    {
        auto block = display_->window_pixels(display_->root_window(), area);
        EXPECT_TRUE(block);
        return block.value_or(PixelBlock { area, std::vector<uint32_t>(static_cast<size_t>(area.width * area.height), 0) });
    }

    // The share of the columns over the frame's width (less the corners)
    // whose four rows just above the frame show white on the screen.
    double pile_on_screen(const XRect& frame)
    {
        XRect area { frame.x + 12, frame.y - 4, frame.width - 24, 4 };
        PixelBlock block = screen(area);
        int64_t covered = 0;
        for (int64_t x = area.x; x < area.x + area.width; ++x) {
            for (int64_t y = area.y; y < area.y + area.height; ++y) {
                if (white(block.at(x, y))) {
                    ++covered;
                    break;
                }
            }
        }
        return static_cast<double>(covered) / static_cast<double>(area.width);
    }

    bool pile_shows_on(const XRect& frame)
    {
        return poll_until([&] { return pile_on_screen(frame) >= 0.6; }, 60s, 250ms);
    }

    // The share of the window's body (below its title) that the screen shows
    // in the xterms' background colour (#1d3b5a).
    double window_showing(const XRect& frame)
    {
        XRect body { frame.x + 20, frame.y + 80, frame.width - 40, frame.height - 100 };
        PixelBlock block = screen(body);
        int64_t matching = 0;
        for (uint32_t pixel : block.pixels) {
            int r = static_cast<int>((pixel >> 16) & 0xFF);
            int g = static_cast<int>((pixel >> 8) & 0xFF);
            int b = static_cast<int>(pixel & 0xFF);
            matching += std::abs(r - 0x1d) < 12 && std::abs(g - 0x3b) < 12 && std::abs(b - 0x5a) < 12 ? 1 : 0;
        }
        return static_cast<double>(matching) / static_cast<double>(block.pixels.size());
    }

    void screenshot(const std::string& name)
    {
        ASSERT_FALSE(desktop_.screenshot(name).empty()) << name;
    }

    int64_t log_count(const std::string& line) { return static_cast<int64_t>(tovrin_.log_count(line)); }
};

const std::string SHAPED_LINE = "overlays: no compositing manager runs, snow is shown in shaped windows without soft edges";
const std::string COMPOSITED_LINE = "overlays: a compositing manager runs, snow is shown with soft edges";

TEST_F(SnowWithoutACompositor, SnowShowsOnAndAroundTheWindowsAndClicksStillReachThem)
{
    PixelBlock before = screen();
    start_tovrin();
    std::vector<XRect> xterms { frame(xterm(1)), frame(xterm(2)), frame(xterm(3)) };
    for (const XRect& xterm : xterms)
        ASSERT_TRUE(pile_shows_on(xterm)) << "pile " << pile_on_screen(xterm) << " at " << xterm.x << "," << xterm.y;
    EXPECT_EQ(log_count(SHAPED_LINE), 1);
    screenshot("e2e-no-compositor-snow.png");

    // Falling snow around the windows: white where the screen showed none
    // before tovrin ran; and the windows still show, not a blacked-out overlay.
    auto near_a_window = [&](int64_t x, int64_t y) {
        return std::any_of(xterms.begin(), xterms.end(),
            [&](const XRect& r) { return x >= r.x - 8 && x < r.x + r.width + 8 && y >= r.y - 24 && y < r.y + r.height + 8; });
    };
    auto snow_around = [&] {
        PixelBlock now = screen();
        int64_t count = 0;
        for (int64_t y = 0; y < SCREEN.height; ++y) {
            for (int64_t x = 0; x < SCREEN.width; ++x)
                count += !near_a_window(x, y) && white(now.at(x, y)) && !white(before.at(x, y)) ? 1 : 0;
        }
        return count;
    };
    // A busy machine may show fewer flakes at one moment: look again for a while.
    int64_t around = 0;
    poll_until([&] { return (around = snow_around()) > 2000; }, 20s, 500ms);
    EXPECT_GT(around, 2000) << "no snow around the windows";
    for (const XRect& xterm : xterms)
        EXPECT_GT(window_showing(xterm), 0.8);

    // A click on a window under the snow reaches it.
    uint64_t target = xterm(1);
    ASSERT_NE(display_->active_window(), std::optional<uint64_t>(target)) << "the last xterm opened should be active";
    ASSERT_TRUE(display_->stacked_above(overlay_, target)) << "the overlay must lie over the xterm for this to mean anything";
    XRect where = xterms[0];
    xdotool({ "mousemove", "--sync", std::to_string(where.x + where.width / 2), std::to_string(where.y + where.height / 2), "click", "1" });
    EXPECT_TRUE(poll_until([&] { return display_->active_window() == std::optional<uint64_t>(target); }, 10s));
    EXPECT_TRUE(tovrin_.running());
}

TEST_F(SnowWithoutACompositor, ACompositorStartedOrEndedMidRunIsFollowed)
{
    start_tovrin();
    XRect window = frame(xterm(1));
    ASSERT_TRUE(pile_shows_on(window)) << "pile " << pile_on_screen(window);

    // The overlay's own pixels: soft edges (partly covered pixels) only
    // while a compositor blends them.
    auto soft_pixels = [&] {
        auto block = display_->window_pixels(overlay_, SCREEN);
        return block ? std::count_if(block->pixels.begin(), block->pixels.end(), [](uint32_t pixel) {
            uint32_t alpha = pixel >> 24;
            return alpha > 0 && alpha < 255;
        })
                     : 0;
    };
    ASSERT_TRUE(desktop_.set_compositor(Compositor::Running));
    ASSERT_TRUE(poll_until([&] { return log_count(COMPOSITED_LINE) == 1; }, 10s));
    EXPECT_TRUE(poll_until([&] { return soft_pixels() > 1000; }, 10s)) << soft_pixels() << " soft pixels";
    // Once the compositor paints the desktop, the window shows through the
    // overlay's clear pixels and the snow lies on its top edge.
    EXPECT_TRUE(poll_until([&] { return window_showing(window) > 0.8; }, 10s)) << window_showing(window);
    EXPECT_TRUE(pile_shows_on(window)) << "pile " << pile_on_screen(window);
    screenshot("e2e-compositor-started-mid-run.png");

    ASSERT_TRUE(desktop_.set_compositor(Compositor::Absent));
    ASSERT_TRUE(poll_until([&] { return log_count(SHAPED_LINE) == 2; }, 10s));
    EXPECT_TRUE(poll_until([&] { return window_showing(window) > 0.8; }, 10s)) << window_showing(window);
    EXPECT_TRUE(pile_shows_on(window)) << "pile " << pile_on_screen(window);
    screenshot("e2e-compositor-ended-mid-run.png");
    EXPECT_TRUE(tovrin_.running());
}

TEST_F(SnowOnTheDesktop, TheTreePanelStandsAboveTheSnowAndNoFlakeIsDrawnOverIt)
{
    start_tovrin({ "tree=1", "intensity=3", "welcomed=1" });
    const std::optional<TreeSpot> tree = find_tree();
    ASSERT_TRUE(tree) << "no tree on the overlay";
    shift_click(tree->x, tree->y);

    // The panel's window number is in the log line that shows it.
    const std::string shown = "ui: tree hud #";
    uint64_t panel = 0;
    ASSERT_TRUE(poll_until([&] {
        const std::string log = tovrin_.log_text();
        const size_t at = log.find(shown);
        if (at == std::string::npos)
            return false;
        panel = std::stoull(log.substr(at + shown.size()));
        return display_->viewable(panel);
    }, 15s)) << "the tree panel did not show";
    std::optional<XRect> frame = display_->frame_of(panel);
    ASSERT_TRUE(frame);
    EXPECT_GT(frame->width, 200);
    EXPECT_TRUE(display_->stacked_above(panel, overlay_));

    // Heavy snow falls behind the panel while it shows; every screenshot has
    // the panel's own pixels in its rectangle, never a flake.
    int64_t flakes_behind = 0;
    int64_t covered = 0;
    int64_t compared = 0;
    const auto until = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < until) {
        if (auto snow = display_->window_pixels(overlay_, *frame)) {
            for (int64_t y = frame->y; y < frame->y + frame->height; ++y)
                for (int64_t x = frame->x; x < frame->x + frame->width; ++x)
                    flakes_behind += snow->alpha_at(x, y) >= 128 ? 1 : 0;
        }
        auto own = display_->window_pixels(panel, XRect { 0, 0, frame->width, frame->height });
        const std::string shot = desktop_.screenshot("e2e-tree-panel-over-snow.png");
        ASSERT_FALSE(shot.empty());
        auto own_after = display_->window_pixels(panel, XRect { 0, 0, frame->width, frame->height });
        auto png = testing::decode_png(testing::read_file_bytes(shot));
        ASSERT_TRUE(png && own && own_after);
        if (own->pixels != own_after->pixels)
            continue;  // the panel redrew itself meanwhile; the picture may show either
        for (int64_t y = 0; y < frame->height; ++y) {
            for (int64_t x = 0; x < frame->width; ++x) {
                const uint8_t* root = &png->rgba[static_cast<size_t>(((frame->y + y) * png->width + frame->x + x) * 4)];
                const uint32_t mine = own->at(x, y);
                const int expected[] = { static_cast<int>((mine >> 16) & 0xFF), static_cast<int>((mine >> 8) & 0xFF),
                    static_cast<int>(mine & 0xFF) };
                bool differs = false;
                for (int channel = 0; channel < 3; ++channel)
                    differs = differs || std::abs(root[channel] - expected[channel]) > 8;
                covered += differs ? 1 : 0;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0) << "no screenshot could be compared";
    EXPECT_GT(flakes_behind, 0) << "no snow fell behind the panel, so nothing was shown";
    EXPECT_EQ(covered, 0) << "pixels of the panel's rectangle that are not the panel's own (snow over it)";
}

// The desktop's own programs, picom started on the running desktop among
// them, write what they keep (openbox its cache) in a home of their own in
// its state folder, not in the home of the test or of its caller.
TEST(TheTestDesktop, ItsProgramsHaveTheirHomeAndXdgFoldersInItsStateFolder)
{
    ScratchFolder state { "tovrin-e2e-desktop" };
    TestDesktop desktop { state.path() };
    std::string error;
    ASSERT_TRUE(desktop.start(error, Compositor::Absent)) << error;
    ASSERT_TRUE(desktop.set_compositor(Compositor::Running));
    std::vector<std::string> expected = testing::home_environment((state.path() / "home").string());
    expected.push_back("XDG_RUNTIME_DIR=" + (state.path() / "runtime").string());
    for (const char* program : { "xvfb", "openbox", "trayer", "xterm-1", "xterm-2", "xterm-3", "picom" }) {
        std::string pid;
        std::ifstream(state.path() / (std::string(program) + ".pid")) >> pid;
        std::ifstream environ_file("/proc/" + pid + "/environ");
        std::vector<std::string> environment;
        for (std::string entry; std::getline(environ_file, entry, '\0');)
            environment.push_back(entry);
        ASSERT_FALSE(environment.empty()) << program << " (process " << pid << ") is not running";
        for (const std::string& entry : expected)
            EXPECT_TRUE(std::find(environment.begin(), environment.end(), entry) != environment.end()) << program << " lacks " << entry;
    }
    EXPECT_TRUE(std::filesystem::is_directory(state.path() / "home/.cache/openbox"));
    desktop.stop();
}

}
}
