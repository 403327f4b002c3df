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
#include "ui/wizard.h"

#include <gtest/gtest.h>

namespace tovrin::e2e {
namespace {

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
    ASSERT_FALSE(read_whole_file(entry));
    TovrinUi& ui = *UI_CONTROLLER;
    show_wizard_window(ui, 5);
    ToolkitDesktop::pump(1.5);
    ASSERT_EQ(ui.state.pages.at(ui.state.page_index), WizardPage::Done);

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
    const int y = static_cast<int>(client_height - frame.y - frame.height / 2);
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1" }), 0);

    ASSERT_TRUE(poll_until(
        [&] {
            ToolkitDesktop::pump(0.1);
            return read_whole_file(entry).has_value();
        },
        std::chrono::milliseconds(5000)));
    EXPECT_NE(read_whole_file(entry)->find("\nExec="), std::string::npos);
    ToolkitDesktop::pump(0.5);
    EXPECT_TRUE(login->on());
    const std::string shot = desktop_.desktop().screenshot("wizard-done-login-on.png", id);
    EXPECT_TRUE(testing::decode_png(testing::read_file_bytes(shot)));
}

}
}
