// The first-run wizard with the GTK toolkit on the test desktop, connected to
// the application as start-up connects it: the Done page shows the login row,
// and its switch, clicked with the mouse, writes the autostart entry.

#include "tests/toolkit_test_desktop.h"

#include "app/app_delegate.h"
#include "app/start.h"
#include "base/file_io.h"
#include "base/paths.h"
#include "config/options.h"
#include "platform/gtk/gtk_toolkit.h"
#include "render/tests/png_decode.h"
#include "texts/localisation.h"
#include "ui/login_item.h"
#include "ui/tests/fake_geocoder.h"
#include "ui/wizard.h"
#include "weather/location.h"
#include "weather/location_lookup.h"

#include <gtest/gtest.h>

#include <deque>

// Last: it brings the X11 headers, whose macros (None) would rewrite names above.
#include "platform/linux/glib_run_loop.h"

namespace tovrin::e2e {
namespace {

// Members are built from top to bottom and destroyed in reverse, so the temporary home and the
// English language are in place before the desktop object exists and outlast it. The tests compare
// view texts with `tr()`, which therefore gives English on both sides.
class WizardOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        toolkit_ = desktop_.start_with_toolkit(error);
        ASSERT_TRUE(toolkit_) << error;
        Opts opts;
        opts.show = "wizard";
        OPTS.set_for_test(opts);
        UI_CONTROLLER = std::make_shared<TovrinUi>();
        install_wizard_hooks(delegate_);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when SetUp stopped at its ASSERT, so neither the controller nor
        // its window can be taken for granted here.
        if (UI_CONTROLLER && UI_CONTROLLER->state.wizard_window)
            UI_CONTROLLER->state.wizard_window->order_out();
        ToolkitDesktop::pump(0.2);
        reset_wizard_for_test();
        reset_interface_controller_for_test();
        OPTS.set_for_test();
        desktop_.stop();
    }

    // No status item: the Done page says how to come back without a tray.
    AppDelegateState delegate_;
    TemporaryHome home_;
    ScopedUiLanguage english_ { Lang::En };
    ToolkitDesktop desktop_;
    GtkToolkit* toolkit_ { nullptr };
};

TEST_F(WizardOnTheDesktop, TheDonePagesLoginSwitchClickedWithTheMouseWritesTheAutostartEntry)
{
    const std::string entry = autostart_folder() + "/tovrin.desktop";
    // The entry must be absent at the start; otherwise the poll after the click would succeed at
    // once and prove nothing about the switch.
    ASSERT_FALSE(read_whole_file(entry));
    TovrinUi& ui = *UI_CONTROLLER;
    show_wizard_window(ui, 5);
    ToolkitDesktop::pump(1.5);
    ASSERT_EQ(ui.state.pages.at(ui.state.page_index), WizardPage::Done);

    // Only the direct children of the content view are searched, and with several switches the
    // last one would win. The label is matched by its text, since the row has no identifier to
    // look for.
    ViewHandle login;
    bool label_shown = false;
    for (const ViewHandle& view : ui.state.wizard_window->content_view()->subviews()) {
        if (view->kind() == ViewKind::Switch)
            login = view;
        label_shown = label_shown || (view->kind() != ViewKind::Switch && view->text() == tr("set.login"));
    }
    ASSERT_TRUE(login) << "the Done page shows the login row";
    EXPECT_TRUE(label_shown);
    EXPECT_FALSE(login->on());
    const std::string id = std::to_string(ui.state.wizard_window->number());
    desktop_.desktop().screenshot("wizard-done-login-off.png", id);

    // The client window may hold a title bar above the content.
    const std::optional<double> read_height = desktop_.desktop().window_height(id);
    ASSERT_TRUE(read_height) << "xdotool cannot read the height of window " << id;
    const double client_height = *read_height;
    const double content_height = ui.state.wizard_window->content_size().height;
    ASSERT_GE(client_height, content_height);
    const PointRect frame = login->frame();
    const int x = static_cast<int>(frame.x + frame.width / 2);
    // Frames count y upwards from the bottom of the content, while xdotool counts downwards from
    // the top of the window. With a client height of 500 and a frame at y 100 with height 20, the
    // click lands at 500 - 100 - 10 = 390. The client height is used and not the content height,
    // so that a title bar above the content is counted in.
    const int y = static_cast<int>(client_height - frame.y - frame.height / 2);
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1" }), 0);

    // The predicate pumps the toolkit itself, because the click is handled on this thread only
    // while its loop runs. The file is the sign of success, with five seconds as the limit.
    ASSERT_TRUE(poll_until(
        [&] {
            ToolkitDesktop::pump(0.1);
            return read_whole_file(entry).has_value();
        },
        std::chrono::milliseconds(5000)));
    // The leading newline requires `Exec=` to begin a line of its own after the first, not merely
    // to occur somewhere in the text.
    EXPECT_NE(read_whole_file(entry)->find("\nExec="), std::string::npos);
    ToolkitDesktop::pump(0.5);
    EXPECT_TRUE(login->on());
    // Decoding proves only that the screenshot is a readable PNG; what it shows is left to a human
    // eye.
    const std::string shot = desktop_.desktop().screenshot("wizard-done-login-on.png", id);
    EXPECT_TRUE(testing::decode_png(testing::read_file_bytes(shot)));
}

// Offline, a city typed on the Weather page is not found: the page stays and
// says why, as the settings window does (the screenshot shows it).
TEST_F(WizardOnTheDesktop, ACityLookupThatFailsShowsOnTheWeatherPage)
{
    GLibRunLoop loop;
    set_run_loop(&loop);
    // The fake geocoder records its questions here through a reference, so the test can read what
    // was asked and later answer by hand.
    std::deque<GeocodeAsk> asks;
    LocationServices services;
    // A null locator means no position can be had from the system, which leads the page to offer
    // the city field awaited below.
    services.make_locator = [] { return std::unique_ptr<Locator>(); };
    services.make_geocoder = [&asks] { return std::make_unique<FakeGeocoder>(asks); };
    set_location_services(&services);

    TovrinUi& ui = *UI_CONTROLLER;
    show_wizard_window(ui, 4);
    ToolkitDesktop::pump(1.0);
    ASSERT_EQ(ui.state.pages.at(ui.state.page_index), WizardPage::Weather);
    const std::string id = std::to_string(ui.state.wizard_window->number());
    // `--sync` waits until the window is active, so that Return reaches the wizard and not
    // whatever had the focus before.
    ASSERT_EQ(desktop_.desktop().xdotool({ "windowactivate", "--sync", id, "key", "Return" }), 0);
    ASSERT_TRUE(poll_until(
        [&] {
            ToolkitDesktop::pump(0.1);
            return ui.state.wizard_city_field != nullptr;
        },
        std::chrono::milliseconds(5000)))
        << "no city field after Allow Location";

    // The field exists only from this point, so its frame is read now and turned into window
    // coordinates by the same upward-to-downward flip as in the login test. The click gives it the
    // focus that the typed text needs.
    const std::optional<double> client_height = desktop_.desktop().window_height(id);
    ASSERT_TRUE(client_height);
    const PointRect frame = ui.state.wizard_city_field->frame();
    const int x = static_cast<int>(frame.x + frame.width / 2);
    const int y = static_cast<int>(*client_height - frame.y - frame.height / 2);
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1" }), 0);
    ToolkitDesktop::pump(0.3);
    ASSERT_EQ(desktop_.desktop().xdotool({ "type", "--delay", "20", "Lviv" }), 0);
    ASSERT_EQ(desktop_.desktop().xdotool({ "key", "Return" }), 0);
    ASSERT_TRUE(poll_until(
        [&] {
            ToolkitDesktop::pump(0.1);
            return !asks.empty();
        },
        std::chrono::milliseconds(5000)))
        << "Find asked nothing";
    EXPECT_EQ(asks.front().text, "Lviv");

    // Calling `done` by hand plays the geocoder's failed answer: no place, with the network error
    // as the reason.
    asks.front().done(GeocodeAnswer { std::nullopt, GEOCODE_NETWORK_ERROR });
    // The subviews are fetched afresh at each call, so a message is found even if the page swaps
    // its views while the poll runs.
    auto says_offline = [&] {
        for (const ViewHandle& view : ui.state.wizard_window->content_view()->subviews())
            if (view->text() == tr("set.city_offline"))
                return true;
        return false;
    };
    ASSERT_TRUE(poll_until(
        [&] {
            ToolkitDesktop::pump(0.1);
            return says_offline();
        },
        std::chrono::milliseconds(5000)))
        << "the page does not say the lookup failed";
    EXPECT_EQ(ui.state.pages.at(ui.state.page_index), WizardPage::Weather);
    ToolkitDesktop::pump(0.5);
    const std::string shot = desktop_.desktop().screenshot("wizard-city-lookup-failed.png", id);
    EXPECT_TRUE(testing::decode_png(testing::read_file_bytes(shot)));

    // The services and the run loop are locals of this test, and the globals hold plain pointers
    // to them, which would dangle once the test returns.
    set_location_services(nullptr);
    reset_location_lookup_for_test();
    reset_location_slots_for_test();
    set_run_loop(nullptr);
}

}
}
