// The event tap's decisions, driven through a scripted tap: which presses
// are taken, passed or end tree editing, the matching releases, the log
// lines, and the time-outs that remove the tap.

#include "frame/event_tap.h"

#include "base/clock.h"
#include "base/log.h"
#include "frame/click_input.h"
#include "frame/frame_function.h"
#include "frame/frame_hooks.h"
#include "render/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

// A tap that only counts what the callback asked of it.
class ScriptedTap final : public PointerTap {
public:
    // Returning false reads as a tap that could not be created, which is what the failed-creations
    // test at the end counts on. The callbacks are never called from here; the tests call
    // handle_tap_event themselves.
    bool run(const PointerTapCallbacks&, void (*)()) override { return false; }
    void reenable() override { ++reenabled; }
    void remove() override { ++removed; }

    int reenabled { 0 };
    int removed { 0 };
};

// The hooks are plain functions without a capture, so what they answer and what they record lives
// in globals. The fixture's constructor resets them before each test.
bool EDITING = false;
int LEFT_EDIT = 0;
bool editing() { return EDITING; }
void leave_edit() { ++LEFT_EDIT; }
bool MENU_OPEN = false;
bool menu_open() { return MENU_OPEN; }
std::optional<bool> PANEL_HIT = false;
std::optional<bool> in_panel(float, float) { return PANEL_HIT; }
std::vector<std::string> REPORTS;
void record_report(std::string_view text) { REPORTS.emplace_back(text); }

// The tap's press state, time-out history and attempt count outlive a single test, as do the hooks
// and hit rectangles, so the fixture sets them up in its constructor and resets the tap again in
// its destructor.
class EventTap : public ::testing::Test {
protected:
    EventTap()
        : scoped(manual)
    {
        reset_event_tap_for_test();
        reset_click_input();
        EDITING = false;
        LEFT_EDIT = 0;
        MENU_OPEN = false;
        PANEL_HIT = false;
        REPORTS.clear();
        FrameTreeHooks hooks {};
        hooks.tree_edit_mode = editing;
        hooks.leave_tree_edit_mode = leave_edit;
        set_frame_tree_hooks(hooks);
        set_tap_hooks(TapHooks { menu_open, in_panel, nullptr, record_report });
        // Events arrive in points and the rectangles are in pixels, so the scale decides what a
        // press hits: (100,260) is looked up as (200,520), inside the snow below.
        MAX_BACKING_SCALE = 2.0f;
        {
            // The inner block gives up this lock before the tree's lock is taken, so the two are
            // never held together here.
            std::lock_guard guard(SNOW_GRAB_RECTS.lock);
            SNOW_GRAB_RECTS.rects = { Rect { 100, 500, 300, 540 } };
        }
        std::lock_guard guard(TREE_HIT_RECTS.lock);
        TREE_HIT_RECTS.rects = { Rect { 1000, 200, 1200, 600 } };
    }
    ~EventTap() override
    {
        reset_event_tap_for_test();
        reset_click_input();
        reset_frame_tree_hooks_for_test();
        MAX_BACKING_SCALE = 1.0f;
        std::lock_guard guard(TREE_HIT_RECTS.lock);
        TREE_HIT_RECTS.rects.clear();
    }

    // Points; the rectangles above are in pixels at twice that.
    TapVerdict press(double x, double y, bool shift, int64_t window = 0)
    {
        // Both halves of the handling run before the verdict is returned, so a test sees the log
        // lines, queued clicks and hook calls of either half. A test that sends an event by hand
        // must make both calls too.
        TapVerdict verdict = handle_tap_event(TapEvent { TapEventKind::LeftDown, x, y, shift, window }, tap);
        finish_tap_event();
        return verdict;
    }
    TapVerdict release(double x, double y)
    {
        TapVerdict verdict = handle_tap_event(TapEvent { TapEventKind::LeftUp, x, y, false, 0 }, tap);
        finish_tap_event();
        return verdict;
    }
    std::vector<ClickEvent> queued()
    {
        // The copy is made under the lock and outlives it, so a test can compare it freely.
        std::lock_guard guard(CLICK_QUEUE.lock);
        return CLICK_QUEUE.events;
    }

    // The clock has to be declared before the ScopedClock that refers to it: members are built in
    // this order and destroyed in reverse.
    ManualClock manual;
    ScopedClock scoped;
    ScriptedTap tap;
    LogCapture log;
};

TEST(TapDecision, TheTable)
{
    struct Case {
        bool editing, own, over_tree, over_snow;
        TapDecision decision;
    };
    // An own press passes even with tree and snow beneath it. Outside editing, snow is enough for
    // Take, and a press on nothing is EndEdit only while editing. There is no Shift among the
    // inputs, so the caller has to account for it.
    const Case cases[] = {
        { false, false, false, false, TapDecision::Pass },
        { false, false, false, true, TapDecision::Take },
        { true, true, true, true, TapDecision::Pass },
        { true, false, true, false, TapDecision::Take },
        { true, false, false, true, TapDecision::Take },
        { true, false, false, false, TapDecision::EndEdit },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide_tap(c.editing, c.own, c.over_tree, c.over_snow), c.decision);
    EXPECT_EQ(format_tap_decision(TapDecision::Take), "Take");
    EXPECT_EQ(format_tap_decision(TapDecision::Pass), "Pass");
    EXPECT_EQ(format_tap_decision(TapDecision::EndEdit), "EndEdit");
}

TEST_F(EventTap, APlainPressPassesUntouchedAndLogsNothing)
{
    // The point is on the snow, (200,520) in pixels, so the missing Shift alone makes this press
    // pass.
    EXPECT_EQ(press(100.0, 260.0, false), TapVerdict::Pass);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(release(100.0, 260.0), TapVerdict::Pass);
}

TEST_F(EventTap, AShiftPressOnSnowIsTakenAndSoIsItsReleaseFarAway)
{
    EXPECT_EQ(press(100.0, 260.0, true), TapVerdict::Swallow);
    EXPECT_TRUE(PRESS_TAKEN);
    EXPECT_TRUE(log.contains("tap: press at (200,520) shift=true editing=false over snow=true frame=false window=0 own=false: Take"));
    // The release lands at (1800,20) in pixels, outside both rectangles. It is swallowed because
    // its press was; otherwise an application would get a release without a press.
    EXPECT_EQ(release(900.0, 10.0), TapVerdict::Swallow);
    // The middle value is 1 for the press and 0 for the release, and the coordinates are already
    // in pixels.
    EXPECT_EQ(queued(), (std::vector<ClickEvent> { { 200.0f, 1, 520.0f }, { 1800.0f, 0, 20.0f } }));
    // The next release is not the taken press's.
    EXPECT_EQ(release(900.0, 10.0), TapVerdict::Pass);
}

TEST_F(EventTap, AShiftPressBesideTheSnowPasses)
{
    // This is y 400 in pixels, above the snow's top edge at 500, so Shift makes no difference.
    EXPECT_EQ(press(100.0, 200.0, true), TapVerdict::Pass);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(log.contains("tap: press at (200,400) shift=true editing=false over snow=false frame=false window=0 own=false: Pass"));
}

TEST_F(EventTap, WhileEditingPressesOnTheTreeAreTakenOwnOnesPassAndOthersEndEditing)
{
    EDITING = true;
    // (1100,400) in pixels is inside the tree's rectangle, and the window number 77 does not stop
    // the press from being taken.
    EXPECT_EQ(press(550.0, 200.0, false, 77), TapVerdict::Swallow); // on the tree, no Shift needed
    EXPECT_EQ(release(550.0, 200.0), TapVerdict::Swallow);

    // The same point is now an own press, first through the panel and then through the open menu.
    // Either one is enough, and neither ends editing.
    PANEL_HIT = true;
    EXPECT_EQ(press(550.0, 200.0, false), TapVerdict::Pass);
    PANEL_HIT = false;
    MENU_OPEN = true;
    EXPECT_EQ(press(550.0, 200.0, false), TapVerdict::Pass);
    MENU_OPEN = false;
    EXPECT_EQ(LEFT_EDIT, 0);

    // (20,20) is on neither rectangle. The press ends editing once and still passes, so the window
    // under it gets its click.
    EXPECT_EQ(press(10.0, 10.0, false, 5), TapVerdict::Pass);
    EXPECT_EQ(LEFT_EDIT, 1);
    EXPECT_TRUE(log.contains("tap: press at (20,20) shift=false editing=true over snow=false frame=false window=5 own=false: EndEdit"));
}

TEST_F(EventTap, TwoTimeOutsWithinAMinuteRemoveTheTapAndSwitchSnowballsOff)
{
    TapEvent timeout { TapEventKind::DisabledByTimeout, 0.0, 0.0, false, 0 };
    tap_seconds(); // the process starts now
    handle_tap_event(timeout, tap);
    finish_tap_event();
    EXPECT_EQ(tap.reenabled, 1);
    EXPECT_TRUE(log.contains("event tap: disabled by timeout, re-enabled"));

    // A gap of exactly 60 s no longer counts as within a minute.
    manual.advance_seconds(60.0); // 60 s apart: only re-enabled
    handle_tap_event(timeout, tap);
    finish_tap_event();
    EXPECT_EQ(tap.reenabled, 2);
    EXPECT_EQ(tap.removed, 0);

    // The gap is measured from the second time-out, which was only re-enabled, so this one at 119
    // s removes the tap and leaves the re-enable count at 2.
    manual.advance_seconds(59.0);
    handle_tap_event(timeout, tap);
    finish_tap_event();
    EXPECT_EQ(tap.removed, 1);
    EXPECT_EQ(tap.reenabled, 2);
    // 119 is 60 + 59 seconds since the first tap_seconds() call; the stored end is 301 s after
    // that, one more than the five minutes in the log line.
    EXPECT_EQ(SNOWBALLS_OFF_UNTIL.load(), 119u + 301u);
    EXPECT_TRUE(log.contains("event tap: timed out twice in a minute, removed; snowballs off for 5 minutes"));
    EXPECT_EQ(REPORTS, (std::vector<std::string> { "event tap: timed out twice in a minute, removed" }));

    // No tap starts while snowballs are off.
    start_event_tap_thread(tap);
    EXPECT_FALSE(EVENT_TAP_RUNNING);

    handle_tap_event(TapEvent { TapEventKind::DisabledByUserInput, 0.0, 0.0, false, 0 }, tap);
    finish_tap_event();
    EXPECT_TRUE(log.contains("event tap: disabled by user input, re-enabled"));
}

TEST_F(EventTap, FailedCreationsAreLoggedOnTheFirstThreeAndEveryThirtiethAttempt)
{
    // Each call makes one attempt, because run() returns false at once, so 61 calls are attempts 1
    // to 61.
    for (int i = 0; i < 61; ++i)
        run_event_tap(tap);
    std::vector<std::string> lines = log.lines();
    std::vector<std::string> expected;
    for (int attempt : { 1, 2, 3, 31, 61 })
        expected.push_back("event tap: CGEventTapCreate failed (attempt " + std::to_string(attempt) + "), snowballs off for now, retrying");
    // Comparing the whole log also proves that the other 56 attempts wrote nothing.
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(EVENT_TAP_RUNNING);
}

}
}
