// The settings window on the test desktop with the GTK toolkit: a screenshot
// of every pane in English and in Japanese (each pane's self-check ok); the
// self-checks of every pane and wizard page in all six languages, light and
// dark, with row labels centred on their controls; and the snowing switch
// flipped with the mouse through xdotool.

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
#include "ui/wizard.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace tovrin::e2e {
namespace {

class SettingsOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        toolkit_ = desktop_.start_with_toolkit(error, scale_);
        ASSERT_TRUE(toolkit_) << error;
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
        desktop_.stop();
    }

    // Opens a fresh settings window in each language in turn and calls
    // `check` on every pane once it is drawn; stops at a fatal failure.
    void on_every_pane(std::initializer_list<Lang> languages,
        const std::function<void(Lang, SettingsWindow&, const std::string& identifier)>& check)
    {
        for (Lang lang : languages) {
            ScopedUiLanguage language(lang);
            controller_ = std::make_shared<TovrinUi>();
            AUTO_AMOUNT.store(1);
            open_settings_window(controller_);
            SettingsWindow& w = *controller_->state.settings_window;
            for (uint64_t pane = 0; pane < SETTINGS_PANES.size(); ++pane) {
                select_settings_pane(*controller_, pane, false);
                ToolkitDesktop::pump(0.6);
                check(lang, w, std::string(SETTINGS_PANES[pane].identifier));
                if (HasFatalFailure())
                    return;
            }
            w.window->order_out();
            ToolkitDesktop::pump(0.2);
        }
    }

    // GTK's scale for this test (GDK_SCALE); set before SetUp.
    int scale_ { 1 };

    TemporaryHome home_;
    ToolkitDesktop desktop_;
    GtkToolkit* toolkit_ { nullptr };
    std::shared_ptr<TovrinUi> controller_;
};

TEST_F(SettingsOnTheDesktop, EveryPaneInEnglishAndJapaneseFitsAndIsPhotographed)
{
    on_every_pane({ Lang::En, Lang::Ja }, [&](Lang lang, SettingsWindow& w, const std::string& identifier) {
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
    });
}

// The self-check's lines for one window, with its tag; "" when it says ok.
std::string check_problems(UiWindow& window, const std::string& tag, Lang lang)
{
    LogCapture log;
    check_window_layout(window, tag);
    std::vector<std::string> lines = log.lines();
    std::string ok = "ui-check " + tag + " lang=" + std::string(lang_code(lang)) + ": ok";
    if (lines.size() == 1 && lines[0].starts_with(ok))
        return "";
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all.empty() ? "(no line)" : all;
}

// Row labels at the left edge whose row holds a control at the right edge
// stand centred on it (within a point): the lines of the ones that do not.
std::string off_centre_labels(const SettingsWindow& w)
{
    std::string found;
    auto is_note = [&w](const View* view) {
        return view == w.snow_type_note.get()
            || std::any_of(w.row_texts.begin(), w.row_texts.end(),
                [view](const RowText& text) { return text.is_note && text.view.get() == view; });
    };
    std::vector<ViewHandle> views = w.window->content_view()->subviews();
    for (const ViewHandle& label : views) {
        PointRect l = label->frame();
        if (label->hidden() || label->kind() != ViewKind::Label || std::abs(l.x - 40) > 0.5 || is_note(label.get()))
            continue;
        for (const ViewHandle& control : views) {
            PointRect c = control->frame();
            if (control->hidden() || !is_control_kind(control->kind()) || control->kind() == ViewKind::Label
                || std::abs(c.x + c.width - w.right_edge) > 0.5)
                continue;
            bool same_row = std::min(l.y + l.height, c.y + c.height) > std::max(l.y, c.y);
            double apart = (l.y + l.height / 2) - (c.y + c.height / 2);
            if (same_row && std::abs(apart) > 1)
                found += "\"" + label->text() + "\" is " + std::to_string(apart) + " from its control's centre\n";
        }
    }
    return found;
}

TEST_F(SettingsOnTheDesktop, EveryPaneAndWizardPagePassesTheSelfChecksInSixLanguagesLightAndDark)
{
    // Every row there is: the motion rows, the login row, the typed city.
    set_settings_environment_for_test(SettingsEnvironment { [] { return true; }, [] { return true; } });
    set_wizard_hooks({ nullptr, [] { return std::optional<bool>(false); }, nullptr });
    Opts every_page;
    every_page.show = "wizard";
    OPTS.set_for_test(every_page);
    const Lang languages[] = { Lang::En, Lang::Es, Lang::Fr, Lang::Pl, Lang::Uk, Lang::Ja };
    for (bool dark : { false, true }) {
        toolkit_->set_dark_appearance(dark);
        for (Lang lang : languages) {
            ScopedUiLanguage language(lang);
            const std::string look = std::string(lang_code(lang)) + (dark ? "-dark" : "-light");
            // Photographed for a person to look at: the languages with the longest texts and the widest script.
            const bool photograph = !dark && (lang == Lang::Uk || lang == Lang::Fr || lang == Lang::Ja);
            controller_ = std::make_shared<TovrinUi>();
            AUTO_AMOUNT.store(1);
            USE_TYPED_CITY.store(1);
            open_settings_window(controller_);
            SettingsWindow& w = *controller_->state.settings_window;
            for (uint64_t pane = 0; pane < SETTINGS_PANES.size(); ++pane) {
                select_settings_pane(*controller_, pane, false);
                ToolkitDesktop::pump(photograph ? 0.5 : 0.05);
                std::string identifier(SETTINGS_PANES[pane].identifier);
                EXPECT_EQ(check_problems(*w.window, "settings:" + identifier, lang), "") << look;
                EXPECT_EQ(off_centre_labels(w), "") << look << " " << identifier;
                if (photograph)
                    desktop_.desktop().screenshot(
                        "self-check-settings-" + look + "-" + identifier + ".png", std::to_string(w.window->number()));
            }
            w.window->order_out();

            UI_CONTROLLER = controller_;
            show_wizard_window(*controller_, 1);
            UiWindow& wizard = *controller_->state.wizard_window;
            for (size_t page = 0; page < controller_->state.pages.size(); ++page) {
                controller_->state.page_index = page;
                build_wizard_page(*controller_);
                ToolkitDesktop::pump(photograph ? 0.5 : 0.05);
                std::string name(wizard_page_name(controller_->state.pages[page]));
                EXPECT_EQ(check_problems(wizard, "wizard", lang), "") << look << " " << name;
                if (photograph)
                    desktop_.desktop().screenshot(
                        "self-check-wizard-" + look + "-" + name + ".png", std::to_string(wizard.number()));
            }
            wizard.order_out();
            ToolkitDesktop::pump(0.1);
            UI_CONTROLLER.reset();
            controller_ = std::make_shared<TovrinUi>();
        }
    }
    set_wizard_hooks({});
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
    const std::optional<double> read_height = desktop_.desktop().window_height(id);
    ASSERT_TRUE(read_height) << "xdotool cannot read the height of window " << id;
    const double client_height = *read_height;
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

// In a build that never checks for updates the General pane says so, and its
// Check now is disabled, in every language, passing the self-check;
// photographed for a person to look at.
TEST_F(SettingsOnTheDesktop, TheGeneralPaneOfABuildThatNeverChecksSaysSoInSixLanguages)
{
    SettingsHooks hooks;
    hooks.checks_for_updates = [] { return false; };
    set_settings_hooks(hooks);
    for (Lang lang : ALL_LANGS) {
        ScopedUiLanguage language(lang);
        const std::string code(lang_code(lang));
        controller_ = std::make_shared<TovrinUi>();
        open_settings_window(controller_);
        SettingsWindow& w = *controller_->state.settings_window;
        select_settings_pane(*controller_, *settings_pane_for_identifier("general"), false);
        ToolkitDesktop::pump(0.6);
        EXPECT_EQ(w.update_status_label->text(), tr("upd.no_check")) << code;
        EXPECT_FALSE(w.check_button->enabled()) << code;
        EXPECT_EQ(check_problems(*w.window, "settings:general", lang), "") << code;
        std::string path = desktop_.desktop().screenshot(
            "settings-" + code + "-general-no-update-check.png", std::to_string(w.window->number()));
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        w.window->order_out();
        ToolkitDesktop::pump(0.2);
    }
}

class SettingsAtScaleTwo : public SettingsOnTheDesktop {
protected:
    SettingsAtScaleTwo() { scale_ = 2; }
};

// At GDK_SCALE=2 every pane, in the languages with the longest texts and the
// widest script, passes its self-checks in points and is drawn at twice the
// pixels; photographed for a person to look at.
TEST_F(SettingsAtScaleTwo, EveryPaneInUkrainianFrenchAndJapaneseFitsAndIsPhotographed)
{
    // The scale holds only when this test has the process to itself, as ctest runs it.
    if (ToolkitDesktop::gtk_scale() != 2)
        GTEST_SKIP() << "GTK was opened at another scale earlier in this process";
    on_every_pane({ Lang::Uk, Lang::Fr, Lang::Ja }, [&](Lang lang, SettingsWindow& w, const std::string& identifier) {
        const std::string look = std::string(lang_code(lang)) + " " + identifier;
        EXPECT_EQ(check_problems(*w.window, "settings:" + identifier, lang), "") << look;
        // The window on the server is twice its size in points.
        std::optional<WindowGeometry> geometry = desktop_.desktop().window_geometry(std::to_string(w.window->number()));
        ASSERT_TRUE(geometry) << look;
        const double pixels_wide = geometry->width;
        EXPECT_NEAR(pixels_wide, 2 * w.window->frame().width, 0.5) << look;
        std::string path = desktop_.desktop().screenshot(
            "settings-scale-2-" + std::string(lang_code(lang)) + "-" + identifier + ".png", std::to_string(w.window->number()));
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    });
}

}
}
