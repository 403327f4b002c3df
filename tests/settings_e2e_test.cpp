// The settings window on the test desktop with the GTK toolkit: a screenshot
// of every pane in English and in Japanese (each pane's self-check ok), and
// the snowing switch flipped with the mouse through xdotool.

#include "tests/toolkit_test_desktop.h"

#include "render/tests/png_decode.h"

#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "platform/gtk/gtk_toolkit.h"
#include "texts/localisation.h"
#include "ui/layout_checks.h"
#include "ui/login_item.h"
#include "ui/settings_window.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tovrin::e2e {
namespace {

class SettingsOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(desktop_.start(error)) << error;
        toolkit_ = open_gtk_toolkit(error);
        ASSERT_TRUE(toolkit_) << error;
        set_toolkit(toolkit_);
        OPTS.set_for_test(Opts {});
        reset_live_settings_for_test();
        controller_ = std::make_shared<TovrinUi>();
    }
    void TearDown() override
    {
        if (controller_ && controller_->state.settings_window)
            controller_->state.settings_window->window->order_out();
        ToolkitDesktop::pump(0.2);
        controller_.reset();
        reset_settings_window_for_test();
        reset_live_settings_for_test();
        OPTS.set_for_test();
        set_toolkit(nullptr);
        desktop_.stop();
    }

    TemporaryHome home_;
    ToolkitDesktop desktop_;
    GtkToolkit* toolkit_ { nullptr };
    std::shared_ptr<TovrinUi> controller_;
};

TEST_F(SettingsOnTheDesktop, EveryPaneInEnglishAndJapaneseFitsAndIsPhotographed)
{
    for (Lang lang : { Lang::En, Lang::Ja }) {
        ScopedUiLanguage language(lang);
        controller_ = std::make_shared<TovrinUi>();
        AUTO_AMOUNT.store(1);
        open_settings_window(controller_);
        SettingsWindow& w = *controller_->state.settings_window;
        for (uint64_t pane = 0; pane < SETTINGS_PANES.size(); ++pane) {
            select_settings_pane(*controller_, pane, false);
            ToolkitDesktop::pump(0.6);
            std::string identifier(SETTINGS_PANES[pane].identifier);
            LogCapture log;
            check_window_layout(*w.window, "settings:" + identifier);
            std::vector<std::string> lines = log.lines();
            ASSERT_EQ(lines.size(), 1u) << identifier << ": " << (lines.empty() ? "" : lines[0]);
            EXPECT_TRUE(lines[0].starts_with("ui-check settings:" + identifier + " lang=" + std::string(lang_code(lang)) + ": ok"))
                << lines[0];
            // The window's own picture.
            std::string path = desktop_.desktop().screenshot(
                "settings-" + std::string(lang_code(lang)) + "-" + identifier + ".png", std::to_string(w.window->number()));
            EXPECT_TRUE(std::filesystem::exists(path)) << path;
        }
        w.window->order_out();
        ToolkitDesktop::pump(0.2);
    }
}

TEST_F(SettingsOnTheDesktop, FlippingTheSnowingSwitchWithTheMouseWritesTheSettingsFile)
{
    ScopedUiLanguage english(Lang::En);
    open_settings_window(controller_);
    SettingsWindow& w = *controller_->state.settings_window;
    ToolkitDesktop::pump(1.0);
    ASSERT_TRUE(w.snowing_switch->on());
    ASSERT_TRUE(load_settings().snowing);

    // The client window holds the toolbar above the content.
    std::string id = std::to_string(w.window->number());
    CommandResult geometry = run_command({ "xdotool", "getwindowgeometry", "--shell", id }, desktop_.desktop().environment());
    ASSERT_EQ(geometry.exit_status, 0) << geometry.output;
    double client_height = 0;
    std::istringstream fields(geometry.output);
    for (std::string line; std::getline(fields, line);)
        if (line.starts_with("HEIGHT="))
            client_height = std::stod(line.substr(7));
    double content_height = w.window->content_size().height;
    ASSERT_GE(client_height, content_height);
    PointRect frame = w.snowing_switch->frame();
    int x = static_cast<int>(frame.x + frame.width / 2);
    int y = static_cast<int>(client_height - content_height + (content_height - frame.y - frame.height / 2));

    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1" }), 0);
    ASSERT_TRUE(poll_until(
        [] {
            ToolkitDesktop::pump(0.1);
            return !load_settings().snowing;
        },
        std::chrono::milliseconds(5000)));
    EXPECT_EQ(SNOWING.load(), 0);
    EXPECT_FALSE(w.snowing_switch->on());
    desktop_.desktop().screenshot("settings-snowing-off.png");

    // And back on.
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1" }), 0);
    EXPECT_TRUE(poll_until(
        [] {
            ToolkitDesktop::pump(0.1);
            return load_settings().snowing;
        },
        std::chrono::milliseconds(5000)));
}

}
}
