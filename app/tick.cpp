// The housekeeping tick.

#include "app/tick.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/options.h"
#include "config/settings.h"
#include "config/version/version.h"
#include "frame/desktop_state.h"
#include "frame/event_tap.h"
#include "frame/frame_function.h"
#include "motion/helper_install.h"
#include "motion/motion_switch.h"
#include "texts/localisation.h"
#include "ui/notices.h"
#include "update/notice_texts.h"
#include "update/startup.h"
#include "update/staging.h"
#include "update/update_state.h"
#include "weather/location_lookup.h"
#include "config/live_settings.h"
#include "platform/desktop.h"

#include <cmath>
#include <fmt/format.h>
#include <mutex>

namespace tovrin {

namespace {

constexpr double AWAY_INSTALL_SECONDS = 600.0;
constexpr double NEWS_AFTER_START_SECONDS = 120.0;

// Calling an empty std::function throws std::bad_function_call, so optional hooks go through here
// or are tested first.
void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

// `otherwise` is the answer of a missing hook. The yes-or-no questions below pass false, so a
// missing hook holds the step back.
template<typename Result>
Result ask(const std::function<Result()>& hook, Result otherwise)
{
    return hook ? hook() : otherwise;
}

void refresh_settings_window(const TickHooks& hooks)
{
    if (ask(hooks.has_controller, false))
        call(hooks.refresh_settings_window);
}

// The installed release's notes in the interface language, when the cached
// feed still verifies and names the running version.
std::string installed_release_notes()
{
    std::optional<std::string> feed = read_whole_file(join_path(update_dir(), "feed.json"));
    if (!feed)
        return {};
    // The file on disk is verified again at each use, with the revoked keys from the current
    // settings. The version check matters too: a cached feed may already describe a newer release,
    // whose notes would not fit the "updated" message.
    FeedVerification verification = verify_feed(*feed, trust_anchors(load_settings().revoked_keys));
    const FeedPayload* payload = std::get_if<FeedPayload>(&verification);
    if (!payload || !payload->release || payload->release->version != product_version())
        return {};
    return text_for_language(payload->release->notes, ui_language_code()).value_or("");
}

// The settings are read, changed in one field and written back as a whole. SETTINGS_LOCK spans all
// three steps, so another writer holding the same lock cannot have its change overwritten by an
// older copy.
void store_update_told(const std::string& version)
{
    std::lock_guard guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    settings.update_told = version;
    write_settings(settings);
}

// Gives at most one notice, looking at the startup queue, a ready update, an available update and
// the news in that order. A notice is taken from the queue or stored as told before it is
// returned, so call this only when a notice may really be shown: asking again won't bring it back.
std::optional<TickNotice> next_notice(const TickHooks& hooks)
{
    // The notice is moved out under the lock and its texts are built after the lock is released,
    // since the release notes need a file read and a verification.
    std::optional<StartupNotice> queued;
    {
        std::lock_guard guard(NOTICE_QUEUE.lock);
        if (!NOTICE_QUEUE.notices.empty()) {
            queued = NOTICE_QUEUE.notices.front();
            NOTICE_QUEUE.notices.pop_front();
        }
    }
    if (queued) {
        TickNotice notice;
        if (queued->kind == StartupNotice::Kind::RolledBack) {
            notice.title = fill_version_placeholders(tr_str("upd.rolled_back"), queued->text);
        } else {
            notice.title = fill_version_placeholders(tr_str("upd.done"), queued->text);
            notice.body = installed_release_notes();
        }
        return notice;
    }

    Settings settings = load_settings();
    UpdateStatus status = update_status();
    // update_told is shared with the branch below. If 1.2.6 was already told as available, it is
    // not told again when it becomes ready.
    if (status.kind == UpdateStatusKind::Ready && status.version != settings.update_told) {
        store_update_told(status.version);
        log_line(fmt::format("update: notify {} ready (mac)", status.version));
        return TickNotice { TickNotice::Kind::UpdateReady, {}, {}, status.version, std::nullopt };
    }
    if (std::optional<std::string> version = unskipped_update_version(); version && *version != settings.update_told) {
        store_update_told(*version);
        log_line(fmt::format("update: notify {} (mac)", *version));
        return TickNotice { TickNotice::Kind::Update, {}, {}, *version, std::nullopt };
    }
    // A missing hook and an interface that has not started both give no value, and the news then
    // waits for a later tick.
    std::optional<Instant> started = ask(hooks.interface_started_at, std::optional<Instant> {});
    if (started && elapsed_seconds(*started, now()) >= NEWS_AFTER_START_SECONDS) {
        std::optional<NewsItem> news = update_info().news;
        if (news && news->id != settings.news_told) {
            store_news_told(*news);
            log_line(fmt::format("news: show {}", news->id));
            return TickNotice { TickNotice::Kind::News, {}, {}, {}, news };
        }
    }
    return std::nullopt;
}

// The caller has stored the new AX_TRUSTED already. Granting starts the tap thread and revoking
// stops it; either way dock_forgotten is set, so the probe later in the same tick drops the
// geometry measured under the old permission.
void handle_accessibility_change(bool trusted, const TickHooks& hooks, bool& dock_forgotten)
{
    log_line(fmt::format("accessibility: {}", trusted ? "granted" : "revoked"));
    if (trusted) {
        if (hooks.pointer_tap)
            start_event_tap_thread(*hooks.pointer_tap);
    } else {
        stop_event_tap();
    }
    dock_forgotten = true;
    call(hooks.refresh_status_menu);
    refresh_settings_window(hooks);
    if (trusted)
        call(hooks.accessibility_granted_in_wizard);
}

}

std::string debug_windows_text()
{
    std::string screens;
    std::vector<ScreenInfo> list = platform().screens->screens();
    for (size_t index = 0; index < list.size(); ++index) {
        const ScreenInfo& screen = list[index];
        screens += fmt::format("#{} frame=({},{} {}x{}) visible=({},{} {}x{}) ", index, screen.frame.x, screen.frame.y,
            screen.frame.width, screen.frame.height, screen.visible_frame.x, screen.visible_frame.y, screen.visible_frame.width,
            screen.visible_frame.height);
    }
    std::string windows;
    // When the window list cannot be had, the dump simply has no window lines. Windows without
    // bounds are left out, and an empty owner name prints as "?".
    for (const WindowRecord& window : platform().window_list->on_screen_windows().value_or(std::vector<WindowRecord> {})) {
        if (!window.bounds)
            continue;
        windows += fmt::format("  layer={} owner={} alpha={} bounds=({},{} {}x{})\n", window.layer,
            window.owner_name.empty() ? "?" : window.owner_name, window.alpha, window.bounds->x, window.bounds->y,
            window.bounds->width, window.bounds->height);
    }
    return fmt::format("debug screens: {}\n{}", screens, windows);
}

void run_tick(TickState& state, const TickHooks& hooks)
{
    lookup_typed_city(false);
    take_location_fix();
    if (take_weather_changed())
        refresh_settings_window(hooks);
    // exchange() reads and clears in one step, so a request raised by another thread just
    // afterwards stays set for the next tick.
    if (UI_REFRESH_REQUESTED.exchange(false)) {
        call(hooks.refresh_status_menu);
        refresh_settings_window(hooks);
    }

    const bool started = ask(hooks.interface_started, false);
    if (started) {
        clear_guard_after_healthy_run();
        bool long_away = false;
        // away_since is the time of the first tick that saw the session away, not the moment it
        // went away. With that tick at 0 s, one at 599 s does nothing and one at 600 s is long
        // enough; a tick that finds the user back clears the count.
        if (session_pause_reason(*platform().session, OPTS->ignore_lock)) {
            if (!state.away_since)
                state.away_since = now();
            long_away = elapsed_seconds(*state.away_since, now()) >= AWAY_INSTALL_SECONDS;
        } else {
            state.away_since.reset();
        }
        // The lock covers this read alone and is released before the install hook runs.
        bool staged = false;
        {
            std::lock_guard guard(STAGED_UPDATE.lock);
            staged = STAGED_UPDATE.version.has_value();
        }
        // INSTALL_FAILED stops a failed install from being tried again at every tick of the same
        // absence.
        if (long_away && staged && update_status().kind == UpdateStatusKind::Ready && !INSTALL_FAILED.load()) {
            if (hooks.install_update_away)
                hooks.install_update_away();
            // The rest of the tick is skipped: no notice, no retiring of overlays, no permission
            // check and no Dock probe.
            return;
        }
    }

    // next_notice() uses up what it returns, so the pause and the other conditions are checked
    // before it is called.
    if (started && ask(hooks.has_controller, false) && !PAUSED.load() && ask(hooks.notice_may_show, false)) {
        if (std::optional<TickNotice> notice = next_notice(hooks)) {
            if (hooks.show_notice && hooks.show_notice(*notice))
                call(hooks.refresh_status_menu);
        }
    }

    if (take_motion_changed())
        refresh_settings_window(hooks);
    // The helper is installed and its poll started on a yes; the settings window is refreshed
    // after either answer.
    if (HELPER_OTHER_BUILD.exchange(false) && ask(hooks.has_controller, false)) {
        if (ask(hooks.ask_helper_reinstall, false)) {
            install_sensor_helper();
            call(hooks.start_job_poll);
        }
        refresh_settings_window(hooks);
    }

    if (OPTS->debug_windows)
        log_line(debug_windows_text());

    call(hooks.retire_overlays);

    bool dock_forgotten = false;
    bool trusted = false;
    if (OPTS->no_ax) {
        // With the option on, a permission recorded earlier is withdrawn once: exchange() leaves
        // false behind, so later ticks do not stop the tap or log again.
        if (AX_TRUSTED.exchange(false))
            handle_accessibility_change(false, hooks, dock_forgotten);
    } else {
        trusted = platform().accessibility->process_trusted();
        if (trusted != AX_TRUSTED.load()) {
            // Stored before the handler runs, so the hooks it calls already find the new value.
            AX_TRUSTED.store(trusted);
            handle_accessibility_change(trusted, hooks, dock_forgotten);
        }
    }
    // Runs after the permission check so that a change found in this tick reaches this same probe.
    if (hooks.probe_dock)
        hooks.probe_dock(dock_forgotten);
    // Starts a tap that is not running although the permission did not change, for example after
    // its thread ended. EVENT_TAP_RUNNING covers the time between the thread's start and the tap's
    // installation, when a second thread must not be started.
    if (!OPTS->no_ax && trusted && !event_tap_installed() && !EVENT_TAP_RUNNING.load() && hooks.pointer_tap)
        start_event_tap_thread(*hooks.pointer_tap);

    // The tap's own thread installs it, so a tap started above may show up here or one tick later.
    // Comparing with the last seen value refreshes the menu and the window once per change.
    bool installed = event_tap_installed();
    if (installed != state.tap_installed_seen) {
        state.tap_installed_seen = installed;
        call(hooks.refresh_status_menu);
        refresh_settings_window(hooks);
    }
}

}
