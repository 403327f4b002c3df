/*
 * Checks the recording toolkit from both sides: code sets up controls, menus, alerts and windows,
 * then the test acts as the user and reads the state back. Most tests share a fixture that
 * installs a manual clock and a run loop, so timers move when a test advances the clock and runs
 * the loop. The placement tests stand apart: one checks the fitting rule on plain rectangles, the
 * other checks that recorded windows follow it on the screens of an installed headless desktop.
 */
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_run_loop.h"
#include "platform/headless/recording_toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

// The order of the members matters: the scoped clock refers to clock_, so clock_ is declared first
// and destroyed after it, and the loop is built once the manual clock is in place.
class RecordingToolkitTest : public ::testing::Test {
protected:
    RecordingToolkitTest()
        : scoped_clock_(clock_)
    {
        set_run_loop(&loop_);
    }
    // Runs before the members are destroyed, so the global run loop pointer is cleared while loop_
    // still exists.
    ~RecordingToolkitTest() override { set_run_loop(nullptr); }

    ManualClock clock_;
    ScopedClock scoped_clock_;
    HeadlessRunLoop loop_;
    RecordingToolkit toolkit_;
};

TEST_F(RecordingToolkitTest, ControlsChangedFromCodeFireNothingAndUserPressesFireOnce)
{
    int fired = 0;
    std::vector<ViewHandle> controls = { toolkit_.make_view(ViewKind::Button), toolkit_.make_view(ViewKind::Switch),
        toolkit_.make_view(ViewKind::SegmentedControl), toolkit_.make_view(ViewKind::PopUpButton),
        toolkit_.make_view(ViewKind::TextField) };
    // Each control gets both hooks and the whole set of setters, even those meant for other kinds,
    // so a setter that fires a hook on any of these five kinds shows up in the shared counter.
    for (const ViewHandle& control : controls) {
        control->set_action([&] { ++fired; });
        control->set_text_changed([&] { ++fired; });
        control->set_segments({ "a", "b" });
        control->add_item("one", 1);
        control->add_item("two", 2);
        control->set_on(true);
        control->select_segment(1);
        control->select_item(1);
        control->set_text("typed");
    }
    EXPECT_EQ(fired, 0);

    // The handles are of the general View type; the user's actions exist on RecordedView alone. A
    // cast to a reference throws on a wrong type, where a pointer cast would give null.
    auto& button = dynamic_cast<RecordedView&>(*controls[0]);
    auto& toggle = dynamic_cast<RecordedView&>(*controls[1]);
    auto& segments = dynamic_cast<RecordedView&>(*controls[2]);
    auto& pop_up = dynamic_cast<RecordedView&>(*controls[3]);
    auto& field = dynamic_cast<RecordedView&>(*controls[4]);
    EXPECT_TRUE(button.press());
    EXPECT_TRUE(toggle.press());
    // The loop above switched it on, so one press flips it off.
    EXPECT_FALSE(toggle.on());
    EXPECT_TRUE(segments.choose_segment(0));
    EXPECT_EQ(segments.selected_segment(), 0);
    EXPECT_TRUE(pop_up.choose_item(0));
    EXPECT_EQ(pop_up.selected_item(), 0);
    EXPECT_TRUE(field.type_text("Lviv"));
    // One call for each of the five controls. Typing runs the change hook and not the action as
    // well, or the count would be six.
    EXPECT_EQ(fired, 5);

    // Hidden or disabled controls, and controls inside a hidden view, cannot be pressed.
    auto parent = toolkit_.make_view(ViewKind::View);
    // The button's own hidden flag stays false; the press is refused because of the hidden parent.
    parent->add_subview(controls[0]);
    parent->set_hidden(true);
    EXPECT_FALSE(button.press());
    toggle.set_enabled(false);
    EXPECT_FALSE(toggle.press());
    EXPECT_EQ(fired, 5);
}

TEST_F(RecordingToolkitTest, PopUpIndexesCountSeparatorsAndHiddenItems)
{
    ViewHandle pop_up = toolkit_.make_view(ViewKind::PopUpButton);
    pop_up->add_item("Small", 0);
    pop_up->add_item("Medium", 1);
    // Adding returns the index of the new entry. Separators take an index too, so "Custom" comes
    // to stand at 3 and not at 2.
    EXPECT_EQ(pop_up->add_separator_item(), 2u);
    EXPECT_EQ(pop_up->add_item("Custom", 3), 3u);
    pop_up->set_item_hidden(1, true);
    pop_up->set_item_enabled(3, false);
    auto& recorded = dynamic_cast<RecordedView&>(*pop_up);
    // Three different reasons to refuse: item 1 is hidden, 2 is a separator and 3 is disabled.
    EXPECT_FALSE(recorded.choose_item(1));
    EXPECT_FALSE(recorded.choose_item(2));
    EXPECT_FALSE(recorded.choose_item(3));
    EXPECT_EQ(pop_up->item_tag(3), 3);
    EXPECT_TRUE(pop_up->item_is_separator(2));
    // The refused picks changed nothing. The selection is expected at the first item, not at the
    // initial -1, although the test never selected one.
    EXPECT_EQ(pop_up->selected_item(), 0);
}

TEST_F(RecordingToolkitTest, ATimerDueDuringAnAlertFiresAfterItClosesWhileTheMainQueueRunsDuringIt)
{
    std::vector<std::string> events;
    loop_.add_repeating_timer(2.0, [&] { events.push_back("tick"); });
    loop_.add_one_shot_timer(0.5, [&] { events.push_back("check"); });
    // This function runs inside run_alert, while the alert is up. Its three seconds make both
    // timers due (at 2.0 and 0.5), but run_pending() must run the posted job alone.
    toolkit_.script_alert([&](const AlertSpec&) {
        loop_.post([&] { events.push_back("queued"); });
        clock_.advance_seconds(3.0);
        loop_.run_pending();
        events.push_back("answered");
        // The second button, "Cancel": responses count up from ALERT_FIRST_BUTTON, so this is the
        // 1001 checked below.
        return ALERT_FIRST_BUTTON + 1;
    });
    int64_t response = toolkit_.run_alert({ "Message", "Details", { "OK", "Cancel" } });
    EXPECT_EQ(response, 1001);
    EXPECT_EQ(events, (std::vector<std::string> { "queued", "answered" }));

    loop_.run_pending();
    // Each held timer fires once after the alert. "tick" is expected before "check" although it
    // was due later: here they fire in the order they were added, not by due time.
    EXPECT_EQ(events, (std::vector<std::string> { "queued", "answered", "tick", "check" }));
    // The one-shot timer is gone; the repeating one fires again two seconds on.
    EXPECT_EQ(loop_.timer_count(), 1u);
    clock_.advance_seconds(2.0);
    loop_.run_pending();
    EXPECT_EQ(events.back(), "tick");
    // Four events before and one new tick; a second "check" would make it six.
    EXPECT_EQ(events.size(), 5u);
}

TEST_F(RecordingToolkitTest, AlertsAnswerInScriptOrderAndDefaultToTheFirstButton)
{
    // 1002 picks the third button, "C". The answer is used up by the first alert, so the second
    // one falls back to 1000.
    toolkit_.script_alert_answer(1002);
    EXPECT_EQ(toolkit_.run_alert({ "a", "", { "A", "B", "C" } }), 1002);
    EXPECT_EQ(toolkit_.run_alert({ "b", "", { "A", "B" } }), 1000);
    // Alerts are recorded whether their answer was scripted or not.
    ASSERT_EQ(toolkit_.alerts().size(), 2u);
    EXPECT_EQ(toolkit_.alerts()[1].message, "b");
}

TEST_F(RecordingToolkitTest, RemovedOneShotTimersNeverFire)
{
    int fired = 0;
    uint64_t timer = loop_.add_one_shot_timer(0.5, [&] { ++fired; });
    loop_.remove_timer(timer);
    clock_.advance_seconds(1.0);
    loop_.run_pending();
    EXPECT_EQ(fired, 0);
    // Removing a timer that is already gone must do nothing.
    loop_.remove_timer(timer);
}

TEST_F(RecordingToolkitTest, MenuPressesSkipHiddenDisabledAndSeparatorItems)
{
    // Made directly and not through make_menu(), since the calls that play the user need the
    // RecordedMenu type.
    auto menu = std::make_shared<RecordedMenu>();
    int pressed = 0;
    menu->add_item("Visible", [&] { ++pressed; });
    // The returned indexes (1, 2 and 3 for the next entries) stay valid when items are hidden or
    // disabled, because such items keep their place.
    size_t hidden = menu->add_item("Hidden", [&] { ++pressed; });
    size_t separator = menu->add_separator();
    size_t disabled = menu->add_item("Disabled", [&] { ++pressed; });
    menu->set_hidden(hidden, true);
    menu->set_enabled(disabled, false);
    int opened = 0;
    menu->set_will_open([&] { ++opened; });
    std::vector<bool> tracking;
    toolkit_.set_menu_tracking_observer([&](bool open) { tracking.push_back(open); });
    toolkit_.open_menu(*menu);
    toolkit_.close_menu();
    EXPECT_EQ(opened, 1);
    // Opening reports true to the observer and closing reports false; the will-open hook ran for
    // the opening alone.
    EXPECT_EQ(tracking, (std::vector<bool> { true, false }));
    // The menu was closed above, and a press still works: it depends on the state of the item, not
    // on the menu being open.
    EXPECT_TRUE(menu->press(0));
    EXPECT_FALSE(menu->press(hidden));
    EXPECT_FALSE(menu->press(separator));
    EXPECT_FALSE(menu->press(disabled));
    EXPECT_EQ(pressed, 1);
    // A hidden item can't be found by its title, just as a user would not see it.
    EXPECT_EQ(menu->find("Hidden"), std::nullopt);
    EXPECT_EQ(menu->find("Visible"), 0u);
}

TEST_F(RecordingToolkitTest, EventMonitorsSeeOnlyTheirEventsAndCanConsumeThem)
{
    std::vector<int32_t> keys;
    // The mask limits the monitor to key presses. Its return value decides whether the event is
    // consumed, so 53 is taken and 36 is seen but passed on.
    uint64_t monitor = toolkit_.add_event_monitor(UI_EVENT_KEY_DOWN, [&](const UiEvent& event) {
        keys.push_back(event.key_code);
        return event.key_code == 53;
    });
    EXPECT_TRUE(toolkit_.send_event({ UI_EVENT_KEY_DOWN, 53, "", false }));
    EXPECT_FALSE(toolkit_.send_event({ UI_EVENT_KEY_DOWN, 36, "\r", false }));
    EXPECT_FALSE(toolkit_.send_event({ UI_EVENT_LEFT_MOUSE_DOWN, -1, "", false }));
    toolkit_.remove_event_monitor(monitor);
    EXPECT_FALSE(toolkit_.send_event({ UI_EVENT_KEY_DOWN, 53, "", false }));
    // The mouse event never reached the monitor, and neither did the second 53, sent after the
    // removal.
    EXPECT_EQ(keys, (std::vector<int32_t> { 53, 36 }));
}

TEST_F(RecordingToolkitTest, WrappingLabelsGrowInHeightAndKeepWithinTheirWidth)
{
    FontSpec font { 13, false };
    // A wrap width of 0 means no wrapping, which gives the height of a single line.
    PointSize one_line = measure_recorded_text("Snow", font, 0);
    // At size 13 a character is 7.15 wide, so 13 characters (92.95) fit in 100 and 14 (100.1)
    // don't. Words stay whole: "Snow is" ends the first line, since "already" would make it 15
    // characters.
    PointSize wrapped = measure_recorded_text("Snow is already falling on your desktop and more", font, 100);
    EXPECT_LE(wrapped.width, 100);
    EXPECT_GT(wrapped.height, one_line.height);
    EXPECT_EQ(measure_recorded_text("", font, 100).width, 0);
}

TEST_F(RecordingToolkitTest, ImagesAreMadeOnlyFromPngData)
{
    std::vector<uint8_t> not_png = { 1, 2, 3 };
    EXPECT_FALSE(toolkit_.image_from_png(not_png, { 18, 18 }));
    std::vector<uint8_t> header = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0,
        0, 36, 0, 0, 0, 36 };
    // The leading bytes of a PNG are enough here, without any pixel data. The pixel width is read
    // from them, while the size in points is the one passed in.
    auto image = toolkit_.image_from_png(header, { 18, 18 });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel_width, 36u);
    EXPECT_EQ(image->size, (PointSize { 18, 18 }));
}

}
}

namespace tovrin {
namespace {

TEST_F(RecordingToolkitTest, CtrlWClosesTheWindowAndCtrlQQuitsUnlessAMonitorTookTheKey)
{
    WindowHandle window = toolkit_.make_window({ { 0, 0, 200, 100 }, WINDOW_TITLED, false, false, "w" });
    auto& recorded = dynamic_cast<RecordedWindow&>(*window);
    window->order_front(true);
    int quits = 0;
    toolkit_.set_quit_shortcut([&quits] { ++quits; });
    // Builds a key event whose other fields keep their defaults. The control flag goes into the
    // field named command, which is where the shortcuts look for it.
    auto key = [](std::string characters, bool control) {
        UiEvent event;
        event.characters = std::move(characters);
        event.command = control;
        return event;
    };

    // Without the modifier "w" is an ordinary key: no monitor or handler is set, so nothing takes
    // it.
    EXPECT_FALSE(toolkit_.press_key(recorded, key("w", false)));
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(toolkit_.press_key(recorded, key("q", true)));
    EXPECT_EQ(quits, 1);
    // A monitor that takes Ctrl-W (the tree panel's keys, say) keeps the window.
    uint64_t monitor = toolkit_.add_event_monitor(UI_EVENT_KEY_DOWN, [](const UiEvent& event) { return event.characters == "w"; });
    EXPECT_TRUE(toolkit_.press_key(recorded, key("w", true)));
    // press_key() returns true whether a monitor or the shortcut took the key, so the window's
    // visibility is what tells the two apart.
    EXPECT_TRUE(window->visible());
    toolkit_.remove_event_monitor(monitor);
    EXPECT_TRUE(toolkit_.press_key(recorded, key("w", true)));
    EXPECT_FALSE(window->visible());
}

}
}

namespace tovrin {
namespace {

// Here y grows upwards: a panel along the bottom raises the y of the visible rectangle, and the
// top of the work area is y plus height, 32 + 736 = 768 on the first screen below.
ScreenInfo screen_with_work_area(PointRect frame, PointRect visible)
{
    ScreenInfo screen;
    screen.frame = frame;
    screen.visible_frame = visible;
    return screen;
}

// A 1366 x 768 screen with a 32-point panel along its bottom, and a second
// one to its right with nothing on it.
const std::vector<ScreenInfo> TWO_SCREENS = {
    screen_with_work_area({ 0, 0, 1366, 768 }, { 0, 32, 1366, 736 }),
    screen_with_work_area({ 1366, 0, 1920, 1080 }, { 1366, 0, 1920, 1080 }),
};

TEST(WindowPlacement, AWindowIsKeptInsideTheWorkAreaOfItsScreenAndATallerContentScrolls)
{
    struct Case {
        const char* name;
        // The content alone; title bar and toolbar stand above it and are counted in chrome.
        PointRect content;
        double chrome;
        std::vector<ScreenInfo> screens;
        WindowPlacement placed;
    };
    // The outer top is y + height + chrome. In the second case it is 300 + 400 + 80 = 780, 12
    // above the work area's 768, so y drops to 288. For the tall content 736 - 80 = 656 points can
    // be shown; its top goes to 768 - 80 = 688, so y is 688 - 751 = -63 and the rectangle keeps
    // its full height. Off the right edge, x becomes 1366 - 300 = 1066.
    const Case cases[] = {
        { "a window inside stays where it is, all of it shown", { 100, 200, 580, 400 }, 80, TWO_SCREENS,
            { { 100, 200, 580, 400 }, 400 } },
        { "a title bar above the work area's top moves down under it", { 100, 300, 580, 400 }, 80, TWO_SCREENS,
            { { 100, 288, 580, 400 }, 400 } },
        { "a bottom under the panel moves up onto it", { 100, 0, 580, 400 }, 80, TWO_SCREENS,
            { { 100, 32, 580, 400 }, 400 } },
        { "a content taller than the work area shows what fits under the title bar, its top at the work area's top",
            { 100, -200, 580, 751 }, 80, TWO_SCREENS, { { 100, -63, 580, 751 }, 656 } },
        { "a window off the right edge moves in", { 1300, 200, 300, 200 }, 28, { TWO_SCREENS[0] },
            { { 1066, 200, 300, 200 }, 200 } },
        { "a window wider than the work area starts at its left edge", { 300, 200, 1500, 200 }, 28, { TWO_SCREENS[0] },
            { { 0, 200, 1500, 200 }, 200 } },
        { "on the second screen, the second screen's work area counts", { 2000, 900, 580, 400 }, 80, TWO_SCREENS,
            { { 2000, 600, 580, 400 }, 400 } },
        { "a window on no screen goes into the first one's work area", { -3000, 200, 300, 200 }, 28, TWO_SCREENS,
            { { 0, 200, 300, 200 }, 200 } },
        { "without screens nothing moves", { 100, 700, 580, 900 }, 80, {}, { { 100, 700, 580, 900 }, 900 } },
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as the checks share the same lines.
        SCOPED_TRACE(c.name);
        WindowPlacement placed = fit_in_work_area(c.content, c.chrome, c.screens);
        EXPECT_EQ(placed.content, c.placed.content);
        EXPECT_DOUBLE_EQ(placed.shown_height, c.placed.shown_height);
    }
}

// The recording toolkit places its windows as a desktop does: a titled
// window with a toolbar whose content is taller than the work area shows part
// of it, its title bar inside the work area; a borderless window that is not
// a panel (one that dims a whole screen) stands where it is put.
TEST(WindowPlacement, RecordedWindowsStandInsideTheWorkAreaOfTheInstalledScreens)
{
    HeadlessDesktop desktop;
    desktop.set_screens({ TWO_SCREENS[0] });
    // Installed before the windows are made, because they take the screens from the installed
    // platform when they are placed.
    ScopedPlatform platform(desktop.table());

    WindowSpec titled;
    titled.content_rect = { 0, 0, 580, 600 };
    titled.style = WINDOW_TITLED | WINDOW_CLOSABLE;
    RecordedWindow window(1, titled);
    // The toolbar adds 52 points to the 28 of the title bar, so from here on less of the work area
    // is left for the content.
    window.set_toolbar({ { "snow", "Snow", std::nullopt } }, nullptr);
    window.set_content_size({ 580, 751 });
    window.center();
    const double chrome = RECORDED_TITLE_BAR_HEIGHT + RECORDED_TOOLBAR_HEIGHT;
    EXPECT_DOUBLE_EQ(window.shown_content_height(), 736 - chrome);
    // Centred across: (1366 - 580) / 2 = 393. The outer frame covers what is shown, 656 points of
    // content and 80 of chrome, which fills the work area's 736 exactly.
    EXPECT_EQ(window.outer_frame(), (PointRect { 393, 32, 580, 736 }));
    EXPECT_DOUBLE_EQ(window.frame().height, 751) << "the content keeps its whole height";

    // A shorter content is all shown, its top edge where it was.
    window.set_content_size({ 580, 400 });
    EXPECT_DOUBLE_EQ(window.shown_content_height(), 400);
    // Now 400 + 80 = 480 points high, the window stands at y 288 with its top still at 768: a
    // change of size keeps the top edge, not the origin.
    EXPECT_DOUBLE_EQ(window.outer_frame().y + window.outer_frame().height, 768);
    window.set_frame_origin({ 393, -500 });
    EXPECT_DOUBLE_EQ(window.outer_frame().y, 32) << "never under the panel";

    WindowSpec dimming;
    dimming.content_rect = { 0, 0, 1366, 768 };
    RecordedWindow cover(2, dimming);
    EXPECT_EQ(cover.frame(), (PointRect { 0, 0, 1366, 768 }));
    // This is the check that shows the window was not fitted. Fitting would leave frame() as it
    // is, since its top is already at 768, but would cut the outer frame to the work area's 736
    // points.
    EXPECT_EQ(cover.outer_frame(), (PointRect { 0, 0, 1366, 768 }));
}

}
}
