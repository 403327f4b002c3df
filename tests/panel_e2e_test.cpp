// End-to-end: tovrin under a bottom panel of the test desktop. The snow
// settles along the panel's top edge and never on the panel or its tray icon,
// even with a window kept on top; the icon stays light on the dark panel, a
// window at the screen's top hides the snow behind it, and a full-screen
// window, or one that covers the screen without any state, still pauses its
// screen while a maximised one pauses nothing where no panel is or after the
// panel has quit. The snow also keeps showing when the window manager is
// replaced while tovrin runs.
//
// The heaviest snow of the settings falls at three times its rate
// ("--intensity=9.6" over the Blizzard's 3.2): the 40 s each case waits bring
// as much snow as 120 s of the heaviest snow alone, and the storm still blows.

#include "platform/linux/tests/x_test_support.h"
#include "render/tests/png_decode.h"
#include "tests/e2e_support.h"
#include "tests/overlay_pixels.h"
#include "tests/status_icon_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> HEAVIEST_SNOW { "intensity=3", "welcomed=1" };
const std::vector<std::string> THREE_TIMES_AS_FAST { "--intensity=9.6" };
constexpr auto SNOW_TIME = 40s;

double luminance(const uint8_t* pixel) { return (0.2126 * pixel[0] + 0.7152 * pixel[1] + 0.0722 * pixel[2]) / 255.0; }

class PanelDesktop : public TrayTestDesktop {
public:
    bool start(Panel panel, std::string& error, Tray tray = Tray::Dark)
    {
        if (!start_desktop(error, tray, panel))
            return false;
        return true;
    }

    bool start_tovrin()
    {
        if (!tovrin_.start(desktop_.display(), home_.path(), THREE_TIMES_AS_FAST, HEAVIEST_SNOW))
            return false;
        // A start on a busy machine was seen to take more than 20 s.
        if (!poll_until([&] { return !display_->top_levels_of_class("Tovrin").empty(); }, 60s))
            return false;
        overlay_ = display_->top_levels_of_class("Tovrin").front();
        return true;
    }

    std::optional<testing::DecodedPng> picture(const std::string& name)
    {
        std::string path = desktop_.screenshot(name);
        if (path.empty())
            return std::nullopt;
        return testing::decode_png(testing::read_file_bytes(path));
    }

    // Snow falls for `time`; false when tovrin ended meanwhile.
    bool let_it_snow(std::chrono::seconds time)
    {
        auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            if (!tovrin_.running())
                return false;
            std::this_thread::sleep_for(1s);
        }
        return tovrin_.running();
    }

    uint64_t overlay_ { 0 };
};

const uint8_t* pixel_at(const testing::DecodedPng& png, int64_t x, int64_t y)
{
    return &png.rgba[(static_cast<size_t>(y) * png.width + static_cast<size_t>(x)) * 4];
}

bool inside(const IconPlace& place, int64_t x, int64_t y, int64_t margin)
{
    return x >= place.x - margin && x < place.x + place.width + margin && y >= place.y - margin && y < place.y + place.height + margin;
}

// When the test xterm is made "always on top": once tovrin runs, or before it starts.
enum class KeptOnTop : uint8_t { AfterTheStart, BeforeTheStart };

struct PanelCase {
    Panel panel;
    const char* title;
    const char* name;
    KeptOnTop kept_on_top;
};

// Makes the first xterm, clear of the panel, kept above the other windows;
// the window manager stacks it above the panel mapped before it. Returns it.
std::optional<uint64_t> keep_an_xterm_on_top(PanelDesktop& desktop, uint64_t panel, const XRect& panel_frame)
{
    TestDisplay& display = *desktop.display_;
    std::optional<uint64_t> xterm = display.client_by_title("tovrin-xterm-1");
    if (!xterm)
        return std::nullopt;
    std::optional<XRect> frame = display.frame_of(*xterm);
    EXPECT_TRUE(frame && frame->y + frame->height < panel_frame.y) << "the xterm lies clear of the panel";
    display.request_state(*xterm, "_NET_WM_STATE_ABOVE", true);
    if (!poll_until([&] { return display.has_state(*xterm, "_NET_WM_STATE_ABOVE") && display.stacked_above(*xterm, panel); }, 10s))
        return std::nullopt;
    return xterm;
}

// After the heaviest snow, with an xterm kept on top of every window, no pixel
// inside the panel's rectangle (its top rows too) differs by more than a tenth
// of full scale from the picture before tovrin started: the snow falls behind
// the panel, whatever is kept above. Only the icon and tint2's own task list
// are left out. The snow lies along the panel's top edge: it settled on the
// panel instead of falling through it.
void snow_leaves_the_panel_as_it_was(const PanelCase& c)
{
    PanelDesktop desktop;
    desktop.label_ = c.name;
    std::string error;
    ASSERT_TRUE(desktop.start(c.panel, error)) << error;
    std::optional<uint64_t> panel;
    ASSERT_TRUE(poll_until([&] { return (panel = desktop.display_->client_by_title(c.title)).has_value(); }, 20s));
    std::optional<XRect> frame = desktop.display_->frame_of(*panel);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 1920) << "a full-width panel";
    ASSERT_EQ(frame->y + frame->height, 1080) << "at the bottom edge";
    if (c.kept_on_top == KeptOnTop::BeforeTheStart) {
        ASSERT_TRUE(keep_an_xterm_on_top(desktop, *panel, *frame)) << "no xterm kept above the panel";
    }
    const std::string prefix = std::string("e2e-panel-") + c.name + (c.kept_on_top == KeptOnTop::BeforeTheStart ? "-kept-on-top-before" : "");
    std::optional<testing::DecodedPng> before = desktop.picture(prefix + "-before.png");
    ASSERT_TRUE(before);

    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    std::optional<IconPlace> icon;
    ASSERT_TRUE(poll_until([&] { return (icon = status_icon_place(desktop.desktop_, c.title)).has_value(); }, 20s))
        << "no status icon in the panel";
    if (c.kept_on_top == KeptOnTop::AfterTheStart) {
        ASSERT_TRUE(keep_an_xterm_on_top(desktop, *panel, *frame)) << "no xterm kept above the panel";
    }
    ASSERT_TRUE(desktop.let_it_snow(SNOW_TIME)) << "tovrin ended";
    std::optional<testing::DecodedPng> after = desktop.picture(prefix + "-after.png");
    ASSERT_TRUE(after);
    // The tray may have moved the icon while embedding it.
    icon = status_icon_place(desktop.desktop_, c.title);
    ASSERT_TRUE(icon);

    // tint2 redraws its task buttons (the active one, say), and a busy
    // machine may have it add the button of the last xterm only after the
    // picture before the start. The buttons start at its left end and reach
    // as far as anything differs from the panel's own colour in the middle
    // row, before the start or in tint2's own pixels now, where no snow can
    // lie.
    int64_t task_list_end = frame->x;
    if (c.panel == Panel::Tint2) {
        const int64_t middle = frame->y + frame->height / 2;
        const auto differs = [](const uint8_t* pixel, const uint8_t* background) {
            return std::abs(pixel[0] - background[0]) > 25 || std::abs(pixel[1] - background[1]) > 25 || std::abs(pixel[2] - background[2]) > 25;
        };
        const uint8_t* background = pixel_at(*before, frame->x + 1, frame->y + 1);
        for (int64_t x = frame->x; x < icon->x - 2; ++x) {
            if (differs(pixel_at(*before, x, middle), background))
                task_list_end = x + 4;
        }
        std::optional<PixelBlock> own = desktop.display_->window_pixels(*panel, { 0, 0, frame->width, frame->height });
        ASSERT_TRUE(own) << "tint2's own pixels";
        const auto rgb = [](uint32_t pixel) {
            return std::array<uint8_t, 3> { static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel) };
        };
        const std::array<uint8_t, 3> own_background = rgb(own->at(1, 1));
        for (int64_t x = 0; x < icon->x - frame->x - 2; ++x) {
            if (differs(rgb(own->at(x, frame->height / 2)).data(), own_background.data()))
                task_list_end = std::max(task_list_end, frame->x + x + 4);
        }
        EXPECT_LT(task_list_end, frame->x + frame->width / 2) << "the task list leaves most of the panel to compare";
    }

    int64_t compared = 0;
    int64_t changed = 0;
    std::string first_changed;
    for (int64_t y = frame->y; y < frame->y + frame->height; ++y) {
        for (int64_t x = std::max(frame->x, task_list_end); x < frame->x + frame->width; ++x) {
            if (inside(*icon, x, y, 2))
                continue;
            const uint8_t* was = pixel_at(*before, x, y);
            const uint8_t* is = pixel_at(*after, x, y);
            ++compared;
            if (std::abs(was[0] - is[0]) > 25 || std::abs(was[1] - is[1]) > 25 || std::abs(was[2] - is[2]) > 25) {
                if (++changed <= 5)
                    first_changed += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
        }
    }
    EXPECT_GT(compared, frame->width * frame->height / 2);
    EXPECT_EQ(changed, 0) << changed << " of " << compared << " pixels changed, first at" << first_changed;
    double along_top = snow_columns(*desktop.display_, desktop.overlay_, { frame->x + 12, frame->y - 4, frame->width - 24, 4 });
    EXPECT_GE(along_top, 0.6) << "snow along the panel's top edge";
    EXPECT_NE(desktop.tovrin_.log_text().find("menu bar on screen: [true], Dock window on screen: [true]"), std::string::npos);
}

TEST(SnowOnABottomPanel, SettlesAlongItsTopEdgeAndLeavesThePanelAsItWas)
{
    for (const PanelCase& c : { PanelCase { Panel::WideTrayer, "panel", "trayer", KeptOnTop::AfterTheStart },
             PanelCase { Panel::Tint2, "tint2", "tint2", KeptOnTop::AfterTheStart } }) {
        SCOPED_TRACE(c.name);
        snow_leaves_the_panel_as_it_was(c);
    }
}

TEST(SnowOnABottomPanel, AWindowKeptOnTopBeforeTheStartLeavesThePanelAsItWas)
{
    snow_leaves_the_panel_as_it_was({ Panel::WideTrayer, "panel", "trayer", KeptOnTop::BeforeTheStart });
}

// The dark panel keeps the icon light all through the heaviest snow. The
// icon's own window is read, not the screen: white snow over it would pass
// for a light icon.
TEST(SnowOnABottomPanel, TheIconStaysLightOnTheDarkPanel)
{
    PanelDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Panel::Trayer, error)) << error;
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    // The share of the icon's own pixels above 60 % grey; none when the icon is not in the tray.
    auto light_share = [&]() -> std::optional<double> {
        std::optional<IconPlace> icon = status_icon_place(desktop.desktop_);
        if (!icon)
            return std::nullopt;
        std::optional<PixelBlock> own = desktop.display_->window_pixels(icon->window, { 0, 0, icon->width, icon->height });
        if (!own)
            return std::nullopt;
        auto light = std::count_if(own->pixels.begin(), own->pixels.end(), [](uint32_t pixel) {
            const uint8_t rgb[3] = { static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel) };
            return luminance(rgb) > 0.6;
        });
        return static_cast<double>(light) / static_cast<double>(own->pixels.size());
    };
    // First the icon is painted in the tray.
    ASSERT_TRUE(poll_until([&] { return light_share().value_or(0.0) >= 0.05; }, 20s, 500ms)) << "no light icon in the tray";
    std::vector<double> shares;
    auto end = std::chrono::steady_clock::now() + SNOW_TIME;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(desktop.tovrin_.running());
        std::optional<double> share = light_share();
        ASSERT_TRUE(share) << "the icon left the tray";
        shares.push_back(*share);
        std::this_thread::sleep_for(2s);
    }
    desktop.desktop_.screenshot("e2e-panel-dark-icon.png");
    EXPECT_GE(shares.size(), 10u);
    std::string seen;
    for (double share : shares)
        seen += std::to_string(share) + " ";
    EXPECT_GE(*std::min_element(shares.begin(), shares.end()), 0.05) << "the icon turned dark: " << seen;
}

// An xterm maximised up to the screen's top edge in front of another xterm
// that carries a pile: the flakes behind it and the pile do not show on it.
// Near flakes fall in front of every window; they are few, so what shows on
// the front window stays a small part of what falls beside it.
TEST(SnowOnABottomPanel, AWindowAtTheScreensTopHidesTheSnowBehindIt)
{
    PanelDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Panel::Trayer, error)) << error;
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    TestDisplay& display = *desktop.display_;
    std::optional<uint64_t> front = display.client_by_title("tovrin-xterm-1");
    std::optional<uint64_t> back = display.client_by_title("tovrin-xterm-2");
    ASSERT_TRUE(front && back);
    XRect back_frame = display.frame_of(*back).value_or(XRect {});
    auto pile_on_back = [&] { return snow_columns(display, desktop.overlay_, { back_frame.x + 12, back_frame.y - 4, back_frame.width - 24, 4 }); };
    ASSERT_TRUE(poll_until([&] { return pile_on_back() >= 0.6; }, 60s, 250ms)) << "no pile on the back xterm";

    ASSERT_EQ(desktop.desktop_.xdotool({ "windowsize", "--sync", std::to_string(*front), "720", "520" }), 0);
    ASSERT_EQ(desktop.desktop_.xdotool({ "windowmove", "--sync", std::to_string(*front), "700", "0" }), 0);
    ASSERT_EQ(desktop.desktop_.xdotool({ "windowactivate", "--sync", std::to_string(*front) }), 0);
    XRect front_frame {};
    ASSERT_TRUE(poll_until(
        [&] {
            front_frame = display.frame_of(*front).value_or(XRect {});
            return front_frame.y <= 0 && front_frame.x + front_frame.width > back_frame.x + back_frame.width
                && front_frame.y + front_frame.height > back_frame.y + 40;
        },
        10s))
        << "the front xterm is at " << front_frame.x << "," << front_frame.y << " " << front_frame.width << "x" << front_frame.height;
    ASSERT_TRUE(display.stacked_above(*front, *back));
    std::this_thread::sleep_for(5s);
    desktop.desktop_.screenshot("e2e-window-at-the-top.png");

    auto snow_pixels = [&](const XRect& area) {
        auto block = display.window_pixels(desktop.overlay_, area);
        return block ? std::count_if(block->pixels.begin(), block->pixels.end(), [](uint32_t pixel) { return (pixel >> 24) >= 32; })
                     : static_cast<long>(-1);
    };
    const int64_t width = std::min<int64_t>(front_frame.width - 24, 640);
    const int64_t height = 300;
    const XRect on_front { front_frame.x + 12, 12, width, height };
    const XRect beside { 20, 12, std::min<int64_t>(width, front_frame.x - 40), height };
    long front_count = 0;
    long beside_count = 0;
    for (int look = 0; look < 5; ++look) {
        front_count += snow_pixels(on_front);
        beside_count += snow_pixels(beside) * width / beside.width;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_GT(beside_count, 2000) << "snow falls beside the front window";
    EXPECT_LT(front_count, beside_count / 5) << "flakes drawn on the window at the top";
    // The back xterm's pile under the front window is hidden.
    int64_t covered_to = std::min(back_frame.x + back_frame.width, front_frame.x + front_frame.width) - 12;
    EXPECT_LT(snow_columns(display, desktop.overlay_, { back_frame.x + 12, back_frame.y - 8, covered_to - back_frame.x - 12, 8 }), 0.1);
}

// The first log line that holds `text`, whole; empty when none does.
std::string line_holding(const std::string& log, const std::string& text)
{
    size_t at = log.find(text);
    if (at == std::string::npos)
        return {};
    size_t line_start = log.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    return log.substr(line_start, log.find('\n', at) - line_start);
}

// The pause of screen 0 for window `window` as full screen: the log line
// comes, and says so.
void expect_full_screen_pause(const TovrinProcess& tovrin, uint64_t window)
{
    const std::string reason = "(full-screen window #" + std::to_string(window) + " ";
    ASSERT_TRUE(tovrin.wait_for_line(reason, 20s)) << tovrin.log_text();
    std::string line = line_holding(tovrin.log_text(), reason);
    EXPECT_NE(line.find("pause: "), std::string::npos) << line;
    EXPECT_NE(line.find(" on screen 0)"), std::string::npos) << line;
}

// A window made full screen pauses the snow on its screen; back from full
// screen, it resumes.
TEST(SnowOnABottomPanel, AFullScreenWindowStillPausesItsScreen)
{
    PanelDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Panel::WideTrayer, error)) << error;
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    ASSERT_TRUE(desktop.tovrin_.wait_for_line("menu bar on screen: [true]", 20s));
    std::optional<uint64_t> xterm = desktop.display_->client_by_title("tovrin-xterm-1");
    ASSERT_TRUE(xterm);
    EXPECT_EQ(desktop.tovrin_.log_count("pause: "), 0u);
    desktop.display_->request_full_screen(*xterm, true);
    expect_full_screen_pause(desktop.tovrin_, *xterm);
    EXPECT_TRUE(desktop.tovrin_.wait_for_line("menu bar on screen: [false]", 10s));
    desktop.display_->request_full_screen(*xterm, false);
    EXPECT_TRUE(desktop.tovrin_.wait_for_line("resume (was: ", 20s)) << desktop.tovrin_.log_text();
}

// A window that covers the whole screen without saying so to the window
// manager (a game in its borderless mode, a kiosk, a slide show: no
// decorations, no state) pauses its screen by its bounds; closed, the snow
// resumes.
TEST(SnowOnABottomPanel, AnUndecoratedWindowTheSizeOfTheScreenPausesIt)
{
    PanelDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Panel::WideTrayer, error)) << error;
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    ASSERT_TRUE(desktop.tovrin_.wait_for_line("menu bar on screen: [true]", 20s));
    TestDisplay& display = *desktop.display_;
    const uint64_t window = display.open_undecorated_window({ 0, 0, 1920, 1080 }, "tovrin-borderless");
    XRect frame {};
    ASSERT_TRUE(poll_until(
        [&] {
            frame = display.frame_of(window).value_or(XRect {});
            return display.viewable(window) && frame == XRect { 0, 0, 1920, 1080 };
        },
        10s))
        << "the window is at " << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
    for (const char* state : { "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" })
        ASSERT_FALSE(display.has_state(window, state)) << state;
    expect_full_screen_pause(desktop.tovrin_, window);
    desktop.desktop_.screenshot("e2e-undecorated-screen-sized.png");
    display.close_window(window);
    EXPECT_TRUE(desktop.tovrin_.wait_for_line("resume (was: ", 20s)) << desktop.tovrin_.log_text();
}

// Maximises the first xterm, which then covers the whole screen, lets the
// program scan it many times (five scans a second), keeps a screenshot and
// expects no pause. Its window.
uint64_t expect_maximised_xterm_pauses_nothing(PanelDesktop& desktop, const std::string& screenshot)
{
    std::optional<uint64_t> xterm = desktop.display_->client_by_title("tovrin-xterm-1");
    EXPECT_TRUE(xterm);
    if (!xterm)
        return 0;
    desktop.display_->request_maximised(*xterm, true);
    XRect frame {};
    EXPECT_TRUE(poll_until(
        [&] {
            frame = desktop.display_->frame_of(*xterm).value_or(XRect {});
            return frame.x <= 2 && frame.y <= 2 && frame.x + frame.width >= 1918 && frame.y + frame.height >= 1078;
        },
        10s))
        << "the maximised xterm is at " << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
    std::this_thread::sleep_for(4s);
    desktop.desktop_.screenshot(screenshot);
    EXPECT_TRUE(desktop.tovrin_.running());
    EXPECT_EQ(desktop.tovrin_.log_count("pause: "), 0u) << desktop.tovrin_.log_text();
    return *xterm;
}

// Without a panel a maximised window covers the whole screen, yet it is no
// full-screen window: the snow goes on. Made full screen, it pauses its screen.
TEST(SnowWithoutAPanel, AMaximisedWindowPausesNothing)
{
    PanelDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Panel::Trayer, error, Tray::None)) << error;
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    ASSERT_TRUE(desktop.tovrin_.wait_for_line("menu bar on screen: [true]", 20s));
    const uint64_t xterm = expect_maximised_xterm_pauses_nothing(desktop, "e2e-maximised-no-panel.png");
    ASSERT_NE(xterm, 0u);

    desktop.display_->request_full_screen(xterm, true);
    expect_full_screen_pause(desktop.tovrin_, xterm);
}

// A panel that quits (or restarts) leaves a maximised window what it was: no
// full-screen window, though it now covers the whole screen. The snow goes on.
TEST(SnowAfterThePanelQuits, AMaximisedWindowPausesNothing)
{
    PanelDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Panel::Tint2, error)) << error;
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    ASSERT_TRUE(desktop.tovrin_.wait_for_line("menu bar on screen: [true], Dock window on screen: [true]", 20s))
        << desktop.tovrin_.log_text();
    ASSERT_EQ(run_command({ desktop_script(), "panel", desktop.state_.path().string(), "stop" }).exit_status, 0);
    ASSERT_TRUE(desktop.tovrin_.wait_for_line("menu bar on screen: [true], Dock window on screen: [false]", 20s))
        << desktop.tovrin_.log_text();
    expect_maximised_xterm_pauses_nothing(desktop, "e2e-maximised-panel-gone.png");
}

// A window of the desktop by its title, listed by the window manager or not.
std::optional<uint64_t> window_titled(const TestDesktop& desktop, const std::string& title)
{
    CommandResult found = run_command({ "xdotool", "search", "--name", "^" + title + "$" }, desktop.environment());
    if (found.exit_status != 0 || found.output.empty())
        return std::nullopt;
    return std::stoull(found.output);
}

bool white(const uint8_t* pixel) { return pixel[0] > 170 && pixel[1] > 170 && pixel[2] > 170; }

// The share of the columns of `area` (less 12 pixels at either end) with a
// white pixel in one of its rows or more, in a picture of the screen.
double white_columns(const testing::DecodedPng& png, const XRect& area)
{
    int64_t covered = 0;
    const int64_t from = area.x + 12;
    const int64_t to = area.x + area.width - 12;
    for (int64_t x = from; x < to; ++x) {
        for (int64_t y = area.y; y < area.y + area.height; ++y) {
            if (white(pixel_at(png, x, y))) {
                ++covered;
                break;
            }
        }
    }
    return to > from ? static_cast<double>(covered) / static_cast<double>(to - from) : 0.0;
}

// How many pixels of `area` differ by more than a tenth of full scale between
// two pictures, leaving out `skip`; the first few places in `where`.
int64_t changed_pixels(const testing::DecodedPng& before, const testing::DecodedPng& after, const XRect& area,
    const std::optional<IconPlace>& skip, std::string& where)
{
    int64_t changed = 0;
    for (int64_t y = area.y; y < area.y + area.height; ++y) {
        for (int64_t x = area.x; x < area.x + area.width; ++x) {
            if (skip && inside(*skip, x, y, 2))
                continue;
            const uint8_t* was = pixel_at(before, x, y);
            const uint8_t* is = pixel_at(after, x, y);
            if (std::abs(was[0] - is[0]) > 25 || std::abs(was[1] - is[1]) > 25 || std::abs(was[2] - is[2]) > 25) {
                if (++changed <= 5)
                    where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
        }
    }
    return changed;
}

// How many pixels of `area` differ from `before` in every one of `pictures`:
// a flake passes, a pile or a covered strip stays.
int64_t steadily_changed_pixels(const testing::DecodedPng& before, const std::vector<testing::DecodedPng>& pictures, const XRect& area,
    std::string& where)
{
    int64_t changed = 0;
    for (int64_t y = area.y; y < area.y + area.height; ++y) {
        for (int64_t x = area.x; x < area.x + area.width; ++x) {
            const uint8_t* was = pixel_at(before, x, y);
            bool in_every = std::all_of(pictures.begin(), pictures.end(), [&](const testing::DecodedPng& picture) {
                const uint8_t* is = pixel_at(picture, x, y);
                return std::abs(was[0] - is[0]) > 25 || std::abs(was[1] - is[1]) > 25 || std::abs(was[2] - is[2]) > 25;
            });
            if (in_every && ++changed <= 5)
                where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    }
    return changed;
}

struct I3Case {
    WindowManager window_manager;
    const char* name;
    bool bar_at_the_top;

    friend void PrintTo(const I3Case& c, std::ostream* out) { *out << c.name; }
};

// i3 and no compositing manager, the xterms floating with i3's title bars:
// i3 lists its bar in no client list, holds it in a frame of its own below
// the floating windows (and below the tiled ones too where the bar is at the
// top), and sets no frame extents. The snow lies in front of the windows,
// also after a floating window is raised; the bar, read from the screen's
// own frame buffer, keeps its picture through the heaviest snow; snow lies
// along a bar's top edge at the bottom; and the pile on a floating window
// rests on its title bar, which only flakes that pass cross.
void snow_on_i3(const I3Case& c)
{
    PanelDesktop desktop;
    desktop.desktop_.set_window_manager(c.window_manager);
    desktop.desktop_.keep_frame_buffer();
    std::string error;
    ASSERT_TRUE(desktop.start_desktop(error, Tray::Dark, Panel::Trayer, Compositor::Absent)) << error;
    TestDisplay& display = *desktop.display_;
    const std::string bar_title = "i3bar for output screen";
    std::optional<uint64_t> bar = window_titled(desktop.desktop_, bar_title);
    ASSERT_TRUE(bar) << "no i3bar";
    std::optional<XRect> bar_frame = display.top_level_rect(*bar);
    ASSERT_TRUE(bar_frame);
    ASSERT_EQ(bar_frame->width, 1920) << "a bar across the screen";
    if (c.bar_at_the_top) {
        ASSERT_EQ(bar_frame->y, 0) << "at the top edge";
        std::optional<uint64_t> tiled = display.client_by_title("tovrin-xterm-tiled");
        ASSERT_TRUE(tiled);
        ASSERT_TRUE(display.stacked_above(*tiled, *bar)) << "i3 stacks the tiled window above the bar";
    } else {
        ASSERT_EQ(bar_frame->y + bar_frame->height, 1080) << "at the bottom edge";
    }
    std::optional<uint64_t> xterm = display.client_by_title("tovrin-xterm-2");
    ASSERT_TRUE(xterm);
    ASSERT_TRUE(display.stacked_above(*xterm, *bar)) << "i3 stacks the floating windows above the bar";
    std::optional<XRect> xterm_frame = display.top_level_rect(*xterm);
    std::optional<XRect> client = display.frame_of(*xterm);
    ASSERT_TRUE(xterm_frame && client);
    ASSERT_TRUE(display.cardinals(*xterm, "_NET_FRAME_EXTENTS") == std::nullopt) << "i3 sets no frame extents";
    // The pile's base covers the top rows of the frame (its border and a row
    // or two below), and its ends round over the corners a window is taken
    // to have (10 pt); the rest of the title bar only sees flakes pass.
    constexpr int64_t PILE_BASE_ROWS = 3;
    constexpr int64_t CORNER_PIXELS = 10;
    const XRect title_strip { xterm_frame->x + CORNER_PIXELS, xterm_frame->y + PILE_BASE_ROWS, xterm_frame->width - 2 * CORNER_PIXELS,
        client->y - xterm_frame->y - PILE_BASE_ROWS };
    ASSERT_GE(title_strip.height, 10) << "a title bar above the xterm";
    const XRect above_bar { bar_frame->x, bar_frame->y - 4, bar_frame->width, 4 };
    const XRect above_title { xterm_frame->x, xterm_frame->y - 4, xterm_frame->width, 4 };

    const std::string prefix = std::string("e2e-i3-") + c.name;
    auto picture = [&](const std::string& name) {
        std::string path = desktop.desktop_.frame_buffer_picture(prefix + name);
        return path.empty() ? std::nullopt : std::optional(testing::decode_png(testing::read_file_bytes(path)));
    };
    std::optional<testing::DecodedPng> before = picture("-before.png");
    ASSERT_TRUE(before);
    ASSERT_LT(white_columns(*before, above_title), 0.05) << "nothing white along the xterm before the snow";

    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    const uint64_t snow = desktop.overlay_;
    EXPECT_TRUE(poll_until([&] { return display.stacked_above(snow, *xterm); }, 10s)) << "the snow in front of the windows at the start";
    ASSERT_TRUE(desktop.let_it_snow(SNOW_TIME / 2)) << "tovrin ended";
    // A floating window raised above the others, as when it is clicked.
    std::optional<uint64_t> first = display.client_by_title("tovrin-xterm-1");
    ASSERT_TRUE(first);
    ASSERT_EQ(desktop.desktop_.xdotool({ "windowactivate", "--sync", std::to_string(*first) }), 0);
    ASSERT_TRUE(poll_until([&] { return display.stacked_above(*first, *xterm); }, 10s)) << "the first xterm raised";
    ASSERT_TRUE(desktop.let_it_snow(SNOW_TIME / 2)) << "tovrin ended";
    EXPECT_TRUE(display.stacked_above(snow, *first)) << "the snow in front of the windows after one was raised";

    std::optional<testing::DecodedPng> after = picture("-after.png");
    ASSERT_TRUE(after);
    std::optional<IconPlace> icon = status_icon_place(desktop.desktop_, bar_title);
    std::string where;
    int64_t changed = changed_pixels(*before, *after, *bar_frame, icon, where);
    EXPECT_EQ(changed, 0) << changed << " pixels of the bar changed, first at" << where;
    if (!c.bar_at_the_top) {
        EXPECT_GE(white_columns(*after, above_bar), 0.6) << "snow along the bar's top edge";
        EXPECT_NE(desktop.tovrin_.log_text().find("Dock window on screen: [true]"), std::string::npos);
    }
    EXPECT_GE(white_columns(*after, above_title), 0.6) << "a pile on the xterm's title bar";
    std::vector<testing::DecodedPng> pictures { *after };
    for (int look = 0; look < 2; ++look) {
        std::this_thread::sleep_for(500ms);
        std::optional<testing::DecodedPng> later = desktop.desktop_.frame_buffer_pixels();
        ASSERT_TRUE(later);
        pictures.push_back(std::move(*later));
    }
    where.clear();
    changed = steadily_changed_pixels(*before, pictures, title_strip, where);
    EXPECT_EQ(changed, 0) << changed << " pixels of the title bar stayed changed, first at" << where;
}

class SnowOnI3 : public ::testing::TestWithParam<I3Case> { };

TEST_P(SnowOnI3, TheBarStaysUncoveredWithSnowInFrontOfTheWindowsAndPilesOnTitleBars) { snow_on_i3(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Bars, SnowOnI3,
    ::testing::Values(I3Case { WindowManager::I3, "bar-at-the-bottom", false },
        I3Case { WindowManager::I3WithTheBarAtTheTop, "bar-at-the-top", true }),
    [](const ::testing::TestParamInfo<I3Case>& bar) { return bar.param.bar_at_the_top ? "BarAtTheTop" : "BarAtTheBottom"; });

// A dock at the bottom edge that reserves no strip of the screen (tint2 told
// so, as launcher panels and docks often are) gets snow along its top edge,
// also when it is narrower than tall as a dock of one icon is, and stays in
// front of the snow. When it hides, its pile falls: a dock hides by
// unmapping, or by moving off the screen while it stays mapped, down to a
// sliver of a few pixels along the edge (as Xfce's panel hides).
struct DockCase {
    Panel panel;
    const char* name;
};

class SnowOnADockWithoutAStrut : public ::testing::TestWithParam<DockCase> { };

TEST_P(SnowOnADockWithoutAStrut, SettlesAlongItsTopAndFallsWhenItHides)
{
    const bool narrow = GetParam().panel == Panel::NarrowTint2WithoutStrut;
    PanelDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(GetParam().panel, error)) << error;
    TestDisplay& display = *desktop.display_;
    std::optional<uint64_t> panel;
    ASSERT_TRUE(poll_until([&] { return (panel = display.client_by_title("tint2")).has_value(); }, 20s));
    EXPECT_FALSE(display.cardinals(*panel, "_NET_WM_STRUT_PARTIAL").value_or(std::vector<unsigned long> { 0, 0, 0, 0 }).at(3) > 0)
        << "the dock reserves no strip";
    std::optional<XRect> frame = display.frame_of(*panel);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->y + frame->height, 1080) << "at the bottom edge";
    if (narrow) {
        ASSERT_LT(frame->width, frame->height) << "narrower than tall";
    }
    // The storm blows its snow sideways, one way or the other at random, and
    // the xterms then keep it off the part of the dock in their lee (all of a
    // dock of one icon beside the lowest one): only the first seconds' snow
    // reaches there, and the pile could not build again after the dock hid.
    // The xterms go, so the storm reaches the whole dock either way.
    for (int index = 1; index <= 3; ++index) {
        std::optional<uint64_t> xterm = display.client_by_title("tovrin-xterm-" + std::to_string(index));
        ASSERT_TRUE(xterm) << "tovrin-xterm-" << index;
        ASSERT_EQ(desktop.desktop_.xdotool({ "windowunmap", "--sync", std::to_string(*xterm) }), 0);
    }
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    // A dock of one icon gathers a mound over its middle, slowly and in the
    // storm's wind often only a few pixels wide, where a long dock's pile
    // runs along its whole top. Snow that stays there for three readings in
    // a row lies there: a falling flake has left.
    const double piled_share = narrow ? 0.25 : 0.6;
    const XRect along_top = narrow ? XRect { frame->x + frame->width / 2 - 8, frame->y - 4, 16, 4 }
                                   : XRect { frame->x + 12, frame->y - 4, frame->width - 24, 4 };
    auto pile = [&] { return snow_columns(display, desktop.overlay_, along_top); };
    int readings = 0;
    auto piled = [&] {
        readings = pile() >= piled_share ? readings + 1 : 0;
        return readings >= 3;
    };
    const std::string id = std::to_string(*panel);
    const std::string x = std::to_string(frame->x);
    struct Hide {
        const char* what;
        std::vector<std::string> hide;
        std::vector<std::string> show;
        // Whether the dock has hidden, and shows again.
        std::function<bool()> hidden;
    };
    std::vector<Hide> ways { { "unmapped", { "windowunmap", "--sync", id }, { "windowmap", "--sync", id },
        [&] { return !display.viewable(*panel); } } };
    if (!narrow) {
        ways.insert(ways.begin(),
            Hide { "moved off the screen", { "windowmove", id, x, "1077" }, { "windowmove", id, x, std::to_string(frame->y) },
                [&] { return display.frame_of(*panel).value_or(*frame).y >= 1077; } });
    }
    for (const Hide& way : ways) {
        SCOPED_TRACE(way.what);
        // The pile builds again at the rate snow falls after the dock shows again: slower than at the start.
        readings = 0;
        EXPECT_TRUE(poll_until(piled, 2 * SNOW_TIME, 250ms)) << "snow along the dock's top edge: " << pile();
        EXPECT_NE(desktop.tovrin_.log_text().find("Dock window on screen: [true]"), std::string::npos);
        EXPECT_TRUE(display.stacked_above(*panel, desktop.overlay_)) << "the dock in front of the snow";
        desktop.desktop_.screenshot(std::string("e2e-dock-without-strut-") + GetParam().name + "-before-" + way.what + ".png");
        const size_t gone_before = desktop.tovrin_.log_count("dock tiles: None");
        ASSERT_EQ(desktop.desktop_.xdotool(way.hide), 0);
        ASSERT_TRUE(poll_until(way.hidden, 10s)) << "the dock did not hide";
        EXPECT_TRUE(poll_until([&] { return pile() < 0.15; }, 10s)) << "the pile still lies where the dock was: " << pile();
        EXPECT_TRUE(poll_until([&] { return desktop.tovrin_.log_count("dock tiles: None") > gone_before; }, 10s))
            << "the hidden dock still counts as the Dock";
        ASSERT_EQ(desktop.desktop_.xdotool(way.show), 0);
        ASSERT_TRUE(poll_until([&] { return !way.hidden(); }, 10s)) << "the dock did not show again";
    }
}

INSTANTIATE_TEST_SUITE_P(Docks, SnowOnADockWithoutAStrut,
    ::testing::Values(DockCase { Panel::Tint2WithoutStrut, "Wide" }, DockCase { Panel::NarrowTint2WithoutStrut, "Narrow" }),
    [](const ::testing::TestParamInfo<DockCase>& dock) { return std::string(dock.param.name); });

// The light pixels of `area` on the screen, and how many of its pixels
// differ by more than a tenth of full scale from a moment before: snow that
// shows and moves.
struct MovingSnow {
    int64_t light = 0;
    int64_t moved = 0;
};

std::optional<MovingSnow> moving_snow(const TestDesktop& desktop, const XRect& area)
{
    std::optional<testing::DecodedPng> first = desktop.frame_buffer_pixels();
    std::this_thread::sleep_for(500ms);
    std::optional<testing::DecodedPng> second = desktop.frame_buffer_pixels();
    if (!first || !second)
        return std::nullopt;
    MovingSnow snow;
    std::string where;
    snow.moved = changed_pixels(*first, *second, area, std::nullopt, where);
    for (int64_t y = area.y; y < area.y + area.height; ++y) {
        for (int64_t x = area.x; x < area.x + area.width; ++x)
            snow.light += white(pixel_at(*second, x, y)) ? 1 : 0;
    }
    return snow;
}

// A window manager replaced while tovrin runs, by a new copy of itself as a
// user does, with a compositing manager coming or not: snow keeps showing
// and moving on the screen's own frame buffer, over the open desktop right
// of the xterms, where it showed before.
struct ReplacedWindowManager {
    WindowManager window_manager;
    Compositor compositor_after;
    const char* name;
};

class SnowWhileTheWindowManagerIsReplaced : public ::testing::TestWithParam<ReplacedWindowManager> { };

TEST_P(SnowWhileTheWindowManagerIsReplaced, KeepsShowingOnTheScreen)
{
    const ReplacedWindowManager& c = GetParam();
    const XRect open_desktop { 1420, 0, 480, 900 };
    constexpr int64_t ENOUGH = 100;
    PanelDesktop desktop;
    desktop.desktop_.set_window_manager(c.window_manager);
    desktop.desktop_.keep_frame_buffer();
    std::string error;
    ASSERT_TRUE(desktop.start_desktop(error, Tray::None, Panel::Trayer, Compositor::Absent)) << error;
    ASSERT_TRUE(desktop.start_tovrin()) << "no overlay window appeared";
    const std::string prefix = std::string("e2e-window-manager-replaced-") + c.name;
    std::optional<MovingSnow> snow;
    auto shows = [&] {
        snow = moving_snow(desktop.desktop_, open_desktop);
        return snow && snow->light >= ENOUGH && snow->moved >= ENOUGH;
    };
    EXPECT_TRUE(poll_until(shows, 30s, 250ms)) << "no snow before: " << (snow ? snow->light : -1) << " light, "
                                               << (snow ? snow->moved : -1) << " moved";
    desktop.desktop_.frame_buffer_picture(prefix + "-before.png");
    ASSERT_TRUE(desktop.desktop_.replace_window_manager(c.compositor_after)) << "the new window manager did not come up";
    EXPECT_TRUE(poll_until(shows, 30s, 250ms)) << "no snow after: " << (snow ? snow->light : -1) << " light, "
                                               << (snow ? snow->moved : -1) << " moved";
    desktop.desktop_.frame_buffer_picture(prefix + "-after.png");
    EXPECT_TRUE(desktop.tovrin_.running());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, SnowWhileTheWindowManagerIsReplaced,
    ::testing::Values(ReplacedWindowManager { WindowManager::Xfwm4, Compositor::Running, "xfwm4_compositor_on" },
        ReplacedWindowManager { WindowManager::Xfwm4, Compositor::Absent, "xfwm4" },
        ReplacedWindowManager { WindowManager::Openbox, Compositor::Absent, "openbox" },
        ReplacedWindowManager { WindowManager::I3, Compositor::Absent, "i3" }),
    [](const ::testing::TestParamInfo<ReplacedWindowManager>& info) { return std::string(info.param.name); });

}
}
