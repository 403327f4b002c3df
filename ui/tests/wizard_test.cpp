// The first-run wizard on the recording toolkit: its page lists, where each
// page's controls stand, and what every button does.

#include "ui/wizard.h"

#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "frame/desktop_state.h"
#include "motion/helper_install.h"
#include "platform/headless/headless_run_loop.h"
#include "platform/headless/recording_toolkit.h"
#include "ui/settings_actions.h"
#include "texts/localisation.h"
#include "ui/layout_checks.h"
#include "ui/tests/fake_geocoder.h"
#include "weather/location.h"
#include "weather/location_lookup.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// A locator whose permission stands as the test sets it.
class FixedLocator final : public Locator {
public:
    explicit FixedLocator(int64_t status)
        : status_(status)
    {
    }
    int64_t authorization_status() override { return status_; }
    void request_when_in_use_authorization() override { }
    void start_updating() override { }
    void stop_updating() override { }
    std::optional<Coordinate> location() override { return std::nullopt; }

private:
    int64_t status_;
};

class Wizard : public ::testing::Test {
protected:
    Wizard()
        : language_(Lang::En)
    {
        set_toolkit(&toolkit_);
        UI_CONTROLLER = std::make_shared<TovrinUi>();
        reset_live_settings_for_test();
        AX_TRUSTED.store(false);
        with_show(true);
    }
    ~Wizard() override
    {
        set_location_services(nullptr);
        reset_location_lookup_for_test();
        reset_location_slots_for_test();
        reset_wizard_for_test();
        reset_interface_controller_for_test();
        reset_live_settings_for_test();
        OPTS.set_for_test();
        AX_TRUSTED.store(false);
        set_toolkit(nullptr);
    }

    static void with_show(bool shown)
    {
        Opts opts;
        if (shown)
            opts.show = "wizard";
        OPTS.set_for_test(opts);
    }
    TovrinUi& ui() { return *UI_CONTROLLER; }
    std::shared_ptr<RecordedWindow> window() { return recorded_window(ui().state.wizard_window); }
    std::vector<ViewHandle> views() { return content_subviews(ui().state.wizard_window); }
    std::shared_ptr<RecordedView> find(ViewKind kind, std::string_view text = {})
    {
        for (const ViewHandle& view : views())
            if (view->kind() == kind && (text.empty() || view->text() == text))
                return std::dynamic_pointer_cast<RecordedView>(view);
        return nullptr;
    }
    // The page dots are the last view.
    std::shared_ptr<RecordedView> dots()
    {
        std::vector<ViewHandle> all = views();
        auto dots = all.empty() ? nullptr : std::dynamic_pointer_cast<RecordedView>(all.back());
        if (!dots)
            throw std::logic_error("the wizard shows no page dots");
        return dots;
    }
    WizardPage page() { return ui().state.pages.at(ui().state.page_index); }

    TemporaryHome home_;
    ScopedUiLanguage language_;
    RecordingToolkit toolkit_;
    LogCapture log_;
};

TEST_F(Wizard, PageListsFollowThePermissionAndTheSensors)
{
    using P = WizardPage;
    struct Case {
        bool granted;
        bool sensors;
        std::vector<WizardPage> pages;
    };
    const Case cases[] = {
        { false, true, { P::Welcome, P::Snowballs, P::Motion, P::Weather, P::Done } },
        { true, false, { P::Welcome, P::Weather, P::Done } },
        { false, false, { P::Welcome, P::Snowballs, P::Weather, P::Done } },
    };
    for (const Case& entry : cases)
        EXPECT_EQ(wizard_pages(entry.granted, entry.sensors), entry.pages);

    // Without "--show": the permission is granted and this desktop has no sensors.
    with_show(false);
    AX_TRUSTED.store(true);
    show_wizard_window(ui(), 1);
    EXPECT_EQ(ui().state.pages.size(), 3u);
    EXPECT_EQ(dots()->subviews().size(), 3u);
    EXPECT_EQ(dots()->accessibility_label(), "Step 1 of 3");
}

TEST_F(Wizard, ShowListsEveryPageAndClampsTheStartPage)
{
    AX_TRUSTED.store(true);
    struct Case {
        uint64_t start;
        size_t index;
    };
    for (const Case& entry : { Case { 9, 4 }, Case { 0, 0 }, Case { 3, 2 } }) {
        show_wizard_window(ui(), entry.start);
        EXPECT_EQ(ui().state.pages.size(), 5u);
        EXPECT_EQ(ui().state.page_index, entry.index) << entry.start;
    }
    EXPECT_EQ(toolkit_.windows().size(), 1u) << "one window, rebuilt";
    EXPECT_TRUE(window()->visible());
    EXPECT_TRUE(window()->key());
    EXPECT_EQ(window()->spec().content_rect.width, 560);
    EXPECT_EQ(window()->spec().content_rect.height, 500);
    EXPECT_EQ(window()->title(), "Welcome to Tovrin");
    EXPECT_DOUBLE_EQ(window()->alpha(), 1.0);
    EXPECT_TRUE(log_.contains("ui: wizard window #" + std::to_string(window()->number())));
    EXPECT_TRUE(log_.contains("wizard: step=Motion of 5"));
}

TEST_F(Wizard, EachPageLaysOutItsControlsInFixedPlaces)
{
    show_wizard_window(ui(), 1);
    // Welcome: the application icon, no skip button.
    auto icon = std::dynamic_pointer_cast<RecordedView>(views().at(1));
    ASSERT_EQ(icon->kind(), ViewKind::ImageView);
    ASSERT_TRUE(icon->image());
    EXPECT_FALSE(icon->image()->png.empty());
    EXPECT_NEAR(icon->frame().x, 222.83, 0.01);
    EXPECT_NEAR(icon->frame().width, 114.33, 0.01);
    EXPECT_FALSE(find(ViewKind::Button, "Not now"));
    auto primary = find(ViewKind::Button, "Continue");
    ASSERT_TRUE(primary);
    EXPECT_DOUBLE_EQ(primary->frame().width, 260);
    EXPECT_DOUBLE_EQ(primary->frame().y + primary->frame().height, 112);
    EXPECT_EQ(primary->key_equivalent(), '\r');
    EXPECT_EQ(primary->bezel_color(), WIZARD_BLUE);
    auto title = find(ViewKind::Label, "Welcome to Tovrin");
    ASSERT_TRUE(title);
    EXPECT_DOUBLE_EQ(title->frame().y + title->frame().height, 300);
    EXPECT_TRUE(title->centered());
    auto welcome_body = std::dynamic_pointer_cast<RecordedView>(views().at(3));
    EXPECT_DOUBLE_EQ(welcome_body->frame().y + welcome_body->frame().height, title->frame().y - 10);

    ASSERT_TRUE(primary->press());
    EXPECT_EQ(page(), WizardPage::Snowballs);
    auto badge = std::dynamic_pointer_cast<RecordedView>(views().at(1));
    EXPECT_EQ(badge->kind(), ViewKind::Box);
    EXPECT_EQ(badge->frame(), (PointRect { 234, 354, 92, 92 }));
    auto skip = find(ViewKind::Button, "Not now");
    ASSERT_TRUE(skip);
    EXPECT_TRUE(skip->borderless());
    EXPECT_EQ(skip->key_equivalent(), '\x1b');
    EXPECT_DOUBLE_EQ(skip->frame().y + skip->frame().height, 66);
    auto without = find(ViewKind::Label, "Without it: no snowballs, and snow lies in a flat line along the top of the "
                                         "panel, not on the panel itself.");
    ASSERT_TRUE(without);
    auto body = std::dynamic_pointer_cast<RecordedView>(views().at(3));
    EXPECT_DOUBLE_EQ(without->frame().y + without->frame().height, body->frame().y - 12);
    EXPECT_EQ(dots()->accessibility_label(), "Step 2 of 5");
    EXPECT_EQ(dots()->frame().width, 6 * 5 + 12 * 4);
}

TEST_F(Wizard, TheBadgeSymbolIsTintedBlueOnThePermissionPagesAndGreenOnTheLast)
{
    struct Case {
        uint64_t start;
        WizardPage page;
        Rgba tint;
    };
    const Case cases[] = {
        { 2, WizardPage::Snowballs, WIZARD_BLUE },
        { 3, WizardPage::Motion, WIZARD_BLUE },
        { 4, WizardPage::Weather, WIZARD_BLUE },
        { 5, WizardPage::Done, WIZARD_GREEN },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(wizard_page_name(item.page));
        show_wizard_window(ui(), item.start);
        ASSERT_EQ(page(), item.page);
        auto badge = std::dynamic_pointer_cast<RecordedView>(views().at(1));
        ASSERT_EQ(badge->kind(), ViewKind::Box);
        ASSERT_EQ(badge->subviews().size(), 1u);
        std::optional<Image> symbol = badge->subviews().front()->image();
        ASSERT_TRUE(symbol);
        EXPECT_EQ(symbol->tint, item.tint);
        EXPECT_EQ(badge->subviews().front()->frame(), (PointRect { 10, 22, 72, 48 }));
    }
}

TEST_F(Wizard, SnowballsAsksWithoutLeavingAndSkipMovesOn)
{
    int asked = 0;
    set_wizard_hooks({ [&] { ++asked; }, nullptr, nullptr });
    show_wizard_window(ui(), 2);
    ASSERT_TRUE(find(ViewKind::Button, "Allow Snowballs")->press());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(page(), WizardPage::Snowballs);
    ASSERT_TRUE(find(ViewKind::Button, "Not now")->press());
    EXPECT_EQ(page(), WizardPage::Motion);
    ASSERT_TRUE(find(ViewKind::Button, "Not now")->press());
    EXPECT_EQ(page(), WizardPage::Weather);
    EXPECT_EQ(AUTO_AMOUNT.load(), 0) << "skipping changes nothing";
}

// The installation started on the Motion page is polled every 0.5 s; the
// wizard moves on once it has succeeded, and only then.
TEST_F(Wizard, TheMotionPagePollsTheHelperJobAndMovesOnWhenItSucceeded)
{
    ManualClock clock;
    ScopedClock scoped(clock);
    HeadlessRunLoop loop;
    set_run_loop(&loop);
    struct Case {
        uint8_t outcome;
        bool wizard_visible;
        WizardPage after;
    };
    const Case cases[] = {
        { HELPER_JOB_DONE, true, WizardPage::Weather },
        { HELPER_JOB_FAILED, true, WizardPage::Motion },
        { HELPER_JOB_DONE, false, WizardPage::Motion },
    };
    for (const Case& entry : cases) {
        show_wizard_window(ui(), 3);
        ASSERT_EQ(page(), WizardPage::Motion);
        // A job already running keeps the press from starting another one
        // (no password dialog in a test); the press still starts the poll.
        HELPER_JOB.store(HELPER_JOB_RUNNING);
        const size_t timers_before = loop.timer_count();
        ASSERT_TRUE(find(ViewKind::Button, "Install Helper")->press());
        EXPECT_EQ(loop.timer_count(), timers_before + 1) << "the job poll runs";
        clock.advance_seconds(0.6);
        loop.run_pending();
        EXPECT_EQ(page(), WizardPage::Motion) << "still running";

        if (!entry.wizard_visible)
            ui().state.wizard_window->order_out();
        HELPER_JOB.store(entry.outcome);
        clock.advance_seconds(0.6);
        loop.run_pending();
        EXPECT_EQ(page(), entry.after) << static_cast<int>(entry.outcome) << " visible=" << entry.wizard_visible;
        EXPECT_EQ(loop.timer_count(), timers_before) << "the poll ends with the job";
        EXPECT_EQ(HELPER_JOB.load(), HELPER_JOB_IDLE);
    }
    HELPER_JOB.store(HELPER_JOB_IDLE);
    set_run_loop(nullptr);
}

TEST_F(Wizard, WeatherFollowsTheWeatherAndStoresIt)
{
    LocationServices services;
    services.make_locator = [] { return std::make_unique<FixedLocator>(0); };
    set_location_services(&services);
    show_wizard_window(ui(), 4);
    AUTO_AMOUNT.store(0);
    ASSERT_TRUE(find(ViewKind::Button, "Allow Location")->press());
    EXPECT_EQ(AUTO_AMOUNT.load(), 1);
    EXPECT_TRUE(take_weather_changed());
    EXPECT_EQ(load_settings().auto_amount, true);
    EXPECT_TRUE(log_.contains("weather: asking for location")) << "the locator was asked to start";
    EXPECT_EQ(page(), WizardPage::Done);
}

TEST_F(Wizard, WithoutLocationTheWeatherPageOffersATypedCity)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Locator>()> make_locator;
    };
    const Case cases[] = {
        { "no location service", [] { return std::unique_ptr<Locator>(); } },
        { "location refused", [] { return std::make_unique<FixedLocator>(2); } },
        { "location restricted", [] { return std::make_unique<FixedLocator>(1); } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reset_live_settings_for_test();
        reset_location_lookup_for_test();
        reset_location_slots_for_test();
        LocationServices services;
        services.make_locator = test.make_locator;
        set_location_services(&services);
        show_wizard_window(ui(), 4);
        ASSERT_TRUE(find(ViewKind::Button, "Allow Location")->press());

        // The page stays, says location is not available, and takes a city.
        EXPECT_EQ(page(), WizardPage::Weather);
        EXPECT_TRUE(find(ViewKind::Label, lookup_text(Lang::En, "set.reason.denied")));
        EXPECT_FALSE(find(ViewKind::Label, lookup_text(Lang::En, "wiz.weather.without")));
        auto field = find(ViewKind::TextField);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->placeholder(), "City, e.g. Springfield, Illinois");
        EXPECT_EQ(field->accessibility_label(), "A typed city");
        EXPECT_TRUE(find(ViewKind::Button, "Not now"));
        LogCapture check;
        check_wizard(ui().state.wizard_window);
        EXPECT_EQ(check.lines(), (std::vector<std::string> { "ui-check wizard lang=en: ok controls=7" }));

        // Find with nothing typed stays; a typed city is followed from now on.
        ASSERT_TRUE(find(ViewKind::Button, "Find")->press());
        EXPECT_EQ(page(), WizardPage::Weather);
        field->set_text("  Lviv ");
        ASSERT_TRUE(find(ViewKind::Button, "Find")->press());
        EXPECT_EQ(page(), WizardPage::Done);
        EXPECT_EQ(USE_TYPED_CITY.load(), 1);
        EXPECT_EQ(AUTO_AMOUNT.load(), 1);
        EXPECT_EQ(typed_city(), "Lviv");
        Settings stored = load_settings();
        EXPECT_TRUE(stored.auto_amount);
        EXPECT_TRUE(stored.place);
        EXPECT_EQ(stored.city, "Lviv");
        set_location_services(nullptr);
    }
}

// A typed city is looked up before the page moves on: while the lookup runs
// the page says so and Find waits; a failed lookup or an unknown city shows
// on the page as the settings window says it, and the page stays until a
// lookup finds the city.
TEST_F(Wizard, TheTypedCityPageStaysUntilTheLookupFindsTheCity)
{
    ManualClock clock;
    ScopedClock scoped(clock);
    HeadlessRunLoop loop;
    set_run_loop(&loop);
    struct Case {
        const char* name;
        GeocodeAnswer answer;
        std::string shown;
    };
    const Case cases[] = {
        { "offline", GeocodeAnswer { std::nullopt, GEOCODE_NETWORK_ERROR }, std::string(lookup_text(Lang::En, "set.city_offline")) },
        { "not found", GeocodeAnswer { std::vector<Placemark> {}, std::nullopt },
            "Can’t find “Lviv”. Try adding the country: Lviv, Ukraine." },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reset_live_settings_for_test();
        reset_location_lookup_for_test();
        reset_location_slots_for_test();
        std::deque<GeocodeAsk> asks;
        LocationServices services;
        services.make_locator = [] { return std::unique_ptr<Locator>(); };
        services.make_geocoder = [&asks] { return std::make_unique<FakeGeocoder>(asks); };
        set_location_services(&services);
        show_wizard_window(ui(), 4);
        ASSERT_TRUE(find(ViewKind::Button, "Allow Location")->press());
        auto field = find(ViewKind::TextField);
        ASSERT_TRUE(field);
        field->set_text("Lviv");
        ASSERT_TRUE(find(ViewKind::Button, "Find")->press());

        ASSERT_EQ(asks.size(), 1u);
        EXPECT_EQ(asks.front().text, "Lviv");
        EXPECT_EQ(page(), WizardPage::Weather) << "the page waits for the lookup";
        EXPECT_TRUE(find(ViewKind::Label, "Looking up Lviv…"));
        EXPECT_FALSE(find(ViewKind::Button, "Find")->enabled());
        EXPECT_TRUE(find(ViewKind::Button, "Not now")->enabled());

        asks.front().done(test.answer);
        clock.advance_seconds(0.3);
        loop.run_pending();
        EXPECT_EQ(page(), WizardPage::Weather) << "no city found, so the page stays";
        EXPECT_TRUE(find(ViewKind::Label, test.shown)) << "the page says why";
        EXPECT_TRUE(find(ViewKind::Button, "Find")->enabled());
        EXPECT_EQ(find(ViewKind::TextField)->text(), "Lviv");
        EXPECT_EQ(loop.timer_count(), 0u) << "the poll ends with the answer";
        LogCapture check;
        check_wizard(ui().state.wizard_window);
        ASSERT_EQ(check.lines().size(), 1u);
        EXPECT_TRUE(check.lines().front().starts_with("ui-check wizard lang=en: ok")) << check.lines().front();

        // Find again; this time the city is found and the page moves on.
        ASSERT_TRUE(find(ViewKind::Button, "Find")->press());
        ASSERT_EQ(asks.size(), 2u);
        EXPECT_EQ(page(), WizardPage::Weather);
        asks.back().done(GeocodeAnswer {
            std::vector<Placemark> { Placemark { Coordinate { 49.8, 24.0 }, "Lviv", "Lviv Oblast", "Ukraine" } },
            std::nullopt });
        clock.advance_seconds(0.3);
        loop.run_pending();
        EXPECT_EQ(page(), WizardPage::Done);
        EXPECT_EQ(typed_city(), "Lviv");
        EXPECT_EQ(USE_TYPED_CITY.load(), 1);
        set_location_services(nullptr);
    }
    set_run_loop(nullptr);
}

TEST_F(Wizard, EveryPagePassesItsSelfCheckInEveryLanguage)
{
    for (Lang lang : ALL_LANGS) {
        SCOPED_TRACE(std::string(lang_code(lang)));
        ScopedUiLanguage language(lang);
        reset_interface_controller_for_test();
        UI_CONTROLLER = std::make_shared<TovrinUi>();
        show_wizard_window(ui(), 1);
        for (size_t index = 0; index < ui().state.pages.size(); ++index) {
            ui().state.page_index = index;
            // The Weather page with and without the typed city, the Done
            // page with and without a tray.
            for (bool variant : { false, true }) {
                if (variant && page() != WizardPage::Weather && page() != WizardPage::Done)
                    continue;
                const bool offers_city = variant && page() == WizardPage::Weather;
                ui().state.wizard_offers_city = offers_city;
                WizardHooks hooks;
                hooks.tray_shows_icon = [variant] { return !variant; };
                set_wizard_hooks(hooks);
                build_wizard_page(ui());
                LogCapture check;
                check_wizard(ui().state.wizard_window);
                ASSERT_EQ(check.lines().size(), 1u);
                EXPECT_TRUE(check.lines().front().starts_with("ui-check wizard lang=" + std::string(lang_code(lang)) + ": ok"))
                    << wizard_page_name(page()) << (variant ? " (second form)" : "") << ": " << check.lines().front();
            }
        }
    }
}

TEST_F(Wizard, DoneShowsTheLoginRowOnlyWithALoginServiceAndClosesRecordingWelcomed)
{
    show_wizard_window(ui(), 5);
    EXPECT_FALSE(find(ViewKind::Switch));
    double primary_y = find(ViewKind::Button, "Start Snowing")->frame().y;

    std::vector<bool> set;
    set_wizard_hooks({ nullptr, [] { return std::optional<bool>(true); }, [&](bool on) { set.push_back(on); } });
    build_wizard_page(ui());
    auto toggle = find(ViewKind::Switch);
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->on());
    EXPECT_EQ(toggle->accessibility_label(), "Start Tovrin when I log in");
    ASSERT_TRUE(toggle->press());
    EXPECT_EQ(set, (std::vector<bool> { false }));
    EXPECT_DOUBLE_EQ(find(ViewKind::Button, "Start Snowing")->frame().y, primary_y);

    ASSERT_TRUE(find(ViewKind::Button, "Start Snowing")->press());
    EXPECT_FALSE(window()->visible());
    EXPECT_EQ(WELCOMED.load(), 1);
    EXPECT_EQ(load_settings().welcomed, true);
    EXPECT_TRUE(log_.contains("wizard: closed, welcomed=1"));
}

// The Done page says where the icon lives while a tray holds it, and how to
// come back and quit where none does; it follows the tray's answer when
// refreshed, and a refresh leaves every other page as it is.
TEST_F(Wizard, DoneSaysHowToComeBackWithoutATray)
{
    bool tray = true;
    WizardHooks hooks;
    hooks.tray_shows_icon = [&tray] { return tray; };
    set_wizard_hooks(hooks);
    show_wizard_window(ui(), 5);
    EXPECT_TRUE(find(ViewKind::Label, tr("wiz.done.body")));
    EXPECT_FALSE(find(ViewKind::Label, tr("wiz.done.body_no_tray")));

    tray = false;
    refresh_wizard_done_page(ui());
    EXPECT_FALSE(find(ViewKind::Label, tr("wiz.done.body")));
    EXPECT_TRUE(find(ViewKind::Label, tr("wiz.done.body_no_tray")));
    EXPECT_NE(tr("wiz.done.body_no_tray").find("Ctrl-Q"), std::string::npos);
    EXPECT_TRUE(find(ViewKind::Button, "Start Snowing"));

    ui().state.page_index = 0;
    build_wizard_page(ui());
    ViewHandle welcome_title = find(ViewKind::Label, tr("wiz.welcome.title"));
    ASSERT_TRUE(welcome_title);
    refresh_wizard_done_page(ui());
    EXPECT_EQ(find(ViewKind::Label, tr("wiz.welcome.title")), welcome_title) << "the Welcome page was built again";
}

TEST_F(Wizard, TheCloseBoxAlsoRecordsWelcomed)
{
    show_wizard_window(ui(), 1);
    window()->press_close_box();
    EXPECT_EQ(WELCOMED.load(), 1);
}

}
}
