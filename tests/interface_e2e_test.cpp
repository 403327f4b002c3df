// The interface's windows with the GTK toolkit on the test desktop: every
// wizard page, a news notice, the intro and the tree panel are shown and
// photographed; the intro dims the screen and plays its sound through a
// stand-in player, dims nothing without a compositing manager and takes the
// dimming away when the compositing manager ends; the tree panel decorates a
// tree through its pull-down and Ctrl-Z undoes it in the settings file.

#include "tests/toolkit_test_desktop.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "platform/gtk/gtk_toolkit.h"
#include "platform/headless/headless_desktop.h"
#include "platform/overlay_host.h"
#include "render/screens.h"
#include "platform/toolkit.h"
#include "render/tests/png_decode.h"
#include "texts/localisation.h"
#include "ui/intro.h"
#include "ui/layout_checks.h"
#include "ui/notices.h"
#include "ui/settings_window.h"
#include "ui/shared_controls.h"
#include "ui/tree_actions.h"
#include "ui/tree_hud.h"
#include "ui/tree_slots.h"
#include "ui/wizard.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Last: they bring the X11 headers, whose macros (None) would rewrite names above.
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/tests/x_test_support.h"

namespace tovrin::e2e {
namespace {

class InterfaceOnTheDesktop : public ::testing::Test {
protected:
    // The window's client area as the X server has it (top-down screen
    // pixels), read with xwininfo.
    PointRect rect_on_screen(const UiWindow& window) const
    {
        CommandResult info = run_command({ "xwininfo", "-id", std::to_string(window.number()) }, desktop_.desktop().environment());
        auto number_after = [&](const std::string& label) {
            size_t at = info.output.find(label);
            return at == std::string::npos ? -1.0 : std::stod(info.output.substr(at + label.size()));
        };
        return { number_after("Absolute upper-left X: "), number_after("Absolute upper-left Y: "), number_after("Width: "),
            number_after("Height: ") };
    }
    PointSize size_on_screen(const UiWindow& window) const
    {
        PointRect rect = rect_on_screen(window);
        return { rect.width, rect.height };
    }

    void SetUp() override
    {
        std::string error;
        if (!screen_size_.empty())
            desktop_.set_screen(screen_size_, panel_height_);
        desktop_.set_compositor(compositor_);
        // Without a compositing manager the screen's pixels are read from the
        // X server's frame buffer (TestDesktop::frame_buffer_picture).
        if (compositor_ == Compositor::Absent || frame_buffer_)
            desktop_.keep_frame_buffer();
        toolkit_ = desktop_.start_with_toolkit(error, scale_);
        ASSERT_TRUE(toolkit_) << error;
        GdkRectangle area {};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
        screen_ = { static_cast<double>(area.width), static_cast<double>(area.height) };
        ScreenInfo screen;
        screen.frame = { 0, 0, screen_.width, screen_.height };
        screen.visible_frame = screen.frame;
        screens_.set_screens({ screen });
        set_platform(&screens_.table());
        UI_CONTROLLER = std::make_shared<TovrinUi>();
    }
    void TearDown() override
    {
        toolkit_->set_sound_player(find_sound_player());
        set_run_loop(nullptr);
        reset_interface_controller_for_test();
        reset_tree_hud_for_test();
        set_tree_interface_hooks({});
        OPTS.set_for_test();
        set_platform(nullptr);
        // Its connections go before the X server does.
        platform_.reset();
        reset_screens_for_test();
        desktop_.stop();
        MAX_BACKING_SCALE.store(1.0f);
    }

    // The desktop as the program's start-up reads it: the X11 platform
    // installed, and the first set of overlays built from its screens, which
    // sets the backing scale the interface places its windows by.
    void install_desktop_platform()
    {
        std::string error;
        LinuxDesktopConfig config;
        config.display_name = desktop_.desktop().display();
        config.use_system_bus = false;
        platform_ = make_linux_platform(config, error);
        ASSERT_TRUE(platform_) << error;
        set_platform(&platform_->table());
        ASSERT_TRUE(rebuild_overlays(overlays_, *platform_->table().screens, platform_->overlay_host()));
    }

    // Puts a stand-in player in place of the system's, one that writes its
    // arguments to the file whose path it gives back and plays until it is ended.
    std::string use_stand_in_player()
    {
        const std::string argv_file = home_.path() + "/player-argv";
        const std::string player = home_.path() + "/player";
        int fd = ::open(player.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return {};
        EXPECT_TRUE(write_all(fd, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + argv_file + "\nexec sleep 30\n"));
        ::close(fd);
        toolkit_->set_sound_player(SoundPlayerCommand { player, { "-q" } });
        return argv_file;
    }

    // Saves `tree` as the only tree and shows its panel in edit mode with
    // hints, beside the tree's box `tree_box` (device pixels); the panel's
    // views once GTK has drawn them.
    const TreeHudViews* show_tree_panel(const TreeSettings& tree, Rect tree_box)
    {
        {
            std::lock_guard guard(SETTINGS_LOCK);
            Settings settings = load_settings();
            settings.trees = { tree };
            settings.tree_order = { 0 };
            write_settings(settings);
        }
        TreeInterfaceHooks hooks {};
        hooks.post_refresh_tree_hud = [] { refresh_tree_hud(); };
        set_tree_interface_hooks(hooks);
        TREE_EDIT_MODE.store(true);
        TREE_HINTS_VISIBLE.store(true);
        {
            std::lock_guard guard(TREE_HUD_STATE.lock);
            TREE_HUD_STATE.state = TreeHudState { tree, tree_box, 0 };
        }
        refresh_tree_hud();
        ToolkitDesktop::pump(1.5);
        return tree_hud();
    }

    // GTK's scale for this test (GDK_SCALE); set before SetUp.
    int scale_ { 1 };
    // The test desktop's screen and panel, when not its usual ones; set before SetUp.
    std::string screen_size_;
    int panel_height_ { 40 };
    // Whether the test desktop runs its compositing manager; set before SetUp.
    Compositor compositor_ { Compositor::Running };
    // Whether the X server keeps its frame buffer where a compositing manager
    // runs too (it always does without one); set before SetUp.
    bool frame_buffer_ { false };
    std::unique_ptr<LinuxPlatform> platform_;
    OverlayState overlays_;

    TemporaryHome home_;
    ScopedUiLanguage english_ { Lang::En };
    ToolkitDesktop desktop_;
    GtkToolkit* toolkit_ { nullptr };
    HeadlessDesktop screens_;
    PointSize screen_;
};

// How many pixels of a block of a screenshot are within 40 of the colour in every channel.
int64_t pixels_near(const std::string& screenshot, int64_t left, int64_t top, int64_t width, int64_t height, Rgba colour)
{
    std::optional<testing::DecodedPng> png = testing::decode_png(testing::read_file_bytes(screenshot));
    if (!png)
        return -1;
    const double wanted[] = { colour.red * 255, colour.green * 255, colour.blue * 255 };
    int64_t near = 0;
    for (int64_t y = top; y < top + height; ++y)
        for (int64_t x = left; x < left + width; ++x) {
            const uint8_t* pixel = &png->rgba[static_cast<size_t>((y * png->width + x) * 4)];
            bool close = true;
            for (int channel = 0; channel < 3; ++channel)
                close = close && std::abs(pixel[channel] - wanted[channel]) <= 40;
            near += close ? 1 : 0;
        }
    return near;
}

// The mean brightness (0..255) of a block of a picture.
double brightness(const testing::DecodedPng& png, int64_t left, int64_t top, int64_t width, int64_t height)
{
    double sum = 0;
    for (int64_t y = top; y < top + height; ++y)
        for (int64_t x = left; x < left + width; ++x) {
            const uint8_t* pixel = &png.rgba[static_cast<size_t>((y * png.width + x) * 4)];
            sum += (pixel[0] + pixel[1] + pixel[2]) / 3.0;
        }
    return sum / static_cast<double>(width * height);
}

// The same of a screenshot; -1 when it cannot be read.
double brightness(const std::string& screenshot, int64_t left, int64_t top, int64_t width, int64_t height)
{
    std::optional<testing::DecodedPng> png = testing::decode_png(testing::read_file_bytes(screenshot));
    return png ? brightness(*png, left, top, width, height) : -1;
}

// Patches (100 x 100 pixels, from their top left) of the test desktop's
// three xterms that the wizard, centred on the 1920 x 1080 screen, leaves clear.
constexpr std::pair<int64_t, int64_t> XTERM_PATCHES[] = { { 230, 350 }, { 1270, 560 }, { 440, 820 } };

// The mean brightness of each xterm patch in a picture of the screen.
std::vector<double> xterm_brightness(const testing::DecodedPng& picture)
{
    std::vector<double> found;
    for (const auto& [left, top] : XTERM_PATCHES)
        found.push_back(brightness(picture, left, top, 100, 100));
    return found;
}

std::vector<double> xterm_brightness(const std::string& picture)
{
    std::optional<testing::DecodedPng> png = testing::decode_png(testing::read_file_bytes(picture));
    return png ? xterm_brightness(*png) : std::vector<double>(std::size(XTERM_PATCHES), -1.0);
}

// The X windows of ours that are on show, as xdotool finds them.
std::vector<uint64_t> our_windows_on_show(const TestDesktop& desktop)
{
    CommandResult shown = run_command({ "xdotool", "search", "--onlyvisible", "--class", "^Tovrin$" }, desktop.environment());
    std::vector<uint64_t> ours;
    std::istringstream numbers(shown.output);
    for (uint64_t number = 0; numbers >> number;)
        ours.push_back(number);
    return ours;
}

TEST_F(InterfaceOnTheDesktop, EveryWizardPageAndANewsNoticeShow)
{
    Opts opts;
    opts.show = "wizard";
    OPTS.set_for_test(opts);
    TovrinUi& ui = *UI_CONTROLLER;
    show_wizard_window(ui, 1);
    for (size_t page = 0; page < ui.state.pages.size(); ++page) {
        ToolkitDesktop::pump(page == 0 ? 1.5 : 0.6);
        EXPECT_TRUE(ui.state.wizard_window->visible());
        EXPECT_EQ(size_on_screen(*ui.state.wizard_window), (PointSize { 560, 500 }));
        const WizardPage shown = ui.state.pages[page];
        std::string shot = desktop_.desktop().screenshot("wizard-" + std::string(wizard_page_name(shown)) + ".png");
        if (shown != WizardPage::Welcome) {
            // The badge's symbol in its tint: the box at 234, 354 (92 x 92) from the bottom left.
            const PointRect window = rect_on_screen(*ui.state.wizard_window);
            const Rgba tint = shown == WizardPage::Done ? WIZARD_GREEN : WIZARD_BLUE;
            EXPECT_GT(pixels_near(shot, static_cast<int64_t>(window.x) + 234, static_cast<int64_t>(window.y) + 500 - 354 - 92,
                          92, 92, tint),
                150)
                << wizard_page_name(shown);
        }
        advance_wizard(ui);
    }
    ui.state.wizard_window->close();

    NewsNotice news { "w1", "Snow days are here",
        "Trees can now wear pearls. Pick them in the tree panel's garland menu.", std::string("https://tovrin.app/news") };
    show_notice_panel(ui, Notice { news });
    ToolkitDesktop::pump(1.0);
    EXPECT_TRUE(is_notice_visible(ui));
    desktop_.desktop().screenshot("notice-news.png");
    PointRect frame = ui.state.notice_panel->frame();
    EXPECT_NEAR(frame.x + frame.width, screen_.width - 16, 1);
    EXPECT_EQ(size_on_screen(*ui.state.notice_panel).width, 400);
    close_notice(ui);
    EXPECT_EQ(load_settings().news_seen, "w1");
}

TEST_F(InterfaceOnTheDesktop, TheIntroDimsTheScreenPlaysItsSoundAndHandsOverToTheWizard)
{
    GLibRunLoop loop;
    set_run_loop(&loop);
    LogCapture log;
    const std::string argv_file = use_stand_in_player();
    ASSERT_FALSE(argv_file.empty());
    std::optional<std::string> sound_file = find_asset("intro.wav");
    ASSERT_TRUE(sound_file);

    // A patch of the bare desktop, away from the wizard and the xterms.
    const int64_t patch_left = 40;
    const int64_t patch_top = 40;
    // The compositing manager paints the desktop's grey a moment after the
    // desktop came up; black there is that moment, not the desktop.
    double before = -1;
    const auto desktop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ToolkitDesktop::pump(0.05);
        before = brightness(desktop_.desktop().screenshot("intro-before.png"), patch_left, patch_top, 100, 100);
    } while (before < 10.0 && std::chrono::steady_clock::now() < desktop_deadline);
    ASSERT_GE(before, 10.0) << "the bare desktop stays black";
    TovrinUi& ui = *UI_CONTROLLER;
    start_intro(ui);
    ASSERT_TRUE(ui.state.intro && ui.state.intro->sound);
    const int pid = toolkit_->sounds().process_id(*ui.state.intro->sound).value_or(-1);
    ASSERT_GT(pid, 0);
    ToolkitDesktop::pump(1.5);
    const double dimmed = brightness(desktop_.desktop().screenshot("intro-dimmed.png"), patch_left, patch_top, 100, 100);
    EXPECT_NEAR(dimmed / before, 0.65, 0.05) << "35 % black over the desktop";
    // The dimming is no window of its own to a task bar or a pager.
    ASSERT_FALSE(ui.state.intro->windows.empty());
    for (const WindowHandle& dimming : ui.state.intro->windows) {
        CommandResult states
            = run_command({ "xprop", "-id", std::to_string(dimming->number()), "_NET_WM_STATE" }, desktop_.desktop().environment());
        EXPECT_NE(states.output.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states.output;
        EXPECT_NE(states.output.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << states.output;
    }
    std::unique_ptr<TestDisplay> display = TestDisplay::open(desktop_.desktop().display());
    ASSERT_TRUE(display);
    EXPECT_EQ(display->active_window(), static_cast<uint64_t>(ui.state.wizard_window->number()))
        << "the wizard has the focus behind the dimming";
    EXPECT_NEAR(ui.state.wizard_window->alpha(), 0.0, 1e-9);
    EXPECT_EQ(read_whole_file(argv_file), "-q\n" + *sound_file + "\n");
    EXPECT_EQ(::kill(pid, 0), 0) << "the player plays while the intro runs";

    ToolkitDesktop::pump(3.0);
    desktop_.desktop().screenshot("intro-wizard.png");
    EXPECT_GT(ui.state.wizard_window->alpha(), 0.4) << "the wizard fades in from 3 s on";

    // The end at 6.9 s, waited for as long as a busy machine needs.
    const auto intro_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ui.state.intro && std::chrono::steady_clock::now() < intro_deadline)
        ToolkitDesktop::pump(0.05);
    EXPECT_FALSE(ui.state.intro);
    EXPECT_TRUE(log.contains("intro: done"));
    EXPECT_TRUE(log.contains("intro: start reduce_motion=false sound=true"));
    EXPECT_EQ(ui.state.wizard_window->alpha(), 1.0);
    EXPECT_EQ(display->active_window(), static_cast<uint64_t>(ui.state.wizard_window->number()))
        << "the wizard keeps the focus after the intro";
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the player was ended and reaped at the intro's end";
    // The compositing manager draws the screen without the dimming a moment
    // after its windows have gone; on a busy machine that moment can be long.
    double after = -1;
    const auto picture_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ToolkitDesktop::pump(0.05);
        after = brightness(desktop_.desktop().screenshot("intro-after.png"), patch_left, patch_top, 100, 100);
    } while (std::abs(after - before) > 2.0 && std::chrono::steady_clock::now() < picture_deadline);
    EXPECT_NEAR(after, before, 2.0);
}

class InterfaceWithoutACompositingManager : public InterfaceOnTheDesktop {
protected:
    InterfaceWithoutACompositingManager() { compositor_ = Compositor::Absent; }
};

// Without a compositing manager a window's alpha does not show, and a dimming
// window would be solid black over the user's windows. No dimming window is
// mapped: what the screen shows away from the wizard, read from the X
// server's own frame buffer, stays as it was; the wizard shows at once, and
// the sound plays until the intro ends.
TEST_F(InterfaceWithoutACompositingManager, TheIntroDimsNothingAndShowsTheWizardAtOnce)
{
    GLibRunLoop loop;
    set_run_loop(&loop);
    LogCapture log;
    std::unique_ptr<TestDisplay> display = TestDisplay::open(desktop_.desktop().display());
    ASSERT_TRUE(display);
    ASSERT_FALSE(display->compositor_running());
    std::optional<std::string> sound_file = find_asset("intro.wav");
    ASSERT_TRUE(sound_file);

    // The bare desktop around the xterms is black here: nothing would tell a
    // black window over it.
    const auto& patches = XTERM_PATCHES;
    auto patch_brightness = [&](const std::string& name) { return xterm_brightness(desktop_.desktop().frame_buffer_picture(name)); };
    const std::vector<double> before = patch_brightness("intro-no-compositor-before.png");
    TovrinUi& ui = *UI_CONTROLLER;
    start_intro(ui);
    ASSERT_TRUE(ui.state.intro && ui.state.intro->sound);
    ToolkitDesktop::pump(1.5);
    const PointRect wizard = rect_on_screen(*ui.state.wizard_window);
    for (const auto& [left, top] : patches) {
        const bool clear = left + 100 <= wizard.x || left >= wizard.x + wizard.width || top + 100 <= wizard.y || top >= wizard.y + wizard.height;
        ASSERT_TRUE(clear) << "the patch at " << left << "," << top << " lies under the wizard at " << wizard.x << "," << wizard.y << " "
                           << wizard.width << "x" << wizard.height;
    }

    // Every window of ours on show: the wizard alone, nothing the size of the screen.
    EXPECT_EQ(our_windows_on_show(desktop_.desktop()), (std::vector<uint64_t> { static_cast<uint64_t>(ui.state.wizard_window->number()) }));
    EXPECT_TRUE(ui.state.intro->windows.empty());

    const std::vector<double> during = patch_brightness("intro-no-compositor.png");
    ASSERT_EQ(during.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_GT(before[i], 10.0) << "patch " << i << " of the desktop is not dark to begin with";
        EXPECT_NEAR(during[i] / before[i], 1.0, 0.05) << "patch " << i;
    }
    EXPECT_EQ(ui.state.wizard_window->alpha(), 1.0);
    EXPECT_TRUE(log.contains("intro: start reduce_motion=false sound=true"));

    ToolkitDesktop::pump(6.0);
    EXPECT_FALSE(ui.state.intro);
    EXPECT_TRUE(log.contains("intro: done"));
}

class InterfaceWhileTheCompositingManagerEnds : public InterfaceOnTheDesktop {
protected:
    InterfaceWhileTheCompositingManagerEnds() { frame_buffer_ = true; }
};

// A compositing manager that ends while the intro dims the screen would leave
// the dimming windows solid black over the user's windows until the intro's
// end. Read from the X server's frame buffer, the xterms dim while it runs;
// once it has gone they show at their own brightness again while the intro
// still runs, the wizard shows whole and the sound plays on; the intro ends
// at its usual time. The frame buffer is read in this process, and the
// compositing manager ended with a signal, so that little of the intro's
// 6.9 s goes by while nothing of it can be seen.
TEST_F(InterfaceWhileTheCompositingManagerEnds, TheDimmingGoesWithIt)
{
    GLibRunLoop loop;
    set_run_loop(&loop);
    LogCapture log;
    std::unique_ptr<TestDisplay> display = TestDisplay::open(desktop_.desktop().display());
    ASSERT_TRUE(display);
    ASSERT_TRUE(display->compositor_running());
    const std::optional<pid_t> picom = desktop_.desktop().program_pid("picom");
    ASSERT_TRUE(picom);
    ASSERT_FALSE(use_stand_in_player().empty());
    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // Each xterm patch's brightness against its brightness before the intro.
    auto patch_ratios = [&](const std::vector<double>& before) {
        std::vector<double> found;
        std::optional<testing::DecodedPng> pixels = desktop_.desktop().frame_buffer_pixels();
        if (!pixels)
            return found;
        const std::vector<double> now = xterm_brightness(*pixels);
        for (size_t i = 0; i < now.size() && i < before.size(); ++i)
            found.push_back(now[i] / before[i]);
        return found;
    };
    auto all_within = [](const std::vector<double>& found, double low, double high) {
        return !found.empty() && std::all_of(found.begin(), found.end(), [&](double ratio) { return ratio >= low && ratio <= high; });
    };
    auto listed = [](const std::vector<double>& found) { return fmt::format("{:.3f}", fmt::join(found, " ")); };

    std::optional<testing::DecodedPng> first = desktop_.desktop().frame_buffer_pixels();
    ASSERT_TRUE(first) << "the frame buffer cannot be read";
    const std::vector<double> before = xterm_brightness(*first);
    // The pixels read here are the ones the frame buffer's picture shows.
    const std::vector<double> pictured = xterm_brightness(desktop_.desktop().frame_buffer_picture("intro-compositor-ends-before.png"));
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_GT(before[i], 10.0) << "patch " << i << " is not dark to begin with";
        ASSERT_NEAR(before[i], pictured[i], 0.5) << "patch " << i;
    }
    TovrinUi& ui = *UI_CONTROLLER;
    const Clock::time_point started = Clock::now();
    start_intro(ui);
    ASSERT_TRUE(ui.state.intro && ui.state.intro->sound);
    ASSERT_FALSE(ui.state.intro->windows.empty());
    const int pid = toolkit_->sounds().process_id(*ui.state.intro->sound).value_or(-1);
    ASSERT_GT(pid, 0);

    // The dimming on show, as the compositing manager draws it.
    std::vector<double> dimmed;
    while (ui.state.intro && seconds_since(started) < 5.0 && !all_within(dimmed, 0.55, 0.9)) {
        ToolkitDesktop::pump(0.01);
        dimmed = patch_ratios(before);
    }
    ASSERT_TRUE(all_within(dimmed, 0.55, 0.9)) << "the xterms never dimmed: " << listed(dimmed);
    ASSERT_TRUE(ui.state.intro) << "the intro ended before the test could end the compositing manager";

    ASSERT_EQ(::kill(*picom, SIGTERM), 0);
    const Clock::time_point signalled = Clock::now();
    while (display->compositor_running() && seconds_since(signalled) < 15.0)
        ToolkitDesktop::pump(0.01);
    ASSERT_FALSE(display->compositor_running());
    const Clock::time_point ended = Clock::now();
    const double ended_into_intro = seconds_since(started);
    // The xterms back at their own brightness, while the intro still runs.
    std::vector<double> shown;
    bool intro_ran = false;
    while (seconds_since(ended) < 15.0) {
        ToolkitDesktop::pump(0.01);
        intro_ran = ui.state.intro != nullptr;
        shown = patch_ratios(before);
        if (all_within(shown, 0.95, 1.05))
            break;
    }
    desktop_.desktop().frame_buffer_picture("intro-compositor-ended.png");
    ASSERT_TRUE(all_within(shown, 0.95, 1.05)) << "the xterms stayed at " << listed(shown)
                                                 << " of their brightness after the compositing manager ended";
    const double back_after = seconds_since(ended);
    EXPECT_TRUE(intro_ran) << "the xterms showed again " << back_after << " s after the compositing manager ended, "
                           << ended_into_intro << " s into the intro, only once the intro was over";
    std::fprintf(stderr, "dimmed to %s; the compositing manager ended %.2f s into the intro; the xterms showed again %.2f s later\n",
        listed(dimmed).c_str(), ended_into_intro, back_after);
    if (ui.state.intro) {
        EXPECT_TRUE(ui.state.intro->windows.empty());
        EXPECT_EQ(our_windows_on_show(desktop_.desktop()), (std::vector<uint64_t> { static_cast<uint64_t>(ui.state.wizard_window->number()) }));
        EXPECT_EQ(ui.state.wizard_window->alpha(), 1.0);
        // Whole also for a compositing manager that comes back: no opacity is asked of it.
        CommandResult opacity = run_command({ "xprop", "-id", std::to_string(ui.state.wizard_window->number()), "_NET_WM_WINDOW_OPACITY" },
            desktop_.desktop().environment());
        EXPECT_NE(opacity.output.find("not found"), std::string::npos) << opacity.output;
        EXPECT_EQ(::kill(pid, 0), 0) << "the sound plays on";
        EXPECT_FALSE(log.contains("intro: done"));
    }

    // The intro's end at its time, never earlier.
    while (ui.state.intro && seconds_since(started) < 20.0)
        ToolkitDesktop::pump(0.05);
    EXPECT_FALSE(ui.state.intro);
    EXPECT_GE(seconds_since(started), 6.9);
    EXPECT_TRUE(log.contains("intro: done"));
    EXPECT_EQ(ui.state.wizard_window->alpha(), 1.0);
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the player was ended and reaped at the intro's end";
    // The desktop's own record of picom, which the signal ended.
    EXPECT_TRUE(desktop_.switch_compositor(Compositor::Absent));
}

TEST_F(InterfaceOnTheDesktop, TheTreePanelDecoratesATreeAndCtrlZUndoesIt)
{
    TreeSettings tree;
    tree.set_tree_place(TreePlace::right());
    tree.shown = 1;
    tree.needles = Needles::Gold;
    const auto w = static_cast<int32_t>(screen_.width);
    const auto h = static_cast<int32_t>(screen_.height);
    const TreeHudViews* hud = show_tree_panel(tree, Rect { w - 320, h - 420, w - 80, h - 20 });
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(hud->panel->visible());
    const std::string shot = desktop_.desktop().screenshot("tree-panel.png");
    // The hint reads light on the dark panel: its text has pixels well above
    // the panel's near-black, not dark grey on black.
    const PointRect on_screen = rect_on_screen(*hud->panel);
    const PointRect hint = hud->hint_label->frame();
    ASSERT_FALSE(hud->hint_label->hidden());
    const auto hint_left = static_cast<int64_t>(on_screen.x + hint.x);
    const auto hint_top = static_cast<int64_t>(on_screen.y + on_screen.height - hint.y - hint.height);
    EXPECT_GT(pixels_near(shot, hint_left, hint_top, static_cast<int64_t>(hint.width), static_cast<int64_t>(hint.height),
                  Rgba { 0.6, 0.6, 0.6, 1 }),
        200);
    // Below the hint, above the panel's border.
    const auto strip_top = static_cast<int64_t>(on_screen.y + on_screen.height - 7);
    EXPECT_LT(brightness(shot, hint_left, strip_top, static_cast<int64_t>(hint.width), 4), 30.0)
        << "the panel behind the hint is dark";

    // The needles pull-down, clicked at its middle in X's top-down coordinates.
    const ViewHandle& needles = hud->pull_downs[2];
    const PointRect panel = hud->panel->frame();
    const PointRect button = needles->frame();
    const std::string x = std::to_string(static_cast<int>(panel.x + button.x + button.width / 2));
    const std::string y
        = std::to_string(static_cast<int>(screen_.height - (panel.y + button.y + button.height / 2)));
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", x, y, "click", "1" }), 0);
    ToolkitDesktop::pump(0.8);
    desktop_.desktop().screenshot("tree-panel-needles.png");
    // The open menu's window is the one the overlays keep in front of the panel.
    const int64_t menu = MENU_ABOVE_OVERLAYS.load();
    ASSERT_NE(menu, 0);
    std::unique_ptr<TestDisplay> display = TestDisplay::open(desktop_.desktop().display());
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->viewable(static_cast<uint64_t>(menu)));
    ASSERT_EQ(desktop_.desktop().xdotool({ "key", "Down", "Return" }), 0);
    ToolkitDesktop::pump(0.8);
    EXPECT_EQ(load_settings().trees.at(0).needles, Needles::Pine);
    EXPECT_EQ(MENU_ABOVE_OVERLAYS.load(), 0) << "a closed menu is no longer kept in front";

    ASSERT_EQ(desktop_.desktop().xdotool({ "key", "ctrl+z" }), 0);
    ToolkitDesktop::pump(0.8);
    EXPECT_EQ(load_settings().trees.at(0).needles, Needles::Gold);

    ASSERT_EQ(desktop_.desktop().xdotool({ "key", "Escape" }), 0);
    ToolkitDesktop::pump(0.5);
    EXPECT_FALSE(TREE_EDIT_MODE.load());
}

class InterfaceAtScaleTwo : public InterfaceOnTheDesktop {
protected:
    InterfaceAtScaleTwo() { scale_ = 2; }
};

// At GDK_SCALE=2 the desktop's screens are read in points with a backing
// scale of 2, and the tree panel, sized and placed in points, lies inside
// the screen just above its tree, with its open menu stacked above it.
TEST_F(InterfaceAtScaleTwo, TheTreePanelFitsTheScreenNextToItsTree)
{
    // The scale holds only when this test has the process to itself, as ctest runs it.
    if (ToolkitDesktop::gtk_scale() != 2)
        GTEST_SKIP() << "GTK was opened at another scale earlier in this process";

    install_desktop_platform();
    std::unique_ptr<TestDisplay> x = TestDisplay::open(desktop_.desktop().display());
    ASSERT_TRUE(x);
    std::optional<WindowGeometry> root = desktop_.desktop().window_geometry(std::to_string(x->root_window()));
    const int pixels_wide = root ? root->width : -1;
    const int pixels_high = root ? root->height : -1;
    ASSERT_GT(pixels_wide, 0);

    // The screens as start-up read them: in points, as GTK's monitor, at GTK's scale.
    std::vector<ScreenInfo> screens = installed_screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens[0].backing_scale, 2.0);
    EXPECT_EQ(MAX_BACKING_SCALE.load(), 2.0f) << "the overlays were built at the desktop's scale";
    EXPECT_EQ(screens[0].frame, (PointRect { 0, 0, pixels_wide / 2.0, pixels_high / 2.0 }));
    EXPECT_EQ(screens[0].frame.width, screen_.width) << "GTK's monitor and the model agree on the points";
    EXPECT_LT(screens[0].visible_frame.height, screens[0].frame.height) << "the panel's strut, in points";

    TreeSettings tree;
    tree.set_tree_place(TreePlace::right());
    tree.shown = 1;
    // The tree's box in device pixels, near the bottom right of the screen.
    const Rect tree_box { pixels_wide - 640, pixels_high - 840, pixels_wide - 160, pixels_high - 100 };
    const TreeHudViews* hud = show_tree_panel(tree, tree_box);
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(hud->panel->visible());
    desktop_.desktop().screenshot("tree-panel-scale-2.png");

    // In device pixels: inside the screen, over the tree's columns and just
    // above its top (20 points above the box less its margin, unless the
    // screen's top edge stops it).
    const PointRect panel = rect_on_screen(*hud->panel);
    SCOPED_TRACE(fmt::format("panel {}x{}+{}+{} on {}x{}", panel.width, panel.height, panel.x, panel.y, pixels_wide, pixels_high));
    EXPECT_GE(panel.x, 0);
    EXPECT_GE(panel.y, 0);
    EXPECT_LE(panel.x + panel.width, pixels_wide);
    EXPECT_LE(panel.y + panel.height, pixels_high);
    EXPECT_LT(panel.x, tree_box.r);
    EXPECT_GT(panel.x + panel.width, tree_box.l);
    EXPECT_LE(panel.y + panel.height, tree_box.t + 2 * 12);
    EXPECT_GE(panel.y + panel.height, tree_box.t - 2 * 20 - 2);
    // Sized in points: GTK doubles it, so its height is twice the points'.
    EXPECT_EQ(panel.height, 2 * hud->panel->frame().height);
    // Every control can be reached: Done ends inside the screen.
    const PointRect done = hud->done_button->frame();
    EXPECT_LE(panel.x + 2 * (done.x + done.width), pixels_wide);

    // The needles pull-down opens a menu stacked above the panel.
    const ViewHandle& needles = hud->pull_downs[2];
    const PointRect button = needles->frame();
    const std::string click_x = std::to_string(static_cast<int>(panel.x + 2 * (button.x + button.width / 2)));
    const std::string click_y = std::to_string(static_cast<int>(panel.y + panel.height - 2 * (button.y + button.height / 2)));
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", click_x, click_y, "click", "1" }), 0);
    ToolkitDesktop::pump(0.8);
    desktop_.desktop().screenshot("tree-panel-scale-2-needles.png");
    const int64_t menu = MENU_ABOVE_OVERLAYS.load();
    ASSERT_NE(menu, 0) << "the needles menu opened";
    EXPECT_TRUE(x->viewable(static_cast<uint64_t>(menu)));
    EXPECT_TRUE(x->stacked_above(static_cast<uint64_t>(menu), static_cast<uint64_t>(hud->panel->number())));
    ASSERT_EQ(desktop_.desktop().xdotool({ "key", "Escape" }), 0);
    ToolkitDesktop::pump(0.5);
}

// Every window of the interface on a small screen, where the window manager
// put it (title bar included): each settings pane, wizard page, a notice with
// a long text and the tree panel beside a tree at the top of the screen lie
// inside the work area, in six languages, and the self-check says nothing
// about the window; the Tree pane, taller than the screen, scrolls, and is
// photographed at its top and scrolled to its end.
class WindowsOnASmallScreen : public InterfaceOnTheDesktop {
protected:
    WindowsOnASmallScreen()
    {
        screen_size_ = "1366x768";
        panel_height_ = 32;
    }
    void TearDown() override
    {
        // Its connection goes before the X server does.
        x_.reset();
        InterfaceOnTheDesktop::TearDown();
    }

    // The window's frame in root pixels against the work area; "" when inside.
    std::string outside_work_area(const UiWindow& window, const std::string& what)
    {
        std::optional<XRect> frame = x_->frame_of(static_cast<uint64_t>(window.number()));
        if (!frame)
            return what + ": no frame\n";
        const XRect& work = work_area_;
        if (frame->x >= work.x && frame->y >= work.y && frame->x + frame->width <= work.x + work.width
            && frame->y + frame->height <= work.y + work.height)
            return "";
        return fmt::format("{}: {}x{}+{}+{} outside the work area {}x{}+{}+{}\n", what, frame->width, frame->height,
            frame->x, frame->y, work.width, work.height, work.x, work.y);
    }
    // The self-check's line about the window, "" when it has none.
    static std::string check_line(UiWindow& window, const std::string& tag)
    {
        LogCapture log;
        check_window_layout(window, tag);
        for (const std::string& line : log.lines())
            if (line.find("WINDOW-OUTSIDE-WORK-AREA") != std::string::npos)
                return line;
        return "";
    }

    void every_window_fits(const std::string& size_name)
    {
        install_desktop_platform();
        if (HasFatalFailure())
            return;
        x_ = TestDisplay::open(desktop_.desktop().display());
        ASSERT_TRUE(x_);
        std::optional<std::vector<unsigned long>> work = x_->cardinals(x_->root_window(), "_NET_WORKAREA");
        ASSERT_TRUE(work && work->size() >= 4);
        work_area_ = { static_cast<int64_t>((*work)[0]), static_cast<int64_t>((*work)[1]),
            static_cast<int64_t>((*work)[2]), static_cast<int64_t>((*work)[3]) };
        std::optional<WindowGeometry> root = desktop_.desktop().window_geometry(std::to_string(x_->root_window()));
        ASSERT_TRUE(root);
        ASSERT_EQ(work_area_.height, root->height - panel_height_) << "the panel's strut takes its height";

        set_settings_environment_for_test(SettingsEnvironment { [] { return true; }, [] { return true; } });
        set_wizard_hooks({ nullptr, [] { return std::optional<bool>(false); }, nullptr });
        Opts every_page;
        every_page.show = "wizard";
        OPTS.set_for_test(every_page);
        for (Lang lang : { Lang::En, Lang::Es, Lang::Fr, Lang::Pl, Lang::Uk, Lang::Ja }) {
            const std::string look = size_name + "-" + std::string(lang_code(lang));
            SCOPED_TRACE(look);
            ScopedUiLanguage language(lang);
            reset_tree_hud_for_test();
            UI_CONTROLLER = std::make_shared<TovrinUi>();
            std::shared_ptr<TovrinUi> controller = UI_CONTROLLER;
            AUTO_AMOUNT.store(1);
            USE_TYPED_CITY.store(1);

            open_settings_window(controller);
            SettingsWindow& w = *controller->state.settings_window;
            for (uint64_t pane = 0; pane < SETTINGS_PANES.size(); ++pane) {
                select_settings_pane(*controller, pane, true);
                ToolkitDesktop::pump(0.5);
                const std::string tag = "settings:" + std::string(SETTINGS_PANES[pane].identifier);
                EXPECT_EQ(outside_work_area(*w.window, tag), "");
                EXPECT_EQ(check_line(*w.window, tag), "");
            }
            select_settings_pane(*controller, 1, true);
            ToolkitDesktop::pump(0.5);
            const PointRect outer = w.window->outer_frame();
            const PointRect frame = w.window->frame();
            EXPECT_GT(outer.y, frame.y) << "the Tree pane is taller than the screen: it shows its top part and scrolls";
            if (lang == Lang::En || lang == Lang::Uk) {
                desktop_.desktop().screenshot("fit-" + look + "-tree.png");
                // The wheel over the pane scrolls it to its last row.
                std::optional<XRect> on_screen = x_->frame_of(static_cast<uint64_t>(w.window->number()));
                ASSERT_TRUE(on_screen);
                ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", std::to_string(on_screen->x + on_screen->width / 2),
                              std::to_string(on_screen->y + on_screen->height / 2), "click", "--repeat", "40", "--delay",
                              "10", "5" }),
                    0);
                ToolkitDesktop::pump(0.6);
                desktop_.desktop().screenshot("fit-" + look + "-tree-scrolled.png");
            }
            w.window->order_out();

            show_wizard_window(*controller, 1);
            UiWindow& wizard = *controller->state.wizard_window;
            for (size_t page = 0; page < controller->state.pages.size(); ++page) {
                controller->state.page_index = page;
                build_wizard_page(*controller);
                ToolkitDesktop::pump(0.4);
                const std::string name(wizard_page_name(controller->state.pages[page]));
                EXPECT_EQ(outside_work_area(wizard, "wizard " + name), "");
                EXPECT_EQ(check_line(wizard, "wizard"), "") << name;
            }
            wizard.order_out();

            std::string body;
            for (int sentence = 0; sentence < 12; ++sentence)
                body += "This version brings quieter snow and a tidier settings window. ";
            show_notice_panel(*controller, Notice { UpdateAvailableNotice { "1.3.0", body } });
            ToolkitDesktop::pump(0.5);
            ASSERT_TRUE(controller->state.notice_panel);
            EXPECT_EQ(outside_work_area(*controller->state.notice_panel, "notice"), "");
            if (lang == Lang::En)
                desktop_.desktop().screenshot("fit-" + look + "-notice.png");
            close_notice(*controller);

            // A tree whose top is at the top of the screen: its panel stays under the work area's top.
            TreeSettings tree;
            tree.set_tree_place(TreePlace::left());
            tree.shown = 1;
            const TreeHudViews* hud = show_tree_panel(tree, Rect { 40, 0, 520, 600 });
            ASSERT_NE(hud, nullptr);
            EXPECT_EQ(outside_work_area(*hud->panel, "tree panel"), "");
            if (lang == Lang::En)
                desktop_.desktop().screenshot("fit-" + look + "-tree-panel.png");
            TREE_EDIT_MODE.store(false);
            refresh_tree_hud();
            ToolkitDesktop::pump(0.2);
            reset_tree_hud_for_test();
            UI_CONTROLLER.reset();
            controller.reset();
            ToolkitDesktop::pump(0.2);
        }
        set_wizard_hooks({});
        reset_settings_window_for_test();
    }

    std::unique_ptr<TestDisplay> x_;
    XRect work_area_ {};
};

TEST_F(WindowsOnASmallScreen, EveryWindowFitsA1366By768ScreenWithA32PixelPanel)
{
    if (screen_.width != 1366)
        GTEST_SKIP() << "GTK was opened on another desktop earlier in this process";
    every_window_fits("1366x768");
}

class WindowsOnAScaleTwoScreen : public WindowsOnASmallScreen {
protected:
    WindowsOnAScaleTwoScreen()
    {
        scale_ = 2;
        screen_size_ = "1920x1080";
        panel_height_ = 40;
    }
};

TEST_F(WindowsOnAScaleTwoScreen, EveryWindowFitsA1920By1080ScreenAtScaleTwo)
{
    if (ToolkitDesktop::gtk_scale() != 2)
        GTEST_SKIP() << "GTK was opened at another scale earlier in this process";
    every_window_fits("1920x1080-scale-2");
}

}
}
