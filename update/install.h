#pragma once
// Installing a staged update: the bundle swapped in place with the previous
// one kept beside it, the new copy started and awaited through marker files,
// and a rollback when it does not come up. Also the rollback guard a fresh
// version carries in the settings until it has proved itself.

#include "base/child_process.h"
#include "config/settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovrin {

// This process was counted by the rollback guard; a clean exit clears it.
extern std::atomic<bool> ROLLBACK_GUARD_ARMED;

// What the install needs of the layers above the updater; filled in at start-up.
struct UpdateInstallHooks {
    // Takes the interface down before the relaunch (windows, status item).
    std::function<void()> tear_down_ui;
    // Lets the new copy take the single-instance lock.
    std::function<void()> release_instance_lock;
    // Rebuilds the status menu and refreshes the settings window.
    std::function<void()> refresh_ui;
    // Sends a text to the crash-report service once per process.
    std::function<void(std::string_view)> report_once;
};
void set_update_install_hooks(UpdateInstallHooks hooks);
UpdateInstallHooks update_install_hooks();

// How long the installing process waits for the new copy; tests shorten it.
struct HandshakeTiming {
    double limit_seconds { 29.0 };  // the wait ends at the first poll after more than this many whole seconds
    double poll_seconds { 0.1 };
};
HandshakeTiming& handshake_timing();

enum class HandshakeState : uint8_t {
    Waiting = 0,
    Ok = 1,
    Busy = 2,
    Quit = 3,
};

struct RollbackGuard {
    std::string new_version;
    std::string old_version;
    uint32_t starts { 0 };
    friend bool operator==(const RollbackGuard&, const RollbackGuard&) = default;
};

// Whether something is at the path, following links.
bool exists_following_links(const std::string& path);
// Removes a file or a folder with all it holds; errors are ignored.
void remove_tree(const std::string& path);

// BUNDLE's folder joined with ".NAME.TAG" ("old", "bad" or "new").
std::string bundle_sibling_path(const std::string& bundle, std::string_view tag);
// <update folder>/TAG.PID
std::string marker_path(std::string_view tag, uint32_t pid);
// Writes a marker file, never through a link put in its place; errors are ignored.
void write_marker(const std::string& path, std::string_view text);

// Swaps two paths atomically; the error when the file system cannot.
std::error_code exchange_paths(const std::string& from, const std::string& to);
// Tests force the fallback of a file system without atomic exchange here.
extern std::function<std::error_code(const std::string&, const std::string&)> EXCHANGE_PATHS_OVERRIDE;

struct SwapResult {
    std::optional<std::string> error;
    // The swap went half way: the new version is in place but the previous
    // one is still in the unpack folder, which must then be kept.
    bool previous_left_in_new_app { false };
};
SwapResult swap_bundles(const std::string& bundle, const std::string& new_app);

// Starts BUNDLE's executable on its own with one argument; the error text, or none.
std::optional<std::string> open_bundle(const std::string& bundle, const std::string& argument);

void roll_back_update(const std::string& bundle, const std::string& failed_version, const std::string& previous_version);
// Why a version is put back: it failed to start, or its trial could not be
// kept (a start that could not be counted, a settings file that could not
// be read), so it was only set aside. A version set aside is neither recorded
// as failed nor announced as one; it is offered again by a later check.
enum class RollbackReason : uint8_t { Failed, SetAside };
// The moves and the settings of a rollback, without starting anything: for
// the launcher, which starts the bundle itself afterwards. When the failure
// cannot be recorded in the settings, the failed version's staged archive is
// removed instead, so that no later start installs it again; the archive of
// a version set aside is removed as well.
void roll_back_bundles(const std::string& bundle, const std::string& failed_version, const std::string& previous_version,
    RollbackReason reason = RollbackReason::Failed);
// The rollback of a start on a settings file that cannot be read while a
// previous version lies beside the bundle: the file may hold a guard, so the
// version in the bundle may be on trial and may not start at all. The
// previous version, known to start, is put in its place and the version in
// the bundle is set aside; logged. The version set aside.
std::string set_aside_while_settings_unreadable(const std::string& bundle);
// Starts the bundle's executable again with `argument` ("--update-failed=" or
// "--update-set-aside=" and a version) once a rollback has put the previous
// version there, after the single-instance lock is let go for it.
void start_put_back_version(const std::string& bundle, const std::string& previous_version, const std::string& argument);

// The launcher: a copy of the executable of the version that last installed
// an update (or of the running one before any), kept as ".NAME.launch" beside
// the bundle as it is installed in Applications (`installed_place`: beside a
// link there that leads to the bundle, where the menu entry starts it), else
// beside the bundle. The desktop entry and the autostart entry start it; it
// counts the starts of a version under a rollback guard and rolls back after
// three, then starts the bundle. The counting is thus done by a version that
// is known to start, never by the new one, which may not start at all.
std::string launcher_path(const std::string& bundle);
// Copies the running executable into place as the launcher, through a
// temporary file that is on disk before the rename; the error text, or none.
std::optional<std::string> write_launcher(const std::string& bundle);
// What the launcher must be a copy of: the running executable while no
// version is on trial; while one is (a rollback guard names the version in
// the bundle), the previous version's executable in ".old", never the one on
// trial. None when the version on trial has no previous version beside it.
// A settings file that cannot be read tells nothing of a trial: the previous
// version's executable when there is one, else the running one.
std::optional<std::string> launcher_source(const std::string& bundle);
// Rewrites the launcher from launcher_source when it is missing, differs from
// it in size or bytes, or cannot be run; the error text, or none. A launcher
// left empty by a power cut or made unrunnable would otherwise keep the
// desktop and autostart entries from starting anything until the next update.
std::optional<std::string> make_launcher_whole(const std::string& bundle);
// The launcher's repair when the bundle itself is gone (a kill between the two
// renames that stand in for the atomic exchange): the previous version in
// ".old" is put in its place, the failed one in ".bad" only when there is no
// ".old"; logged. The unpacked copy in ".new" is never started unproven.
void restore_missing_bundle(const std::string& bundle);
// The bundle a launcher at `executable` starts, with its links followed;
// none when it is not one. A bundle reached through a link is installed,
// set aside and rolled back beside its target, where the running bundle's
// own path (from /proc/self/exe) puts its siblings.
std::optional<std::string> launcher_bundle(const std::string& executable);
// The path with the links of its folders and of its last part followed; a
// part that does not exist is left as it is.
std::string resolved_bundle_path(const std::string& bundle);
// The arguments the launcher adds when it starts the bundle: it has counted
// the start ("--update-counted"), rolled back a version that failed
// ("--update-failed=VERSION"), set one aside ("--update-set-aside=VERSION"),
// or nothing when no guard names the version in the bundle. A start that
// cannot be counted (the settings file cannot be written, a full disk) sets
// the version aside at once: uncounted, a version that cannot start would run
// at every start. So does a start while the settings file cannot be read and
// a previous version lies beside the bundle: nothing then tells whether the
// version in the bundle is on trial.
std::vector<std::string> count_start_from_launcher(const std::string& bundle);
inline constexpr std::string_view UPDATE_COUNTED_ARGUMENT = "--update-counted";
inline constexpr std::string_view UPDATE_SET_ASIDE_PREFIX = "--update-set-aside=";

// CFBundleShortVersionString of the bundle, trimmed; empty when unreadable.
std::string bundle_version(const std::string& bundle);
// A kill between the exchange and the move to ".old" leaves the previous
// version in the unpack folder: under a guard it is moved to ".old", where a
// rollback finds it, instead of being removed with the unpack folder.
void recover_interrupted_install(const std::string& bundle, const RollbackGuard& guard);

// The new process's side: "launched." (lock taken) or "busy." for the
// installing process named by "--updated-from=".
void write_launch_marker(bool lock_taken);
// The pid in the "launched." marker of `old_pid`; only ids above 1 that
// belong to a process gone or running `executable` count as seen.
std::pair<bool, int32_t> poll_launched_marker(bool seen, int32_t new_pid, uint32_t old_pid, const std::string& executable);
HandshakeState handshake_state(bool ok_present, bool busy_present, bool launched_seen, int32_t new_pid);
void clear_launch_markers(bool only_pid, uint32_t pid);

// The updater's own two keys as a copy that may be older than the settings
// file writes them (the launcher, a rollback): only their lines change, so
// keys that only a newer version knows stay.
struct UpdateLines {
    // A key that is none keeps its lines as they are.
    std::optional<std::string> update_pending;
    std::optional<std::string> update_failed;
};
// The text with every line of a given key replaced (one added at the end
// when there is none and the value is not empty); every other line stays
// byte for byte.
std::string with_update_lines(std::string_view text, const UpdateLines& lines);
// Changes the settings file so, through a temporary file and a rename.
// False, with nothing written (and the reason logged), when the file is
// there but cannot be read or cannot be replaced. Takes SETTINGS_LOCK.
bool write_update_lines(const UpdateLines& lines);

// The rollback guard of the settings file. A file that is there but cannot
// be read says nothing about a trial: `unreadable`, and no guard, whatever
// load_settings gives in its place. A missing file holds no guard.
struct GuardRead {
    // As load_settings gives them.
    Settings settings;
    std::optional<RollbackGuard> guard;
    bool unreadable { false };
};
GuardRead read_rollback_guard();

// Stores a fresh guard; when the settings file cannot be written (the write
// logs why), the guard is taken back from the unsaved settings too and the
// text says so; none when it was stored.
std::optional<std::string> store_rollback_guard(std::string_view new_version, std::string_view old_version);
// Counts one more start of the guard's new version in the settings; the new count.
uint32_t count_guarded_start(const RollbackGuard& guard);
std::optional<RollbackGuard> parse_rollback_guard(std::string_view text);
// The version on trial has proved itself (it ran two minutes or quit
// cleanly): the guard is emptied and the previous version kept beside the
// bundle removed, so that nothing can put it back any more.
void end_proven_trial();
// Ends the trial at a clean exit of a process the guard counted.
void clear_rollback_guard();

// Whether a process runs exactly this executable; Gone when it does not exist.
enum class ProcessMatch : uint8_t { Gone, Runs, Other };
ProcessMatch process_runs(int32_t pid, const std::string& executable);
// Ends (SIGKILL) every process but this one whose executable is exactly
// `executable`; the ids of those it signalled.
std::vector<int32_t> kill_processes_running(const std::string& executable);
// Whether a process has wholly ended: gone, or a zombie none of whose threads
// is left. The first thread of a killed process often turns zombie while the
// others are still ending, and its files, the single-instance lock among
// them, close only with the last.
bool process_ended(int32_t pid);
// Waits at most `limit` until each of these processes has ended; whether all did.
bool wait_until_ended(const std::vector<int32_t>& pids, std::chrono::milliseconds limit);

enum class InstallOutcome : uint8_t {
    NothingChanged,  // the caller goes on as before
    EndProcess,      // the new copy answered or the old one was restarted: end with status 0
};
// Turns a Ready status into Available (an install failed) and asks the interface to refresh.
void demote_ready_update();

// `reason` is "menu", "away" or "launch"; "launch" runs before the interface
// exists and tears nothing down.
InstallOutcome install_staged_update(std::string_view reason);

void reset_update_install_for_test();

}
