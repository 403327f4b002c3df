// Installing the staged update: the checks again, the swap, the relaunch and
// the wait for the new copy's answer.

#include "update/install.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/settings.h"
#include "update/selection.h"
#include "update/staging.h"
#include "update/update_state.h"
#include "update/update_thread.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <thread>
#include <unistd.h>

namespace tovrin {

namespace fs = std::filesystem;

namespace {

// How long a rollback waits for the killed new copy to end before it starts
// the previous version all the same.
constexpr std::chrono::seconds KILLED_COPY_END_LIMIT { 10 };

// A full disk is said once a process: a later try either installs or finds it full again.
std::atomic<bool> NO_SPACE_TOLD { false };

void remove_file(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

HandshakeState await_new_copy(uint32_t pid, const std::string& executable, int32_t& new_pid, bool& seen)
{
    // The wait runs on the real clock: a headless run's virtual clock would end it at once.
    const auto started = std::chrono::steady_clock::now();
    const HandshakeTiming timing = handshake_timing();
    while (true) {
        std::tie(seen, new_pid) = poll_launched_marker(seen, new_pid, pid, executable);
        bool ok_present = exists_following_links(marker_path("ok", pid));
        bool busy_present = exists_following_links(marker_path("busy", pid));
        HandshakeState state = handshake_state(ok_present, busy_present, seen, new_pid);
        if (state != HandshakeState::Waiting)
            return state;
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        if (static_cast<double>(waited) > timing.limit_seconds)
            return HandshakeState::Waiting;
        std::this_thread::sleep_for(std::chrono::duration<double>(timing.poll_seconds));
    }
}

}

void demote_ready_update()
{
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UpdateStatus& status = UPDATE_STATE.state.status;
        if (status.kind == UpdateStatusKind::Ready)
            status.kind = UpdateStatusKind::Available;
    }
    UI_REFRESH_REQUESTED.store(true);
}

InstallOutcome install_staged_update(std::string_view reason)
{
    const bool with_interface = reason != "launch";
    UpdateInstallHooks current = update_install_hooks();
    auto nothing_changed = [&] {
        if (with_interface && current.refresh_ui)
            current.refresh_ui();
        return InstallOutcome::NothingChanged;
    };

    std::optional<std::string> feed = read_whole_file(join_path(update_dir(), "feed.json"));
    if (!feed)
        return nothing_changed();
    Settings settings = load_settings();
    FeedVerification verification = verify_feed(*feed, trust_anchors(settings.revoked_keys));
    const FeedPayload* payload = std::get_if<FeedPayload>(&verification);
    if (!payload) {
        log_line("update: cached feed no longer verifies, not installing");
        return nothing_changed();
    }
    SelectionContext context = selection_context();
    std::optional<ApplicableRelease> applicable = applicable_release(*payload, context);
    if (!applicable)
        return nothing_changed();
    const std::string new_version = applicable->release.version;
    if (std::optional<std::string> blocker = install_blocker(applicable->release, applicable->build.zip, context.running_version)) {
        log_line(fmt::format("update: not installing {} ({})", new_version, *blocker));
        return nothing_changed();
    }
    std::optional<std::string> bundle = running_bundle_path(running_executable_path());
    if (!applicable->build.zip || !bundle)
        return nothing_changed();
    const std::string zip = staged_zip_path(new_version);
    if (check_file_digest(zip, *applicable->build.zip)) {
        remove_file(zip);
        return nothing_changed();
    }

    const std::string old_version = context.running_version;
    const std::string new_folder = bundle_sibling_path(*bundle, "new");
    UnpackResult unpacked = unpack_update(zip, new_folder, unpacked_bound(*applicable->build.zip));
    if (unpacked.no_space) {
        // The archive is good; only the room is missing. It stays for the
        // next install (at the next start, or once the next check offers it
        // again) and nothing is reported: a full disk is not a bad update.
        remove_tree(new_folder);
        if (!NO_SPACE_TOLD.exchange(true))
            log_line(fmt::format("update: install failed, nothing changed (not enough space in {}); {} is kept to try again",
                fs::path(*bundle).parent_path().string(), new_version));
        demote_ready_update();
        return nothing_changed();
    }
    std::optional<std::string> refusal = unpacked.app_path ? verify_app_signature(*unpacked.app_path, new_version) : unpacked.error;
    if (refusal) {
        std::string line = fmt::format("update: install refused ({})", *refusal);
        log_line(line);
        if (!UPDATE_REFUSAL_REPORTED.exchange(true) && current.report_once)
            current.report_once(line);
        remove_tree(new_folder);
        remove_file(zip);
        return nothing_changed();
    }

    log_line(fmt::format("update: installing {} ({})", new_version, reason));
    // Before anything moves: the launcher becomes this version, which is
    // known to start, and the guard is stored, so that a kill at any later
    // step still leaves a start that counts and can roll back.
    auto install_failed = [&](std::string_view error) {
        remove_tree(new_folder);
        log_line(fmt::format("update: install failed, nothing changed ({}); not trying again until the next start", error));
        INSTALL_FAILED.store(true);
        demote_ready_update();
        return nothing_changed();
    };
    if (std::optional<std::string> error = write_launcher(*bundle))
        return install_failed(fmt::format("launcher: {}", *error));
    const std::string guard_before = load_settings().update_pending;
    // Without the guard on disk nothing would tell the next start that a
    // version is on trial: no count, no rollback, and a failure that could
    // not be recorded either would be installed again and again.
    if (std::optional<std::string> error = store_rollback_guard(new_version, old_version))
        return install_failed(fmt::format("rollback guard: {}", *error));
    const bool armed_before = ROLLBACK_GUARD_ARMED.exchange(false);

    SwapResult swap = swap_bundles(*bundle, *unpacked.app_path);
    if (swap.previous_left_in_new_app) {
        // The new version is in place but the previous one could not be put
        // aside: it stays in the unpack folder, which is kept, and the guard
        // stays, so that the next start moves it where a rollback finds it.
        log_line(fmt::format("update: {} is in place, but {} could not be kept aside ({}); it stays in {}; not trying again until the next start",
            new_version, old_version, *swap.error, *unpacked.app_path));
        INSTALL_FAILED.store(true);
        demote_ready_update();
        return nothing_changed();
    }
    if (swap.error) {
        {
            std::lock_guard guard(SETTINGS_LOCK);
            Settings restored = load_settings();
            restored.update_pending = guard_before;
            write_settings(restored);
        }
        ROLLBACK_GUARD_ARMED.store(armed_before);
        return install_failed(*swap.error);
    }
    remove_tree(new_folder);

    if (with_interface && current.tear_down_ui)
        current.tear_down_ui();
    const auto pid = static_cast<uint32_t>(::getpid());
    clear_launch_markers(true, pid);
    if (current.release_instance_lock)
        current.release_instance_lock();
    if (std::optional<std::string> error = open_bundle(*bundle, fmt::format("--updated-from={}:{}", old_version, pid))) {
        log_line(fmt::format("update: could not start {} ({})", new_version, *error));
        roll_back_update(*bundle, new_version, old_version);
        return InstallOutcome::EndProcess;
    }

    const std::string executable = bundle_executable(*bundle);
    int32_t new_pid = 0;
    bool seen = false;
    HandshakeState state = await_new_copy(pid, executable, new_pid, seen);
    clear_launch_markers(true, pid);
    if (state == HandshakeState::Ok || state == HandshakeState::Busy) {
        log_line(fmt::format("update: {} -> {} ok", old_version, new_version));
        return InstallOutcome::EndProcess;
    }
    std::string why = state == HandshakeState::Quit ? "it quit" : "no answer in 30 s";
    if (state == HandshakeState::Waiting) {
        // Kill only a process that really runs the new bundle, never an id
        // that was reused by something else.
        std::vector<int32_t> killed;
        if (seen && process_runs(new_pid, executable) == ProcessMatch::Runs && ::kill(new_pid, SIGKILL) == 0)
            killed.push_back(new_pid);
        else if (!seen)
            killed = kill_processes_running(executable);
        // The previous version started before the killed copy has wholly
        // ended would find the lock still held and step back, leaving
        // nothing running.
        if (!wait_until_ended(killed, KILLED_COPY_END_LIMIT))
            log_line(fmt::format("update: {} has not ended {} s after it was killed", new_version, KILLED_COPY_END_LIMIT.count()));
    }
    log_line(fmt::format("update: {} did not start ({}), back to {}", new_version, why, old_version));
    roll_back_update(*bundle, new_version, old_version);
    return InstallOutcome::EndProcess;
}

}
