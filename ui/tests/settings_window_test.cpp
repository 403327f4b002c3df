// The settings window on the recording toolkit: its rows and panes, the
// layout, every control's action with what it stores, the refresh as a table
// of live state against control states, the weather line, the city status
// line, the language restart and the self-checks in every language.

#include "ui/settings_window.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "config/user_defaults.h"
#include "frame/desktop_state.h"
#include "frame/event_tap.h"
#include "frame/frame_function.h"
#include "motion/helper_install.h"
#include "motion/motion_switch.h"
#include "platform/headless/headless_run_loop.h"
#include "platform/headless/recording_toolkit.h"
#include "texts/localisation.h"
#include "ui/login_item.h"
#include "ui/settings_actions.h"
#include "ui/tests/fake_geocoder.h"
#include "ui/tree_actions.h"
#include "ui/tree_slots.h"
#include "update/update_state.h"
#include "weather/location.h"
#include "weather/location_lookup.h"
#include "weather/locator.h"
#include "weather/weather_slot.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tovrin {
namespace {

// A login item service that lives in one flag. Registering and unregistering flip the flag and
// return no error text, and status() is worked out from the flag, so a caller that reads the
// status before and after a press sees it go from not registered to enabled or back. Nothing on
// the machine is registered.
class FakeLoginItem final : public LoginItemService {
public:
    int64_t status() override { return enabled ? LOGIN_ITEM_ENABLED : LOGIN_ITEM_NOT_REGISTERED; }
    std::optional<std::string> register_item() override
    {
        enabled = true;
        return std::nullopt;
    }
    std::optional<std::string> unregister_item() override
    {
        enabled = false;
        return std::nullopt;
    }
    bool enabled { false };
};

// Gives a test the recording side of a view: pressing, choosing, typing, the text colour. The cast
// is on a reference, so a view of another class throws std::bad_cast. The handle must not be null,
// because it is dereferenced before the cast; optional views are checked with ASSERT_TRUE before
// they are used.
RecordedView& rv(const ViewHandle& view) { return dynamic_cast<RecordedView&>(*view); }

// Sets up the program's global state around each test: the toolkit, the run loop, the login item
// service, the location services and the options are global settings that here point at members of
// the fixture. Tests store live values straight into the globals, open the window, drive the
// recorded controls and read back the globals, the settings file and the log.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before anything is installed, because the globals outlive a test and
        // would otherwise carry the last one's values into this one. TearDown resets them again so
        // that tests outside this fixture start clean too.
        reset_all();
        set_toolkit(&toolkit_);
        set_run_loop(&loop_);
        set_login_item_service_for_test(&login_);
        // The first lambda reads motion_hardware_ when it is called, so a test chooses between a
        // window with and without the motion rows by setting the member before open(). Setting it
        // afterwards does not rebuild a window that is already there.
        set_settings_environment_for_test(SettingsEnvironment { [this] { return motion_hardware_; }, [] { return true; } });
        // The geocoder shares asks_ with the test: a lookup shows up there as an entry, and stays
        // unanswered until the test calls its done function. This lets a test look at the window
        // while a lookup is still running.
        services_.make_geocoder = [this] { return std::make_unique<FakeGeocoder>(asks_); };
        set_location_services(&services_);
        OPTS.set_for_test(Opts {});
        controller_ = std::make_shared<TovrinUi>();
        UI_CONTROLLER = controller_;
    }
    void TearDown() override
    {
        // The controller is let go first, while the toolkit, the run loop and the login item
        // service are still installed. The pointers to fixture members are cleared after the
        // resets and before the members are destroyed, so no global is left pointing at a dead
        // object.
        controller_.reset();
        reset_all();
        set_location_services(nullptr);
        set_login_item_service_for_test(std::nullopt);
        set_run_loop(nullptr);
        set_toolkit(nullptr);
        OPTS.set_for_test();
    }
    static void reset_all()
    {
        reset_interface_controller_for_test();
        reset_settings_window_for_test();
        reset_settings_actions_for_test();
        reset_live_settings_for_test();
        reset_weather_for_test();
        reset_location_slots_for_test();
        reset_location_lookup_for_test();
        reset_update_state_for_test();
        reset_helper_install_for_test();
        reset_motion_switch_for_test();
        reset_tree_actions_for_test();
        reset_tree_slots_for_test();
        // Trusted, not translocated and with a running event tap is the state in which the
        // Snowballs row shows its allowed label. Tests of the other states change just the one
        // value that matters to them.
        AX_TRUSTED.store(true);
        RUNNING_TRANSLOCATED.store(false);
        EVENT_TAP_RUNNING.store(true);
        CLEAR_SNOW_REQUEST.store(false);
    }

    // Builds the window on the first call for a controller and brings the same one forward on
    // later calls. The reference belongs to the current controller_: a test that assigns a new
    // controller must take a new reference and not go on using the old one.
    SettingsWindow& open()
    {
        open_settings_window(controller_);
        return *controller_->state.settings_window;
    }
    RecordedWindow& window() { return dynamic_cast<RecordedWindow&>(*controller_->state.settings_window->window); }
    // A view's top edge measured down from the top of the content, as the user sees it.
    double top_of(const ViewHandle& view)
    {
        // Frames count y upwards from the bottom, so a view's top edge is y plus its height, and
        // the distance from the top is what remains of the content height. With content 300 high,
        // a view at y 250 that is 26 high gives 300 - 250 - 26 = 24.
        return window().content_size().height - view->frame().y - view->frame().height;
    }

    TemporaryHome home_;
    RecordingToolkit toolkit_;
    HeadlessRunLoop loop_;
    FakeLoginItem login_;
    LocationServices services_;
    // A deque keeps references to its elements valid while more are added at the end, so an answer
    // that leads to another lookup does not move the entry whose done function is running.
    std::deque<GeocodeAsk> asks_;
    bool motion_hardware_ { false };
    std::shared_ptr<TovrinUi> controller_;
};

TEST_F(SettingsWindowTest, BuildsTheFourPanesOneBelowTheOther)
{
    ScopedUiLanguage english(Lang::En);
    SettingsWindow& w = open();

    // The panes are built as one tall column and shown one at a time. The first starts at 28 and
    // each next one 21 points below the end of the pane before it: a first pane 300 high would put
    // the second at 28 + 300 + 21 = 349.
    EXPECT_EQ(w.pane_tops[0], 28);
    for (size_t pane = 1; pane < 4; ++pane)
        EXPECT_EQ(w.pane_tops[pane], w.pane_tops[pane - 1] + w.pane_heights[pane - 1] + 21) << pane;
    // placed_views and view_panes run in parallel, one entry for each subview of the content. A
    // view added to the window but not recorded here would have no pane to be shown or hidden
    // with, and this count would catch it.
    ASSERT_EQ(w.placed_views.size(), w.view_panes.size());
    ASSERT_EQ(w.placed_views.size(), w.window->content_view()->subviews().size());

    // Section titles and pane-end separators are never shown; the Tree pane's two lines are.
    size_t never_shown = 0;
    size_t tree_lines = 0;
    for (size_t index = 0; index < w.placed_views.size(); ++index) {
        const PlacedView& placed = w.placed_views[index];
        // NO_PANE has to be sorted out first, because the branch below uses the value as an index
        // into pane_tops.
        if (w.view_panes[index] == NO_PANE) {
            ++never_shown;
            EXPECT_TRUE(placed.view->hidden());
        } else if (w.view_panes[index] > 0) {
            EXPECT_GE(placed.built_y, w.pane_tops[w.view_panes[index]] - 0.5);
        }
        if (placed.view->kind() == ViewKind::Separator && w.view_panes[index] == 1)
            ++tree_lines;
    }
    EXPECT_EQ(never_shown, 3u + 3u);  // the titles of Snow, Reactions, General; the ends of the first three panes
    EXPECT_EQ(tree_lines, 2u);

    // The rows' texts: 4 tree rows with three notes, six decoration rows, the edit row with its note.
    EXPECT_EQ(w.row_texts.size(), 7u + 6u + 2u);
    // Rows 0 to 6 are the four tree rows and their three notes, so the decoration rows start at 7
    // and Pattern, the third of them, is 7 + 2 = 9. The refresh greys this row by its index, so a
    // row added above it has to move the index along.
    EXPECT_EQ(w.pattern_row_index, 9u);
    EXPECT_EQ(w.row_texts[w.pattern_row_index].view->text(), "Pattern");
    EXPECT_EQ(w.row_texts[1].view->text(), "1 tree · Shift-click a tree on the desktop to edit it");
    // Pop-ups narrower than 184 points are widened in the Tree pane's rows.
    EXPECT_EQ(w.tree_popups[TREE_POPUP_STYLE]->frame().width, 184);
    EXPECT_EQ(w.weather_views.size(), 8u);
    EXPECT_EQ(w.city_views.size(), 4u);
    EXPECT_EQ(w.city_views[0], w.city_field);
    EXPECT_EQ(w.city_views[3], w.city_status_label);
    // The offset is the distance from the city row down to the weather line. It is how far the
    // rows below move up when the city rows are not shown, as the collapse test works out in
    // numbers.
    EXPECT_EQ(w.weather_line_offset, w.weather_line_y - w.city_row_y);

    // On this machine (no sensors) the Reactions pane is only the Snowballs row.
    EXPECT_FALSE(w.motion_controls);
    EXPECT_FALSE(w.bump_control);
    EXPECT_TRUE(w.login_switch);

    // The toolbar: four panes, the tree drawn by the program as a 20-point template.
    const std::vector<ToolbarItem>& items = window().toolbar_items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].identifier, "tree");
    EXPECT_EQ(items[1].label, "Tree");
    ASSERT_TRUE(items[1].image);
    EXPECT_TRUE(items[1].image->is_template);
    EXPECT_EQ(items[1].image->size, (PointSize { 20, 20 }));
    EXPECT_EQ(window().selected_toolbar_item(), "snow");
    EXPECT_EQ(window().title(), "Tovrin Settings");
}

TEST_F(SettingsWindowTest, MotionSensorsAddThreeRowsToTheReactionsPane)
{
    SettingsWindow& without = open();
    // The height is copied out as a number because the next line replaces the controller that owns
    // this window, and the reference must not be read after that.
    double short_height = without.pane_heights[2];
    controller_ = std::make_shared<TovrinUi>();
    motion_hardware_ = true;
    SettingsWindow& with = open();
    ASSERT_TRUE(with.motion_controls);
    ASSERT_TRUE(with.bump_control);
    EXPECT_GT(with.pane_heights[2], short_height + 60);
}

TEST_F(SettingsWindowTest, OpeningTwiceReusesTheWindowAndCentresItOnce)
{
    LogCapture log;
    open();
    WindowHandle first = controller_->state.settings_window->window;
    first->order_out();
    open();
    EXPECT_EQ(controller_->state.settings_window->window, first);
    // The window is centred at its first opening only, so a window the user has moved stays where
    // it was put. Bringing it to the front and activating the program happen at both openings.
    EXPECT_EQ(window().centred_count(), 1);
    EXPECT_EQ(window().front_count(), 2);
    EXPECT_TRUE(window().visible());
    EXPECT_EQ(toolkit_.activations(), 2);
    std::string line = "ui: settings window #" + std::to_string(first->number());
    std::vector<std::string> lines = log.lines();
    // The lines are counted, since a plain search would also pass if just one of the two openings
    // had logged the number of the window.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
}

TEST_F(SettingsWindowTest, TheSettingsTabOptionChoosesThePaneOfTheFirstOpeningOnly)
{
    ScopedUiLanguage english(Lang::En);
    Opts opts;
    opts.settings_tab = "tree";
    OPTS.set_for_test(opts);
    SettingsWindow& w = open();
    EXPECT_EQ(w.current_pane, 1u);
    EXPECT_EQ(window().title(), "Tree");
    EXPECT_EQ(window().selected_toolbar_item(), "tree");
    EXPECT_TRUE(window().animated_frames().empty());
    // Moving to pane 2 before the second open() tells the two behaviours apart: if the option were
    // read again, the window would jump back to the Tree pane.
    select_settings_pane(*controller_, 2, false);
    open();
    EXPECT_EQ(w.current_pane, 2u);

    controller_ = std::make_shared<TovrinUi>();
    // No pane is called "weather", so the window falls back to pane 0, whose title is the general
    // one. A fresh controller is needed because the option counts just for the first opening.
    opts.settings_tab = "weather";
    OPTS.set_for_test(opts);
    EXPECT_EQ(open().current_pane, 0u);
    EXPECT_EQ(window().title(), "Tovrin Settings");
}

TEST_F(SettingsWindowTest, APanePickedInTheToolbarResizesWithAnimationTopEdgeFixed)
{
    SettingsWindow& w = open();
    PointRect before = window().frame();
    ASSERT_TRUE(window().choose_toolbar_item("tree"));
    EXPECT_EQ(w.current_pane, 1u);
    ASSERT_EQ(window().animated_frames().size(), 1u);
    PointRect after = window().frame();
    // With y counted upwards, the top edge is y plus height, so a window that gets shorter must
    // also move its origin up. A window at y 100 that goes from 400 to 300 high has to end at y
    // 200, where 200 + 300 is still 500.
    EXPECT_EQ(after.y + after.height, before.y + before.height);
    EXPECT_EQ(window().content_size().height, w.pane_heights[1] + 24);
    // The mark of a user's pick must be down again once the click has been dealt with.
    EXPECT_FALSE(w.picked_by_user);
    // Only the Tree pane's views show, its first row 24 points below the top.
    for (size_t index = 0; index < w.placed_views.size(); ++index)
        EXPECT_EQ(w.placed_views[index].view->hidden(), w.view_panes[index] != 1) << index;
    EXPECT_EQ(top_of(w.tree_switch), 24);

    // The same change made by the program is not animated.
    select_settings_pane(*controller_, 3, false);
    // The list of animated frames grows over the life of the window, so a count that is still 1
    // means that this second change added none.
    EXPECT_EQ(window().animated_frames().size(), 1u);
    EXPECT_EQ(window().content_size().height, w.pane_heights[3] + 24);
    EXPECT_FALSE(window().choose_toolbar_item("weather"));
    EXPECT_EQ(w.current_pane, 3u);
}

TEST_F(SettingsWindowTest, TheSnowPaneCollapsesTheRowsThatDoNotApply)
{
    ScopedUiLanguage english(Lang::En);
    SettingsWindow& w = open();
    const double clear_offset = w.clear_row_offset;
    // The height of the Snow pane with every row at its full room, plus the 24 points above the
    // first row. The heights expected below are this number less whatever is collapsed at that
    // moment.
    const double full = w.pane_heights[0] + 24;

    // The amount does not follow the weather: Clear stands where Location would.
    EXPECT_TRUE(w.where_popup->hidden());
    EXPECT_EQ(window().content_size().height, full - clear_offset);
    // This turns a distance in the window into one in the built column: the pane's first row is
    // shown 24 points from the top but was built at 28. A row built at 100 is therefore seen at
    // 96, and 96 - 24 + 28 gives 100 again. It holds for pane 0 alone, since the others start
    // further down.
    EXPECT_EQ(top_of(w.clear_button) - 24 + 28, w.where_row_y);

    // Following this computer's weather: no city rows, the weather line in their place.
    AUTO_AMOUNT.store(1);
    WEATHER_STATUS.store(static_cast<uint8_t>(WeatherStatus::Waiting));
    // Storing a live value does not touch the window. The rows are laid out again when the refresh
    // reads the values.
    refresh_settings_window(*controller_);
    EXPECT_FALSE(w.where_popup->hidden());
    EXPECT_TRUE(w.city_field->hidden());
    EXPECT_FALSE(w.weather_line->hidden());
    EXPECT_EQ(top_of(w.weather_line) - 24 + 28, w.city_row_y);
    double line_height = std::ceil(w.weather_line->intrinsic_size().height);
    EXPECT_EQ(window().content_size().height, full - w.weather_line_offset - (56 - line_height));

    // A typed city without a match and no report: the weather line is empty and hidden,
    // and the credit and Clear rows move up by 60.
    USE_TYPED_CITY.store(1);
    refresh_settings_window(*controller_);
    EXPECT_FALSE(w.city_field->hidden());
    EXPECT_TRUE(w.weather_line->hidden());
    // The status line has room for 32 points and counts as at least 16, whatever its text. A text
    // 13 points high counts as 16, so the rows below it move up by 32 - 16 = 16.
    double status_height = std::max(std::ceil(w.city_status_label->intrinsic_size().height), 16.0);
    EXPECT_EQ(window().content_size().height, full - (32 - status_height) - 60);
    EXPECT_EQ(top_of(w.clear_button) - 24 + 28, w.where_row_y + clear_offset - (32 - status_height) - 60);

    // A weather line taller than 56 points pushes the rows below it down.
    {
        std::lock_guard guard(WEATHER.lock);
        WEATHER.report = WeatherReport {};
    }
    {
        std::lock_guard guard(CITY_LOOKUP.lock);
        std::string long_name;
        // The weather line names the matched city, so a name of 150 times 10 characters makes it
        // wrap over many lines. The loop only has to make it taller than 56 points, which is
        // asserted below before the number is used.
        for (int word = 0; word < 150; ++word)
            long_name += "Snowfield ";
        CITY_LOOKUP.match = CityMatch { "", 0, 0, long_name };
    }
    refresh_settings_window(*controller_);
    double tall = std::ceil(w.weather_line->intrinsic_size().height);
    ASSERT_GT(tall, 56);
    EXPECT_EQ(w.weather_line->frame().height, tall);
    EXPECT_EQ(window().content_size().height, full - (32 - status_height) - (56 - tall));
}

TEST_F(SettingsWindowTest, EveryControlStoresItsSettingAndLiveValue)
{
    ScopedUiLanguage english(Lang::En);
    motion_hardware_ = true;
    SettingsWindow& w = open();
    LogCapture log;

    ASSERT_TRUE(rv(w.snowing_switch).on());
    ASSERT_TRUE(rv(w.snowing_switch).press());
    EXPECT_EQ(SNOWING.load(), 0);
    EXPECT_FALSE(load_settings().snowing);
    EXPECT_TRUE(log.contains("settings: snowing=false"));

    struct AmountCase {
        size_t segment;
        uint8_t level;
        bool automatic;
        const char* line;
    };
    // Starting from level 2 shows that choosing Auto, segment 4, keeps the picked level: it stays
    // 2 in the live value and in the file while the automatic flag goes up. A segment from 0 to 3
    // stores its own number as the level and takes the flag down. Blizzard comes twice to show
    // that choosing the current segment again leaves everything as it is.
    AMOUNT_LEVEL.store(2);
    for (AmountCase c : { AmountCase { 4, 2, true, "settings: amount=auto" }, { 0, 0, false, "settings: amount=light" },
             { 3, 3, false, "settings: amount=blizzard" }, { 3, 3, false, "settings: amount=blizzard" } }) {
        ASSERT_TRUE(rv(w.amount_control).choose_segment(c.segment));
        EXPECT_EQ(AMOUNT_LEVEL.load(), c.level) << c.line;
        EXPECT_EQ(AUTO_AMOUNT.load(), c.automatic ? 1 : 0) << c.line;
        Settings stored = load_settings();
        EXPECT_EQ(stored.intensity, c.level) << c.line;
        EXPECT_EQ(stored.auto_amount, c.automatic) << c.line;
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(w.amount_control->selected_segment(), c.automatic ? 4 : c.level);
    }

    ASSERT_TRUE(rv(w.snow_type_popup).choose_item(3));
    EXPECT_EQ(SNOW_KIND.load(), 3);
    EXPECT_EQ(load_settings().snow, "wet_sticky");
    EXPECT_TRUE(log.contains("settings: snow=wet_sticky"));
    EXPECT_EQ(w.snow_type_note->text(), tr("type.wet_sticky.desc"));

    // The Location pop-up is hidden while the amount does not follow the weather, and the loop
    // above ended on a fixed amount, so Auto has to be chosen again first. This is also why the
    // stored settings at the end of the test hold level 3 together with the automatic flag.
    rv(w.amount_control).choose_segment(4);
    ASSERT_TRUE(rv(w.where_popup).choose_item(1));
    EXPECT_EQ(USE_TYPED_CITY.load(), 1);
    EXPECT_TRUE(load_settings().place);
    EXPECT_TRUE(log.contains("settings: weather place=city"));
    EXPECT_FALSE(w.city_field->hidden());

    select_settings_pane(*controller_, 2, true);
    // The bump control is disabled while motion is off. Storing the live value turns motion on
    // without going through the switch and the helper it may need.
    MOTION_ENABLED.store(1);
    refresh_settings_window(*controller_);
    ASSERT_TRUE(rv(w.bump_control).choose_segment(2));
    EXPECT_EQ(BUMP_LEVEL.load(), 2);
    EXPECT_EQ(load_settings().bump, 2);

    select_settings_pane(*controller_, 3, true);
    ASSERT_TRUE(rv(w.reports_switch).on());
    ASSERT_TRUE(rv(w.reports_switch).press());
    EXPECT_EQ(REPORTS_ENABLED.load(), 0);
    EXPECT_FALSE(load_settings().reports);
    EXPECT_TRUE(log.contains("settings: crash reports toggled (applies at next launch)"));

    ASSERT_TRUE(rv(w.updates_switch).press());
    EXPECT_FALSE(load_settings().updates);
    EXPECT_TRUE(log.contains("settings: check for updates automatically=false"));

    ASSERT_TRUE(rv(w.login_switch).press());
    EXPECT_TRUE(login_.enabled);
    EXPECT_TRUE(rv(w.login_switch).on());
    // The two numbers are the service's status before and after the change, so the line shows what
    // the system reports and not merely what was asked for.
    EXPECT_TRUE(log.contains("login item: status 0 -> 1 ok=true "));
    ASSERT_TRUE(rv(w.login_switch).press());
    EXPECT_FALSE(login_.enabled);
    EXPECT_TRUE(log.contains("login item: status 1 -> 0 ok=true "));
    EXPECT_TRUE(log.contains("settings: login item toggled"));

    select_settings_pane(*controller_, 0, true);
    ASSERT_TRUE(rv(w.clear_button).press());
    // The button does not clear anything itself. It raises a flag, and this test looks no further
    // than the flag.
    EXPECT_TRUE(CLEAR_SNOW_REQUEST.load());
    EXPECT_TRUE(log.contains("settings: clear all snow"));

    // On a desktop without a picture service (these tests have none) the
    // wallpaper pop-up is off and its row says why; nothing can be chosen.
    select_settings_pane(*controller_, 3, true);
    EXPECT_FALSE(w.wallpaper_popup->enabled());
    ASSERT_TRUE(w.wallpaper_note);
    EXPECT_EQ(w.wallpaper_note->text(), "This desktop doesn't let Tovrin set its picture.");
    EXPECT_FALSE(rv(w.wallpaper_popup).choose_item(1));
    EXPECT_EQ(load_settings().wallpaper, "");
    EXPECT_EQ(w.wallpaper_popup->selected_item(), 0);

    // Every live setting the actions changed is in the file, and nothing else moved.
    Settings stored = load_settings();
    EXPECT_FALSE(stored.snowing);
    EXPECT_EQ(stored.intensity, 3);
    EXPECT_TRUE(stored.auto_amount);
    EXPECT_EQ(stored.snow, "wet_sticky");
}

TEST_F(SettingsWindowTest, SnowballsAndTheWelcomeButtonAskOutside)
{
    int welcomes = 0;
    // The hooks are filled by position: the first ends the program, the second shows the welcome
    // and the third supplies the desktop for the wallpaper row. An empty one is simply left unset.
    set_settings_hooks({ {}, [&] { ++welcomes; }, {} });
    AX_TRUSTED.store(false);
    SettingsWindow& w = open();
    select_settings_pane(*controller_, 2, false);
    LogCapture log;
    ASSERT_TRUE(rv(w.snowballs_allow_button).press());
    // The whole log is compared, so the order counts as well: the press is logged before the
    // program asks for access, and nothing else is logged in between or after.
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "settings: allow snowballs", "accessibility: asking (opening Accessibility settings)" }));
    select_settings_pane(*controller_, 3, false);
    ASSERT_TRUE(rv(w.welcome_button).press());
    EXPECT_EQ(welcomes, 1);
}

TEST_F(SettingsWindowTest, TheTreeControlsWriteTheTopTree)
{
    ScopedUiLanguage english(Lang::En);
    SettingsWindow& w = open();
    select_settings_pane(*controller_, 1, false);
    LogCapture log;
    // Trees hidden: only the switch is usable.
    EXPECT_FALSE(w.tree_size_popup->enabled());
    ASSERT_TRUE(rv(w.tree_switch).press());
    EXPECT_EQ(load_settings().trees[0].shown, 1);
    EXPECT_TRUE(w.tree_size_popup->enabled());

    ASSERT_TRUE(rv(w.tree_size_popup).choose_item(2));
    // The height goes through a float and the text of a file, so it is compared with the float
    // tolerance instead of exactly.
    EXPECT_FLOAT_EQ(load_settings().trees[0].h, 0.36f);
    ASSERT_TRUE(rv(w.tree_place_popup).choose_item(0));
    EXPECT_EQ(load_settings().trees[0].place, TreePlaceKind::Left);
    ASSERT_TRUE(rv(w.tree_popups[TREE_POPUP_STYLE]).choose_item(2));
    ASSERT_TRUE(rv(w.tree_popups[TREE_POPUP_GARLAND]).choose_item(3));
    ASSERT_TRUE(rv(w.tree_popups[TREE_POPUP_LIGHTS]).choose_item(3));
    TreeSettings tree = load_settings().trees[0];
    EXPECT_EQ(tree.style, TreeStyle::Storybook);
    EXPECT_EQ(tree.garland, Garland::Pearls);
    EXPECT_EQ(tree.lights, Lights::Off);
    // The height, the style and the garland in this one line come from three separate choices.
    // Each action therefore has to start from the stored tree and change its own field; one that
    // started from defaults would lose the earlier choices.
    EXPECT_TRUE(log.contains("settings: tree on=true h=0.36 storybook pine pearls twinkle"));
    EXPECT_FALSE(w.tree_popups[TREE_POPUP_PATTERN]->enabled());
    {
        // The file is not enough to change the tree on the desktop. The same change is also left
        // as a pending command that carries the whole layout, and it must already hold the latest
        // choice.
        std::lock_guard guard(PENDING_TREE_COMMAND.lock);
        EXPECT_EQ(PENDING_TREE_COMMAND.command.layout.trees[0].lights, Lights::Off);
    }

    ASSERT_TRUE(rv(w.edit_tree_button).press());
    EXPECT_TRUE(log.contains("settings: edit tree"));
    EXPECT_FALSE(window().visible());
}

TEST_F(SettingsWindowTest, RefreshTable)
{
    ScopedUiLanguage english(Lang::En);
    // One row of the table: live changes the state behind an open window, check reads the controls
    // after the refresh. Most checks can read controls of a pane that is not shown, because the
    // refresh sets those too. Only a case that looks at whether a view is visible has to name its
    // pane, since the views of other panes are hidden anyway.
    struct Case {
        const char* name;
        std::function<void()> live;
        std::function<void(SettingsWindow&)> check;
        uint64_t pane { 0 };
    };
    // Changes the first tree in the settings file by reading the whole file, editing it and
    // writing it back. The lock is held from the read to the write, so no other change can slip in
    // between and be overwritten.
    auto store_tree = [](std::function<void(TreeSettings&)> change) {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        change(settings.trees[0]);
        write_settings(settings);
    };
    const Case cases[] = {
        { "defaults",
            [] {},
            [](SettingsWindow& w) {
                EXPECT_TRUE(w.snowing_switch->on());
                EXPECT_EQ(w.amount_control->selected_segment(), 1);
                EXPECT_EQ(w.snow_type_popup->selected_item(), 1);
                EXPECT_TRUE(w.snow_type_popup->enabled());
                EXPECT_EQ(w.where_popup->selected_item(), 0);
                EXPECT_TRUE(w.updates_switch->on());
                EXPECT_EQ(w.check_button->text(), "Check now");
                EXPECT_TRUE(w.check_button->enabled());
                EXPECT_EQ(w.wallpaper_popup->selected_item(), 0);
                EXPECT_FALSE(w.snowballs_allowed_label->hidden() && w.current_pane == 2);
            } },
        { "auto with weather: the snow type follows it",
            [] {
                AUTO_AMOUNT.store(1);
                AMOUNT_LEVEL.store(3);
                SNOW_KIND.store(9);
                // The guard ends with the lambda, so the lock is free again before the table
                // refreshes the window and the report is read.
                std::lock_guard guard(WEATHER.lock);
                WEATHER.report = WeatherReport {};
            },
            [](SettingsWindow& w) {
                EXPECT_EQ(w.amount_control->selected_segment(), 4);
                EXPECT_EQ(w.snow_type_popup->selected_item(), 4);
                EXPECT_FALSE(w.snow_type_popup->enabled());
                EXPECT_EQ(w.snow_type_note->text(), "Auto picks the snow type from the temperature outside.");
            } },
        { "a typed city: the Find button and the city's text",
            [] {
                AUTO_AMOUNT.store(1);
                USE_TYPED_CITY.store(1);
                set_typed_city("Lviv");
            },
            [](SettingsWindow& w) {
                EXPECT_EQ(w.where_popup->selected_item(), 1);
                EXPECT_TRUE(w.find_button->enabled());
                EXPECT_EQ(w.city_field->text(), "Lviv");
                EXPECT_FALSE(w.city_field->hidden());
            } },
        { "a tree of 0.255 is Medium",
            [&] { store_tree([](TreeSettings& tree) { tree.h = 0.255f; tree.shown = 1; }); },
            [](SettingsWindow& w) {
                EXPECT_EQ(w.tree_size_popup->selected_item(), 1);
                EXPECT_TRUE(w.tree_size_popup->item_hidden(3));
                EXPECT_TRUE(w.tree_size_popup->item_hidden(4));
            } },
        { "a tree of 0.25 is Custom, shown with its separator",
            [&] { store_tree([](TreeSettings& tree) { tree.h = 0.25f; tree.shown = 1; }); },
            [](SettingsWindow& w) {
                EXPECT_EQ(w.tree_size_popup->selected_item(), 4);
                EXPECT_FALSE(w.tree_size_popup->item_hidden(3));
                EXPECT_FALSE(w.tree_size_popup->item_hidden(4));
            } },
        { "lights off: the pattern row is disabled and greyed",
            [&] { store_tree([](TreeSettings& tree) { tree.lights = Lights::Off; tree.shown = 1; tree.place = TreePlaceKind::At; tree.x = 0.3f; }); },
            [](SettingsWindow& w) {
                EXPECT_FALSE(w.tree_popups[TREE_POPUP_PATTERN]->enabled());
                EXPECT_TRUE(w.tree_popups[TREE_POPUP_NEEDLES]->enabled());
                EXPECT_EQ(rv(w.row_texts[w.pattern_row_index].view).text_color(), TextColor::Disabled);
                EXPECT_EQ(rv(w.row_texts[w.pattern_row_index - 1].view).text_color(), TextColor::Label);
                EXPECT_EQ(w.tree_place_popup->selected_item(), 2);
                EXPECT_FALSE(w.tree_place_popup->item_hidden(2));
            } },
        { "hidden trees: every control but the switch off, every row below the count grey",
            [] {},
            [](SettingsWindow& w) {
                EXPECT_FALSE(w.tree_switch->on());
                EXPECT_TRUE(w.tree_switch->enabled());
                EXPECT_FALSE(w.edit_tree_button->enabled());
                for (const ViewHandle& pop_up : w.tree_popups)
                    EXPECT_FALSE(pop_up->enabled());
                EXPECT_TRUE(w.tree_place_popup->item_hidden(2));
                EXPECT_EQ(rv(w.row_texts[0].view).text_color(), TextColor::Label);
                EXPECT_EQ(rv(w.row_texts[1].view).text_color(), TextColor::Secondary);
                // Grey comes in two shades: the title of a row turns to Disabled and a note turns
                // to Tertiary. The switch's own row and the count note under it keep their normal
                // colours, since the switch still works.
                EXPECT_EQ(rv(w.row_texts[3].view).text_color(), TextColor::Disabled);
                EXPECT_EQ(rv(w.row_texts[4].view).text_color(), TextColor::Tertiary);
            } },
        { "three trees: the count note says so",
            [] {
                std::lock_guard guard(SETTINGS_LOCK);
                Settings settings = load_settings();
                settings.trees = { TreeSettings {}, TreeSettings {}, TreeSettings {} };
                settings.trees[2].style = TreeStyle::Nordic;
                // The tree on top is the last one in tree_order, and the pop-ups describe that
                // one. With the order 0, 2, 1 it is trees[1], so the needles show Gold, item 3,
                // while the style stays at item 0 and not at the Nordic of trees[2].
                settings.tree_order = { 0, 2, 1 };
                settings.trees[1].needles = Needles::Gold;
                write_settings(settings);
            },
            [](SettingsWindow& w) {
                EXPECT_EQ(w.row_texts[1].view->text(), "3 trees · Shift-click a tree on the desktop to edit it");
                EXPECT_EQ(w.tree_popups[TREE_POPUP_NEEDLES]->selected_item(), 3);
                EXPECT_EQ(w.tree_popups[TREE_POPUP_STYLE]->selected_item(), 0);
            } },
        { "translocated: move first, even when trusted",
            [] { RUNNING_TRANSLOCATED.store(true); },
            [](SettingsWindow& w) {
                EXPECT_TRUE(w.snowballs_allowed_label->hidden());
                EXPECT_EQ(w.snowballs_allow_button->text(), "Move Tovrin to ~/Applications first…");
                // The button grows to the left when its text gets longer. Its right edge stays at
                // 540, which is the 580 points of the content less a margin of 40.
                EXPECT_EQ(w.snowballs_allow_button->frame().x + w.snowballs_allow_button->frame().width, 540);
            },
            2 },
        { "trusted without a tap yet: starting",
            [] { EVENT_TAP_RUNNING.store(false); },
            [](SettingsWindow& w) {
                EXPECT_FALSE(w.snowballs_allowed_label->hidden());
                EXPECT_TRUE(w.snowballs_allow_button->hidden());
                EXPECT_EQ(w.snowballs_allowed_label->text(), "Starting… Quit and reopen Tovrin if this stays.");
            },
            2 },
        { "a check running disables the button; the login item and wallpaper show what is stored",
            [this] {
                std::lock_guard guard(UPDATE_STATE.lock);
                UPDATE_STATE.state.status = { UpdateStatusKind::Checking, {} };
                // The fake login item belongs to the fixture and is not reset between the cases.
                // This is the last case, so no other one sees it; a case added below would start
                // with the login item on.
                login_.enabled = true;
                std::lock_guard settings_guard(SETTINGS_LOCK);
                Settings settings = load_settings();
                settings.wallpaper = "toy-village";
                settings.updates = false;
                write_settings(settings);
            },
            [](SettingsWindow& w) {
                EXPECT_FALSE(w.check_button->enabled());
                EXPECT_EQ(w.update_status_label->text(), update_status_text());
                EXPECT_TRUE(w.login_switch->on());
                EXPECT_EQ(w.wallpaper_popup->selected_item(), 6);
                EXPECT_FALSE(w.updates_switch->on());
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling the two by hand gives each case fresh globals and a fresh controller inside a
        // single test. The members of the fixture live on, among them the temporary home with its
        // settings file.
        TearDown();
        SetUp();
        {
            std::lock_guard guard(SETTINGS_LOCK);
            // The file in the temporary home survives the reset above, so the defaults are written
            // over it. Without this, the tree stored by one case would show up in the next.
            write_settings(Settings {});
        }
        SettingsWindow& w = open();
        // The state changes after the window was built, so the check tests the refresh and not the
        // first filling of the controls.
        c.live();
        LogCapture log;
        // Selecting a pane also refreshes the controls, and the table relies on that even when
        // pane 0 is asked for while it is already shown. The log is opened after the state was
        // changed, so any line in it comes from the refresh.
        select_settings_pane(*controller_, c.pane, false);
        c.check(w);
        // A refresh never fires an action.
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(SettingsWindowTest, TheCheckButtonChecksAndPollsUntilTheCheckEnds)
{
    ScopedUiLanguage english(Lang::En);
    SettingsWindow& w = open();
    select_settings_pane(*controller_, 3, false);
    LogCapture log;
    ASSERT_TRUE(rv(w.check_button).press());
    EXPECT_TRUE(log.contains("settings: check for updates now"));
    // No update worker runs here. The press marks the check as running, asks for a refresh, sets
    // the wake flag and starts one timer; the test then plays the worker by storing the result
    // itself.
    EXPECT_EQ(update_status().kind, UpdateStatusKind::Checking);
    EXPECT_TRUE(UI_REFRESH_REQUESTED.load());
    {
        std::lock_guard guard(UPDATE_WAKE.lock);
        EXPECT_TRUE(UPDATE_WAKE.check_now);
    }
    EXPECT_FALSE(w.check_button->enabled());
    EXPECT_EQ(loop_.timer_count(), 1u);
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.status = { UpdateStatusKind::Latest, {} };
    }
    // The timer runs on real time, so the test waits until the next poll is due before it lets the
    // loop run. That poll finds the check ended, refreshes the row and stops, which leaves no
    // timer.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    loop_.run_pending();
    EXPECT_EQ(loop_.timer_count(), 0u);
    EXPECT_TRUE(w.check_button->enabled());
    EXPECT_EQ(w.update_status_label->text(), update_status_text());
}

TEST_F(SettingsWindowTest, FindLooksTheTypedCityUpAndTheStatusLineFollows)
{
    ScopedUiLanguage english(Lang::En);
    AUTO_AMOUNT.store(1);
    USE_TYPED_CITY.store(1);
    SettingsWindow& w = open();
    LogCapture log;

    // The text is cleaned when Find is pressed, not while it is typed. The tab and the line break
    // are dropped and the spaces at the ends trimmed, which leaves "Lviv, Ukraine"; the single
    // space after the line break is kept.
    ASSERT_TRUE(rv(w.city_field).type_text("\tLviv,\n Ukraine  "));
    EXPECT_EQ(w.city_status_label->text(), "Type a city and press Find.");
    // A refresh while the user types leaves the text alone.
    refresh_settings_window(*controller_);
    EXPECT_EQ(w.city_field->text(), "\tLviv,\n Ukraine  ");

    ASSERT_TRUE(rv(w.find_button).press());
    EXPECT_EQ(typed_city(), "Lviv, Ukraine");
    EXPECT_EQ(load_settings().city, "Lviv, Ukraine");
    EXPECT_TRUE(log.contains("settings: weather city find"));
    ASSERT_EQ(asks_.size(), 1u);
    EXPECT_EQ(asks_[0].text, "Lviv, Ukraine");
    EXPECT_EQ(w.city_field->text(), "Lviv, Ukraine");
    EXPECT_EQ(w.city_status_label->text(), "Looking up Lviv, Ukraine…");
    EXPECT_TRUE(w.city_spinner->spinning());
    EXPECT_FALSE(w.find_button->enabled());
    // The status text starts at 62 while the spinner turns and at 40 otherwise, so the spinner
    // gets 22 points to the left of it.
    EXPECT_EQ(w.city_status_label->frame().x, 62);

    // Pressing Find again with the same text while it runs starts nothing.
    w.find_button->set_enabled(true);
    rv(w.find_button).press();
    EXPECT_EQ(asks_.size(), 1u);

    // An empty list and a missing list mean different things. An empty list is an answer that
    // knows no such place, and the user is asked to add the country; a missing list comes with an
    // error, and the line promises another try.
    asks_[0].done(GeocodeAnswer { std::vector<Placemark> {}, std::nullopt });
    refresh_settings_window(*controller_);
    EXPECT_EQ(w.city_status_label->text(), "Can’t find “Lviv, Ukraine”. Try adding the country: Lviv, Ukraine.");
    EXPECT_FALSE(w.city_spinner->spinning());
    EXPECT_EQ(w.city_status_label->frame().x, 40);
    EXPECT_EQ(w.city_status_label->frame().width, 500);
    // The weather line of a typed city without a match is empty.
    EXPECT_TRUE(w.weather_line->hidden());

    // The same text again after the lookup ended asks again.
    rv(w.find_button).press();
    ASSERT_EQ(asks_.size(), 2u);
    asks_[1].done(GeocodeAnswer { std::nullopt, GEOCODE_NETWORK_ERROR });
    refresh_settings_window(*controller_);
    EXPECT_EQ(w.city_status_label->text(), "Couldn’t reach the weather service. Will try again in a few minutes.");

    rv(w.find_button).press();
    ASSERT_EQ(asks_.size(), 3u);
    asks_[2].done(GeocodeAnswer { std::vector<Placemark> { Placemark { Coordinate { 49.8, 24.0 }, "Lviv", "Lviv Oblast", "Ukraine" } }, std::nullopt });
    refresh_settings_window(*controller_);
    EXPECT_EQ(w.city_status_label->text(), "✓ Lviv, Lviv Oblast, Ukraine");

    // A long text keeps its first 80 characters that are not control characters.
    std::string long_text = "  " + std::string(100, 'a');
    rv(w.city_field).type_text(long_text);
    rv(w.city_field).press_return();
    EXPECT_EQ(typed_city(), std::string(78, 'a'));
}

// The field keeps the user's text only while they type in it (it has the
// keyboard focus): text left without Find gives way to the stored city once
// the window was closed and opened again.
TEST_F(SettingsWindowTest, TheCityFieldKeepsTypedTextOnlyWhileItHasTheFocus)
{
    AUTO_AMOUNT.store(1);
    USE_TYPED_CITY.store(1);
    set_typed_city("Lviv");
    SettingsWindow& w = open();
    EXPECT_EQ(w.city_field->text(), "Lviv");
    EXPECT_FALSE(w.city_field->has_focus());

    ASSERT_TRUE(rv(w.city_field).type_text("Krak"));
    EXPECT_TRUE(w.city_field->has_focus());
    refresh_settings_window(*controller_);
    EXPECT_EQ(w.city_field->text(), "Krak");

    window().press_close_box();
    EXPECT_FALSE(w.city_field->has_focus()) << "a hidden window has no typing";
    // The refresh runs while the window is closed, so the stored city is already back in the field
    // before the window opens again.
    refresh_settings_window(*controller_);
    EXPECT_EQ(w.city_field->text(), "Lviv");
    open();
    EXPECT_EQ(w.city_field->text(), "Lviv");
    EXPECT_EQ(typed_city(), "Lviv");

    // Focus elsewhere in the window: the field shows the stored city again.
    ASSERT_TRUE(rv(w.city_field).type_text("Krak"));
    ASSERT_TRUE(rv(w.snowing_switch).focus());
    refresh_settings_window(*controller_);
    EXPECT_EQ(w.city_field->text(), "Lviv");
}

// A pane switch that hides the focused view moves the focus on to the first
// view of the new pane that takes keys; a view left shown keeps it.
TEST_F(SettingsWindowTest, APaneSwitchThatHidesTheFocusedViewMovesTheFocusOn)
{
    struct Case {
        const char* name;
        std::function<void()> switch_pane;
    };
    const Case cases[] = {
        { "picked in the toolbar", [this] { EXPECT_TRUE(window().choose_toolbar_item("tree")); } },
        { "selected by the program", [this] { select_settings_pane(*controller_, 1, false); } },
    };
    // The city field is shown only when the amount follows the weather and the place is a typed
    // city. Both are set before the window opens, because the test has to give that field the
    // focus.
    AUTO_AMOUNT.store(1);
    USE_TYPED_CITY.store(1);
    for (const Case& entry : cases) {
        SettingsWindow& w = open();
        // Both entries use the same window, and the first one leaves it on the Tree pane. Going
        // back to pane 0 gives the second the same start.
        select_settings_pane(*controller_, 0, false);
        ASSERT_TRUE(rv(w.city_field).focus()) << entry.name;
        // A refresh that changes no pane must leave the focus alone. Checking this first makes
        // sure that the move seen below comes from the pane switch.
        refresh_settings_window(*controller_);
        EXPECT_EQ(window().focused_view(), w.city_field) << entry.name;

        entry.switch_pane();
        EXPECT_EQ(w.current_pane, 1u) << entry.name;
        EXPECT_FALSE(w.city_field->has_focus()) << entry.name;
        EXPECT_EQ(window().focused_view(), w.tree_switch) << entry.name;
        EXPECT_TRUE(w.tree_switch->has_focus()) << entry.name;
    }
}

TEST_F(SettingsWindowTest, WeatherLineTable)
{
    // The short names stand, in order, for precipitation, temperature, wind, the direction the
    // wind comes from, gust and symbol. The rows of the table rely on that order.
    auto report = [](float p, float t, float w, float d, float g, uint8_t s) {
        WeatherReport r;
        r.precipitation = p;
        r.temperature = t;
        r.wind = w;
        r.wind_from = d;
        r.gust = g;
        r.symbol = s;
        return r;
    };
    struct Case {
        Lang lang;
        // After the report come the typed-city flag, the matched city's name, the name of this
        // computer's place and a count. The flag decides which name is used, so "ignored" is not
        // shown beside a typed city. Without a report, a typed city that has no match gives an
        // empty line even at a count of 4. With a count of 0 the line says that the service is
        // being asked, and at 4 and 9 that it can't be reached.
        WeatherLineInputs inputs;
        std::string line;
    };
    // The numbers sit on the edges. Directions round to eighths of a circle: 22.4 / 45 is just
    // under a half and stays north, 22.5 gives northeast, 337.5 wraps round to north and -90 is
    // west. Halves of a degree round away from zero, -2.5 to -3 and 2.5 to 3, and -0.4 shows as 0
    // without a minus. Wind counts from 3, so 2.9 is no wind. Precipitation 1.5 is a blizzard at
    // gust 50 but heavy snow at 49.9.
    const Case cases[] = {
        { Lang::En, { report(0, -2.5f, 10, 337.5f, 0, 71), false, std::nullopt, std::nullopt, 0 },
            "Outside now: light snow, \u22123\u00a0°C, wind from the north" },
        { Lang::En, { report(0, 2.5f, 10, 22.4f, 0, 0), false, std::nullopt, "Lviv, Ukraine", 0 },
            "Lviv, Ukraine now: no snow, 3\u00a0°C, wind from the north" },
        { Lang::En, { report(0, -0.4f, 10, 22.5f, 0, 0), false, std::nullopt, std::nullopt, 0 },
            "Outside now: no snow, 0\u00a0°C, wind from the northeast" },
        { Lang::En, { report(1.5f, 0, 10, -90, 50, 0), true, "Oslo, Norway", "ignored", 0 },
            "Oslo, Norway now: blizzard, 0\u00a0°C, wind from the west" },
        { Lang::En, { report(1.5f, 0, 2.9f, 0, 49.9f, 0), false, std::nullopt, std::nullopt, 0 },
            "Outside now: heavy snow, 0\u00a0°C, no wind" },
        { Lang::En, { report(0.5f, 0, 3, 180, 0, 0), false, std::nullopt, std::nullopt, 0 },
            "Outside now: medium snow, 0\u00a0°C, wind from the south" },
        { Lang::Fr, { report(0.2f, -7, 20, 270, 0, 0), false, std::nullopt, std::nullopt, 0 },
            "En ce moment dehors\u00a0: neige légère, \u22127\u00a0°C, vent d’ouest" },
        { Lang::Ja, { report(2, 1, 1, 0, 80, 0), true, "札幌", std::nullopt, 0 }, "札幌の現在の天気：吹雪、1\u00a0°C、無風" },
        { Lang::Uk, { report(0, 0, 0, 0, 0, 0), false, std::nullopt, std::nullopt, 0 },
            "Надворі зараз: без снігу, 0\u00a0°C, без вітру" },
        { Lang::En, { std::nullopt, true, std::nullopt, std::nullopt, 4 }, "" },
        { Lang::En, { std::nullopt, false, std::nullopt, std::nullopt, 9 },
            "Can't reach the weather service. The amount you picked is used meanwhile." },
        { Lang::Ja, { std::nullopt, false, std::nullopt, std::nullopt, 4 }, "天気サービスに接続できません。それまでは選んだ量で降ります。" },
        { Lang::En, { std::nullopt, true, "Oslo", std::nullopt, 0 }, "Asking the weather service…" },
    };
    for (const Case& c : cases) {
        ScopedUiLanguage language(c.lang);
        EXPECT_EQ(compose_weather_line(c.inputs), c.line);
    }
}

TEST_F(SettingsWindowTest, TheLanguageIsStoredAndTheNewCopyWaitsForThisOneToEnd)
{
    std::vector<ChildRequest> started;
    // The first seam records the request and reports a successful start, so no process is
    // launched; the second supplies the path of the program. Together with the hook below, which
    // counts instead of ending the program, the whole restart can run inside the test.
    set_settings_action_seams_for_test(SettingsActionSeams {
        [&](const ChildRequest& request) {
            started.push_back(request);
            return DetachedStart { true, "" };
        },
        [] { return std::optional<std::string>("/opt/tovrin/bin/tovrin"); } });
    int terminated = 0;
    set_settings_hooks({ [&] { ++terminated; }, {}, {} });
    SettingsWindow& w = open();
    select_settings_pane(*controller_, 3, false);
    std::string defaults = user_defaults_path(app_data_dir());
    LogCapture log;

    // The answer is scripted before the choice, because the alert is put up and answered while the
    // choice is being handled. The second button is Later: the language is stored, but nothing is
    // started or ended.
    toolkit_.script_alert_answer(ALERT_FIRST_BUTTON + 1);
    ASSERT_TRUE(rv(w.language_popup).choose_item(6));
    EXPECT_EQ(read_preferred_language(defaults), "ja");
    EXPECT_TRUE(log.contains("settings: language=ja"));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(terminated, 0);
    ASSERT_EQ(toolkit_.alerts().size(), 1u);
    EXPECT_EQ(toolkit_.alerts()[0].buttons, (std::vector<std::string> { tr("lang.restart"), tr("lang.later") }));

    toolkit_.script_alert_answer(ALERT_FIRST_BUTTON);
    ASSERT_TRUE(rv(w.language_popup).choose_item(0));
    // Following the system means that no preference is stored, so reading it back gives nothing at
    // all instead of some special value.
    EXPECT_EQ(read_preferred_language(defaults), std::nullopt);
    EXPECT_TRUE(log.contains("settings: language=system"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "/opt/tovrin/bin/tovrin");
    EXPECT_EQ(started[0].arguments, (std::vector<std::string> { std::string(WAIT_FOR_LOCK_ARGUMENT) }));
    // The new copy has to outlive this one, so it must not be given a positive time limit.
    EXPECT_LE(started[0].time_limit_seconds, 0);
    EXPECT_TRUE(log.contains("settings: restarting for the language"));
    EXPECT_EQ(terminated, 1);

    // The pop-up's first selection follows the stored preference.
    store_preferred_language(defaults, "fr-CA");
    // The pop-up takes its selection from the stored preference when the window is built, so each
    // stored value needs a new controller and with it a new window. The region in "fr-CA" does not
    // keep an item from being found.
    controller_ = std::make_shared<TovrinUi>();
    EXPECT_EQ(open().language_popup->selected_item(), 3);
    store_preferred_language(defaults, "de");
    controller_ = std::make_shared<TovrinUi>();
    EXPECT_EQ(open().language_popup->selected_item(), 1);
}

// Sets the process's arguments (after the program's path) while it lives.
class ScopedProcessArguments {
public:
    // The old arguments are copied in the initialiser, before the body replaces them. The
    // destructor sets that copy again, so objects of this class have to end in the reverse order
    // of their creation, as scopes do.
    explicit ScopedProcessArguments(const std::vector<std::string>& arguments)
        : previous_(process_arguments())
    {
        set(arguments);
    }
    ~ScopedProcessArguments() { set(previous_); }
    // A copy would set the old arguments back a second time, at a moment when others may be in
    // place.
    ScopedProcessArguments(const ScopedProcessArguments&) = delete;
    ScopedProcessArguments& operator=(const ScopedProcessArguments&) = delete;

private:
    static void set(const std::vector<std::string>& arguments)
    {
        // The list needs the program's path in front, since the saved arguments do not include it.
        // The pointers lead into the strings of the caller and the array ends with this function,
        // so they are good for the length of the call.
        std::vector<const char*> argv { "tovrin" };
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        set_process_arguments(static_cast<int>(argv.size()), argv.data());
    }

    std::vector<std::string> previous_;
};

TEST(LanguageRestart, TheNewCopyRunsOnTheScriptedDesktopOnlyWhenThisOneDoes)
{
    const std::string wait(WAIT_FOR_LOCK_ARGUMENT);
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> passed_on;
    };
    // The wait argument comes first in every request and "--headless" follows only when this run
    // has it. The match is on the whole argument, which is why "--headless=1" is not passed on.
    const Case cases[] = {
        { {}, { wait } },
        { { "--headless" }, { wait, "--headless" } },
        // Only "--headless" goes on: the language comes from the defaults
        // file, and a snapshot or a quit time was for this run alone.
        { { "--lang=ja", "--headless", "--snapshot=/tmp/a.png", "--quit-after=5" }, { wait, "--headless" } },
        { { "--lang=ja", "--no-intro" }, { wait } },
        { { "--headless=1" }, { wait } },
    };
    for (const Case& c : cases) {
        // The arguments are set for one pass of the loop and put back at its end, so no case sees
        // those of the one before.
        ScopedProcessArguments arguments(c.arguments);
        ChildRequest request = language_restart_request("/opt/tovrin/bin/tovrin");
        EXPECT_EQ(request.program, "/opt/tovrin/bin/tovrin");
        EXPECT_EQ(request.arguments, c.passed_on) << ::testing::PrintToString(c.arguments);
        EXPECT_LE(request.time_limit_seconds, 0);
    }
}

TEST_F(SettingsWindowTest, MotionAndTheHelperRows)
{
    motion_hardware_ = true;
    SettingsWindow& w = open();
    ASSERT_TRUE(w.motion_controls);
    select_settings_pane(*controller_, 2, false);
    const MotionControls& motion = *w.motion_controls;
    EXPECT_FALSE(w.bump_control->enabled());
    EXPECT_FALSE(motion.remove_helper_button->enabled());
    EXPECT_EQ(motion.helper_status_label->text(), tr("set.helper_missing"));

    // While a job runs, the switch and the removal are disabled; the poll ends with it.
    HELPER_JOB.store(HELPER_JOB_RUNNING);
    refresh_settings_window(*controller_);
    EXPECT_FALSE(motion.motion_switch->enabled());
    EXPECT_TRUE(poll_job(*controller_));
    HELPER_JOB.store(HELPER_JOB_FAILED);
    HELPER_REFUSED.store(true);
    // The alert's answer must be ready before the poll, since the poll itself shows the alert.
    // Handling the end also sets the job back to idle and clears the refusal, so the next poll
    // does not show the same alert again.
    toolkit_.script_alert_answer(ALERT_FIRST_BUTTON);
    EXPECT_FALSE(poll_job(*controller_));
    EXPECT_EQ(HELPER_JOB.load(), HELPER_JOB_IDLE);
    EXPECT_TRUE(motion.motion_switch->enabled());
    ASSERT_EQ(toolkit_.alerts().size(), 1u);
    EXPECT_EQ(toolkit_.alerts()[0].message, tr("set.helper_refused_title"));
    EXPECT_FALSE(HELPER_REFUSED.load());

    // Switching off needs no helper: it is stored at once.
    MOTION_ENABLED.store(1);
    refresh_settings_window(*controller_);
    EXPECT_TRUE(w.bump_control->enabled());
    // The counter is read just before the press, and the test asks for exactly one step: switching
    // motion off moves it once, and the cancelled removal below must leave it there.
    uint32_t generation = HELPER_GENERATION.load();
    ASSERT_TRUE(rv(motion.motion_switch).press());
    EXPECT_EQ(MOTION_ENABLED.load(), 0);
    EXPECT_FALSE(load_settings().motion);
    EXPECT_EQ(HELPER_GENERATION.load(), generation + 1);

    // Cancelling the removal changes nothing.
    toolkit_.script_alert_answer(ALERT_FIRST_BUTTON + 1);
    remove_helper(*controller_);
    EXPECT_EQ(HELPER_GENERATION.load(), generation + 1);
    // The polls in this test were direct calls, so a timer here could come only from a removal
    // that was started in spite of the cancel.
    EXPECT_EQ(loop_.timer_count(), 0u);
}

// A desktop whose picture service is there or not, and that sets nothing.
class FixedPictures final : public DesktopPictures {
public:
    explicit FixedPictures(bool available)
        : available_(available)
    {
    }
    bool available() override { return available_; }
    bool one_picture_for_all_screens() override { return true; }
    std::optional<std::string> picture(uint32_t) override { return std::nullopt; }
    std::string set_picture(uint32_t, const std::string&) override { return {}; }

private:
    bool available_;
};

TEST_F(SettingsWindowTest, TheWallpaperRowSaysWhenTheDesktopCannotSetItsPicture)
{
    std::vector<double> row_gaps;
    for (bool available : { true, false }) {
        SCOPED_TRACE(available ? "picture service" : "no picture service");
        // The window is built anew for each desktop, because the note is put in or left out at
        // building time and the rows below are placed to match.
        reset_settings_window_for_test();
        FixedPictures pictures(available);
        set_settings_hooks({ {}, {}, [&] {
                                WallpaperDesktop desktop;
                                // The desktop holds a bare pointer to an object that ends with
                                // this pass of the loop. The hook therefore has to be replaced
                                // before the next window is built, and it is cleared after the
                                // last pass.
                                desktop.pictures = &pictures;
                                desktop.screens = { std::optional<uint32_t>(0) };
                                return desktop;
                            } });
        controller_ = std::make_shared<TovrinUi>();
        SettingsWindow& w = open();
        EXPECT_EQ(w.wallpaper_popup->enabled(), available);
        EXPECT_EQ(static_cast<bool>(w.wallpaper_note), !available);
        const PointRect wallpaper = w.wallpaper_popup->frame();
        const PointRect language = w.language_popup->frame();
        // The distance is taken without its sign, so it does not matter that y grows upwards and
        // the lower row has the smaller y. The middle of the note is compared with the smaller and
        // the larger of the two for the same reason.
        row_gaps.push_back(std::abs(language.y - wallpaper.y));
        if (w.wallpaper_note) {
            EXPECT_EQ(w.wallpaper_note->text(), "This desktop doesn't let Tovrin set its picture.");
            // The note stands between the wallpaper row and the language row.
            const PointRect note = w.wallpaper_note->frame();
            const double middle = note.y + note.height / 2;
            EXPECT_LT(std::min(wallpaper.y, language.y), middle);
            EXPECT_GT(std::max(wallpaper.y, language.y), middle);
        }
    }
    // The rows below make room for the note.
    ASSERT_EQ(row_gaps.size(), 2u);
    EXPECT_GT(row_gaps[1], row_gaps[0]);
    set_settings_hooks({});
}

// A build without a crash-report address sends nothing: its reports switch
// shows what the settings hold but cannot be changed, before and after a
// refresh, and a line under it says why. The rows below make room for it.
TEST_F(SettingsWindowTest, TheReportsRowSaysWhenTheBuildSendsNoCrashReports)
{
    std::vector<double> row_gaps;
    for (bool sends : { true, false }) {
        SCOPED_TRACE(sends ? "sends crash reports" : "sends none");
        reset_settings_window_for_test();
        SettingsHooks hooks;
        // The flag is captured by value, so the hook does not depend on the loop variable after
        // this pass.
        hooks.sends_crash_reports = [sends] { return sends; };
        set_settings_hooks(std::move(hooks));
        controller_ = std::make_shared<TovrinUi>();
        SettingsWindow& w = open();
        select_settings_pane(*controller_, 3, true);
        ASSERT_TRUE(w.reports_switch->on());
        EXPECT_EQ(static_cast<bool>(w.reports_note), !sends);
        const PointRect reports = w.reports_switch->frame();
        const PointRect updates = w.updates_switch->frame();
        row_gaps.push_back(std::abs(updates.y - reports.y));
        if (w.reports_note) {
            EXPECT_EQ(w.reports_note->text(), "This build of Tovrin sends no crash reports.");
            EXPECT_FALSE(w.reports_note->hidden());
            // The line stands between the reports row and the updates row.
            const PointRect note = w.reports_note->frame();
            const double middle = note.y + note.height / 2;
            EXPECT_LT(std::min(reports.y, updates.y), middle);
            EXPECT_GT(std::max(reports.y, updates.y), middle);
        }
        for (bool refreshed : { false, true }) {
            SCOPED_TRACE(refreshed ? "after a refresh" : "as built");
            if (refreshed)
                refresh_settings_window(*controller_);
            EXPECT_EQ(w.reports_switch->enabled(), sends);
        }
        // A press reports whether it took effect. With reports sent, it does: the switch goes off,
        // and the file and the live value follow. Without them it is refused, and both keep the
        // value true that they had.
        EXPECT_EQ(rv(w.reports_switch).press(), sends);
        EXPECT_EQ(load_settings().reports, !sends) << "a build without reports keeps what the settings hold";
        EXPECT_EQ(REPORTS_ENABLED.load(), sends ? 0 : 1);
        // The first pass has just switched the reports off in the live value and in the file. Both
        // are set back, because the next pass starts by asserting that the switch is on.
        REPORTS_ENABLED.store(1);
        save_live_settings();
    }
    ASSERT_EQ(row_gaps.size(), 2u);
    EXPECT_GT(row_gaps[1], row_gaps[0]);
    set_settings_hooks({});
}

TEST_F(SettingsWindowTest, SelfChecksAreOkForEveryPaneInEveryLanguage)
{
    for (Lang lang : ALL_LANGS) {
        // One flag turns several things at once: with sensors, access is not granted, a typed city
        // is used and reports are sent; without them it is the other way round. Two runs in each
        // language thus cover both forms of these rows.
        for (bool sensors : { false, true }) {
            // The runs without sensors are of a build that sends no crash
            // reports: the General pane has its line under the reports switch.
            SettingsHooks hooks;
            hooks.sends_crash_reports = [sensors] { return sensors; };
            set_settings_hooks(std::move(hooks));
            SCOPED_TRACE(std::string(lang_code(lang)) + (sensors ? " with sensors" : " without crash reports"));
            // The language is set before the window is built, as its texts and the row heights
            // that follow from them are made at that point.
            ScopedUiLanguage language(lang);
            motion_hardware_ = sensors;
            AX_TRUSTED.store(!sensors);
            AUTO_AMOUNT.store(1);
            USE_TYPED_CITY.store(sensors ? 1 : 0);
            controller_ = std::make_shared<TovrinUi>();
            SettingsWindow& w = open();
            select_settings_pane(*controller_, 1, false);
            LogCapture log;
            check_settings(*controller_);
            std::vector<std::string> lines = log.lines();
            ASSERT_EQ(lines.size(), 8u);
            for (size_t pane = 0; pane < 4; ++pane) {
                std::string identifier(SETTINGS_PANES[pane].identifier);
                EXPECT_TRUE(lines[2 * pane].starts_with("ui-check settings:" + identifier + " lang=" + std::string(lang_code(lang)) + ": ok controls="))
                    << lines[2 * pane];
                // The width is 580 in every pane and language; only the height may differ, so the
                // text compared stops at the "x".
                EXPECT_TRUE(lines[2 * pane + 1].starts_with("ui-size settings:" + identifier + " content=580x")) << lines[2 * pane + 1];
            }
            // The self-check goes through all four panes and must put back the one that was shown
            // before. Starting on pane 1 makes this visible, since it is neither the first nor the
            // last.
            EXPECT_EQ(w.current_pane, 1u);
        }
    }
    set_settings_hooks({});
}

}
}
