// Window tracking over a scripted desktop: windows opened, moved, minimised,
// sent to another desktop, closed and re-created; the Dock pseudo-window; the
// ground lines and debug lines.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "frame/tests/desktop_fixture.h"
#include "frame/window_tracking.h"

namespace tovrin {
namespace {

constexpr int32_t EDITOR_PID = 42;
constexpr int32_t DOCK_PID = 10;

// Each frame passes from scan_windows, which fills `windows` and `scan`, to track_windows, which
// rewrites ids, adds the Dock's entry and updates the ids to keep, the radii and the ground flags.
// Tracking compares each frame with the ones before, so all this state lives for the whole test,
// and time passes only through advance_seconds.
class WindowTracking : public DesktopTest {
protected:
    WindowTracking() { desktop.set_bundle_pid("com.apple.dock", DOCK_PID); }

    int64_t open(PointRect bounds, double alpha = 1.0)
    {
        ScriptedWindow window;
        window.owner_pid = EDITOR_PID;
        window.owner_name = "Editor";
        window.alpha = alpha;
        window.bounds = bounds;
        return desktop.open_window(window);
    }

    // Number 0 lets the desktop assign one, which is kept so that a test can close the bar later.
    // The values are given by position, so the order of the fields in ScriptedWindow matters here.
    void show_menu_bar() { menu_bar = desktop.open_window(ScriptedWindow { 0, 99, "Menu", 24, 1.0, PointRect { 0, 0, 1920, 25 } }); }
    void show_dock_window() { dock_window = desktop.open_window(ScriptedWindow { 0, DOCK_PID, "Dock", 20, 1.0, PointRect { 0, 0, 1920, 1080 } }); }

    // One frame: a scan when `scanned`, then tracking.
    std::vector<WindowEntry>& frame(bool scanned = true)
    {
        // Without a scan `windows` still holds the result of the last frame, including the entry
        // tracking added for the Dock.
        if (scanned)
            scan_windows(desktop.table(), screens, windows, scan, scale);
        // Built anew from the members, so a test changes a setting by assigning the member between
        // two frames. 10 and 26 are the plain and the toolbar corner radius at scale 1; at scale 2
        // the tests expect 20 and 52.
        TrackingFrame input { windows, scan, screens, scanned, scale, 10.0f, 26.0f, os_version, debug_windows, corner_radii, clear_ground };
        track_windows(input, tracking, desktop);
        return windows;
    }

    // Returns null when the id is not listed. The pointer leads into `windows` and must not be
    // used after the next frame.
    const WindowEntry* entry_with_id(int64_t id)
    {
        for (const auto& entry : windows) {
            if (entry.id == id)
                return &entry;
        }
        return nullptr;
    }

    std::vector<int64_t> ids()
    {
        std::vector<int64_t> result;
        for (const auto& entry : windows)
            result.push_back(entry.id);
        return result;
    }

    // The rectangle is in pixels, unlike the window bounds, and is shared beyond this fixture, so
    // it is written under its lock.
    void publish_dock(std::optional<Rect> rect)
    {
        std::lock_guard lock(DOCK_GEOMETRY.lock);
        DOCK_GEOMETRY.rect = rect;
    }

    ScreensMessage screens = one_screen();
    float scale = 1.0f;
    int64_t os_version = 15;
    bool debug_windows = false;
    std::vector<WindowEntry> windows;
    ScanState scan;
    TrackingState tracking;
    std::map<uint64_t, float> corner_radii;
    std::vector<uint8_t> clear_ground;
    int64_t menu_bar = 0;
    int64_t dock_window = 0;
};

TEST_F(WindowTracking, AMovedWindowKeepsItsIdAndTheChangeIsNoted)
{
    int64_t number = open({ 100, 300, 400, 300 });
    frame();
    ASSERT_EQ(ids(), (std::vector<int64_t> { number }));
    Instant opened = tracking.window_list_changed_at;
    EXPECT_EQ(opened, now());

    advance_seconds(0.1);
    frame();
    // The frame ran 0.1 s later and found nothing new, so the time of the first frame must stand.
    EXPECT_EQ(tracking.window_list_changed_at, opened);

    desktop.move_window(number, { 150, 320, 400, 300 });
    frame();
    EXPECT_EQ(ids(), (std::vector<int64_t> { number }));
    EXPECT_EQ(windows[0].rect, (Rect { 150, 320, 550, 620 }));
    EXPECT_EQ(tracking.window_list_changed_at, now());
    // A window that moved is still listed, and only windows that left the list without being
    // closed belong here.
    EXPECT_TRUE(scan.keep_ids.empty());
}

// `leave` is the desktop call that takes the window away, and `kept` tells whether its id must
// then be in `keep_ids`.
struct AwayCase {
    const char* what;
    void (HeadlessDesktop::*leave)(int64_t);
    bool kept;
};

TEST_F(WindowTracking, WindowsThatOnlyWentAwayKeepTheirPiles)
{
    const AwayCase cases[] = {
        { "minimised", &HeadlessDesktop::minimise_window, true },
        { "on another desktop", &HeadlessDesktop::move_to_other_desktop, true },
        { "closed", &HeadlessDesktop::close_window, false },
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.what);
        int64_t number = open({ 100, 300, 400, 300 });
        frame();
        advance_seconds(0.1);
        (desktop.*sample.leave)(number);
        frame();
        EXPECT_EQ(entry_with_id(number), nullptr);
        // `keep_ids` names the windows that are not listed but still exist, whose snow must not be
        // thrown away.
        bool kept = std::find(scan.keep_ids.begin(), scan.keep_ids.end(), number) != scan.keep_ids.end();
        EXPECT_EQ(kept, sample.kept);
        // Still away (or gone) a while later.
        advance_seconds(5);
        frame();
        kept = std::find(scan.keep_ids.begin(), scan.keep_ids.end(), number) != scan.keep_ids.end();
        EXPECT_EQ(kept, sample.kept);
        desktop.close_window(number);
        frame();
        EXPECT_TRUE(scan.keep_ids.empty());
        // The rows share one desktop. The wait is longer than the half second in which a new
        // window in the same place takes over the old id, so the next row starts with a window of
        // its own.
        advance_seconds(5);
    }
}

TEST_F(WindowTracking, AWindowBackFromAnotherDesktopIsNoLongerAway)
{
    int64_t number = open({ 100, 300, 400, 300 });
    frame();
    desktop.move_to_other_desktop(number);
    advance_seconds(0.1);
    frame();
    EXPECT_EQ(scan.keep_ids, (std::vector<int64_t> { number }));
    desktop.restore_window(number);
    advance_seconds(0.1);
    frame();
    EXPECT_TRUE(scan.keep_ids.empty());
    EXPECT_NE(entry_with_id(number), nullptr);
}

// `after_seconds` runs from the closing to the reopening, and `dx` is how far to the right the new
// window opens.
struct ReopenCase {
    double after_seconds;
    double dx;
    bool keeps_id;
};

TEST_F(WindowTracking, AWindowReopenedQuicklyInPlaceKeepsTheOldId)
{
    const ReopenCase cases[] = {
        { 0.3, 0, true },
        { 0.3, 2, true },
        { 0.3, 3, false },
        { 0.49, 0, true },
        { 0.5, 0, false },
        { 0.6, 0, false },
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(testing::Message() << sample.after_seconds << " s, " << sample.dx << " px");
        int64_t old_number = open({ 100, 300, 400, 300 });
        frame();
        desktop.close_window(old_number);
        advance_seconds(0.1);
        frame();
        // The frame after closing already used 0.1 s of the time. The limit of 0.5 s counts from
        // when the window was last seen, not from that frame: the 0.5 row reopens 0.4 s after it
        // and still gets a new id.
        advance_seconds(sample.after_seconds - 0.1);
        int64_t new_number = open({ 100 + sample.dx, 300, 400, 300 });
        frame();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].id, sample.keeps_id ? old_number : new_number);
        // The inherited id stays with the new window.
        advance_seconds(0.1);
        // This scan reports the new number again, so tracking has to remember which old id it
        // stands for.
        frame();
        EXPECT_EQ(windows[0].id, sample.keeps_id ? old_number : new_number);
        desktop.close_window(new_number);
        frame();
        advance_seconds(3);
        frame();
    }
}

TEST_F(WindowTracking, TwoWindowsReopenedInOnePlaceDoNotShareTheOldId)
{
    int64_t old_number = open({ 100, 300, 400, 300 });
    frame();
    desktop.close_window(old_number);
    advance_seconds(0.1);
    frame();
    int64_t first = open({ 100, 300, 400, 300 });
    // One pixel off, within the two that are tolerated, so both windows would qualify for the old
    // id. The front one, opened last, gets it and the other keeps its own number.
    int64_t second = open({ 101, 300, 400, 300 });
    frame();
    EXPECT_EQ(ids(), (std::vector<int64_t> { old_number, first }));
    EXPECT_NE(second, first);
}

TEST_F(WindowTracking, TheInheritedIdKeepsItsAccessibilityVerdict)
{
    AX_TRUSTED = true;
    int64_t old_number = open({ 100, 300, 400, 300 });
    frame();
    desktop.close_window(old_number);
    advance_seconds(0.1);
    frame();
    ScriptedWindow toolbar_window { 0, EDITOR_PID, "Editor", 0, 1.0, PointRect { 100, 300, 400, 300 }, true, true };
    // The scan files its verdict under the new number, while everything after tracking uses the
    // inherited id. The verdict must be found under both, or the window would lose its toolbar
    // radius of 26.
    int64_t new_number = desktop.open_window(toolbar_window);
    frame();
    ASSERT_EQ(ids(), (std::vector<int64_t> { old_number }));
    EXPECT_EQ(scan.ax_verdicts.at(new_number).verdict, AxVerdict::Toolbar);
    EXPECT_EQ(scan.ax_verdicts.at(old_number).verdict, AxVerdict::Toolbar);
    EXPECT_EQ(corner_radii.at(window_key(old_number)), 26.0f);
}

struct FadeCase {
    double alpha_after;
    bool kept;
};

TEST_F(WindowTracking, AWindowFadingAsItLeavesIsClosing)
{
    const FadeCase cases[] = { { 0.95, false }, { 0.99, true }, { 1.0, true } };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.alpha_after);
        int64_t number = open({ 100, 300, 400, 300 });
        frame();
        desktop.set_window_alpha(number, sample.alpha_after);
        // No frame runs between the fade and the leaving, so the lower alpha can only be learnt
        // after the window has left the list. 0.95 counts as fading out, 0.99 does not.
        desktop.minimise_window(number);
        advance_seconds(0.1);
        frame();
        EXPECT_EQ(scan.keep_ids == std::vector<int64_t> { number }, sample.kept);
        desktop.close_window(number);
        frame();
        advance_seconds(3);
    }
}

TEST_F(WindowTracking, AWindowResizedWithinTheLastMomentIsClosing)
{
    int64_t number = open({ 100, 300, 400, 300 });
    frame();
    advance_seconds(0.1);
    // Four pixels wider at scale 1. A size that changed just before the window went is taken for a
    // closing animation, so minimising it now does not keep its pile.
    desktop.move_window(number, { 100, 300, 404, 300 });
    frame();
    desktop.minimise_window(number);
    advance_seconds(0.1);
    frame();
    EXPECT_TRUE(scan.keep_ids.empty());

    // Three pixels at scale 1 is no change.
    int64_t steady = open({ 100, 300, 400, 300 });
    frame();
    advance_seconds(0.1);
    desktop.move_window(steady, { 100, 300, 403, 300 });
    frame();
    desktop.minimise_window(steady);
    advance_seconds(0.1);
    frame();
    EXPECT_EQ(scan.keep_ids, (std::vector<int64_t> { steady }));
}

TEST_F(WindowTracking, SizeSamplesOlderThanTheWindowAreDropped)
{
    int64_t number = open({ 100, 300, 400, 300 });
    frame();
    desktop.move_window(number, { 100, 300, 500, 300 });
    advance_seconds(1.2);
    frame();
    // A sample exactly 1.2 s old stays.
    ASSERT_EQ(scan.size_history.at(number).size(), 2u);
    EXPECT_EQ(scan.size_history.at(number).front().width, 400);
    advance_seconds(0.001);
    frame();
    // Every frame adds a sample, even when the size is the same. The 400 wide one is now 1.201 s
    // old and dropped; the two left are both 500 wide.
    ASSERT_EQ(scan.size_history.at(number).size(), 2u);
    EXPECT_EQ(scan.size_history.at(number).front().width, 500);

    // The old size is forgotten, so leaving now is going away unchanged.
    advance_seconds(1.3);
    frame();
    desktop.minimise_window(number);
    frame();
    EXPECT_EQ(scan.keep_ids, (std::vector<int64_t> { number }));
}

TEST_F(WindowTracking, WithoutTheListOfAllWindowsAVanishedWindowCountsAsClosed)
{
    int64_t number = open({ 100, 300, 400, 300 });
    frame();
    desktop.minimise_window(number);
    // Only the list of all windows can tell a minimised window from a closed one. Without it the
    // window counts as closed, and its id is not kept.
    desktop.fail_all_windows_list(true);
    advance_seconds(0.1);
    frame();
    EXPECT_TRUE(scan.keep_ids.empty());
}

TEST_F(WindowTracking, AnOverlayOffsetCountsAsAChangeEveryScan)
{
    desktop.open_window(ScriptedWindow { 1, 1, "Tovrin", 20, 1.0, PointRect { 300, 0, 1920, 1080 } });
    open({ 600, 300, 400, 300 });
    frame();
    // Nothing on the desktop changes after this, but the clock must move on, or the time noted by
    // the first frame would pass the check as well.
    advance_seconds(0.1);
    frame();
    EXPECT_EQ(tracking.window_list_changed_at, now());
}

// A measured Dock at scale 2, with the screen given in pixels. The menu bar is opened because the
// Dock counts as hidden on a screen without one.
class DockPseudoWindow : public WindowTracking {
protected:
    DockPseudoWindow()
    {
        scale = 2.0f;
        screens.rects = { ScreenRects { Rect { 0, 0, 2880, 2200 }, Rect { 0, 50, 2880, 1990 } } };
        publish_dock(Rect { 100, 2000, 1900, 2160 });
        show_menu_bar();
    }
};

TEST_F(DockPseudoWindow, OnVersion26TheDockIsWidenedAndRounder)
{
    // From the published rectangle the left edge moves out by 1, the right by 3, the top down by
    // 10 and the bottom down by 9: 100 - 1 = 99, 1900 + 3 = 1903, 2000 + 10 = 2010, 2160 + 9 =
    // 2169.
    os_version = 26;
    int64_t window = open({ 100, 300, 400, 300 });
    frame();
    ASSERT_EQ(ids(), (std::vector<int64_t> { DOCK_WINDOW_ID, window }));
    EXPECT_EQ(windows[0].rect, (Rect { 99, 2010, 1903, 2169 }));
    EXPECT_TRUE(windows[0].top_visible);
    EXPECT_EQ(corner_radii.at(window_key(DOCK_WINDOW_ID)), 46.0f);
}

TEST_F(DockPseudoWindow, EarlierTheDockIsAsProbed)
{
    frame();
    ASSERT_EQ(ids(), (std::vector<int64_t> { DOCK_WINDOW_ID }));
    EXPECT_EQ(windows[0].rect, (Rect { 100, 2000, 1900, 2160 }));
    EXPECT_EQ(corner_radii.at(window_key(DOCK_WINDOW_ID)), 80.0f);
}

TEST_F(DockPseudoWindow, FramesWithoutAScanKeepOneDockEntry)
{
    int64_t window = open({ 100, 300, 400, 300 });
    frame();
    // The list already holds the Dock's entry from the frame before, so tracking must not simply
    // add another at the front.
    frame(false);
    frame(false);
    EXPECT_EQ(ids(), (std::vector<int64_t> { DOCK_WINDOW_ID, window }));
}

TEST_F(DockPseudoWindow, AnAutohiddenDockKeepsItsPile)
{
    // The Dock's window has to be seen once before its absence means hidden. The tests above never
    // show it and still list the Dock.
    show_dock_window();
    frame();
    EXPECT_EQ(ids(), (std::vector<int64_t> { DOCK_WINDOW_ID }));
    desktop.close_window(dock_window);
    frame();
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(scan.keep_ids, (std::vector<int64_t> { DOCK_WINDOW_ID }));
    // No scan refills the ids on this frame, so the kept id must neither be lost nor be added
    // twice.
    frame(false);
    EXPECT_EQ(scan.keep_ids, (std::vector<int64_t> { DOCK_WINDOW_ID }));
}

TEST_F(DockPseudoWindow, InAFullScreenSpaceWithoutMenuBarTheDockIsKept)
{
    desktop.close_window(menu_bar);
    frame();
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(scan.keep_ids, (std::vector<int64_t> { DOCK_WINDOW_ID }));
}

TEST_F(DockPseudoWindow, ADockOffEveryScreenIsKept)
{
    // The screen ends at x = 2880, so this rectangle touches none. The id is kept in case the Dock
    // comes back.
    publish_dock(Rect { 5000, 2000, 6000, 2100 });
    frame();
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(scan.keep_ids, (std::vector<int64_t> { DOCK_WINDOW_ID }));
}

TEST_F(WindowTracking, WithoutADockRectNothingIsAddedAndTheGroundBehindTheDockIsCleared)
{
    show_menu_bar();
    frame();
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(scan.keep_ids.empty());
    ASSERT_EQ(tracking.ground_screens.size(), 1u);
    // The usable bottom of a bottom-Dock screen is lowered to the frame's.
    EXPECT_EQ(tracking.ground_screens[0].usable, (Rect { 0, 25, 1920, 1080 }));
    EXPECT_EQ(clear_ground, (std::vector<uint8_t> { 1 }));

    // Once the Dock is measured its own entry carries the snow, so the ground behind it no longer
    // has to be cleared.
    publish_dock(Rect { 500, 1010, 1400, 1080 });
    frame();
    EXPECT_EQ(clear_ground, (std::vector<uint8_t> { 0 }));
}

TEST_F(WindowTracking, GroundFlagsPerScreen)
{
    screens = two_screens();
    // One flag more than there are screens, to show that only the flags of present screens are
    // written.
    clear_ground = { 1, 1, 1 };
    show_menu_bar();
    frame();
    // The first screen has an unmeasured bottom Dock; the second has none; a
    // third flag from an earlier screen set is left as it was.
    EXPECT_EQ(clear_ground, (std::vector<uint8_t> { 1, 0, 1 }));
    EXPECT_EQ(tracking.ground_screens[1].usable, screens.rects[1].usable);

    // Without the menu bar (a full-screen Space) the Dock counts as hidden.
    desktop.close_window(menu_bar);
    frame();
    // A hidden Dock leaves nothing to clear behind, even though its rectangle is still unknown.
    EXPECT_EQ(clear_ground[0], 0);
}

TEST_F(WindowTracking, MenuBarAndDockChangesAreLoggedAndReprobed)
{
    show_menu_bar();
    frame();
    EXPECT_TRUE(log.contains("menu bar on screen: [true], Dock window on screen: [false]"));
    EXPECT_EQ(DOCK_PROBE_COUNTDOWN.load(), 20);
    // Set to zero so that the quiet frames below would show if they started the countdown again
    // without a change.
    DOCK_PROBE_COUNTDOWN = 0;
    log.clear();
    frame();
    frame(false);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(DOCK_PROBE_COUNTDOWN.load(), 0);
    show_dock_window();
    frame();
    // The log was cleared before, so comparing all its lines also shows that one change gives one
    // line.
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "menu bar on screen: [true], Dock window on screen: [true]" }));
}

TEST_F(WindowTracking, TheScanDebugLineIsLoggedOnChangesOnly)
{
    debug_windows = true;
    show_menu_bar();
    int64_t number = open({ 100, 300, 400, 300 });
    frame();
    // The menu bar is not counted among the windows, so `wins` is 1. The bracketed lists other
    // than `away` and `full` have one item per screen.
    const std::string first = "scan: wins=1 away=[] swipe=[(0, 0)] elsewhere=[false] overlay=[false] full=[] menubar=[true] dockwin=[false]";
    EXPECT_TRUE(log.contains(first));
    log.clear();
    frame();
    EXPECT_TRUE(log.lines().empty());
    desktop.minimise_window(number);
    advance_seconds(0.1);
    frame();
    EXPECT_TRUE(log.contains(fmt::format("scan: wins=0 away=[{}] swipe=[(0, 0)] elsewhere=[false] overlay=[false] full=[] menubar=[true] dockwin=[false]", number)));
}

TEST_F(WindowTracking, CornerRadiiFollowTheAccessibilityVerdicts)
{
    AX_TRUSTED = true;
    scale = 2.0f;
    screens.rects = { ScreenRects { Rect { 0, 0, 2880, 2200 }, Rect { 0, 50, 2880, 1990 } } };
    desktop.set_bundle_pid("ru.keepcoder.Telegram", 43);
    int64_t plain = open({ 100, 300, 400, 300 });
    int64_t toolbar = desktop.open_window(ScriptedWindow { 0, EDITOR_PID, "Editor", 0, 1.0, PointRect { 600, 300, 400, 300 }, true, true });
    int64_t rounded = desktop.open_window(ScriptedWindow { 0, 43, "Rounded", 0, 1.0, PointRect { 100, 700, 400, 300 } });
    frame();
    EXPECT_EQ(corner_radii.at(window_key(plain)), 20.0f);
    EXPECT_EQ(corner_radii.at(window_key(toolbar)), 52.0f);
    EXPECT_EQ(corner_radii.at(window_key(rounded)), 20.0f);

    // No window changes here, so the new radius comes from the version alone: from 26 on the
    // rounded application gets its own 29 x 2 = 58, before that the plain 10 x 2 = 20.
    os_version = 26;
    frame();
    EXPECT_EQ(corner_radii.at(window_key(rounded)), 58.0f);
}

}
}
