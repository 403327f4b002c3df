// What the interface asks of the application, connected by the real start-up:
// each test runs the start-up sequence over the scripted desktop in a child
// process, presses what a user would press in the recording toolkit from a
// timer on the run loop, and checks what the program did. Nothing here sets
// a hook, request or callback of the interface; where a test needs another
// kind of build, it gives the updater that build's keys and a curl that
// reaches nothing.

#include "app/tests/real_start_up.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/settings.h"
#include "texts/localisation.h"
#include "ui/login_item.h"
#include "update/update_state.h"
#include "update/update_thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

TEST_F(RealStartUp, TheWizardsDonePageShowsTheLoginRowWhoseSwitchWritesTheAutostartEntry)
{
    const std::string entry = autostart_folder() + "/tovrin.desktop";
    ASSERT_FALSE(read_whole_file(entry));
    run_and_press({ "tovrin", "--cpu", "--show=wizard:5" }, 1.0, [](RecordingToolkit& kit) {
        std::shared_ptr<RecordedView> login = control(kit, ViewKind::Switch, tr("set.login"));
        return login && !login->on() && login->press();
    });
    std::string log = log_text();
    EXPECT_NE(log.find("wizard: step=Done of 5"), std::string::npos) << log;
    EXPECT_NE(log.find("login item: status 0 -> 1 ok=true"), std::string::npos) << log;
    std::optional<std::string> written = read_whole_file(entry);
    ASSERT_TRUE(written) << log;
    EXPECT_NE(written->find("\nExec="), std::string::npos) << *written;
}

// A build without the feed's keys never checks: the General pane says so and
// offers no check, and its automatic checks' switch is greyed out, showing
// what the settings hold (on), which stays. A build with them shows the last
// check's status and checks when asked (the update thread's curl is
// replaced, so nothing leaves; automatic checks are off, so none runs first).
TEST_F(RealStartUp, TheGeneralPanesUpdateLineSaysWhetherThisBuildChecks)
{
    for (bool feed_keys : { false, true }) {
        SCOPED_TRACE(feed_keys ? "with feed keys" : "without feed keys");
        auto before = [feed_keys](RecordingToolkit&) {
            Settings settings = load_settings();
            settings.updates = !feed_keys;
            write_settings(settings);
            update_tools().keys = UpdateKeys { .feed_root_keys = feed_keys, .bundle_keys = false, .team_id = "" };
            update_tools().runner = [](const ChildRequest&) { return ChildResult {}; };
        };
        run_and_press(
            { "tovrin", "--cpu", "--show=settings", "--settings-tab=general" }, 1.0,
            [feed_keys](RecordingToolkit& kit) {
                std::shared_ptr<RecordedView> check = control(kit, ViewKind::Button, tr("set.update_check"));
                std::shared_ptr<RecordedView> automatic = control(kit, ViewKind::Switch, tr("set.updates"));
                if (!check || !automatic)
                    return false;
                const bool says_no_check = view_with_text(kit, ViewKind::Label, tr("upd.no_check")) != nullptr;
                const bool says_latest = view_with_text(kit, ViewKind::Label, update_status_text()) != nullptr;
                if (!feed_keys)
                    return says_no_check && !says_latest && !check->enabled() && !check->press() && automatic->on()
                        && !automatic->enabled() && !automatic->press();
                return says_latest && !says_no_check && automatic->enabled() && check->enabled() && check->press();
            },
            before);
        EXPECT_EQ(load_settings().updates, !feed_keys) << "the settings file holds what it held";
        std::string log = log_text();
        EXPECT_EQ(log.find("settings: check for updates now") != std::string::npos, feed_keys) << log;
        const bool told = log.find("update: this build has no feed keys, so it never checks for updates") != std::string::npos;
        EXPECT_EQ(told, !feed_keys) << log;
        std::remove(log_file_path().c_str());
    }
}

// While snowballs are allowed (the pointer tap needs no permission here), a
// note under the Reactions pane's Snowballs row tells how to make one; where
// they are not (--no-ax), the row offers to allow them and the note is hidden.
TEST_F(RealStartUp, TheSnowballsRowTellsHowToMakeASnowballWhileSnowballsAreAllowed)
{
    for (bool no_ax : { false, true }) {
        SCOPED_TRACE(no_ax ? "--no-ax" : "allowed");
        std::vector<std::string> arguments { "tovrin", "--cpu", "--show=settings", "--settings-tab=reactions" };
        if (no_ax)
            arguments.push_back("--no-ax");
        run_and_press(arguments, 1.0, [no_ax](RecordingToolkit& kit) {
            std::shared_ptr<RecordedView> row = view_with_text(kit, ViewKind::Label, tr("set.snowballs"));
            std::shared_ptr<RecordedView> note = view_with_text(kit, ViewKind::Label, tr("set.snowballs_note"));
            std::shared_ptr<RecordedView> allow = control(kit, ViewKind::Button, tr("set.snowballs"));
            if (!row || !note || !allow || row->hidden())
                return false;
            // Under the row's label (y counts up from the bottom), at its left
            // edge, as the Tree pane's notes are.
            const PointRect label = row->frame();
            const PointRect under = note->frame();
            const double gap = label.y - (under.y + under.height);
            const bool placed = under.x == label.x && gap >= 0 && gap <= 4;
            return placed && note->hidden() == no_ax && allow->hidden() == !no_ax;
        });
        std::string log = log_text();
        EXPECT_NE(log.find("ui: settings window #"), std::string::npos) << log;
        std::remove(log_file_path().c_str());
    }
}

// Where no tray takes the status icon, the Done page says that starting
// Tovrin again opens its settings and Ctrl-Q quits; with a tray it says
// where the icon lives.
TEST_F(RealStartUp, TheWizardsDonePageSaysHowToComeBackWhenNoTrayHoldsTheIcon)
{
    for (bool tray : { true, false }) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        run_and_press(
            { "tovrin", "--cpu", "--show=wizard:5" }, 6.0,
            [tray](RecordingToolkit& kit) {
                const bool says_tray = view_with_text(kit, ViewKind::Label, tr("wiz.done.body")) != nullptr;
                const bool says_way_back = view_with_text(kit, ViewKind::Label, tr("wiz.done.body_no_tray")) != nullptr;
                return says_tray == tray && says_way_back == !tray;
            },
            [tray](RecordingToolkit& kit) { kit.set_status_area(tray); });
        std::string log = log_text();
        EXPECT_NE(log.find("wizard: step=Done of 5"), std::string::npos) << log;
        EXPECT_EQ(log.find("status icon: no tray has taken it") != std::string::npos, !tray) << log;
        std::remove(log_file_path().c_str());
    }
}

// Ctrl-Q in the settings window quits as the menu's Quit does.
TEST_F(RealStartUp, CtrlQInTheSettingsWindowQuits)
{
    run_and_press({ "tovrin", "--cpu", "--show=settings" }, 1.0, [](RecordingToolkit& kit) {
        // The settings window, the only one shown, titled by its pane.
        for (const std::shared_ptr<RecordedWindow>& window : kit.windows())
            if (window->visible() && window->title() == tr("set.snow")) {
                UiEvent key;
                key.type = UI_EVENT_KEY_DOWN;
                key.command = true;
                key.characters = "q";
                return kit.press_key(*window, key);
            }
        return false;
    });
    std::string log = log_text();
    EXPECT_NE(log.find("] quit\n"), std::string::npos) << log;
}

TEST_F(RealStartUp, TheWizardsSnowballsButtonAsksForThePermission)
{
    run_and_press({ "tovrin", "--cpu", "--show=wizard:2" }, 1.0, [](RecordingToolkit& kit) {
        std::shared_ptr<RecordedView> allow = control(kit, ViewKind::Button, tr("wiz.balls.button"));
        return allow && allow->press();
    });
    std::string log = log_text();
    EXPECT_NE(log.find("wizard: step=Snowballs of 5"), std::string::npos) << log;
    EXPECT_NE(log.find("accessibility: asking"), std::string::npos) << log;
}

}
}
