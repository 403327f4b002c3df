// The GTK toolkit on the test desktop: a window of every control, its
// screenshot and self-check, presses and keys through xdotool, and an alert
// that holds the run loop's timers while the main queue goes on.

#include "tests/toolkit_test_desktop.h"

#include "base/log.h"
#include "platform/gtk/gtk_toolkit.h"
#include "texts/localisation.h"
#include "ui/layout_checks.h"
#include "ui/shared_controls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Last: it brings the X11 headers, whose macros (None) would rewrite names above.
#include "platform/linux/glib_run_loop.h"

namespace tovrin::e2e {
namespace {

class GtkToolkitOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        toolkit_ = desktop_.start_with_toolkit(error);
        ASSERT_TRUE(toolkit_) << error;
    }
    void TearDown() override { desktop_.stop(); }

    // A window of every kind of control, laid out bottom-up like the interface does.
    WindowHandle control_window()
    {
        WindowHandle window = toolkit_->make_window({ { 300, 300, 420, 300 }, WINDOW_TITLED | WINDOW_CLOSABLE, false, false, "Toolkit" });
        View& content = *window->content_view();
        auto place = [&](ViewHandle view, PointRect frame) {
            view->set_frame(frame);
            content.add_subview(view);
            return view;
        };
        ViewHandle title = make_wrapping_label("Tovrin 1.3.0 is available", true, TextColor::Label, 14, 380);
        place(title, { 20, 300 - 18 - 20, 380, 20 });
        ViewHandle body = make_wrapping_label("You have 1.2.0. Download the new version and start it again.", false,
            TextColor::Secondary, 12, 380);
        place(body, { 20, 300 - 44 - body->intrinsic_size().height, 380, body->intrinsic_size().height });

        download_ = toolkit_->make_view(ViewKind::Button);
        download_->set_text("Download");
        download_->set_accessibility_label("Download");
        download_->set_key_equivalent('\r');
        PointSize size = download_->intrinsic_size();
        place(download_, { 400 - size.width, 20, size.width, size.height });

        ViewHandle toggle = toolkit_->make_view(ViewKind::Switch);
        toggle->set_accessibility_label("Snowing");
        place(toggle, { 20, 180, toggle->intrinsic_size().width, toggle->intrinsic_size().height });

        ViewHandle amount = toolkit_->make_view(ViewKind::SegmentedControl);
        amount->set_segments({ "Light", "Medium", "Heavy" });
        amount->select_segment(1);
        amount->set_accessibility_label("Amount");
        place(amount, { 100, 180, amount->intrinsic_size().width, amount->intrinsic_size().height });

        ViewHandle pop_up = toolkit_->make_view(ViewKind::PopUpButton);
        for (auto [title_text, tag] : { std::pair { "Fir", 0 }, { "Nordic", 1 }, { "Storybook", 2 } })
            pop_up->add_item(title_text, tag);
        pop_up->select_item(2);
        pop_up->set_accessibility_label("Style");
        place(pop_up, { 20, 130, std::max(184.0, pop_up->intrinsic_size().width), pop_up->intrinsic_size().height });

        ViewHandle field = toolkit_->make_view(ViewKind::TextField);
        field->set_placeholder("City, e.g. Springfield, Illinois");
        place(field, { 20, 90, 260, 24 });

        ViewHandle spinner = toolkit_->make_view(ViewKind::Spinner);
        spinner->set_spinning(true);
        place(spinner, { 290, 94, 16, 16 });

        ViewHandle picture = toolkit_->make_view(ViewKind::ImageView);
        picture->set_image(symbol_image("tree", "", 32));
        place(picture, { 330, 120, 32, 32 });
        ViewHandle icon = toolkit_->make_view(ViewKind::ImageView);
        icon->set_image(symbol_image("snowflake", "", 32));
        place(icon, { 370, 120, 32, 32 });

        ViewHandle box = toolkit_->make_view(ViewKind::Box);
        box->set_fill({ 1, 1, 1, 0.9 }, { 0, 0, 0, 0.15 }, 1, 10);
        place(box, { 20, 20, 120, 50 });
        ViewHandle inside = make_wrapping_label("In a box", false, TextColor::Label, 13, 0);
        inside->set_frame({ 10, 15, inside->intrinsic_size().width, inside->intrinsic_size().height });
        box->add_subview(inside);
        return window;
    }

    ToolkitDesktop desktop_;
    GtkToolkit* toolkit_ { nullptr };
    ViewHandle download_;
};

TEST_F(GtkToolkitOnTheDesktop, AWindowOfEveryControlShowsFitsAndAnswersPressesAndKeys)
{
    ScopedUiLanguage english(Lang::En);
    WindowHandle window = control_window();
    int downloads = 0;
    download_->set_action([&] { ++downloads; });
    window->order_front(true);
    ToolkitDesktop::pump(1.5);
    EXPECT_TRUE(window->visible());
    desktop_.desktop().screenshot("toolkit-window.png");

    LogCapture log;
    check_window_layout(*window, "toolkit");
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "ui-check toolkit lang=en: ok controls=10" }));

    // Setting controls from code fired nothing.
    EXPECT_EQ(downloads, 0);
    // A click on the button, at its place in GTK's top-down coordinates.
    PointRect frame = download_->frame();
    std::string x = std::to_string(static_cast<int>(frame.x + frame.width / 2));
    std::string y = std::to_string(static_cast<int>(300 - frame.y - frame.height / 2));
    std::string id = std::to_string(window->number());
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", "--window", id, x, y, "click", "1" }), 0);
    ToolkitDesktop::pump(0.5);
    EXPECT_EQ(downloads, 1);

    // Keys reach the monitors first; Return presses the button that answers it.
    std::vector<int32_t> keys;
    uint64_t monitor = toolkit_->add_event_monitor(UI_EVENT_KEY_DOWN, [&](const UiEvent& event) {
        keys.push_back(event.key_code);
        return event.key_code == 53;
    });
    desktop_.desktop().xdotool({ "windowactivate", "--sync", id });
    desktop_.desktop().xdotool({ "key", "--window", id, "Escape" });
    desktop_.desktop().xdotool({ "key", "--window", id, "Return" });
    ToolkitDesktop::pump(0.5);
    toolkit_->remove_event_monitor(monitor);
    EXPECT_EQ(keys, (std::vector<int32_t> { 53, 36 }));
    EXPECT_EQ(downloads, 2);

    // Closing through the close box only hides the window and tells its owner.
    int closed = 0;
    window->set_will_close([&] { ++closed; });
    window->close();
    ToolkitDesktop::pump(0.2);
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(closed, 1);
}

// GTK takes the focus from a widget that is hidden; the window still names
// that view as focused (and gives it the keyboard back when it is shown) until
// the focus moves on. Keys the monitors leave reach the window's own handler,
// Shift in their text.
TEST_F(GtkToolkitOnTheDesktop, AHiddenFocusedViewKeepsTheFocusUntilItMovesOnAndKeysReachTheWindow)
{
    WindowHandle window = control_window();
    std::vector<ViewHandle> before_field;
    ViewHandle field;
    for (const ViewHandle& view : window->content_view()->subviews()) {
        if (view->kind() == ViewKind::TextField) {
            field = view;
            break;
        }
        before_field.push_back(view);
    }
    ASSERT_TRUE(field);
    window->order_front(true);
    ToolkitDesktop::pump(1.0);
    std::string id = std::to_string(window->number());
    desktop_.desktop().xdotool({ "windowactivate", "--sync", id });

    // With the views before it hidden, the field is the first key view.
    for (const ViewHandle& view : before_field)
        view->set_hidden(true);
    window->select_next_key_view();
    for (const ViewHandle& view : before_field)
        view->set_hidden(false);
    EXPECT_EQ(window->focused_view(), field);
    EXPECT_TRUE(field->has_focus());

    field->set_hidden(true);
    EXPECT_FALSE(field->has_focus());
    EXPECT_EQ(window->focused_view(), field);
    field->set_hidden(false);
    EXPECT_TRUE(field->has_focus()) << "shown again, it has the keyboard back";

    field->set_hidden(true);
    window->select_next_key_view();
    EXPECT_EQ(window->focused_view(), download_) << "the first view that takes keys";
    EXPECT_TRUE(download_->has_focus());
    field->set_hidden(false);
    EXPECT_FALSE(field->has_focus()) << "the focus has moved on";

    std::vector<UiEvent> keys;
    window->set_key_handler([&](const UiEvent& event) {
        // Ctrl and Shift come as keys of their own, with no text.
        if (!event.characters.empty())
            keys.push_back(event);
        return true;
    });
    desktop_.desktop().xdotool({ "key", "--window", id, "ctrl+z", "ctrl+shift+z" });
    ToolkitDesktop::pump(0.5);
    window->set_key_handler(nullptr);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].characters, "z");
    EXPECT_TRUE(keys[0].command);
    EXPECT_FALSE(keys[0].shift);
    EXPECT_EQ(keys[1].characters, "Z");
    EXPECT_TRUE(keys[1].command);
    EXPECT_TRUE(keys[1].shift);

    window->order_out();
    ToolkitDesktop::pump(0.2);
    EXPECT_FALSE(download_->has_focus()) << "no typing into a hidden window";
}

TEST_F(GtkToolkitOnTheDesktop, WhileAnAlertIsUpTimersWaitAndTheMainQueueRuns)
{
    GLibRunLoop loop;
    set_run_loop(&loop);
    std::vector<std::string> events;
    loop.add_one_shot_timer(0.3, [&] { events.push_back("timer"); });
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        loop.post([&] { events.push_back("queued"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        desktop_.desktop().xdotool({ "key", "Return" });
    });
    int64_t response = run_alert("Install the motion helper?", "It needs your password.", { "Install", "Not now" });
    presser.join();
    events.push_back("closed");
    ToolkitDesktop::pump(0.3);
    set_run_loop(nullptr);
    EXPECT_EQ(response, 1000);
    EXPECT_EQ(events, (std::vector<std::string> { "queued", "closed", "timer" }));
}

TEST_F(GtkToolkitOnTheDesktop, EveryThemeIconTheSymbolsNameIsInstalled)
{
    for (std::string_view name : known_symbol_names()) {
        std::optional<std::string_view> icon = symbol_icon_name(name);
        ASSERT_TRUE(icon) << name;
        if (!icon->empty()) {
            EXPECT_TRUE(toolkit_->has_theme_icon(*icon)) << name << " -> " << *icon;
        }
        EXPECT_TRUE(symbol_image(name, "")) << name;
    }
}

TEST_F(GtkToolkitOnTheDesktop, EveryWindowCarriesTheSnowflakeIconInTheIconSetsSizes)
{
    std::vector<Image> icons = window_icon_images();
    ASSERT_EQ(icons.size(), 5u);
    toolkit_->set_window_icons(icons);
    WindowHandle window = toolkit_->make_window({ { 300, 300, 200, 100 }, WINDOW_TITLED | WINDOW_CLOSABLE, false, false, "Icon" });
    window->order_front(true);
    ToolkitDesktop::pump(0.5);
    // The whole property: 16² + 32² + 64² + 128² + 256² pixels and their
    // sizes, each item a long of 8 bytes as Xlib hands them to xprop.
    CommandResult property = run_command({ "xprop", "-len", "1000000", "-id", std::to_string(window->number()), "_NET_WM_ICON" },
        desktop_.desktop().environment());
    ASSERT_EQ(property.exit_status, 0) << property.output;
    for (int size : { 16, 32, 64, 128, 256 }) {
        std::string heading = "Icon (" + std::to_string(size) + " x " + std::to_string(size) + "):";
        EXPECT_NE(property.output.find(heading), std::string::npos) << heading;
    }
    window->order_out();
    ToolkitDesktop::pump(0.1);
}

}
}
