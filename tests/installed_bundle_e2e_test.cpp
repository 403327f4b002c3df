// A bundle laid out by tools/install_bundle.sh in a temporary home finds its
// shipped files in its own Resources folder: its intro plays the sound, and a
// winter wallpaper chosen with the mouse in its settings window is copied
// from the bundle and shown through GNOME's settings (a stand-in gsettings
// that keeps the keys in files).

#include "tests/toolkit_test_desktop.h"

#include "base/file_io.h"
#include "base/paths.h"
#include "base/tests/scoped_variable.h"
#include "config/endpoints/sentry_dsn.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "platform/desktop_pictures.h"
#include "platform/gtk/gtk_toolkit.h"
#include "texts/localisation.h"
#include "ui/settings_window.h"
#include "ui/wallpapers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class InstalledBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(desktop_.start(error)) << error;
        const fs::path applications = home_.path() / "Applications";
        // The menu entry and the icons go into this test's home: the tests
        // side by side never write into one folder, nor into the runner's own.
        CommandResult installed = run_command(
            { std::string(TOVRIN_SOURCE_DIR) + "/tools/install_bundle.sh", TOVRIN_BUILD_DIR, applications.string() },
            own_folders(home_.path()));
        ASSERT_EQ(installed.exit_status, 0) << installed.output;
        bundle_ = applications / "Tovrin.app";
        ASSERT_TRUE(fs::is_regular_file(bundle_ / "Contents/Resources/intro.wav"));
        ASSERT_TRUE(fs::is_regular_file(home_.path() / ".local/share/applications/tovrin.desktop"));
    }
    void TearDown() override
    {
        tovrin_.stop_after_test(HasFailure());
        desktop_.stop();
    }

    std::string executable() const { return (bundle_ / "Contents/MacOS/Tovrin").string(); }

    ScratchFolder home_ { "tovrin-e2e-home" };
    ToolkitDesktop desktop_;
    fs::path bundle_;
    TovrinProcess tovrin_;
};

TEST_F(InstalledBundle, TheIntroPlaysTheSoundFromTheBundle)
{
    ASSERT_TRUE(tovrin_.start_program(executable(), desktop_.desktop().display(), home_.path(),
        { "--headless", "--show=intro", "--quit-after=3" }, {}, {}));
    ASSERT_TRUE(poll_until([&] { return !tovrin_.running(); }, 60s)) << tovrin_.log_text();
    EXPECT_EQ(tovrin_.exit_status(), 0) << tovrin_.log_text();
    EXPECT_NE(tovrin_.log_text().find("intro: start reduce_motion=false sound=true"), std::string::npos) << tovrin_.log_text();
}

TEST_F(InstalledBundle, WithItsResourcesEmptiedTheIntroFindsNoSoundElsewhere)
{
    // The source tree the bundle was built from still has the sound; the
    // installed copy must not look there.
    fs::remove_all(bundle_ / "Contents/Resources");
    fs::create_directories(bundle_ / "Contents/Resources");
    ASSERT_TRUE(fs::is_regular_file(fs::path(TOVRIN_SOURCE_DIR) / "assets/intro.wav"));
    ASSERT_TRUE(tovrin_.start_program(executable(), desktop_.desktop().display(), home_.path(),
        { "--headless", "--show=intro", "--quit-after=3" }, {}, {}));
    ASSERT_TRUE(poll_until([&] { return !tovrin_.running(); }, 60s)) << tovrin_.log_text();
    EXPECT_EQ(tovrin_.exit_status(), 0) << tovrin_.log_text();
    EXPECT_NE(tovrin_.log_text().find("intro: start reduce_motion=false sound=false"), std::string::npos) << tovrin_.log_text();
}

TEST_F(InstalledBundle, AWallpaperChosenInTheSettingsWindowIsCopiedFromTheBundleAndShown)
{
    // The bundle's own copies differ from the source tree's, so the copy shown tells where it came from.
    for (const Wallpaper& wallpaper : WALLPAPERS) {
        const fs::path shipped = bundle_ / "Contents/Resources/wallpapers" / (std::string(wallpaper.name) + ".jpg");
        std::string bytes = read_whole_file(shipped.string()).value_or("") + "installed copy";
        std::ofstream(shipped, std::ios::binary | std::ios::trunc) << bytes;
    }

    // GNOME's background keys in files beside a stand-in gsettings.
    const fs::path tools = home_.path() / "tools";
    fs::create_directories(tools / "keys");
    {
        std::ofstream script(tools / "gsettings");
        script << "#!/bin/sh\n"
                  "keys=\"$(dirname \"$0\")/keys\"\n"
                  "case \"$1\" in\n"
                  "writable) exit 0 ;;\n"
                  "get) if [ -f \"$keys/$3\" ]; then cat \"$keys/$3\"; else echo \"'file:///home/user/mine.jpg'\"; fi ;;\n"
                  "set) printf \"'%s'\\n\" \"$4\" > \"$keys/$3\" ;;\n"
                  "esac\n";
    }
    ::chmod((tools / "gsettings").c_str(), 0755);

    // Where the wallpaper pop-up stands: the same window built here with the same theme and fonts,
    // on the same picture service as the program's, so that the row is laid out as it is there.
    PointRect popup;
    double content_height = 0;
    {
        testing::ScopedVariable path("PATH", tools.string() + ":/usr/bin:/bin");
        testing::ScopedVariable desktop_name("XDG_CURRENT_DESKTOP", "GNOME");
        std::string error;
        GtkToolkit* toolkit = open_gtk_toolkit(error);
        ASSERT_TRUE(toolkit) << error;
        set_toolkit(toolkit);
        ScopedUiLanguage english(Lang::En);
        OPTS.set_for_test(Opts {});
        // The General pane holds a line more in a build that sends no crash
        // reports, as the program's start-up tells it.
        SettingsHooks hooks;
        hooks.sends_crash_reports = [] { return !sentry_dsn().empty(); };
        set_settings_hooks(std::move(hooks));
        auto controller = std::make_shared<TovrinUi>();
        open_settings_window(controller);
        select_settings_pane(*controller, 3, false);
        ToolkitDesktop::pump(0.5);
        SettingsWindow& w = *controller->state.settings_window;
        popup = w.wallpaper_popup->frame();
        content_height = w.window->content_size().height;
        w.window->order_out();
        ToolkitDesktop::pump(0.2);
        controller.reset();
        reset_settings_window_for_test();
        reset_live_settings_for_test();
        OPTS.set_for_test();
        set_toolkit(nullptr);
    }

    ASSERT_TRUE(tovrin_.start_program(executable(), desktop_.desktop().display(), home_.path(),
        { "--show=settings", "--settings-tab=general" }, { "welcomed=1", "intro=1" },
        { "PATH=" + tools.string() + ":/usr/bin:/bin", "XDG_CURRENT_DESKTOP=GNOME", "LANG=en_US.UTF-8" }));
    ASSERT_TRUE(tovrin_.wait_for_line("ui-size settings:general", 60s)) << tovrin_.log_text();
    std::this_thread::sleep_for(1s);
    const std::string log = tovrin_.log_text();
    const size_t named = log.find("ui: settings window #");
    ASSERT_NE(named, std::string::npos) << log;
    const std::string id = log.substr(named + 21, log.find_first_not_of("0123456789", named + 21) - named - 21);
    ASSERT_FALSE(id.empty()) << log;

    const std::optional<double> read_height = desktop_.desktop().window_height(id);
    ASSERT_TRUE(read_height) << "xdotool cannot read the height of window " << id;
    const double client_height = *read_height;
    ASSERT_GE(client_height, content_height);
    const int x = static_cast<int>(popup.x + popup.width / 2);
    const int y = static_cast<int>(client_height - content_height + (content_height - popup.y - popup.height / 2));
    desktop_.desktop().screenshot("installed-bundle-settings.png", id);
    ASSERT_EQ(desktop_.desktop().xdotool({ "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1" }), 0);
    std::this_thread::sleep_for(800ms);
    desktop_.desktop().screenshot("installed-bundle-wallpapers.png");
    // Past the user's own pictures (the first item) to a winter one.
    ASSERT_EQ(desktop_.desktop().xdotool({ "key", "Down", "Down", "Return" }), 0);

    ASSERT_TRUE(tovrin_.wait_for_line("settings: wallpaper=", 20s)) << tovrin_.log_text();
    const std::string chosen_log = tovrin_.log_text();
    const size_t at = chosen_log.find("settings: wallpaper=") + 20;
    const std::string name = chosen_log.substr(at, chosen_log.find('\n', at) - at);
    ASSERT_TRUE(std::any_of(std::begin(WALLPAPERS), std::end(WALLPAPERS), [&](const Wallpaper& w) { return w.name == name; }))
        << chosen_log;
    const fs::path copy = home_.path() / "Library/Application Support/Tovrin/Wallpapers" / (name + ".jpg");
    EXPECT_EQ(read_whole_file(copy.string()),
        read_whole_file((bundle_ / "Contents/Resources/wallpapers" / (name + ".jpg")).string()))
        << "copied from the bundle's Resources";
    EXPECT_EQ(read_whole_file((tools / "keys/picture-uri").string()), "'" + file_uri_for_path(copy.string()) + "'\n");
    EXPECT_EQ(tovrin_.log_text().find("photo not found"), std::string::npos);
}

}
}
