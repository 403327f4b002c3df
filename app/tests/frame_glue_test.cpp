// The event tap's hooks as start-up fills them: which windows are the
// application's own, and what a press on them does while trees are edited.

#include "app/frame_glue.h"

#include "base/log.h"
#include "decor/tree_drag.h"
#include "frame/event_tap.h"
#include "platform/headless/headless_desktop.h"
#include "render/screens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace tovrin {
namespace {

// Runs the hooks that start-up installs in the event tap against a scripted headless desktop. The
// fixture installs the hooks and records this process's id; the tests then open windows with
// chosen owners and levels and ask the hooks directly, or hand in a press and look at the verdict,
// the log and the tree editing flag. The hooks and that flag outlive a test, so teardown puts them
// back. The tap passed with a press is a stub, because the tests supply the events themselves.
class NoTap final : public PointerTap {
public:
    bool run(const PointerTapCallbacks&, void (*)()) override { return false; }
    void reenable() override { }
    void remove() override { }
};

class OwnWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset goes before the install, so hooks left by an earlier test can't pass for those
        // start-up fills.
        reset_event_tap_for_test();
        install_start_hooks();
        own_pid = static_cast<int32_t>(::getpid());
    }
    void TearDown() override
    {
        TREE_EDIT_MODE.store(false);
        reset_screens_for_test();
        reset_event_tap_for_test();
        reset_frame_glue_for_test();
    }

    int64_t open(int32_t owner, double layer)
    {
        ScriptedWindow window;
        window.owner_pid = owner;
        window.owner_name = owner == own_pid ? "Tovrin" : "Editor";
        window.layer = layer;
        window.bounds = PointRect { 100, 100, 300, 200 };
        return desktop.open_window(window);
    }

    HeadlessDesktop desktop;
    // Declared after the desktop because members are destroyed in reverse order: the scope over
    // the table ends while the desktop still exists.
    ScopedPlatform scoped { desktop.table() };
    int32_t own_pid { 0 };
};

TEST_F(OwnWindowTest, OwnWindowsAreThisProcesssWindowsOtherThanTheOverlays)
{
    int64_t settings = open(own_pid, 0);
    int64_t panel = open(own_pid, 3);
    // NaN compares unequal to every number, 20 included, so a missing level must not make a window
    // count as an overlay.
    int64_t unknown_level = open(own_pid, std::nan(""));
    int64_t at_overlay_level = open(own_pid, 20);
    // Same owner and level as the settings window: its number in the overlay list is all that sets
    // it apart.
    int64_t overlay = open(own_pid, 0);
    int64_t other = open(400, 0);
    {
        std::lock_guard guard(OVERLAY_WINDOW_NUMBERS.lock);
        OVERLAY_WINDOW_NUMBERS.numbers = { overlay };
    }
    struct Case {
        const char* name;
        int64_t window;
        bool own;
    };
    const Case cases[] = {
        { "settings window", settings, true },
        { "floating panel", panel, true },
        { "window without a level", unknown_level, true },
        { "window at the overlays' level", at_overlay_level, false },
        { "overlay window", overlay, false },
        { "another application's window", other, false },
        { "no window", 0, false },
        { "negative number", -1, false },
        { "window that does not exist", other + 100, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(tap_hooks().is_own_window(test.window), test.own);
    }
}

// While trees are edited a press on one of our windows passes and editing
// goes on; a press on another application's window ends editing.
TEST_F(OwnWindowTest, APressOnAnOwnWindowKeepsTreeEditing)
{
    int64_t settings = open(own_pid, 0);
    int64_t other = open(400, 0);
    NoTap tap;
    LogCapture log;
    struct Case {
        int64_t window;
        const char* decision;
        bool still_editing;
    };
    const Case cases[] = { { settings, "own=true: Pass", true }, { other, "own=false: EndEdit", false } };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.decision);
        // Set for each case, since the press on the other application's window ends editing.
        TREE_EDIT_MODE.store(true);
        log.clear();
        TapEvent press;
        // The point (150, 150) lies inside both windows, so the window number decides, not the
        // position.
        press.x = 150;
        press.y = 150;
        press.window = test.window;
        // Both presses pass; the decision shows in the log line and the flag.
        EXPECT_EQ(handle_tap_event(press, tap), TapVerdict::Pass);
        finish_tap_event();
        ASSERT_FALSE(log.lines().empty());
        EXPECT_TRUE(log.lines()[0].ends_with(test.decision)) << log.lines()[0];
        EXPECT_EQ(TREE_EDIT_MODE.load(), test.still_editing);
    }
}

}
}
