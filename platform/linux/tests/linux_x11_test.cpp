// The X11 desktop against a private X server (Xvfb on a free display, no
// window manager): the test plays the window manager by writing the EWMH
// properties itself, so it knows exactly what the desktop should report.

// GoogleTest first: the X11 headers' macros (None) would rewrite its names.
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/tests/scoped_variable.h"
#include "platform/linux/linux_platform.h"
#include "platform/overlay_host.h"
#include "platform/linux/tests/x_test_support.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <glib.h>
#include <thread>

namespace tovrin {
namespace {

class LinuxDesktopOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        // The server names its display a moment before it takes connections.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(client_ = open_x_display(server_.display())) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(client_) << "can't open " << server_.display();
        root_ = DefaultRootWindow(client_.get());
        std::string error;
        platform_ = make_linux_platform(LinuxDesktopConfig { server_.display(), "/nonexistent", false }, error);
        ASSERT_TRUE(platform_) << error;
    }

    // A plain top-level window the test manages itself, listed as a client
    // unless `listed` is false.
    Window open_window(int x, int y, int width, int height, const char* type, bool listed = true)
    {
        Display* d = client_.get();
        Window window = XCreateSimpleWindow(d, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
        Atom type_atom = atom(d, type);
        XChangeProperty(d, window, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type_atom), 1);
        XClassHint hint {};
        char name[] = "probe";
        char class_name[] = "Probe";
        hint.res_name = name;
        hint.res_class = class_name;
        XSetClassHint(d, window, &hint);
        XMapWindow(d, window);
        XSync(d, False);
        if (listed)
            windows_.push_back(window);
        publish_client_lists();
        return window;
    }

    void set_cardinals(Window window, const char* property, std::vector<unsigned long> values, Atom type = XA_CARDINAL)
    {
        XChangeProperty(client_.get(), window, atom(client_.get(), property), type, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
        XSync(client_.get(), False);
    }

    // A frame of the window manager's at the root with a client of `type`
    // inside it, below the frame's top by `title` pixels, as i3 holds its
    // windows (bars included) and sets no frame extents. Listed as a client
    // unless `listed` is false; returns the client.
    Window open_framed(int x, int y, int width, int height, int title, const char* type, bool listed)
    {
        Display* d = client_.get();
        Window frame = XCreateSimpleWindow(d, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height + title), 0, 0, 0);
        Window client = XCreateSimpleWindow(d, frame, 0, title, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
        Atom type_atom = atom(d, type);
        XChangeProperty(d, client, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type_atom), 1);
        XMapWindow(d, client);
        XMapWindow(d, frame);
        XSync(d, False);
        frames_[client] = frame;
        if (listed)
            windows_.push_back(client);
        publish_client_lists();
        return client;
    }

    void publish_client_lists()
    {
        std::vector<unsigned long> list(windows_.begin(), windows_.end());
        set_cardinals(root_, "_NET_CLIENT_LIST", list, XA_WINDOW);
        set_cardinals(root_, "_NET_CLIENT_LIST_STACKING", list, XA_WINDOW);
    }

    PrivateXServer server_;
    DisplayHandle client_;
    Window root_ { 0 };
    std::unique_ptr<LinuxPlatform> platform_;
    std::vector<Window> windows_;
    std::map<Window, Window> frames_;
};

// A display that does not answer is named in the error: the one asked for,
// or the value of $DISPLAY when none is.
TEST(DisplayThatDoesNotAnswer, IsNamedInTheError)
{
    struct Case {
        const char* what;
        std::string asked;
        std::string told;
    };
    testing::ScopedVariable display("DISPLAY", ":65000");
    for (const Case& c : { Case { "from $DISPLAY", "", ":65000" }, Case { "asked for", ":65001", ":65001" } }) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(make_linux_platform(LinuxDesktopConfig { c.asked, "/nonexistent", false }, error));
        EXPECT_EQ(error, "can't open display " + c.told);
        error.clear();
        EXPECT_FALSE(LinuxDesktop::open(LinuxDesktopConfig { c.asked, "/nonexistent", false }, error));
        EXPECT_EQ(error, "can't open display " + c.told);
    }
}

TEST_F(LinuxDesktopOnXvfb, WindowListIsFrontFirstWithFramesLayersAndAlpha)
{
    Window back = open_window(100, 120, 400, 300, "_NET_WM_WINDOW_TYPE_NORMAL");
    Window front = open_window(300, 200, 500, 250, "_NET_WM_WINDOW_TYPE_UTILITY");
    set_cardinals(back, "_NET_FRAME_EXTENTS", { 2, 2, 24, 2 });
    set_cardinals(front, "_NET_WM_WINDOW_OPACITY", { 0x80000000ul });
    Window hidden = open_window(50, 50, 200, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    set_cardinals(hidden, "_NET_WM_STATE", { atom(client_.get(), "_NET_WM_STATE_HIDDEN") }, XA_ATOM);
    Window tooltip = open_window(60, 60, 100, 20, "_NET_WM_WINDOW_TYPE_TOOLTIP");

    auto list = platform_->desktop().on_screen_windows();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    // The made-up menu bar along the screen's top comes first: no window covers the screen.
    EXPECT_LT((*list)[0].number, 0);
    EXPECT_EQ((*list)[0].layer, 24.0);
    EXPECT_EQ((*list)[0].bounds, (PointRect { 0, 0, 1280, 0 }));
    EXPECT_EQ((*list)[1].number, static_cast<int64_t>(front));
    EXPECT_EQ((*list)[1].layer, 3.0);
    EXPECT_NEAR((*list)[1].alpha, 0.5, 1e-6);
    EXPECT_EQ((*list)[2].number, static_cast<int64_t>(back));
    EXPECT_EQ((*list)[2].layer, 0.0);
    EXPECT_EQ((*list)[2].owner_name, "Probe");
    EXPECT_EQ((*list)[2].bounds, (PointRect { 98, 96, 404, 326 }));
    // The pid comes from the server (XRes): the process that made the window.
    EXPECT_EQ((*list)[2].owner_pid, getpid());

    auto all = platform_->desktop().all_windows();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u);
    auto hidden_record = std::find_if(all->begin(), all->end(), [&](const WindowRecord& r) { return r.number == static_cast<int64_t>(hidden); });
    ASSERT_NE(hidden_record, all->end());
    EXPECT_FALSE(hidden_record->on_screen);
    (void)tooltip;

    // One window by number, listed or not, as the tap asks whose window lies under the pointer.
    auto one = platform_->desktop().window_info(static_cast<int64_t>(front));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->layer, 3.0);
    EXPECT_EQ(one->owner_pid, getpid());
    EXPECT_TRUE(one->on_screen);
    Window unlisted = XCreateSimpleWindow(client_.get(), root_, 5, 5, 30, 30, 0, 0, 0);
    XSync(client_.get(), False);
    auto unmapped = platform_->desktop().window_info(static_cast<int64_t>(unlisted));
    ASSERT_TRUE(unmapped);
    EXPECT_EQ(unmapped->owner_pid, getpid());
    EXPECT_FALSE(unmapped->on_screen);
    XDestroyWindow(client_.get(), unlisted);
    XSync(client_.get(), False);
    EXPECT_FALSE(platform_->desktop().window_info(static_cast<int64_t>(unlisted)));
    EXPECT_FALSE(platform_->desktop().window_info(0));
}

TEST_F(LinuxDesktopOnXvfb, BottomPanelIsTheDockAndItsStrutShrinksTheVisibleFrame)
{
    Window panel = open_window(340, 760, 600, 40, "_NET_WM_WINDOW_TYPE_DOCK");
    set_cardinals(panel, "_NET_WM_STRUT_PARTIAL", { 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 340, 939 });
    auto screens = platform_->desktop().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PointRect { 0, 0, 1280, 800 }));
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 40, 1280, 760 }));
    EXPECT_EQ(platform_->desktop().tile_list_frame(0.25), (PointRect { 340, 760, 600, 40 }));
    auto list = platform_->desktop().on_screen_windows();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].layer, 24.0) << "a desktop with only a bottom panel shows its menu bar";
    EXPECT_EQ((*list)[1].layer, 20.0);
    EXPECT_EQ(platform_->desktop().pid_for_bundle_id("com.apple.dock"), getpid());
    EXPECT_EQ(platform_->desktop().pid_for_bundle_id("com.apple.WindowManager"), -1);
}

// i3's desktop: the bar inside a frame of the window manager's, listed in no
// client list, and windows with title bars but no frame extents. The bar's
// strut shrinks the visible frame, the bar is the Dock, a window's bounds
// take in its title bar, and the Dock goes when the bar hides.
TEST_F(LinuxDesktopOnXvfb, AnUnlistedBarInAFrameIsTheDockAndFramesComeFromTheParents)
{
    Window bar = open_framed(0, 777, 1280, 23, 0, "_NET_WM_WINDOW_TYPE_DOCK", false);
    set_cardinals(bar, "_NET_WM_STRUT_PARTIAL", { 0, 0, 0, 23, 0, 0, 0, 0, 0, 0, 0, 1279 });
    Window xterm = open_framed(200, 300, 484, 264, 22, "_NET_WM_WINDOW_TYPE_NORMAL", true);
    LinuxDesktop& desktop = platform_->desktop();
    auto screens = desktop.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 23, 1280, 777 }));
    EXPECT_EQ(desktop.tile_list_frame(0.25), (PointRect { 0, 777, 1280, 23 }));
    EXPECT_EQ(desktop.pid_for_bundle_id("com.apple.dock"), getpid());
    auto list = desktop.on_screen_windows();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[1].number, static_cast<int64_t>(bar));
    EXPECT_EQ((*list)[1].layer, 20.0);
    EXPECT_EQ((*list)[2].number, static_cast<int64_t>(xterm));
    EXPECT_EQ((*list)[2].bounds, (PointRect { 200, 300, 484, 286 })) << "the title bar is part of the window";
    // A window manager that sets frame extents keeps its word.
    set_cardinals(xterm, "_NET_FRAME_EXTENTS", { 0, 0, 0, 0 });
    auto settled = [&](const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return condition();
    };
    EXPECT_TRUE(settled([&] {
        auto windows = desktop.on_screen_windows();
        return windows && windows->size() == 3 && (*windows)[2].bounds == PointRect { 200, 322, 484, 264 };
    }));
    // The bar hides: unmapped, no Dock is left.
    XUnmapWindow(client_.get(), bar);
    XSync(client_.get(), False);
    EXPECT_TRUE(settled([&] { return !desktop.tile_list_frame(0.25); }));
}

// polybar on bspwm: a dock that is itself a child of the root, listed in no
// client list while the window manager keeps one. It is found all the same:
// its strut shrinks the visible frame and it is the Dock.
TEST_F(LinuxDesktopOnXvfb, AnUnlistedDockAtTheRootIsTheDock)
{
    Window xterm = open_window(200, 300, 484, 264, "_NET_WM_WINDOW_TYPE_NORMAL");
    Window bar = open_window(0, 776, 1280, 24, "_NET_WM_WINDOW_TYPE_DOCK", false);
    set_cardinals(bar, "_NET_WM_STRUT_PARTIAL", { 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1279 });
    LinuxDesktop& desktop = platform_->desktop();
    auto screens = desktop.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 24, 1280, 776 }));
    EXPECT_EQ(desktop.tile_list_frame(0.25), (PointRect { 0, 776, 1280, 24 }));
    auto list = desktop.on_screen_windows();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[1].number, static_cast<int64_t>(bar));
    EXPECT_EQ((*list)[1].layer, 20.0);
    EXPECT_EQ((*list)[2].number, static_cast<int64_t>(xterm));
}

TEST_F(LinuxDesktopOnXvfb, AFullScreenWindowTakesTheMenuBarOffItsScreenAndATopPanelFloats)
{
    open_window(0, 0, 1280, 28, "_NET_WM_WINDOW_TYPE_DOCK");
    Window top_panel = windows_.back();
    set_cardinals(top_panel, "_NET_WM_STRUT_PARTIAL", { 0, 0, 28, 0, 0, 0, 0, 0, 0, 1279, 0, 0 });
    Window video = open_window(0, 0, 1280, 800, "_NET_WM_WINDOW_TYPE_NORMAL");
    auto layers = [&] {
        std::vector<double> seen;
        for (const WindowRecord& record : platform_->desktop().on_screen_windows().value_or(std::vector<WindowRecord> {}))
            seen.push_back(record.layer);
        return seen;
    };
    EXPECT_EQ(layers(), (std::vector<double> { 24.0, 0.0, 3.0 }));
    set_cardinals(video, "_NET_WM_STATE", { atom(client_.get(), "_NET_WM_STATE_FULLSCREEN") }, XA_ATOM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (layers() != std::vector<double> { 0.0, 3.0 } && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(layers(), (std::vector<double> { 0.0, 3.0 }));
}

// The test plays a desktop's settings manager whose scaling setting is 2
// (GDK_SCALE unset): screens, the Dock's frame, window bounds and the pointer
// come in points, half the server's pixels, and the screen's backing scale is 2.
TEST_F(LinuxDesktopOnXvfb, TheDesktopsScalingSettingTurnsPixelsIntoPoints)
{
    testing::ScopedVariable no_scale("GDK_SCALE", std::nullopt);
    Display* d = client_.get();
    Window manager = XCreateSimpleWindow(d, root_, 0, 0, 1, 1, 0, 0, 0);
    // Little-endian XSETTINGS: serial 1, one integer setting.
    const std::string name = "Gdk/WindowScalingFactor";
    std::vector<uint8_t> settings { 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, static_cast<uint8_t>(name.size()), 0 };
    settings.insert(settings.end(), name.begin(), name.end());
    while (settings.size() % 4 != 0)
        settings.push_back(0);
    settings.insert(settings.end(), { 0, 0, 0, 0, 2, 0, 0, 0 });
    Atom settings_atom = atom(d, "_XSETTINGS_SETTINGS");
    XChangeProperty(d, manager, settings_atom, settings_atom, 8, PropModeReplace, settings.data(), static_cast<int>(settings.size()));
    XSetSelectionOwner(d, atom(d, "_XSETTINGS_S0"), manager, CurrentTime);
    XSync(d, False);

    std::string error;
    std::unique_ptr<LinuxDesktop> desktop = LinuxDesktop::open(LinuxDesktopConfig { server_.display(), "/nonexistent", false }, error);
    ASSERT_TRUE(desktop) << error;
    Window panel = open_window(340, 760, 600, 40, "_NET_WM_WINDOW_TYPE_DOCK");
    set_cardinals(panel, "_NET_WM_STRUT_PARTIAL", { 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 340, 939 });
    Window window = open_window(100, 120, 400, 300, "_NET_WM_WINDOW_TYPE_NORMAL");
    set_cardinals(window, "_NET_FRAME_EXTENTS", { 2, 2, 24, 2 });

    EXPECT_EQ(desktop->scale(), 2.0);
    auto screens = desktop->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].backing_scale, 2.0);
    EXPECT_EQ(screens[0].frame, (PointRect { 0, 0, 640, 400 }));
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 20, 640, 380 }));
    EXPECT_EQ(desktop->tile_list_frame(0.25), (PointRect { 170, 380, 300, 20 }));
    auto list = desktop->on_screen_windows();
    ASSERT_TRUE(list);
    const auto found = std::find_if(list->begin(), list->end(), [&](const WindowRecord& r) { return r.number == static_cast<int64_t>(window); });
    ASSERT_NE(found, list->end());
    EXPECT_EQ(found->bounds, (PointRect { 49, 48, 202, 163 }));
    XWarpPointer(d, 0, root_, 0, 0, 0, 0, 401, 300);
    XSync(d, False);
    EXPECT_EQ(desktop->pointer(), (PointPosition { 200.5, 150 }));

    // With the variable set, it wins over the desktop's setting, as in GTK.
    {
        testing::ScopedVariable scale("GDK_SCALE", "1");
        std::unique_ptr<LinuxDesktop> unscaled = LinuxDesktop::open(LinuxDesktopConfig { server_.display(), "/nonexistent", false }, error);
        ASSERT_TRUE(unscaled) << error;
        EXPECT_EQ(unscaled->scale(), 1.0);
        EXPECT_EQ(unscaled->screens().at(0).frame, (PointRect { 0, 0, 1280, 800 }));
    }
    XDestroyWindow(d, manager);
    XSync(d, False);
}

// Waits (a bounded while) until a scan shows what `seen` looks for: the
// server's events reach the desktop's own connection a moment after the
// change that caused them.
template<typename Scan, typename Seen>
bool scan_until(Scan scan, Seen seen)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        auto result = scan();
        if (result && seen(*result))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

const WindowRecord* record_of(const std::vector<WindowRecord>& records, Window window)
{
    auto found = std::find_if(records.begin(), records.end(), [&](const WindowRecord& r) { return r.number == static_cast<int64_t>(window); });
    return found == records.end() ? nullptr : &*found;
}

TEST_F(LinuxDesktopOnXvfb, WindowListFollowsTheServersEventsAndAnUnchangedScanAsksNothing)
{
    Display* d = client_.get();
    Window first = open_window(100, 100, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    LinuxDesktop& desktop = platform_->desktop();
    auto scan = [&] { return desktop.on_screen_windows(); };
    ASSERT_TRUE(scan_until(scan, [&](const auto& list) { return record_of(list, first) != nullptr; }));

    // Nothing changed on the server: the scans answer from what they know.
    uint64_t before = desktop.requests_sent();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(desktop.on_screen_windows());
        EXPECT_TRUE(desktop.all_windows());
        EXPECT_EQ(desktop.screens().size(), 1u);
    }
    EXPECT_EQ(desktop.requests_sent(), before);

    // Each change reaches the list.
    XMoveWindow(d, first, 150, 160);
    XSync(d, False);
    EXPECT_TRUE(scan_until(scan, [&](const auto& list) {
        const WindowRecord* record = record_of(list, first);
        return record && record->bounds == PointRect { 150, 160, 300, 200 };
    })) << "moved";

    // A window manager's frame: moving it moves the client inside, which
    // hears nothing itself. The manager sets no frame extents, so the frame
    // is the window's bounds.
    Window frame = XCreateSimpleWindow(d, root_, 400, 300, 310, 230, 0, 0, 0);
    XMapWindow(d, frame);
    XReparentWindow(d, first, frame, 5, 20);
    XSync(d, False);
    EXPECT_TRUE(scan_until(scan, [&](const auto& list) {
        const WindowRecord* record = record_of(list, first);
        return record && record->bounds == PointRect { 400, 300, 310, 230 };
    })) << "reparented";
    XMoveWindow(d, frame, 420, 310);
    XSync(d, False);
    EXPECT_TRUE(scan_until(scan, [&](const auto& list) {
        const WindowRecord* record = record_of(list, first);
        return record && record->bounds == PointRect { 420, 310, 310, 230 };
    })) << "frame moved";

    set_cardinals(first, "_NET_WM_WINDOW_OPACITY", { 0x80000000ul });
    EXPECT_TRUE(scan_until(scan, [&](const auto& list) {
        const WindowRecord* record = record_of(list, first);
        return record && std::abs(record->alpha - 0.5) < 1e-6;
    })) << "opacity";

    Window second = open_window(10, 10, 50, 50, "_NET_WM_WINDOW_TYPE_NORMAL");
    EXPECT_TRUE(scan_until(scan, [&](const auto& list) { return record_of(list, second) != nullptr; })) << "new window";

    set_cardinals(second, "_NET_WM_STATE", { atom(d, "_NET_WM_STATE_HIDDEN") }, XA_ATOM);
    EXPECT_TRUE(scan_until(scan, [&](const auto& list) { return record_of(list, second) == nullptr; })) << "minimised";

    XUnmapWindow(d, frame);
    XSync(d, False);
    EXPECT_TRUE(scan_until(scan, [&](const auto& list) { return record_of(list, first) == nullptr; })) << "frame unmapped";

    // Settled again: no requests.
    desktop.on_screen_windows();
    before = desktop.requests_sent();
    desktop.on_screen_windows();
    EXPECT_EQ(desktop.requests_sent(), before);
}

class OverlayOnXvfb : public LinuxDesktopOnXvfb {
protected:
    // The test plays the compositor by claiming its selection itself.
    void claim_compositor()
    {
        Display* d = client_.get();
        Window owner = XCreateSimpleWindow(d, root_, 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, atom(d, "_NET_WM_CM_S0"), owner, CurrentTime);
        XSync(d, False);
    }

    OverlayWindow make_overlay()
    {
        ScreenInfo screen;
        screen.frame = { 0, 0, 1280, 800 };
        screen.visible_frame = screen.frame;
        return platform_->overlay_host().create_overlay(screen, Rect { 0, 0, 1280, 800 }, 1280, 800);
    }

    PixelBlock read_back(int64_t window, XRect area)
    {
        auto display = TestDisplay::open(server_.display());
        auto block = display->window_pixels(static_cast<uint64_t>(window), area);
        EXPECT_TRUE(block);
        return block.value_or(PixelBlock {});
    }

    // Draws a 10 x 10 square of `color` at (x, y) into the surface.
    static void paint(CpuSurface& surface, int x, int y, uint32_t color)
    {
        uint8_t* base = surface.lock();
        for (int row = y; row < y + 10; ++row) {
            auto* pixels = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(row) * surface.bytes_per_row());
            std::fill(pixels + x, pixels + x + 10, color);
        }
        surface.unlock();
    }
};

TEST_F(OverlayOnXvfb, OverlayIsATransparentClickThroughArgbWindowAboveTheOthers)
{
    claim_compositor();
    Window other = open_window(100, 100, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    OverlayWindow overlay = make_overlay();
    ASSERT_NE(overlay.number, 0);
    Display* d = client_.get();
    // The overlay was mapped on the platform's own connection: once the
    // server has handled everything sent there, this connection sees it too.
    XSync(platform_->main_display(), False);
    XWindowAttributes attributes;
    auto map_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        ASSERT_TRUE(XGetWindowAttributes(d, static_cast<Window>(overlay.number), &attributes));
    } while (attributes.map_state != IsViewable && std::chrono::steady_clock::now() < map_deadline);
    EXPECT_EQ(attributes.depth, 32);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.map_state, IsViewable);
    // An empty input shape: clicks reach whatever lies below.
    int count = -1;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(d, static_cast<Window>(overlay.number), ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0);
    if (rectangles)
        XFree(rectangles);
    auto display = TestDisplay::open(server_.display());
    EXPECT_TRUE(display->stacked_above(static_cast<uint64_t>(overlay.number), other));
    // A window mapped later is pushed back under the snow.
    Window later = open_window(200, 200, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!display->stacked_above(static_cast<uint64_t>(overlay.number), later) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(display->stacked_above(static_cast<uint64_t>(overlay.number), later));
    // Transparent until something is drawn.
    PixelBlock empty = read_back(overlay.number, { 0, 0, 64, 64 });
    EXPECT_TRUE(std::all_of(empty.pixels.begin(), empty.pixels.end(), [](uint32_t pixel) { return pixel == 0; }));
}

TEST_F(OverlayOnXvfb, TheOverlayStaysDirectlyBelowThePanelsAndAboveEveryOtherWindow)
{
    claim_compositor();
    Window back = open_window(100, 100, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    Window first_panel = open_window(0, 0, 1280, 28, "_NET_WM_WINDOW_TYPE_DOCK");
    OverlayWindow overlay = make_overlay();
    ASSERT_NE(overlay.number, 0);
    XSync(platform_->main_display(), False);
    auto display = TestDisplay::open(server_.display());
    const auto snow = static_cast<uint64_t>(overlay.number);
    // Made while a panel shows: straight to its place, before any other window moves.
    EXPECT_TRUE(display->stacked_above(first_panel, snow));
    EXPECT_TRUE(display->stacked_above(snow, back));
    auto settles = [&](const std::function<bool()>& order) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!order() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE);
        return order();
    };
    // A bottom panel mapped after the overlay goes in front of the snow.
    Window panel = open_window(0, 760, 1280, 40, "_NET_WM_WINDOW_TYPE_DOCK");
    set_cardinals(panel, "_NET_WM_STRUT_PARTIAL", { 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1279 });
    EXPECT_TRUE(settles([&] { return display->stacked_above(panel, snow) && display->stacked_above(snow, back); }));
    // A window raised to just below the panels, as a window manager raises it,
    // is put back under the snow; the panel stays in front.
    XWindowChanges changes {};
    changes.sibling = first_panel;
    changes.stack_mode = Below;
    XConfigureWindow(client_.get(), back, CWSibling | CWStackMode, &changes);
    XSync(client_.get(), False);
    EXPECT_TRUE(settles([&] { return display->stacked_above(snow, back); }));
    EXPECT_TRUE(display->stacked_above(panel, snow));
    // More panels (one at the top, one down the whole left side) and a window
    // mapped later: every panel stays in front.
    Window top_panel = open_window(300, 0, 600, 28, "_NET_WM_WINDOW_TYPE_DOCK");
    Window side_panel = open_window(0, 0, 48, 800, "_NET_WM_WINDOW_TYPE_DOCK");
    set_cardinals(side_panel, "_NET_WM_STRUT_PARTIAL", { 48, 0, 0, 0, 0, 799, 0, 0, 0, 0, 0, 0 });
    Window later = open_window(200, 200, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    changes.sibling = first_panel;
    XConfigureWindow(client_.get(), later, CWSibling | CWStackMode, &changes);
    XSync(client_.get(), False);
    EXPECT_TRUE(settles([&] { return display->stacked_above(snow, later); }));
    EXPECT_TRUE(display->stacked_above(panel, snow));
    EXPECT_TRUE(display->stacked_above(top_panel, snow));
    EXPECT_TRUE(display->stacked_above(side_panel, snow));
    EXPECT_TRUE(display->stacked_above(first_panel, snow));
    EXPECT_TRUE(display->stacked_above(snow, back));
}

TEST_F(OverlayOnXvfb, AMenuOpenOverTheWindowKeptAboveTheOverlaysStaysInFrontOfIt)
{
    claim_compositor();
    OverlayWindow overlay = make_overlay();
    ASSERT_NE(overlay.number, 0);
    XSync(platform_->main_display(), False);
    // The tree panel and a pull-down menu opened over it.
    Window panel = open_window(300, 500, 600, 64, "_NET_WM_WINDOW_TYPE_NORMAL");
    Window menu = open_window(400, 520, 120, 90, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    WINDOW_ABOVE_OVERLAYS.store(static_cast<int64_t>(panel));
    MENU_ABOVE_OVERLAYS.store(static_cast<int64_t>(menu));
    // Any window mapped later makes the overlays restack.
    Window later = open_window(200, 200, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    auto display = TestDisplay::open(server_.display());
    auto settled = [&] {
        return display->stacked_above(static_cast<uint64_t>(overlay.number), later)
            && display->stacked_above(panel, static_cast<uint64_t>(overlay.number)) && display->stacked_above(menu, panel);
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(display->stacked_above(static_cast<uint64_t>(overlay.number), later));
    EXPECT_TRUE(display->stacked_above(panel, static_cast<uint64_t>(overlay.number)));
    EXPECT_TRUE(display->stacked_above(menu, panel)) << "the open menu lies in front of the panel";
    WINDOW_ABOVE_OVERLAYS.store(0);
    MENU_ABOVE_OVERLAYS.store(0);
}

// A window kept above, which the window manager stacks above the panel: the
// overlays stay below the panel, so neither is covered by snow.
TEST_F(OverlayOnXvfb, AWindowKeptAboveThePanelLeavesTheOverlaysBelowThePanel)
{
    claim_compositor();
    Display* d = client_.get();
    Window back = open_window(100, 100, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    Window panel = open_window(0, 760, 1280, 40, "_NET_WM_WINDOW_TYPE_DOCK");
    set_cardinals(panel, "_NET_WM_STRUT_PARTIAL", { 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1279 });
    Window kept = open_window(500, 100, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    set_cardinals(kept, "_NET_WM_STATE", { atom(d, "_NET_WM_STATE_ABOVE") }, XA_ATOM);
    OverlayWindow overlay = make_overlay();
    ASSERT_NE(overlay.number, 0);
    XSync(platform_->main_display(), False);
    auto display = TestDisplay::open(server_.display());
    const auto snow = static_cast<uint64_t>(overlay.number);
    EXPECT_TRUE(display->stacked_above(panel, snow));
    EXPECT_TRUE(display->stacked_above(snow, back));
    EXPECT_TRUE(display->stacked_above(kept, snow));
    // A window mapped later, then raised to the top as a window manager
    // raises one kept above: the overlays go back below the panel.
    Window later = open_window(200, 200, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    set_cardinals(later, "_NET_WM_STATE", { atom(d, "_NET_WM_STATE_ABOVE") }, XA_ATOM);
    XRaiseWindow(d, later);
    XSync(d, False);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(display->stacked_above(later, panel) && display->stacked_above(panel, snow) && display->stacked_above(snow, back))
        && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(display->stacked_above(later, panel));
    EXPECT_TRUE(display->stacked_above(panel, snow));
    EXPECT_TRUE(display->stacked_above(snow, back));
}

// A dock the window manager lists in no client list and stacks below its
// windows: i3's bar at the top, in a frame of its own below the tiled and the
// floating windows, or polybar at the root, restacked just above bspwm's root
// window below them all. The overlays stay in front of the windows and leave
// the dock's rectangle out of their pictures, composited (transparent there)
// and shaped (outside the shape). When the dock moves the new rectangle is
// left out instead, and once the dock comes up above the windows the
// overlays go below it and leave nothing out.
TEST_F(OverlayOnXvfb, ADockBelowTheWindowsIsLeftOutOfThePicturesOfTheSnowInFrontOfThem)
{
    struct Case {
        const char* what;
        bool framed;
    };
    for (const Case& c : { Case { "i3's bar in a frame", true }, Case { "polybar at the root", false } }) {
        SCOPED_TRACE(c.what);
        Display* d = client_.get();
        Window compositor = XCreateSimpleWindow(d, root_, 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, atom(d, "_NET_WM_CM_S0"), compositor, CurrentTime);
        XSync(d, False);
        Window bar = c.framed ? open_framed(0, 0, 1280, 24, 0, "_NET_WM_WINDOW_TYPE_DOCK", false)
                              : open_window(0, 0, 1280, 24, "_NET_WM_WINDOW_TYPE_DOCK", false);
        Window bar_frame = c.framed ? frames_[bar] : bar;
        Window tiled = open_framed(0, 24, 1280, 754, 22, "_NET_WM_WINDOW_TYPE_NORMAL", true);
        Window floating = open_framed(200, 300, 484, 264, 22, "_NET_WM_WINDOW_TYPE_NORMAL", true);
        ASSERT_TRUE(TestDisplay::open(server_.display())->stacked_above(frames_[tiled], bar_frame));
        OverlayWindow overlay = make_overlay();
        ASSERT_NE(overlay.number, 0);
        XSync(platform_->main_display(), False);
        auto display = TestDisplay::open(server_.display());
        const auto snow = static_cast<uint64_t>(overlay.number);
        auto settles = [&](const std::function<bool()>& condition) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!condition() && std::chrono::steady_clock::now() < deadline)
                g_main_context_iteration(nullptr, FALSE);
            return condition();
        };
        // What the server told of the windows made before the overlay is taken in.
        XSync(platform_->main_display(), False);
        while (g_main_context_iteration(nullptr, FALSE)) { }
        EXPECT_TRUE(display->stacked_above(snow, frames_[floating])) << "the snow in front of the windows";
        EXPECT_TRUE(display->stacked_above(snow, bar_frame));

        // Snow everywhere: what shows is every pixel but the dock's.
        auto layer = std::dynamic_pointer_cast<XOverlayLayer>(overlay.layer);
        ASSERT_TRUE(layer);
        auto surface = layer->create_surface(1280, 800);
        ASSERT_TRUE(surface);
        auto show_snow_everywhere = [&] {
            uint8_t* base = surface->lock();
            for (int row = 0; row < 800; ++row) {
                auto* pixels = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(row) * surface->bytes_per_row());
                std::fill(pixels, pixels + 1280, 0xFFFFFFFFu);
            }
            surface->unlock();
            layer->set_contents(*surface);
            XSync(layer->connection().display(), False);
        };
        // The share of pixels in `area` that show snow.
        auto snow_share = [&](XRect area) {
            PixelBlock block = read_back(overlay.number, area);
            auto shown = std::count(block.pixels.begin(), block.pixels.end(), 0xFFFFFFFFu);
            return static_cast<double>(shown) / static_cast<double>(area.width * area.height);
        };
        const XRect at_the_top { 0, 0, 1280, 24 };
        const XRect at_the_bottom { 0, 776, 1280, 24 };
        const XRect between { 0, 24, 1280, 752 };
        show_snow_everywhere();
        EXPECT_EQ(snow_share(at_the_top), 0.0) << "snow over the dock";
        EXPECT_EQ(snow_share(between), 1.0);
        EXPECT_EQ(snow_share(at_the_bottom), 1.0);

        // The dock moves to the bottom edge: the layer wants a whole picture, which leaves the new place out.
        XMoveWindow(d, bar_frame, 0, 776);
        XSync(d, False);
        EXPECT_TRUE(settles([&] { return layer->wants_whole_picture(); })) << "no new picture asked for";
        show_snow_everywhere();
        EXPECT_EQ(snow_share(at_the_top), 1.0) << "no snow where the dock was";
        EXPECT_EQ(snow_share(at_the_bottom), 0.0) << "snow over the dock";

        // Shaped, the dock lies outside the window's shape.
        XDestroyWindow(d, compositor);
        XSync(d, False);
        ASSERT_TRUE(settles([&] { return platform_->overlays().mode() == OverlayMode::Shaped; }));
        show_snow_everywhere();
        int count = 0;
        int ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(d, static_cast<Window>(snow), ShapeBounding, &count, &ordering);
        int64_t shaped_area = 0;
        bool meets_the_dock = false;
        for (int i = 0; i < count; ++i) {
            const XRectangle& r = rectangles[i];
            shaped_area += int64_t { r.width } * r.height;
            meets_the_dock = meets_the_dock || r.y + r.height > 776;
        }
        if (rectangles)
            XFree(rectangles);
        EXPECT_EQ(shaped_area, 1280 * 776);
        EXPECT_FALSE(meets_the_dock);

        // The dock raised above the windows: the snow goes below it and shows whole.
        XRaiseWindow(d, bar_frame);
        XSync(d, False);
        EXPECT_TRUE(settles([&] { return display->stacked_above(bar_frame, snow) && display->stacked_above(snow, frames_[floating]); }));
        EXPECT_TRUE(settles([&] { return layer->wants_whole_picture(); })) << "no new picture asked for";
        show_snow_everywhere();
        rectangles = XShapeGetRectangles(d, static_cast<Window>(snow), ShapeBounding, &count, &ordering);
        shaped_area = 0;
        for (int i = 0; i < count; ++i)
            shaped_area += int64_t { rectangles[i].width } * rectangles[i].height;
        if (rectangles)
            XFree(rectangles);
        EXPECT_EQ(shaped_area, 1280 * 800);

        platform_->overlay_host().close_overlay(overlay.number);
        for (Window window : { bar, tiled, floating }) {
            XDestroyWindow(d, frames_.contains(window) ? frames_[window] : window);
            std::erase(windows_, window);
        }
        frames_.clear();
        publish_client_lists();
    }
}

// A window moved again and again in place (dragged) changes no stacking: the
// overlays send nothing. Raised, it is put back under the snow.
TEST_F(OverlayOnXvfb, AWindowDraggedCostsNoRestackAndARaiseStillDoes)
{
    claim_compositor();
    Display* d = client_.get();
    Display* main = platform_->main_display();
    Window back = open_window(100, 100, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    Window front = open_window(200, 200, 300, 200, "_NET_WM_WINDOW_TYPE_NORMAL");
    OverlayWindow overlay = make_overlay();
    ASSERT_NE(overlay.number, 0);
    const auto snow = static_cast<uint64_t>(overlay.number);
    auto display = TestDisplay::open(server_.display());
    // Every event the server has sent the platform so far is handled.
    auto handle_all = [&] {
        XSync(d, False);
        XSync(main, False);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (XQLength(main) > 0 && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE);
        while (g_main_context_iteration(nullptr, FALSE)) { }
    };
    handle_all();
    ASSERT_TRUE(display->stacked_above(snow, front));
    const unsigned long before = NextRequest(main);
    for (int step = 0; step < 20; ++step) {
        XMoveResizeWindow(d, front, 200 + step * 5, 200 + step * 3, static_cast<unsigned>(300 + step), 200);
        XSync(d, False);
    }
    handle_all();
    // The one request is handle_all's own XSync.
    EXPECT_EQ(NextRequest(main) - before, 1u) << "requests sent while a window moved in place";
    EXPECT_TRUE(display->stacked_above(snow, front));
    // Raised as a window manager raises it: the window first, the list after.
    XRaiseWindow(d, back);
    XSync(d, False);
    windows_ = { front, back };
    publish_client_lists();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!display->stacked_above(snow, back) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(display->stacked_above(snow, back));
}

TEST_F(OverlayOnXvfb, OnlyTheChangedAreaIsPutAndSurfacesCanBeDrawnAgainAtOnce)
{
    claim_compositor();
    OverlayWindow overlay = make_overlay();
    // The overlay's own layer (MIT-SHM), and one on a connection that acts
    // as if the server had no shared memory.
    auto plain_connection = PresentConnection::open(server_.display());
    ASSERT_TRUE(plain_connection);
    plain_connection->disable_shm();
    XVisualInfo visual {};
    ASSERT_TRUE(XMatchVisualInfo(plain_connection->display(), 0, 32, TrueColor, &visual));
    auto plain_layer = std::make_shared<XOverlayLayer>(plain_connection, static_cast<Window>(overlay.number), visual.visual);
    auto shm_layer = std::dynamic_pointer_cast<XOverlayLayer>(overlay.layer);
    ASSERT_TRUE(shm_layer);

    for (auto& [layer, shm] : { std::pair { shm_layer, true }, std::pair { plain_layer, false } }) {
        SCOPED_TRACE(shm ? "MIT-SHM" : "plain");
        auto surface = layer->create_surface(1280, 800);
        ASSERT_TRUE(surface);
        EXPECT_EQ(dynamic_cast<XImageSurface&>(*surface).uses_shm(), shm);
        paint(*surface, 20, 30, 0xFFFFFFFFu);
        paint(*surface, 200, 300, 0x80808080u);
        // Only the first square is said to have changed: only it reaches the window.
        layer->set_changed_contents(*surface, Rect { 20, 30, 30, 40 });
        EXPECT_EQ(layer->last_put(), (Rect { 20, 30, 30, 40 }));
        // Drawing again at once must not change what the server reads for the last put.
        paint(*surface, 20, 30, 0xFF0000FFu);
        PixelBlock shown = read_back(overlay.number, { 0, 0, 400, 400 });
        EXPECT_EQ(shown.at(25, 35), 0xFFFFFFFFu);
        EXPECT_EQ(shown.at(205, 305), 0u);
        layer->set_contents(*surface);
        shown = read_back(overlay.number, { 0, 0, 400, 400 });
        EXPECT_EQ(shown.at(25, 35), 0xFF0000FFu);
        EXPECT_EQ(shown.at(205, 305), 0x80808080u);
        // A change area reaching past the surface is cut to it.
        layer->set_changed_contents(*surface, Rect { -50, -50, 5000, 5000 });
        EXPECT_EQ(layer->last_put(), (Rect { 0, 0, 1280, 800 }));
        paint(*surface, 20, 30, 0);
        paint(*surface, 200, 300, 0);
        layer->set_contents(*surface);
    }
}

TEST_F(OverlayOnXvfb, FadesStepTheWindowOpacity)
{
    claim_compositor();
    OverlayWindow overlay = make_overlay();
    LinuxOverlayHost& host = platform_->overlays();
    host.set_alpha(overlay.number, 0.0, 0.0);
    XSync(platform_->main_display(), False);
    auto display = TestDisplay::open(server_.display());
    EXPECT_EQ(display->cardinals(static_cast<uint64_t>(overlay.number), "_NET_WM_WINDOW_OPACITY"), (std::vector<unsigned long> { 0 }));
    host.set_alpha(overlay.number, 1.0, 0.3);
    std::vector<double> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (host.alpha(overlay.number) < 1.0 && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        seen.push_back(host.alpha(overlay.number));
    }
    EXPECT_EQ(host.alpha(overlay.number), 1.0);
    // Several steps in between, not a jump.
    EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](double alpha) { return alpha > 0.0 && alpha < 1.0; }), 3);
    // Read on another connection: wait until the server has the last step.
    auto opacity = [&] { return display->cardinals(static_cast<uint64_t>(overlay.number), "_NET_WM_WINDOW_OPACITY"); };
    XSync(platform_->main_display(), False);
    EXPECT_EQ(opacity(), (std::vector<unsigned long> { 0xFFFFFFFFul }));
}

TEST_F(OverlayOnXvfb, WithoutACompositorTheOverlayIsShownCutToAnEmptyShape)
{
    LogCapture log;
    OverlayWindow overlay = make_overlay();
    ASSERT_NE(overlay.number, 0);
    EXPECT_EQ(platform_->overlays().mode(), OverlayMode::Shaped);
    XSync(platform_->main_display(), False);
    Display* d = client_.get();
    Window window = static_cast<Window>(overlay.number);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(d, window, &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);
    // Nothing drawn yet, so nothing shows; clicks pass through whatever shows later.
    for (int kind : { ShapeBounding, ShapeInput }) {
        int count = -1;
        int ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(d, window, kind, &count, &ordering);
        EXPECT_EQ(count, 0) << (kind == ShapeBounding ? "bounding" : "input");
        if (rectangles)
            XFree(rectangles);
    }
    auto windows = platform_->application_windows().windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].visible);
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "overlays: no compositing manager runs, snow is shown in shaped windows without soft edges" }));
}

TEST_F(OverlayOnXvfb, ShapedAWindowFadedOutIsTakenOffTheScreen)
{
    OverlayWindow overlay = make_overlay();
    LinuxOverlayHost& host = platform_->overlays();
    ASSERT_EQ(host.mode(), OverlayMode::Shaped);
    auto viewable = [&] {
        XSync(platform_->main_display(), False);
        XWindowAttributes attributes;
        return XGetWindowAttributes(client_.get(), static_cast<Window>(overlay.number), &attributes) && attributes.map_state == IsViewable;
    };
    // Without a compositor the opacity means nothing: alpha 0 unmaps instead.
    host.set_alpha(overlay.number, 0.0, 0.0);
    EXPECT_FALSE(viewable());
    host.set_alpha(overlay.number, 1.0, 0.0);
    EXPECT_TRUE(viewable());
    // A fade out shows the snow until its very end.
    host.set_alpha(overlay.number, 0.0, 0.2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool seen_between = false;
    while (host.alpha(overlay.number) > 0.0 && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        if (host.alpha(overlay.number) > 0.0 && host.alpha(overlay.number) < 1.0)
            seen_between = seen_between || viewable();
    }
    EXPECT_TRUE(seen_between);
    EXPECT_FALSE(viewable());
    // Ordered out it stays off even at full alpha.
    host.order_out(overlay.number);
    host.set_alpha(overlay.number, 1.0, 0.0);
    EXPECT_FALSE(viewable());
}

TEST_F(OverlayOnXvfb, WithNeitherCompositorNorShapeTheOverlayStaysHiddenAndSaysSo)
{
    LogCapture log;
    LinuxOverlayHost& host = platform_->overlays();
    host.disable_shape();
    EXPECT_EQ(host.mode(), OverlayMode::Hidden);
    ::testing::internal::CaptureStderr();
    OverlayWindow first = make_overlay();
    OverlayWindow second = make_overlay();
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(first.number, 0);
    const std::string line = "overlays: no compositing manager runs and the X server has no Shape extension, snow stays hidden";
    // One line, however many overlays.
    EXPECT_EQ(said, "tovrin: " + line + "\n");
    EXPECT_EQ(log.lines(), (std::vector<std::string> { line }));
    XSync(platform_->main_display(), False);
    for (const OverlayWindow& overlay : { first, second }) {
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(client_.get(), static_cast<Window>(overlay.number), &attributes));
        EXPECT_NE(attributes.map_state, IsViewable);
    }
    auto windows = platform_->application_windows().windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_FALSE(windows[0].visible);

    // A compositor that starts later shows them.
    claim_compositor();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (host.mode() != OverlayMode::Composited && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(host.mode(), OverlayMode::Composited);
    XSync(platform_->main_display(), False);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(client_.get(), static_cast<Window>(first.number), &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(log.lines().back(), "overlays: a compositing manager runs, snow is shown with soft edges");
}

}
}
