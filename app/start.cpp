// From the process entry to the main thread's run loop: one sequence over the
// desktop chosen at the top, the real X11 one or the scripted one.

#include "app/start.h"

#include "app/app_delegate.h"
#include "app/desktops.h"
#include "app/ui_start.h"
#include "app/frame_glue.h"
#include "app/instance_lock.h"
#include "app/packaging.h"
#include "app/launch_settings.h"
#include "app/panic.h"
#include "app/quit_signals.h"
#include "app/show_requests.h"
#include "base/child_process.h"
#include "base/log.h"
#include "base/program_end.h"
#include "base/paths.h"
#include "config/version/version.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "config/endpoints/sentry_dsn.h"
#include "frame/desktop_state.h"
#include "frame/dock_geometry.h"
#include "frame/event_tap.h"
#include "frame/render_thread.h"
#include "motion/motion_client.h"
#include "render/renderer_startup.h"
#include "render/screens.h"
#include "texts/localisation.h"
#include "reports/crash_reports.h"
#include "reports/report_once.h"
#include "update/install.h"
#include "update/staging.h"
#include "update/startup.h"
#include "update/update_thread.h"
#include "update/versions.h"
#include "reports/report_once.h"
#include "ui/interface_controller.h"
#include "ui/login_item.h"
#include "ui/tree_slots.h"
#include "ui/settings_actions.h"
#include "ui/settings_window.h"
#include "ui/intro.h"
#include "ui/notices.h"
#include "ui/wizard.h"
#include "ui/shared_controls.h"
#include "update/feed.h"
#include "update/update_state.h"
#include "weather/location_lookup.h"
#include "weather/weather_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstring>

#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>
#include <mutex>
#include <thread>

namespace tovrin {

namespace {

// The motion client runs for the life of the process; it idles while motion
// reactions are off.
void start_motion_client()
{
    static std::once_flag started;
    std::call_once(started, [] {
        MotionClientConfig config = default_motion_client_config();
        config.log_motion = OPTS->log_motion;
        config.report_once = [](std::string_view text) { report_once(text); };
        std::thread(run_motion_client, std::move(config)).detach();
    });
}

// The running copy's end of the show requests; made by run_app once the lock
// is taken, served by run_on_desktop.
ShowRequestListener* SHOW_REQUESTS = nullptr;

// The socket goes with this copy, but only while the copy still holds the
// lock: an update's new copy or a rolled-back old one takes the lock after
// this one let it go and binds a socket of its own, which must stay.
void remove_show_socket()
{
    if (SHOW_REQUESTS)
        while_holding_instance_lock([] { SHOW_REQUESTS->remove_socket(); });
}

// The lock file and the socket are kept while this copy runs on: when the
// lock file, the socket or their whole folder has gone (a cleaner of
// temporary files, a user resetting the program, a hand), or a file or an
// empty folder took the socket's place, they are made again as soon as the
// folder says so and from the housekeeping tick, but never once a quit or the
// lost display's clean-up has begun, nor after an update's hand-over let the
// lock go. A start that took a lock file while this copy's was gone finds
// the socket and steps back as a second start. Should that start have come
// while this copy could not make its socket (stopped, say), it runs on with
// the lock and the socket, and this copy, which has neither, leaves the
// folder to it and quits: never two copies on one settings folder.
void keep_lock_and_socket(AppDelegateState& state)
{
    if (QUIT_REQUESTED.load() || program_ending())
        return;
    const InstanceLockKept lock = keep_instance_lock();
    if (lock == InstanceLockKept::NotHeld)
        return;
    SocketKept socket = SocketKept::Lost;
    if (SHOW_REQUESTS)
        while_holding_instance_lock([&socket] { socket = SHOW_REQUESTS->keep_socket(); });
    static bool leaving = false;
    if (lock == InstanceLockKept::HeldElsewhere && socket == SocketKept::AnotherCopyListens && !leaving && state.desktop) {
        leaving = true;
        log_line(fmt::format("another Tovrin now runs in {} with the lock and the socket; this copy quits", SHOW_REQUESTS->folder()));
        // From the loop once this look has returned, as the menu's Quit
        // would: the look may run inside the tick, which goes on after it.
        state.desktop->run_loop().add_one_shot_timer(0, [&state] { quit(state); });
    }
}

// At every return of run_app once the socket is made; the process ends
// right after.
struct ShowSocketRemoval {
    ~ShowSocketRemoval() { remove_show_socket(); }
};

// What a second start asked for (the listener has logged it), shown as
// "--show" would at launch.
void show_requested(AppDelegateState& state, const std::string& page)
{
    Opts asked;
    asked.show = page;
    // The layout self-checks belong to a start's first window.
    FirstWindow first = decide_first_window(asked, Settings {}, true);
    first.check = false;
    open_first_window(state, first);
}

constexpr std::string_view ALREADY_RUNNING = "another Tovrin is already running, exiting";
constexpr std::string_view NO_ANSWER = "another Tovrin is running but does not answer";

// The page a second start asks the running copy for: the one "--show" names,
// else the settings, where the user can change anything and quit.
std::string requested_page(const std::vector<std::string>& arguments)
{
    std::string errors;
    Opts opts = parse_option_list(arguments, errors);
    return opts.show.value_or("settings");
}

// A copy the updater started (a new version, the one rolled back to, or the
// one put back while a trial's settings cannot be read) that finds another
// running has nothing to ask of it.
bool started_by_updater(const std::vector<std::string>& arguments)
{
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.starts_with("--updated-from=") || argument.starts_with("--update-failed=")
            || argument.starts_with(UPDATE_SET_ASIDE_PREFIX);
    });
}

// A start that finds the lock held asks the running copy for its page
// (where no tray shows the icon, starting again is the way to the settings)
// and says that it runs once the copy has answered. A copy that does not
// answer within the wait (stopped, hung, its socket gone) is said to be one,
// and the start fails rather than pretend that something opened. While
// nothing listens on the socket, the lock is tried as well: a copy that is
// ending lets it go, and the start then runs (none is returned). A copy the
// updater started asks nothing: it waits for the lock only, since the copy
// that started it keeps its socket until it ends, and steps back once the
// wait is over.
std::optional<int> hand_over_to_running_copy(const std::string& folder, const std::vector<std::string>& arguments)
{
    const auto take_lock = [&folder] { return take_instance_lock(folder, false, InstanceLockLogging::Quiet) == InstanceLockOutcome::Taken; };
    ShowRequestOutcome outcome = ShowRequestOutcome::NoAnswer;
    if (started_by_updater(arguments)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(LISTEN_WAIT_SECONDS);
        for (;;) {
            if (take_lock())
                return std::nullopt;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        log_line(fmt::format("the lock in {} is still held after {} s", folder, LISTEN_WAIT_SECONDS));
        outcome = ShowRequestOutcome::Shown;
    } else {
        outcome = send_show_request(folder, requested_page(arguments), take_lock, LISTEN_WAIT_SECONDS);
        if (outcome == ShowRequestOutcome::LockTaken)
            return std::nullopt;
    }
    write_launch_marker(false);
    if (outcome == ShowRequestOutcome::Shown) {
        log_line(std::string(ALREADY_RUNNING));
        tell_standard_error(ALREADY_RUNNING);
        return 0;
    }
    log_line(std::string(NO_ANSWER));
    tell_standard_error(NO_ANSWER);
    return 1;
}

// Whether the desktop this start asks for can be had: the scripted one
// always, the X11 one when its display opens. When not, standard error says
// why.
bool display_ready()
{
    std::string error;
    if (!wants_linux_desktop() || display_reachable(error))
        return true;
    tell_standard_error(error);
    return false;
}

// The weather thread runs for the life of the process; the locator starts
// without asking when the amount already follows the weather here.
void start_weather()
{
    start_weather_thread();
    if (AUTO_AMOUNT.load() && !USE_TYPED_CITY.load())
        start_location_updates(false);
}

}

void end_fetches_and_show_socket()
{
    remove_show_socket();
    mark_program_ending();
    end_children_at_program_end();
}

void tidy_up_for_lost_display()
{
    save_unsaved_settings_unless_busy();
    end_fetches_and_show_socket();
}

void install_update_hooks()
{
    UpdateInstallHooks hooks;
    hooks.release_instance_lock = release_instance_lock;
    hooks.report_once = [](std::string_view text) { report_once(text); };
    set_update_install_hooks(std::move(hooks));
}

namespace {

// What the settings window asks of the application: quitting for a language
// restart, the welcome window again, and the screens for a wallpaper.
void install_settings_window_hooks(AppDelegateState& state)
{
    SettingsHooks hooks;
    hooks.terminate = [&state] { quit(state); };
    hooks.show_welcome = [&state] {
        if (state.ui && delegate_hooks().show_wizard_window)
            delegate_hooks().show_wizard_window(*state.ui, 0);
    };
    hooks.wallpaper_desktop = [&state] {
        static std::unique_ptr<DesktopPictures> pictures = make_gnome_desktop_pictures(run_child);
        WallpaperDesktop desktop;
        desktop.pictures = pictures.get();
        if (state.desktop)
            for (const ScreenInfo& screen : state.desktop->table().screens->screens())
                desktop.screens.push_back(screen.display_number);
        desktop.find_asset = [](std::string_view name) { return find_asset(name); };
        return desktop;
    };
    // The same keys that decide how far the update thread goes.
    hooks.checks_for_updates = [] { return update_reach(update_tools().keys) != UpdateReach::NoCheck; };
    // The same address that decides whether crash reports start.
    hooks.sends_crash_reports = [] { return !sentry_dsn().empty(); };
    set_settings_hooks(std::move(hooks));
}

// The "Restart to update" buttons of the notice and of the settings window
// install through the delegate, as the status menu's entry does.
void install_interface_requests(AppDelegateState& state)
{
    set_install_update_request([&state] { install_update(state); });
}

}

void finish_launching(AppDelegateState& state)
{
    // The updater that started this copy waits for this answer.
    write_ok_marker();
    state.launch_settings = publish_launch_settings();
    install_start_hooks();
    start_motion_client();
    publish_ui_language_code();
    start_weather();
    point_login_item_at_launcher();
    if (!UI_CONTROLLER)
        UI_CONTROLLER = std::make_shared<TovrinUi>();
    if (!state.ui)
        state.ui = UI_CONTROLLER;
    // In place of a main menu: Ctrl-W closes any of our windows, Ctrl-Q quits.
    toolkit().set_quit_shortcut([&state] { quit(state); });
    start_ui(state);
}

int run_on_desktop(RunDesktop& desktop)
{
    Platform& table = desktop.table();
    OverlayHost& host = desktop.overlay_host();
    RunLoop& loop = desktop.run_loop();
    Toolkit& kit = desktop.toolkit();
    set_platform(&table);
    set_overlay_host(&host);
    set_run_loop(&loop);
    set_toolkit(&kit);
    kit.set_menu_tracking_observer([](bool open) { MENU_TRACKING.store(open); });
    kit.set_window_icons(window_icon_images());
    if (OPTS->appearance)
        kit.set_dark_appearance(*OPTS->appearance == Appearance::Dark);

    // The delegate's record lives as long as the run loop runs.
    static AppDelegateState state;
    state.desktop = &desktop;

    DelegateHooks hooks;
    hooks.can_restart_to_update = can_restart_to_update;
    // An install that handed over to the new copy (or rolled back and
    // restarted the old one) ends this process.
    hooks.install_staged_update = [](const char* reason) {
        if (install_staged_update(reason) == InstallOutcome::EndProcess) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(0);
        }
    };
    hooks.clear_rollback_guard = clear_rollback_guard;
    hooks.keep_lock_and_socket = [] { keep_lock_and_socket(state); };
    hooks.start_update_thread = [] { start_update_thread(start_detached_thread); };
    hooks.open_settings_window = [](TovrinUi& ui) { open_settings_window(ui); };
    hooks.refresh_settings_window = [](TovrinUi& ui) { refresh_settings_window(ui); };
    hooks.check_settings_window = [](TovrinUi& ui) { check_settings(ui); };
    hooks.show_update_notice = [](TovrinUi& ui) {
        if (std::optional<Notice> notice = make_update_notice())
            show_notice_panel(ui, *notice);
    };
    hooks.show_news_notice = [](TovrinUi& ui) {
        if (std::optional<Notice> notice = make_news_notice())
            show_notice_panel(ui, *notice);
    };
    hooks.show_wizard_window = [](TovrinUi& ui, uint64_t page) { show_wizard_window(ui, page); };
    // Accessibility came through while the visible wizard asks for it: on to its next page.
    hooks.accessibility_granted_in_wizard = [](TovrinUi& ui) {
        const UiState& ui_state = ui.state;
        bool wizard_showing = ui_state.wizard_window && ui_state.wizard_window->visible();
        if (wizard_showing && ui_state.page_index < ui_state.pages.size()
            && ui_state.pages[ui_state.page_index] == WizardPage::Snowballs)
            advance_wizard(ui);
    };
    hooks.start_job_poll = [](TovrinUi& ui) { start_job_poll(ui); };
    hooks.start_intro = [](TovrinUi& ui) { start_intro(ui); };
    // The tick's notices wait while the intro runs, the wizard shows or another notice is up.
    hooks.notice_may_show = [](TovrinUi& ui) {
        const UiState& ui_state = ui.state;
        bool wizard_showing = ui_state.wizard_window && ui_state.wizard_window->visible();
        return !ui_state.intro && !wizard_showing && !is_notice_visible(ui);
    };
    hooks.show_notice = [](TovrinUi& ui, const TickNotice& tick_notice) {
        std::optional<Notice> notice;
        switch (tick_notice.kind) {
        case TickNotice::Kind::Message:
            notice = Notice { MessageNotice { tick_notice.title, tick_notice.body } };
            break;
        case TickNotice::Kind::UpdateReady:
            notice = Notice { UpdateReadyNotice { tick_notice.version } };
            break;
        case TickNotice::Kind::Update:
            notice = make_update_notice();
            break;
        case TickNotice::Kind::News:
            notice = make_news_notice();
            break;
        }
        if (notice)
            show_notice_panel(ui, *notice);
        return notice.has_value();
    };
    set_delegate_hooks(std::move(hooks));
    UpdateInstallHooks update_hooks = update_install_hooks();
    update_hooks.tear_down_ui = [] { tear_down_ui(state); };
    // The next tick rebuilds the menu and refreshes the settings window.
    update_hooks.refresh_ui = [] { UI_REFRESH_REQUESTED.store(true); };
    set_update_install_hooks(std::move(update_hooks));
    install_settings_window_hooks(state);
    install_interface_requests(state);
    install_wizard_hooks(state);

    // A monitor added, removed or resized gets a new set of overlay windows.
    desktop.on_screens_changed([&] {
        log_line("screen parameters changed, rebuilding overlays");
        if (rebuild_overlays(state.overlays, *table.screens, host)) {
            state.dock_rect.reset();
            probe_dock_geometry(state.dock_rect);
        }
    });
    // A logout, `kill` or Ctrl-C quits as the menu does, from the loop.
    watch_quit_signals(loop, [](std::string_view name) {
        if (QUIT_REQUESTED.load())
            return;
        log_line(fmt::format("{} received", name));
        quit(state);
    });
    if (SHOW_REQUESTS)
        SHOW_REQUESTS->serve(loop, [](const std::string& page) { show_requested(state, page); }, [] { keep_lock_and_socket(state); });
    finish_launching(state);
    loop.run();

    // The loop only returns on quit; the render thread goes first, so nothing
    // it uses is destroyed under it.
    QUIT_REQUESTED.store(true);
    clear_rollback_guard();
    if (state.render_thread.joinable())
        state.render_thread.join();
    // Threads that outlive the loop (place lookups, weather, updates) hand
    // nothing more to the desktop that goes next.
    mark_program_ending();
    // Fetches still running are ended (their answers would go nowhere) and
    // an unpacking is let finish; none outlives the program.
    end_children_at_program_end();
    save_unsaved_settings();
    set_toolkit(nullptr);
    set_run_loop(nullptr);
    set_overlay_host(nullptr);
    set_platform(nullptr);
    return 0;
}

int run_app()
{
    std::vector<std::string> arguments = process_arguments();
    // The lock a launcher held across its exec is closed on exec again before
    // anything else, so that no child ever holds it.
    const bool lock_handed_over = take_handed_over_instance_lock(arguments);
    install_panic_hook();
    if (std::optional<PackagingRequest> packaging = find_packaging_request(process_arguments()))
        return run_packaging_tool(*packaging);
    init_crypto(); // libsodium must be ready before the first thread starts
    // Without a display nothing is taken or written: no lock, log or settings.
    if (!display_ready())
        return 1;
    bool wait_for_lock = std::find(arguments.begin(), arguments.end(), WAIT_FOR_LOCK_ARGUMENT) != arguments.end();
    std::string folder = app_data_dir();
    switch (lock_handed_over ? InstanceLockOutcome::Taken : take_instance_lock(folder, wait_for_lock)) {
    case InstanceLockOutcome::Taken:
        break;
    case InstanceLockOutcome::Held:
        if (std::optional<int> status = hand_over_to_running_copy(folder, arguments))
            return *status;
        break;
    case InstanceLockOutcome::Unusable:
        // Without the lock nothing keeps a second copy out; refuse to run
        // rather than report success.
        tell_standard_error(fmt::format("can't take the single-instance lock in {}, exiting; see {}", folder, log_file_path()));
        return 1;
    }
    // The lock alone does not tell that no copy runs: one whose lock file
    // was deleted holds the old file until it has made a new one. Its socket
    // tells: a start that finds a process listening at the socket's path is
    // a second start. A socket left by a crash refuses at once, and a copy
    // that quits (a language restart waits for it) removes its socket before
    // it lets the lock go. A copy the updater started takes the socket over
    // from the copy that started it, which let the lock go for it and keeps
    // its socket until it ends.
    // Both the socket and the signals' handler come before the first thread:
    // the handler is then in place for every thread, and the socket's
    // narrowed umask touches no other file.
    ShowRequestListener::Opening opening;
    for (int tries = 1;; ++tries) {
        opening = ShowRequestListener::open(folder, started_by_updater(arguments) ? SocketTakeOver::Anything : SocketTakeOver::AllButALiveSocket);
        if (!opening.another_copy_listens)
            break;
        release_instance_lock();
        // The lock is taken again only once that copy has ended.
        std::optional<int> status = hand_over_to_running_copy(folder, arguments);
        if (status || tries == 3)
            return status.value_or(1);
    }
    write_launch_marker(true);
    catch_quit_signals();
    static std::unique_ptr<ShowRequestListener> listener = std::move(opening.listener);
    SHOW_REQUESTS = listener.get();
    if (!listener)
        log_line(fmt::format("can't listen on {} in {}: {}", SHOW_SOCKET_NAME, folder, opening.error));
    ShowSocketRemoval socket_removal;
    install_update_hooks();
    // The pass may install a staged update and hand over to the new copy;
    // its reports are recorded before the crash-report client exists.
    if (run_update_startup())
        return 0;
    // The user's choice as saved at launch; the client lives until run_app
    // returns, and a change in the settings takes effect at the next launch.
    std::unique_ptr<CrashReportsGuard> crash_reports = init_crash_reports(load_settings().reports);
    OPTS.get();

    std::unique_ptr<RunDesktop> desktop;
    if (wants_linux_desktop()) {
        std::string error;
        desktop = open_linux_desktop(error);
        if (!desktop) {
            log_line("x11: " + error);
            tell_standard_error(error);
            return 1;
        }
    } else {
        desktop = open_headless_desktop();
    }
    return run_on_desktop(*desktop);
}

int run_launcher(const std::string& bundle)
{
    // A test report and the packaging tools start no program: they need no
    // display and no lock, and are no start of a version on trial. The
    // bundle's executable answers them as when it is started itself.
    const std::vector<std::string> given = process_arguments();
    const bool starts_the_program = !wants_test_report(given) && !find_packaging_request(given);
    // A start without a display would end in the bundle before it runs: it
    // is told as a direct start tells it, and neither logged nor counted.
    if (starts_the_program && !display_ready())
        return 1;
    // Only a start that will really run counts: beside a running copy the
    // started one only hands over and exits, and a running copy is never
    // rolled back from under itself. The bundle says why it does not run.
    std::vector<std::string> extra;
    // Nor does a start beside a copy whose lock file was deleted, which
    // still listens on its socket.
    if (starts_the_program) {
        const std::string folder = app_data_dir();
        if (take_instance_lock(folder, false, InstanceLockLogging::Quiet) == InstanceLockOutcome::Taken) {
            if (!another_copy_listens(folder))
                extra = count_start_from_launcher(bundle);
            else
                release_instance_lock();
        }
    }
    // The start counted keeps the lock into the bundle's executable, so that
    // a start made at the same moment (a double click) finds it held until
    // that copy runs, and is neither counted nor run. A bundle older than
    // this launcher may not take a lock handed over; it takes its own.
    if (holds_instance_lock()) {
        std::optional<std::string> lock;
        if (version_at_most(product_version(), bundle_version(bundle)))
            lock = keep_instance_lock_across_exec();
        if (lock)
            extra.push_back(std::move(*lock));
        else
            release_instance_lock();
    }
    const std::string program = bundle_executable(bundle);
    std::vector<std::string> arguments { program };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    for (std::string& argument : process_arguments())
        arguments.push_back(std::move(argument));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ::execv(program.c_str(), pointers.data());
    std::string error = std::strerror(errno);
    log_line(fmt::format("launcher: can't start {} ({})", program, error));
    tell_standard_error(fmt::format("can't start {}: {}", program, error));
    return 1;
}

// The wizard asks for the snowball permission as the settings window does,
// its Done page offers the settings window's login item and follows whether
// a tray holds the status icon.
void install_wizard_hooks(AppDelegateState& state)
{
    WizardHooks hooks;
    hooks.tray_shows_icon = [&state] { return state.status_item && state.status_item->in_status_area(); };
    hooks.ask_for_accessibility = request_accessibility;
    hooks.login_enabled = []() -> std::optional<bool> {
        LoginItemService* service = login_item_service();
        if (!service)
            return std::nullopt;
        return service->status() == LOGIN_ITEM_ENABLED;
    };
    // The switch shows the service's status, so a flip turns that status over
    // as the settings window's login switch does.
    hooks.set_login = [](bool) {
        if (std::shared_ptr<TovrinUi> ui = UI_CONTROLLER)
            set_login(*ui);
    };
    set_wizard_hooks(std::move(hooks));
}

}
