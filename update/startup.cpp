// The update pass at start.

#include "update/startup.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/options.h"
#include "config/settings.h"
#include "config/version/version.h"
#include "update/install.h"
#include "update/staging.h"
#include "update/selection.h"
#include "update/versions.h"
#include "update/build_settings.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace tovrin {

namespace fs = std::filesystem;

NoticeQueue NOTICE_QUEUE;
RelaunchPending RELAUNCH_PENDING;

namespace {

constexpr std::string_view UPDATE_FAILED_PREFIX = "--update-failed=";
constexpr double HEALTHY_RUN_SECONDS = 120;

void queue_notice(StartupNotice notice)
{
    std::lock_guard guard(NOTICE_QUEUE.lock);
    NOTICE_QUEUE.notices.push_back(std::move(notice));
}

bool stale_download(std::string_view name, std::string_view running)
{
    if (name.ends_with(".part"))
        return true;
    if (name.size() >= 6 && name.starts_with("check-"))
        return true;
    for (std::string_view ending : { ".zip", ".exe" }) {
        if (name.ends_with(ending))
            return !is_newer_version(name.substr(0, name.size() - ending.size()), running);
    }
    return false;
}

void clean_up_downloads(std::string_view running)
{
    std::string folder = update_dir();
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return;
    std::vector<std::string> stale;
    for (const fs::directory_entry& entry : listing) {
        std::string name = entry.path().filename().string();
        if (stale_download(name, running))
            stale.push_back(entry.path().string());
    }
    for (const std::string& path : stale) {
        if (::unlink(path.c_str()) != 0)
            remove_tree(path);
    }
}

}

namespace {

std::mutex STARTED_AT_LOCK;
std::optional<Instant> STARTED_AT;

}

Instant started_at()
{
    std::lock_guard guard(STARTED_AT_LOCK);
    if (!STARTED_AT)
        STARTED_AT = now();
    return *STARTED_AT;
}

namespace {

// The value of the first argument of the process that starts with `prefix`.
std::optional<std::string> argument_value(std::string_view prefix)
{
    for (const std::string& argument : process_arguments()) {
        if (argument.starts_with(prefix))
            return argument.substr(prefix.size());
    }
    return std::nullopt;
}

}

std::optional<std::string> update_failed_arg() { return argument_value(UPDATE_FAILED_PREFIX); }

std::optional<std::string> update_set_aside_arg() { return argument_value(UPDATE_SET_ASIDE_PREFIX); }

bool run_update_startup()
{
    started_at();
    const std::string running(product_version());

    std::optional<UpdatedFrom> from = updated_from_arg();
    if (!from) {
        clear_launch_markers(false, 0);
    } else {
        {
            std::lock_guard guard(RELAUNCH_PENDING.lock);
            RELAUNCH_PENDING.pid = from->pid;
        }
        log_line(fmt::format("update: running {}, updated from {}", running, from->version));
        queue_notice({ StartupNotice::Kind::Updated, running });
    }
    if (std::optional<std::string> failed = update_failed_arg())
        queue_notice({ StartupNotice::Kind::RolledBack, *failed });

    std::optional<std::string> bundle = running_bundle_path(running_executable_path());
    const GuardRead read = read_rollback_guard();
    const Settings& at_start = read.settings;
    const std::optional<RollbackGuard>& guard = read.guard;
    if (bundle && guard)
        recover_interrupted_install(*bundle, *guard);
    bool old_present = bundle && exists_following_links(bundle_sibling_path(*bundle, "old"));
    // A copy the updater started (the install's new version, the version a
    // rollback or a set-aside put back) runs what it was started for.
    const bool started_by_updater = from || update_failed_arg() || update_set_aside_arg();
    if (bundle && read.unreadable && old_present && !started_by_updater) {
        // As the launcher does: the file may hold a guard, so the version
        // here may be on trial, and a file the program writes anew would
        // lose the way back at the next start.
        const std::string set_aside = set_aside_while_settings_unreadable(*bundle);
        start_put_back_version(*bundle, bundle_version(*bundle), fmt::format("{}{}", UPDATE_SET_ASIDE_PREFIX, set_aside));
        return true;
    }
    if (guard && guard->new_version == running) {
        // The launcher checks and counts a start before it hands it on: each
        // start is checked and counted once, so three are counted and the
        // fourth goes back.
        const std::vector<std::string> arguments = process_arguments();
        if (std::find(arguments.begin(), arguments.end(), UPDATE_COUNTED_ARGUMENT) == arguments.end()) {
            if (guard->starts >= 3 && old_present) {
                log_line(fmt::format("update: {} did not start, back to {}", guard->new_version, guard->old_version));
                roll_back_update(*bundle, guard->new_version, guard->old_version);
                return true;
            }
            uint32_t count = count_guarded_start(*guard);
            log_line(fmt::format("update: start {} of {} since the update", count, guard->new_version));
        }
        ROLLBACK_GUARD_ARMED.store(true);
    }

    if (bundle) {
        // Counting a start keeps the guard, so the one read at start still
        // tells. A file that could not be read may hold one: the way back
        // stays until a file without a guard has been read (a copy the
        // updater started on such a file keeps it too).
        if (!guard && !read.unreadable)
            remove_tree(bundle_sibling_path(*bundle, "old"));
        // Whatever starts the bundle goes through the launcher: a copy of a
        // version known to start, mended here when it went missing, empty or
        // unrunnable.
        if (std::optional<std::string> error = make_launcher_whole(*bundle))
            log_line(fmt::format("update: can't write the launcher ({})", *error));
        remove_tree(bundle_sibling_path(*bundle, "bad"));
        remove_tree(bundle_sibling_path(*bundle, "new"));
    }
    clean_up_downloads(running);

    if (!from && at_start.updates && update_reach(compiled_update_keys()) == UpdateReach::Install)
        return install_staged_update("launch") == InstallOutcome::EndProcess;
    return false;
}

void write_ok_marker()
{
    std::optional<uint32_t> pid;
    {
        std::lock_guard guard(RELAUNCH_PENDING.lock);
        pid.swap(RELAUNCH_PENDING.pid);
    }
    if (!pid)
        return;
    write_marker(marker_path("ok", *pid), std::to_string(::getpid()));
}

void clear_guard_after_healthy_run(Instant at)
{
    if (!ROLLBACK_GUARD_ARMED.load())
        return;
    if (elapsed_seconds(started_at(), at) < HEALTHY_RUN_SECONDS)
        return;
    ROLLBACK_GUARD_ARMED.store(false);
    end_proven_trial();
    log_line(fmt::format("update: {} ran fine", product_version()));
}

void reset_update_startup_for_test()
{
    {
        std::lock_guard guard(NOTICE_QUEUE.lock);
        NOTICE_QUEUE.notices.clear();
    }
    {
        std::lock_guard guard(STARTED_AT_LOCK);
        STARTED_AT.reset();
    }
    std::lock_guard guard(RELAUNCH_PENDING.lock);
    RELAUNCH_PENDING.pid.reset();
}

}
