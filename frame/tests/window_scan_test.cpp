// The window scan over a scripted desktop: which windows are listed, which
// are panels, popups, thumbnails or frames, and what pauses a screen.

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <thread>

#include "frame/tests/desktop_fixture.h"
#include "frame/window_scan.h"

namespace tovrin {
namespace {

// The process ids are made up. They only have to differ from each other and from the literal ids
// in the tests, such as 1 for the owner of the overlay and 99 for the owner of the menu bar.
constexpr int32_t EDITOR_PID = 42;
constexpr int32_t DOCK_PID = 10;
constexpr int32_t WINDOW_MANAGER_PID = 11;

// A test scripts windows on `desktop`, calls scan(), then reads `entries` for the listed windows
// and `state` for everything else the scan found. Both live through all the scans of one test,
// which the tests of caches and of history depend on. Table-driven tests take a fresh desktop and
// state per row instead, so that no row sees the windows or the memory of the row before.
class WindowScan : public DesktopTest {
protected:
    WindowScan()
    {
        // These have to be registered before the first scan: the scan finds the two processes by
        // bundle id and then keeps the answer for three seconds.
        desktop.set_bundle_pid("com.apple.dock", DOCK_PID);
        desktop.set_bundle_pid("com.apple.WindowManager", WINDOW_MANAGER_PID);
        // Set anew for each test, so a test that turns it off does not change the next one in this
        // fixture.
        AX_TRUSTED = true;
    }

    // Returns the window number, which is also the id the scan lists. A window opened later lies
    // in front of the earlier ones. Bounds are x, y, width and height in points, while the scan
    // reports left, top, right and bottom in pixels.
    int64_t open(PointRect bounds, int32_t pid = EDITOR_PID, double layer = 0, double alpha = 1.0)
    {
        ScriptedWindow window;
        window.owner_pid = pid;
        window.owner_name = pid == EDITOR_PID ? "Editor" : "Other";
        window.layer = layer;
        window.alpha = alpha;
        window.bounds = bounds;
        return desktop.open_window(window);
    }

    // This application's overlay window for a screen: numbered as the screen set says.
    int64_t open_overlay(int64_t number, PointRect bounds)
    {
        ScriptedWindow window;
        window.number = number;
        window.owner_pid = 1;
        window.layer = 20;
        window.bounds = bounds;
        return desktop.open_window(window);
    }

    void show_menu_bar(double screen_x = 0, double width = 1920) { open({ screen_x, 0, width, 25 }, 99, 24); }
    // The window spans the whole screen, so it tells that the Dock is there but not where its
    // visible part lies.
    void show_dock_window() { open({ 0, 0, 1920, 1080 }, DOCK_PID, 20); }

    // Each scan replaces the contents of `entries`, so the returned reference shows only the
    // latest result. A test that compares two scans must copy what it needs in between.
    std::vector<WindowEntry>& scan(float scale = 1.0f)
    {
        scan_windows(desktop.table(), screens, entries, state, scale);
        return entries;
    }

    std::vector<int64_t> ids()
    {
        std::vector<int64_t> result;
        for (const auto& entry : entries)
            result.push_back(entry.id);
        return result;
    }

    std::vector<std::string> reasons()
    {
        std::vector<std::string> result;
        for (const auto& pause : state.screen_pauses)
            result.push_back(pause.reason);
        return result;
    }

    // A test with two screens must replace this before its first scan, since the per-screen
    // results in `state` are indexed by the screens passed in.
    ScreensMessage screens = one_screen();
    std::vector<WindowEntry> entries;
    ScanState state;
};

TEST_F(WindowScan, NormalWindowsAreListedFrontToBackInPixels)
{
    int64_t back = open({ 100, 200, 800, 600 });
    // Opened second, so it lies in front and is listed first. Its right edge is 10.25 + 400 =
    // 410.25, times 2 is 820.5, which rounds to 821.
    int64_t front = open({ 10.25, 300, 400, 300 });
    scan(2.0f);
    ASSERT_EQ(ids(), (std::vector<int64_t> { front, back }));
    // Each edge rounds half away from zero on its own: 10.25 x 2 = 20.5 gives 21.
    EXPECT_EQ(entries[0].rect, (Rect { 21, 600, 821, 1200 }));
    EXPECT_EQ(entries[1].rect, (Rect { 200, 400, 1800, 1600 }));
}

// One row of the size and alpha limits. `what` only names the row when it fails.
struct ListingCase {
    const char* what;
    PointRect bounds;
    double alpha;
    bool listed;
};

TEST_F(WindowScan, SmallFaintOrUnboundedWindowsAreNotListed)
{
    // The limits themselves still pass: 100 wide, 40 high and alpha 0.1 are listed, and one step
    // below any of them is not. A NaN alpha compares false with every number, so the check must
    // list a window only when the comparison holds, not drop it when the opposite holds.
    const ListingCase cases[] = {
        { "plain", { 100, 200, 400, 300 }, 1.0, true },
        { "99 wide", { 100, 200, 99, 300 }, 1.0, false },
        { "100 x 40", { 100, 200, 100, 40 }, 1.0, true },
        { "39 high", { 100, 200, 400, 39 }, 1.0, false },
        { "alpha 0.1", { 100, 200, 400, 300 }, 0.1, true },
        { "alpha 0.09", { 100, 200, 400, 300 }, 0.09, false },
        { "alpha missing", { 100, 200, 400, 300 }, std::nan(""), false },
    };
    for (const auto& sample : cases) {
        HeadlessDesktop fresh;
        ScriptedWindow window;
        window.owner_pid = EDITOR_PID;
        window.bounds = sample.bounds;
        window.alpha = sample.alpha;
        fresh.open_window(window);
        ScanState fresh_state;
        scan_windows(fresh.table(), screens, entries, fresh_state, 1.0f);
        EXPECT_EQ(entries.size(), sample.listed ? 1u : 0u) << sample.what;
    }
    // The bounds stay unset. The loop used desktops of its own, so this is the only window on the
    // shared one and an empty list means that it was dropped.
    ScriptedWindow unbounded;
    unbounded.owner_pid = EDITOR_PID;
    desktop.open_window(unbounded);
    EXPECT_TRUE(scan().empty());
}

TEST_F(WindowScan, TopIsVisibleOnlyMoreThanTwoScaledPixelsBelowTheUsableTop)
{
    // The usable top is 25; at scale 1, 2s is 2 px.
    int64_t at_limit = open({ 100, 27, 400, 300 });
    // 28 is more than 25 + 2, while the 27 of the window before only equals it.
    int64_t below = open({ 600, 28, 400, 300 });
    // It starts below the bottom of the 1080 high screen, so lying under the usable top is not
    // enough by itself.
    int64_t off_screen = open({ 100, 1200, 400, 300 });
    scan();
    // Keyed by id so that the order does not matter. at() throws for an absent id, so the checks
    // below also require that all three windows are listed.
    std::map<int64_t, bool> visible;
    for (const auto& entry : entries)
        visible[entry.id] = entry.top_visible;
    EXPECT_FALSE(visible.at(at_limit));
    EXPECT_TRUE(visible.at(below));
    EXPECT_FALSE(visible.at(off_screen));
}

TEST_F(WindowScan, FloatingPanelsBlockSnowUnlessExemptOrIgnored)
{
    // Exempts process 77, whose window has the same size and layer as the panel of process 50.
    desktop.set_bundle_pid("com.seewillow.WillowMac", 77);
    open({ 100, 100, 144, 83 }, 50, 3);        // the ignored size
    // One point wider than the ignored size, which shows that 144 x 83 has to match in full to be
    // ignored.
    open({ 300, 100, 145, 83 }, 50, 3);        // a panel
    open({ 500, 100, 145, 83 }, 77, 3);        // exempt application
    open({ 700, 100, 145, 83 }, 50, 3, 0.05);  // nearly invisible
    open({ 0, 0, 1920, 1080 }, 50, 8);         // covers the screen
    // The window manager's windows on this layer are taken for Mission Control, so here it is the
    // owner that makes the difference.
    open({ 900, 100, 145, 83 }, 50, 19);       // layer 19, not the window manager's: a panel
    scan();
    // Front to back, so the panel opened last comes first. The edges are x + width and y + height:
    // 900 + 145 = 1045 and 100 + 83 = 183.
    EXPECT_EQ(state.panel_rects, (std::vector<Rect> { { 900, 100, 1045, 183 }, { 300, 100, 445, 183 } }));
    EXPECT_TRUE(entries.empty());
}

TEST_F(WindowScan, StageManagerThumbnailsAreSkipped)
{
    open({ 10, 300, 299, 299 }, WINDOW_MANAGER_PID, 0);
    open({ 10, 700, 300, 200 }, WINDOW_MANAGER_PID, 0);
    // Half a point away from a window manager's window of the same size, so the match has to
    // tolerate a small difference in position.
    int64_t thumbnail = open({ 10.5, 300, 299, 299 });
    // Just as close to its own counterpart as the thumbnail is, but 300 wide instead of 299. Size
    // alone keeps it in the list.
    int64_t large = open({ 10.5, 700, 300, 200 });
    scan();
    EXPECT_EQ(ids(), (std::vector<int64_t> { large }));
    EXPECT_NE(thumbnail, large);
}

TEST_F(WindowScan, FramesAroundAnotherWindowOfTheSameApplicationAreRemoved)
{
    // An outer window 20 px around an inner one of the same application goes.
    int64_t inner = open({ 120, 220, 400, 300 });
    // The outer window reaches from 100 to 540 across and from 200 to 540 down, the inner one from
    // 120 to 520 and from 220 to 520. That leaves 20 px on every side, well over the limit of 8.
    int64_t outer = open({ 100, 200, 440, 340 });
    // 8 px is not more than 8s at scale 1: both stay.
    int64_t inner_close = open({ 708, 208, 400, 300 });
    // 416 = 400 + 2 x 8 and 316 = 300 + 2 x 8, so the margin is exactly 8 on every side.
    int64_t outer_close = open({ 700, 200, 416, 316 });
    // Another application's window never removes one.
    int64_t other_inner = open({ 1320, 620, 400, 300 }, 43);
    // The margin is 20 px again, as in the pair where the outer window goes, but the window inside
    // belongs to process 43.
    int64_t other_outer = open({ 1300, 600, 440, 340 });
    scan();
    EXPECT_EQ(ids(), (std::vector<int64_t> { other_outer, other_inner, outer_close, inner_close, inner }));
    EXPECT_NE(outer, inner);
}

TEST_F(WindowScan, AFullScreenWindowPausesItsScreen)
{
    int64_t number = open({ 0, 0, 1920, 1080 });
    scan();
    // There is no menu bar on this desktop either, yet only one reason is given: the full-screen
    // window takes the place of the missing menu bar as the cause.
    EXPECT_EQ(reasons(), (std::vector<std::string> { fmt::format("full-screen window #{} Rect {{ l: 0, t: 0, r: 1920, b: 1080 }} on screen 0", number) }));
}

// The window manager's word comes first: a window it shows full screen is
// full screen; one it shows maximised both ways never is, whatever it covers
// and whether a panel is there, was never there or has gone; any other is
// judged by its bounds. The menu bar's line is listed, as the X11 platform
// lists it, for every screen that shows no full-screen window.
TEST_F(WindowScan, TheWindowManagersWordComesBeforeTheBoundsOfAWindowCoveringTheScreen)
{
    // NeverSeen and Gone look the same on the desktop at the final scan. They differ only in what
    // the scan state remembers from an earlier scan.
    enum class PanelThere { Present, NeverSeen, Gone };
    struct Case {
        const char* what;
        WindowSizing sizing;
        PanelThere panel;
        PointRect bounds;
        bool pauses;
    };
    const PointRect whole_screen { 0, 0, 1920, 1080 };
    const Case cases[] = {
        { "full screen", WindowSizing::FullScreen, PanelThere::Present, whole_screen, true },
        { "maximised, a panel present", WindowSizing::Maximised, PanelThere::Present, whole_screen, false },
        { "maximised, no panel ever", WindowSizing::Maximised, PanelThere::NeverSeen, whole_screen, false },
        { "maximised, the panel gone", WindowSizing::Maximised, PanelThere::Gone, whole_screen, false },
        { "neither state, covering the screen", WindowSizing::Free, PanelThere::Present, whole_screen, true },
        { "neither state, smaller", WindowSizing::Free, PanelThere::Present, { 100, 100, 1200, 800 }, false },
    };
    for (const Case& sample : cases) {
        SCOPED_TRACE(sample.what);
        HeadlessDesktop fresh;
        fresh.set_bundle_pid("com.apple.dock", DOCK_PID);
        ScanState fresh_state;
        ScreensMessage panel_screens = screens;
        // Without a panel the screen also reports no Dock edge, so the screen set and the windows
        // agree.
        panel_screens.dock_edges = { sample.panel == PanelThere::NeverSeen ? DockEdge::None : DockEdge::Bottom };
        std::optional<int64_t> panel;
        // The panel is shown to a scan of its own first, so that the state has seen it before the
        // window under test appears.
        if (sample.panel != PanelThere::NeverSeen) {
            ScriptedWindow dock;
            dock.owner_pid = DOCK_PID;
            dock.layer = 20;
            dock.bounds = PointRect { 0, 1040, 1920, 40 };
            panel = fresh.open_window(dock);
            scan_windows(fresh.table(), panel_screens, entries, fresh_state, 1.0f);
            // Without this memory the Gone row would test the same thing as the NeverSeen row.
            ASSERT_TRUE(fresh_state.dock_ever_seen.at(0));
        }
        if (sample.panel == PanelThere::Gone)
            fresh.close_window(*panel);
        // A missing menu bar is a reason to pause of its own. The bar is therefore present in
        // every row but the full-screen one, which leaves the sizing and the bounds to decide.
        if (sample.sizing != WindowSizing::FullScreen) {
            ScriptedWindow bar;
            bar.owner_pid = 99;
            bar.layer = 24;
            // No height at all, but the full width of the screen, and that is enough to count as a
            // menu bar.
            bar.bounds = PointRect { 0, 0, 1920, 0 };
            fresh.open_window(bar);
        }
        ScriptedWindow window;
        window.owner_pid = EDITOR_PID;
        window.bounds = sample.bounds;
        window.sizing = sample.sizing;
        int64_t number = fresh.open_window(window);
        // The same state as in the first scan. In the Gone row the Dock seen before is now
        // missing, which would pause a window that fills the space under the menu bar; the
        // maximised state has to win over that too.
        scan_windows(fresh.table(), panel_screens, entries, fresh_state, 1.0f);
        std::vector<std::string> found;
        for (const ScreenPause& pause : fresh_state.screen_pauses)
            found.push_back(pause.reason);
        std::vector<std::string> expected;
        if (sample.pauses)
            expected.push_back(fmt::format("full-screen window #{} Rect {{ l: 0, t: 0, r: 1920, b: 1080 }} on screen 0", number));
        EXPECT_EQ(found, expected);
        // Still a window the snow settles on and hides behind.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].id, number);
    }
}

// `dock_before` opens the Dock for an earlier scan and `dock_now` for the final one.
// `reason_start` holds only the beginning of the reason, because the window number that follows it
// is assigned while the test runs.
struct SpaceCase {
    const char* what;
    bool menu_bar;
    bool dock_now;
    bool dock_before;
    std::string reason_start;
};

TEST_F(WindowScan, FullScreenSpacesAreToldByTheMissingMenuBarOrDock)
{
    // The last two rows show the same desktop at the final scan. Only a Dock that was seen earlier
    // can be missed, so a user without a Dock window is not paused for ever.
    const SpaceCase cases[] = {
        { "menu bar and Dock", true, true, true, "" },
        { "no menu bar", false, true, true, "full-screen Space: no menu bar, window #" },
        { "Dock gone", true, false, true, "full-screen Space: no Dock window, window #" },
        { "Dock never seen", true, false, false, "" },
    };
    for (const auto& sample : cases) {
        HeadlessDesktop fresh;
        fresh.set_bundle_pid("com.apple.dock", DOCK_PID);
        ScanState fresh_state;
        ScriptedWindow dock;
        dock.owner_pid = DOCK_PID;
        dock.layer = 20;
        dock.bounds = PointRect { 0, 0, 1920, 1080 };
        // The Dock is closed again after this scan even when `dock_now` is set; the final scan
        // then finds it as a new window with another number.
        if (sample.dock_before) {
            int64_t number = fresh.open_window(dock);
            scan_windows(fresh.table(), screens, entries, fresh_state, 1.0f);
            fresh.close_window(number);
        }
        if (sample.dock_now)
            fresh.open_window(dock);
        if (sample.menu_bar) {
            ScriptedWindow bar;
            bar.owner_pid = 99;
            bar.layer = 24;
            bar.bounds = PointRect { 0, 0, 1920, 25 };
            fresh.open_window(bar);
        }
        ScriptedWindow window;
        window.owner_pid = EDITOR_PID;
        // The top is at 30, so the window does not cover the screen and its bounds alone do not
        // make it full screen. Only the missing menu bar or Dock can.
        window.bounds = PointRect { 0, 30, 1920, 1050 };
        fresh.open_window(window);
        scan_windows(fresh.table(), screens, entries, fresh_state, 1.0f);
        // Rows without a reason need a branch of their own, since every string starts with an
        // empty one and the check below would not notice a wrong pause.
        if (sample.reason_start.empty()) {
            EXPECT_TRUE(fresh_state.screen_pauses.empty()) << sample.what;
        } else {
            ASSERT_EQ(fresh_state.screen_pauses.size(), 1u) << sample.what;
            EXPECT_TRUE(fresh_state.screen_pauses[0].reason.starts_with(sample.reason_start)) << fresh_state.screen_pauses[0].reason;
            EXPECT_TRUE(fresh_state.screen_pauses[0].reason.ends_with("Rect { l: 0, t: 30, r: 1920, b: 1080 } on screen 0")) << sample.what;
        }
    }
}

TEST_F(WindowScan, MenuBarAndDockWindowAreSeenPerScreen)
{
    screens = two_screens();
    show_dock_window();
    // 0.8 x 1920 = 1536, so this width just counts, and the 1535 on the first screen just does
    // not.
    show_menu_bar(1920, 1536);  // 80 % of the second screen
    show_menu_bar(0, 1535);     // less than 80 % of the first
    scan();
    EXPECT_EQ(state.menu_bar_seen, (std::vector<bool> { false, true }));
    EXPECT_EQ(state.dock_window_seen, (std::vector<bool> { true, false }));
    EXPECT_EQ(state.dock_ever_seen, (std::vector<bool> { true, false }));
}

TEST_F(WindowScan, MissionControlPausesTheScreenItCovers)
{
    screens = two_screens();
    // The second screen starts at x = 1920. This window leaves one point free on each side, from
    // 1921 to 3839 and from 1 to 1079, and still counts as covering it.
    open({ 1921, 1, 1918, 1078 }, WINDOW_MANAGER_PID, 19);
    // 20 points short of the right edge, which is too much. Neither screen has a menu bar, but
    // with no other window open that adds no reason.
    open({ 0, 0, 1900, 1080 }, WINDOW_MANAGER_PID, 19);
    scan();
    EXPECT_EQ(reasons(), (std::vector<std::string> { "Mission Control on screen 1" }));
}

TEST_F(WindowScan, OverlaySlidingWithASwipe)
{
    screens = two_screens();
    // The offset is the place where the overlay is found minus the place of its screen, here 2000
    // - 0.
    int64_t overlay = open_overlay(1, { 2000, 0, 1920, 1080 });
    scan();
    // Found 2,000 px off a 1,920 px screen: slid off, and the screen is paused.
    EXPECT_EQ(state.overlay_offsets[0], (OverlayOffset { 2000, 0 }));
    EXPECT_TRUE(state.slid_off[0]);
    EXPECT_EQ(reasons(), (std::vector<std::string> { "overlay slid off screen 0" }));
    EXPECT_EQ(state.overlay_seen, (std::vector<bool> { true, false }));

    // 900 px is less than the screen's width of 1920, so part of the overlay still shows and the
    // screen need not pause.
    desktop.move_window(overlay, { 900, 0, 1920, 1080 });
    scan();
    EXPECT_FALSE(state.slid_off[0]);
    EXPECT_TRUE(state.screen_pauses.empty());

    // Back at (0, 0) after 900 px: not slid; after 2,000 px: slid.
    desktop.move_window(overlay, { 0, 0, 1920, 1080 });
    scan();
    EXPECT_FALSE(state.slid_off[0]);
    desktop.move_window(overlay, { 2000, 0, 1920, 1080 });
    // This scan is needed: the state only learns that the overlay was off its screen if a scan
    // finds it there.
    scan();
    desktop.move_window(overlay, { 0, 0, 1920, 1080 });
    scan();
    // The flag still tells of the slide in the scan that finds the overlay back, while the pause
    // ends at once because it depends on where the overlay is now.
    EXPECT_TRUE(state.slid_off[0]);
    EXPECT_TRUE(state.screen_pauses.empty());
}

TEST_F(WindowScan, WindowsMoveBackByTheirScreensOverlayOffset)
{
    int64_t overlay = open_overlay(1, { 300, 0, 1920, 1080 });
    // During a swipe the windows move along with the overlay. Taking off its 300 px gives 400 -
    // 300 = 100 for the left edge and 800 - 300 = 500 for the right, the place in the overlay's
    // own coordinates.
    int64_t window = open({ 400, 300, 400, 300 });
    scan();
    ASSERT_EQ(ids(), (std::vector<int64_t> { window }));
    EXPECT_EQ(entries[0].rect, (Rect { 100, 300, 500, 600 }));
    EXPECT_NE(overlay, window);
}

TEST_F(WindowScan, IntroWindowsAreNeverListed)
{
    int64_t intro = open({ 100, 300, 400, 300 });
    int64_t other = open({ 600, 300, 400, 300 });
    {
        std::lock_guard lock(INTRO_WINDOW_NUMBERS.lock);
        INTRO_WINDOW_NUMBERS.numbers = { intro };
    }
    scan();
    EXPECT_EQ(ids(), (std::vector<int64_t> { other }));
}

TEST_F(WindowScan, AccessibilityVerdictsAreAskedOnceAndLogged)
{
    int64_t toolbar = open({ 100, 300, 400, 300 });
    desktop.set_window_accessibility(toolbar, true, true, "AXStandardWindow", "Document");
    // With its top at 0 this window is not visible at the top, and no verdict is asked for such a
    // window. It has no record at all, not even an unknown one.
    int64_t top_hidden = open({ 600, 0, 400, 300 });
    scan();
    EXPECT_EQ(state.ax_verdicts.at(toolbar).verdict, AxVerdict::Toolbar);
    EXPECT_FALSE(state.ax_verdicts.contains(top_hidden));
    EXPECT_TRUE(log.contains(fmt::format("window #{} (Editor) toolbar=true popup=false", toolbar)));
    int queries = desktop.accessibility_queries();
    // Longer than the two seconds after which an unknown verdict is asked again, so the equal
    // count shows that a known verdict is kept.
    advance_seconds(10);
    scan();
    EXPECT_EQ(desktop.accessibility_queries(), queries);
}

TEST_F(WindowScan, PopupsAreLeftOutForGood)
{
    int64_t dialog = open({ 100, 300, 400, 300 });
    desktop.set_window_accessibility(dialog, true, false, "AXDialog", "");
    int64_t titled = open({ 600, 300, 400, 300 });
    desktop.set_window_accessibility(titled, true, false, "AXDialog", "Save");
    // A title rescues a dialog but not a window of unknown kind, so this one is left out in spite
    // of its title.
    int64_t unknown_kind = open({ 1100, 300, 400, 300 });
    desktop.set_window_accessibility(unknown_kind, true, false, "AXUnknown", "x");
    scan();
    EXPECT_EQ(ids(), (std::vector<int64_t> { titled }));
    EXPECT_TRUE(log.contains(fmt::format("window #{} (Editor) toolbar=false popup=true", dialog)));
    // Nothing can be asked any more, but popups already found are remembered in the state and must
    // not turn up in the list.
    AX_TRUSTED = false;
    scan();
    EXPECT_EQ(ids(), (std::vector<int64_t> { titled }));
}

TEST_F(WindowScan, WithoutAccessibilityNothingIsAskedAndEveryWindowIsListed)
{
    // The same untitled dialog is left out when accessibility is trusted. Without it nothing tells
    // the dialog from a plain window, so it is listed.
    AX_TRUSTED = false;
    int64_t dialog = open({ 100, 300, 400, 300 });
    desktop.set_window_accessibility(dialog, true, false, "AXDialog", "");
    scan();
    EXPECT_EQ(ids(), (std::vector<int64_t> { dialog }));
    EXPECT_EQ(desktop.accessibility_queries(), 0);
}

TEST_F(WindowScan, AnUnknownVerdictIsAskedAgainOnlyAfterMoreThanTwoSeconds)
{
    int64_t window = open({ 100, 300, 400, 300 });
    desktop.set_accessibility_unreachable(EDITOR_PID, true);
    scan();
    EXPECT_EQ(state.ax_verdicts.at(window).verdict, AxVerdict::Unknown);
    EXPECT_EQ(ids(), (std::vector<int64_t> { window }));
    EXPECT_EQ(desktop.accessibility_queries(), 1);
    // An unknown verdict is not logged, otherwise an application that does not answer would add a
    // line at every retry.
    EXPECT_TRUE(log.lines().empty());

    desktop.set_accessibility_unreachable(EDITOR_PID, false);
    // Exactly two seconds is still too early. The further 0.001 s takes the age to 2.001 and
    // brings the second query.
    advance_seconds(2.0);
    scan();
    EXPECT_EQ(desktop.accessibility_queries(), 1);
    advance_seconds(0.001);
    scan();
    EXPECT_EQ(desktop.accessibility_queries(), 2);
    EXPECT_EQ(state.ax_verdicts.at(window).verdict, AxVerdict::Plain);
}

TEST_F(WindowScan, NoMatchingAccessibilityWindowIsUnknown)
{
    int64_t window = open({ 100, 300, 400, 300 });
    // The first flag says that no accessibility window matches this one. The verdict is then
    // Unknown rather than Plain, which leaves it open to be asked again.
    desktop.set_window_accessibility(window, false, false, "AXStandardWindow", "x");
    scan();
    EXPECT_EQ(state.ax_verdicts.at(window).verdict, AxVerdict::Unknown);
}

TEST_F(WindowScan, TheVerdictCacheIsPrunedPast400Entries)
{
    int64_t listed = open({ 100, 300, 400, 300 });
    int64_t judged_popup = 5;
    // Fills the cache to its limit with windows that are not on the desktop. The verdict of the
    // one listed window then takes it past 400.
    for (int64_t number = 1; number <= 400; ++number)
        state.ax_verdicts[number] = AxRecord { AxVerdict::Plain, now() };
    state.popup_windows = { judged_popup };
    scan();
    // 401 entries with the listed window: only the listed windows survive.
    ASSERT_EQ(state.ax_verdicts.size(), 1u);
    EXPECT_TRUE(state.ax_verdicts.contains(listed));
    EXPECT_TRUE(state.popup_windows.empty());

    // 399 and the listed window make exactly 400, which is not past the limit. Nothing is pruned,
    // and the remembered popup stays although its window is not listed.
    for (int64_t number = 1; number <= 399; ++number)
        state.ax_verdicts[number] = AxRecord { AxVerdict::Plain, now() };
    state.popup_windows = { judged_popup };
    scan();
    EXPECT_EQ(state.ax_verdicts.size(), 400u);
    EXPECT_EQ(state.popup_windows, (std::vector<int64_t> { judged_popup }));
}

TEST_F(WindowScan, ProcessLookupsAreRefreshedAfterMoreThanThreeSeconds)
{
    scan();
    EXPECT_EQ(state.dock_pid, DOCK_PID);
    desktop.set_bundle_pid("com.apple.dock", 20);
    // An answer exactly three seconds old is still used, so the old process id stays until the
    // clock moves on by another 0.001 s.
    advance_seconds(3.0);
    scan();
    EXPECT_EQ(state.dock_pid, DOCK_PID);
    advance_seconds(0.001);
    scan();
    EXPECT_EQ(state.dock_pid, 20);
}

TEST_F(WindowScan, RoundedApplicationsGetTheirOwnCornerRadius)
{
    desktop.set_bundle_pid("ru.keepcoder.Telegram", EDITOR_PID);
    int64_t window = open({ 100, 300, 400, 300 });
    // A window of another process gets no entry, so the expected list has one pair only.
    open({ 600, 300, 400, 300 }, 43);
    scan();
    EXPECT_EQ(state.window_radii, (std::vector<std::pair<int64_t, float>> { { window, 29.0f } }));
}

TEST_F(WindowScan, APaymentSheetUnderAWindowIsFound)
{
    desktop.set_executable_path(60, "/System/Library/PrivateFrameworks/AMSUIPaymentViewService.xpc/AMSUIPaymentViewService");
    int64_t window = open({ 100, 300, 400, 300 });
    // The sheet lies inside the window: 100 to 500 across and 330 to 590 down, against 300 to 600
    // for the window. On layer 8 it is not listed itself.
    open({ 100, 330, 400, 260 }, 60, 8);
    scan();
    EXPECT_TRUE(state.payment_sheet);
    EXPECT_EQ(ids(), (std::vector<int64_t> { window }));

    // Each process's path is read once while the cache lives (3 s).
    int reads = desktop.executable_path_queries();
    advance_seconds(0.1);
    scan();
    EXPECT_EQ(desktop.executable_path_queries(), reads);
    // The paths are now 0.1 + 3.0 = 3.1 s old, past the life of the cache.
    advance_seconds(3.0);
    scan();
    EXPECT_GT(desktop.executable_path_queries(), reads);
}

TEST_F(WindowScan, OtherProcessesAreNoPaymentSheets)
{
    desktop.set_executable_path(60, "/Applications/Notes.app/Contents/MacOS/Notes");
    open({ 100, 300, 400, 300 });
    // Placed and layered like the sheet in the test before, so only the path of the executable
    // differs.
    open({ 100, 330, 400, 260 }, 60, 8);
    desktop.set_executable_path(61, "/usr/libexec/PassKit.PaymentAuthorizationUIExtension");
    // Process 61 has a fitting path but no window yet, so the first scan still finds no sheet.
    open({ 1000, 300, 400, 300 });
    scan();
    EXPECT_FALSE(state.payment_sheet);
    open({ 1000, 320, 400, 260 }, 61, 8);
    // The cache from the first scan is still alive. A process that was not in it must be looked up
    // all the same, or the new sheet would go unnoticed for up to three seconds.
    advance_seconds(0.1);
    scan();
    EXPECT_TRUE(state.payment_sheet);
}

TEST_F(WindowScan, AnOverlayListedInFrontOfTheDockIsOrderedBack)
{
    {
        std::lock_guard lock(OVERLAY_WINDOW_NUMBERS.lock);
        OVERLAY_WINDOW_NUMBERS.numbers = { 1 };
    }
    desktop.add_app_window(1, 20);
    // A window of this application that is not among the overlay numbers. It must not be moved
    // with the overlay.
    desktop.add_app_window(5, 0);
    show_dock_window();
    // Opened after the Dock's window and therefore in front of it, which is what sets off the
    // reordering.
    open_overlay(1, { 0, 0, 1920, 1080 });
    scan();
    EXPECT_TRUE(log.contains("overlay in front of the Dock: ordering back"));
    // The scan only queues the work. The windows are ordered when the main queue runs, since the
    // ordering does nothing on any other thread.
    EXPECT_TRUE(desktop.ordered_back().empty());
    EXPECT_EQ(desktop.drain_main_queue(), 1u);
    EXPECT_EQ(desktop.ordered_back(), (std::vector<int64_t> { 1 }));
}

TEST_F(WindowScan, AnOverlayBehindTheDockStaysWhereItIs)
{
    open_overlay(1, { 0, 0, 1920, 1080 });
    show_dock_window();
    scan();
    EXPECT_FALSE(log.contains("overlay in front of the Dock: ordering back"));
    EXPECT_EQ(desktop.pending_jobs(), 0u);
}

TEST_F(WindowScan, OrderingBackDoesNothingOffTheMainThread)
{
    {
        std::lock_guard lock(OVERLAY_WINDOW_NUMBERS.lock);
        OVERLAY_WINDOW_NUMBERS.numbers = { 1 };
    }
    desktop.add_app_window(1, 20);
    // The set-up would order window 1 back on the main thread, so an empty result comes from the
    // thread alone. join() makes sure the call has ended before the check.
    std::thread other([] { order_overlays_behind_dock(); });
    other.join();
    EXPECT_TRUE(desktop.ordered_back().empty());
}

TEST_F(WindowScan, WithoutAWindowListTheScanStopsAndSharingStaysAsItWas)
{
    open({ 100, 300, 400, 300 });
    scan();
    ASSERT_EQ(entries.size(), 1u);
    // Set by hand to a value the desktop does not support. A scan that reached the sharing check
    // would clear it, as the last scan here does.
    SHARING_DETECTED = true;
    desktop.fail_window_list(true);
    scan();
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(SHARING_DETECTED.load());
    desktop.fail_window_list(false);
    scan();
    EXPECT_FALSE(SHARING_DETECTED.load());
}

TEST_F(WindowScan, AShareWindowStartsTheShareSign)
{
    desktop.show_share_window("CptHost", 0, { 10, 10, 300, 100 });
    scan();
    EXPECT_TRUE(log.contains("shy: share sign CptHost layer=0 10,10 300x100"));
    // The first scan only notes the sign. The flag is checked once the sign has been there for
    // half a second.
    advance_seconds(0.5);
    scan();
    EXPECT_TRUE(SHARING_DETECTED.load());
    // Listed all the same, as any normal window.
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(WindowScan, DialogSubroles)
{
    EXPECT_TRUE(is_dialog_subrole("AXDialog", ""));
    EXPECT_FALSE(is_dialog_subrole("AXDialog", "Save"));
    // The title counts only for AXDialog; an AXUnknown window is a dialog with or without one.
    EXPECT_TRUE(is_dialog_subrole("AXUnknown", "Save"));
    EXPECT_FALSE(is_dialog_subrole("AXStandardWindow", ""));
    // The subrole must match as a whole, not merely begin with AXDialog.
    EXPECT_FALSE(is_dialog_subrole("AXDialogue", ""));
}

}
}
