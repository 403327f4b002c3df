// Swapping bundles, the relaunch handshake, the rollback and the guard.

#include "update/install.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/text.h"
#include "config/options.h"
#include "config/settings.h"
#include "config/version/version.h"
#include "update/bundle_manifest.h"
#include "update/selection.h"
#include "update/staging.h"
#include "update/startup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tovrin {

namespace fs = std::filesystem;

std::atomic<bool> ROLLBACK_GUARD_ARMED { false };
std::function<std::error_code(const std::string&, const std::string&)> EXCHANGE_PATHS_OVERRIDE;

namespace {

// HOOKS is read and replaced under this lock. update_install_hooks hands out a copy, so a caller
// runs a hook after the lock is let go, and a hook that asks for the hooks itself doesn't
// deadlock.
std::mutex HOOKS_LOCK;
UpdateInstallHooks HOOKS;


// lstat doesn't follow a link in the last part, so a link whose target is gone still counts as
// something at the path. exists_following_links answers false for the same link.
bool exists_at_all(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The result converts to true on failure. In the callers "if (error = rename_path(...))" is thus
// the failing branch, and "!exchange_paths(...)" means that the exchange worked.
std::error_code rename_path(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    return error;
}

constexpr std::string_view UPDATED_FROM_PREFIX = "--updated-from=";

// The guard's count after one more start; it stops at the largest count.
uint32_t next_start_count(const RollbackGuard& guard)
{
    // Wrapping round to 0 would make a version that has used up its starts look fresh.
    return guard.starts == UINT32_MAX ? guard.starts : guard.starts + 1;
}

}

bool exists_following_links(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

void remove_tree(const std::string& path)
{
    std::error_code ignored;
    // The overload with an error code doesn't throw when a removal fails.
    fs::remove_all(path, ignored);
}

void write_marker(const std::string& path, std::string_view text)
{
    // O_TRUNC drops what an earlier marker of the same name held, so a shorter pid isn't followed
    // by digits left from a longer one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    write_all(fd, text);
    ::close(fd);
}

UpdateInstallHooks update_install_hooks()
{
    std::lock_guard guard(HOOKS_LOCK);
    return HOOKS;
}

void set_update_install_hooks(UpdateInstallHooks replacement)
{
    std::lock_guard guard(HOOKS_LOCK);
    // The whole set is replaced: a hook left out of the replacement becomes an empty function,
    // which is why callers test a hook before they call it.
    HOOKS = std::move(replacement);
}

HandshakeTiming& handshake_timing()
{
    // Callers get a reference to the one instance, so a change made through it holds for later
    // readers until it is assigned again.
    static HandshakeTiming timing;
    return timing;
}

// For "/opt/Demo.app" and "old" the result is "/opt/.Demo.app.old". The sibling lies in the
// bundle's own folder, so moving between the two is a plain rename. The path must not end in a
// slash: its file name would be empty and the sibling would land inside the bundle.
std::string bundle_sibling_path(const std::string& bundle, std::string_view tag)
{
    fs::path path(bundle);
    std::string name = path.filename().string();
    return (path.parent_path() / fmt::format(".{}.{}", name, tag)).string();
}

std::string marker_path(std::string_view tag, uint32_t pid)
{
    return join_path(update_dir(), fmt::format("{}.{}", tag, pid));
}

std::error_code exchange_paths(const std::string& from, const std::string& to)
{
    // c_str() ends at the first zero byte, so a name that holds one would make the kernel exchange
    // a different, shorter path.
    if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos)
        return std::make_error_code(std::errc::invalid_argument);
    if (EXCHANGE_PATHS_OVERRIDE)
        return EXCHANGE_PATHS_OVERRIDE(from, to);
    // The kernel needs both paths to exist for RENAME_EXCHANGE. It swaps them in one step, so
    // there is no moment without a bundle.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
        return std::error_code(errno, std::generic_category());
    return {};
}

// Two routes lead to the same end, the new app at the bundle path and the previous one in ".old":
// the atomic exchange followed by one rename, or, when the exchange reports an error, two plain
// renames. A result without an error text means the swap is complete.
SwapResult swap_bundles(const std::string& bundle, const std::string& new_app)
{
    std::string old = bundle_sibling_path(bundle, "old");
    // A rename can't replace a folder that isn't empty, so a ".old" left from an earlier update
    // has to go first. If it can't be removed, the swap ends here with both bundles still where
    // they were.
    if (exists_following_links(old)) {
        std::error_code error;
        fs::remove_all(old, error);
        if (error)
            return { fmt::format("remove stale .old: {}", error.message()), false };
    }
    std::error_code is_folder_error;
    // Checked before anything moves, so that a staged folder without "Contents" doesn't take the
    // place of a working bundle.
    if (!fs::is_directory(new_app + "/Contents", is_folder_error))
        return { "staged app is not a bundle", false };

    if (!exchange_paths(new_app, bundle)) {
        // The new app now sits at the bundle path, the previous one at new_app.
        if (std::error_code error = rename_path(new_app, old)) {
            // Put the previous version back rather than let the unpack
            // folder, which is removed next, take it with it.
            if (!exchange_paths(new_app, bundle))
                return { fmt::format("move old aside: {}", error.message()), false };
            // The second exchange failed too: the new version stays at the bundle path and the
            // previous one lies at new_app. The flag tells the caller to keep that folder, as it
            // holds the one copy to go back to.
            return { fmt::format("move old aside: {}", error.message()), true };
        }
        return {};
    }
    // Between this rename and the next there is nothing at the bundle path. A kill at that point
    // is repaired by restore_missing_bundle, which moves ".old" back.
    if (std::error_code error = rename_path(bundle, old))
        return { fmt::format("move aside: {}", error.message()), false };
    if (std::error_code error = rename_path(new_app, bundle)) {
        // The new app could not be moved in, so the bundle path is empty now; the previous version
        // returns to it before the error is reported.
        rename_path(old, bundle);
        return { fmt::format("move in: {}", error.message()), false };
    }
    return {};
}

std::optional<std::string> open_bundle(const std::string& bundle, const std::string& argument)
{
    ChildRequest request;
    request.program = bundle_executable(bundle);
    request.arguments = { argument };
    // A copy that runs on the scripted desktop starts the next one there too:
    // without a display it would not start at all.
    if (headless_requested())
        request.arguments.push_back("--headless");
    DetachedStart start = start_detached(request);
    if (!start.started)
        return std::string(trim_unicode_white_space(start.error));
    return std::nullopt;
}

void roll_back_bundles(const std::string& bundle, const std::string& failed_version, const std::string& previous_version,
    RollbackReason reason)
{
    // The steps run in a fixed order: record the failure or remove the archive, move the bundles,
    // empty the guard, report. A move that fails is logged and doesn't stop the later steps.
    std::string old = bundle_sibling_path(bundle, "old");
    std::string bad = bundle_sibling_path(bundle, "bad");
    const std::string zip = staged_zip_path(failed_version);
    if (reason == RollbackReason::SetAside) {
        // Not a failure: nothing marks it, and the next check offers it
        // again. Its archive goes, so that no start installs it while its
        // trial still cannot be kept.
        if (::unlink(zip.c_str()) == 0)
            log_line(fmt::format("update: removed the archive of {}, it was set aside", failed_version));
    } else if (!write_update_lines({ .update_failed = failed_version })) {
        // The failure is marked before anything moves and the guard is
        // emptied only after: a kill in between leaves the guard, so the
        // next start rolls back again, or the mark, so the failed version is
        // not installed again. Unrecorded, the failure would be installed
        // again by the next start (and by the copy started now): the archive
        // goes, which a full disk allows where a write is refused.
        if (::unlink(zip.c_str()) == 0)
            log_line(fmt::format("update: removed the archive of {}, its failure could not be recorded", failed_version));
    }
    std::optional<std::string> failure;
    if (!exists_following_links(old)) {
        failure = "no .old to go back to";
    } else {
        // Clears the target of the renames below, which can't replace a folder that isn't empty.
        remove_tree(bad);
        bool exchanged = false;
        // An exchange needs something at both paths, so a missing bundle goes to the renames
        // below. After the exchange ".old" holds the failed version, which is why the next move
        // takes it from there to ".bad".
        if (exists_at_all(bundle) && !exchange_paths(old, bundle)) {
            exchanged = true;
            if (std::error_code error = rename_path(old, bad))
                failure = fmt::format("move bad aside: {}", error.message());
        }
        if (!exchanged) {
            // With no bundle in place this error stays empty, and the code goes straight on to
            // moving ".old" in.
            std::error_code error;
            if (exists_at_all(bundle))
                error = rename_path(bundle, bad);
            if (error) {
                failure = fmt::format("move bad aside: {}", error.message());
            } else if (std::error_code back = rename_path(old, bundle)) {
                // The previous version could not be moved in. The failed one returns to the bundle
                // path, since some bundle there is better than none.
                rename_path(bad, bundle);
                failure = fmt::format("move old back: {}", back.message());
            }
        }
    }
    if (failure)
        log_line(fmt::format("update: rollback failed ({})", *failure));
    // An emptied line reads as no guard, because parse_rollback_guard wants three pieces. The line
    // is emptied rather than removed, and if the file has none, none is added.
    write_update_lines({ .update_pending = "" });
    UpdateInstallHooks current = update_install_hooks();
    if (reason == RollbackReason::Failed && current.report_once)
        current.report_once(fmt::format("update: {} did not start, back to {}", failed_version, previous_version));
}

void start_put_back_version(const std::string& bundle, const std::string& previous_version, const std::string& argument)
{
    UpdateInstallHooks current = update_install_hooks();
    if (current.release_instance_lock)
        current.release_instance_lock();
    if (std::optional<std::string> error = open_bundle(bundle, argument))
        log_line(fmt::format("update: could not start {} again ({})", previous_version, *error));
}

void roll_back_update(const std::string& bundle, const std::string& failed_version, const std::string& previous_version)
{
    // The bundles move first, because open_bundle starts whatever lies at the bundle path at that
    // moment.
    roll_back_bundles(bundle, failed_version, previous_version);
    start_put_back_version(bundle, previous_version, fmt::format("--update-failed={}", failed_version));
}

std::string set_aside_while_settings_unreadable(const std::string& bundle)
{
    // Both versions are read before the rollback: afterwards the bundle path holds the previous
    // version and ".old" is gone.
    const std::string set_aside = bundle_version(bundle);
    const std::string previous = bundle_version(bundle_sibling_path(bundle, "old"));
    log_line(fmt::format("update: {} can't be read, so a trial of {} can't be kept; back to {}", settings_path(), set_aside, previous));
    roll_back_bundles(bundle, set_aside, previous, RollbackReason::SetAside);
    return set_aside;
}

std::string launcher_path(const std::string& bundle)
{
    // For "/opt/Demo.app" this gives "/opt/.Demo.app.launch", the form that launcher_bundle takes
    // apart again.
    return bundle_sibling_path(installed_place(bundle, home_dir()).value_or(bundle), "launch");
}

namespace {

constexpr mode_t LAUNCHER_MODE = 0755;

// Reads until `size` bytes or the end; the count, or -1.
ssize_t read_block(int fd, char* buffer, size_t size)
{
    // read may return fewer bytes than asked for before the end of the file. Filling the block
    // keeps the blocks of two files in step, so same_bytes can treat unequal counts as unequal
    // lengths.
    size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::read(fd, buffer + filled, size - filled);
        // A signal interrupted the read before any byte came; that is no failure, and the read is
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

// Whether two files hold the same bytes; false when either cannot be read.
bool same_bytes(const std::string& first, const std::string& second)
{
    int a = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    int b = a < 0 ? -1 : ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = a >= 0 && b >= 0;
    std::vector<char> block_a(64 * 1024);
    std::vector<char> block_b(block_a.size());
    while (same) {
        ssize_t got_a = read_block(a, block_a.data(), block_a.size());
        ssize_t got_b = read_block(b, block_b.data(), block_b.size());
        // Unequal counts mean that one file is shorter, and a count of -1 is a failed read: both
        // end the comparison as different. At the end of two equal files both counts are 0, the
        // empty ranges compare equal and the answer stays true.
        same = got_a >= 0 && got_a == got_b && std::equal(block_a.begin(), block_a.begin() + got_a, block_b.begin());
        if (got_a <= 0)
            break;
    }
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    return same;
}

}

std::optional<std::string> write_launcher(const std::string& bundle)
{
    return copy_file_into_place(running_executable_path(), launcher_path(bundle), LAUNCHER_MODE);
}

std::optional<std::string> launcher_source(const std::string& bundle)
{
    const GuardRead read = read_rollback_guard();
    const std::string previous = bundle_executable(bundle_sibling_path(bundle, "old"));
    struct stat status {};
    // A folder or another special file at the executable's path doesn't count as a previous
    // version that the launcher could be copied from.
    const bool previous_there = ::stat(previous.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    if (read.unreadable)
        return previous_there ? previous : running_executable_path();
    // A guard that names another version than the one in the bundle isn't a trial of this bundle,
    // so the running executable serves as it does without a guard.
    if (!read.guard || bundle_version(bundle) != read.guard->new_version)
        return running_executable_path();
    if (!previous_there)
        return std::nullopt;
    return previous;
}

std::optional<std::string> make_launcher_whole(const std::string& bundle)
{
    std::optional<std::string> source = launcher_source(bundle);
    if (!source)
        return fmt::format("{} is on trial and there is no previous version beside it", bundle_version(bundle));
    const std::string target = launcher_path(bundle);
    struct stat launcher {};
    struct stat wanted {};
    // The cheap checks come first, and the bytes are compared when type, permission and size
    // already agree. lstat makes a link at the launcher's path count as wrong, so it is replaced
    // by a real file.
    if (::lstat(target.c_str(), &launcher) == 0 && S_ISREG(launcher.st_mode) && ::access(target.c_str(), X_OK) == 0
        && ::stat(source->c_str(), &wanted) == 0 && launcher.st_size == wanted.st_size && same_bytes(target, *source))
        return std::nullopt;
    if (std::optional<std::string> error = copy_file_into_place(*source, target, LAUNCHER_MODE))
        return error;
    log_line(fmt::format("update: wrote the launcher {} from {}", target, *source));
    return std::nullopt;
}

void restore_missing_bundle(const std::string& bundle)
{
    // A link whose target is missing counts as present here, so it isn't replaced by a sibling.
    if (exists_at_all(bundle))
        return;
    // The previous version, set aside by a swap or a rollback; the failed
    // one only when nothing else is left. Never the unpacked copy, which
    // has not been seen to start.
    for (std::string_view tag : { "old", "bad" }) {
        const std::string sibling = bundle_sibling_path(bundle, tag);
        if (!exists_at_all(sibling))
            continue;
        if (std::error_code error = rename_path(sibling, bundle))
            log_line(fmt::format("update: {} is missing and {} can't take its place ({})", bundle, sibling, error.message()));
        else
            log_line(fmt::format("update: {} was missing, put {} in its place", bundle, sibling));
        // The first sibling found settles it: when ".old" exists but can't be moved, ".bad" is not
        // tried.
        return;
    }
}

std::optional<std::string> launcher_bundle(const std::string& executable)
{
    fs::path path(executable);
    std::string name = path.filename().string();
    constexpr std::string_view ENDING = ".launch";
    // The length test rejects ".launch" and "..launch", which pass the other two tests. Without it
    // the subtraction below would wrap below zero for the first and leave an empty name for the
    // second.
    if (!name.starts_with('.') || !name.ends_with(ENDING) || name.size() <= ENDING.size() + 1)
        return std::nullopt;
    // Drops the leading dot and the ending: ".Demo.app.launch" has 16 characters, so 16 - 1 - 7 =
    // 8 remain, "Demo.app".
    std::string bundle_name = name.substr(1, name.size() - 1 - ENDING.size());
    std::size_t dot = bundle_name.rfind('.');
    // A dot at position 0 would be a bundle called just ".app", with no name before the ending.
    if (dot == std::string::npos || dot == 0 || bundle_name.substr(dot) != ".app")
        return std::nullopt;
    return resolved_bundle_path((path.parent_path() / bundle_name).string());
}

std::string resolved_bundle_path(const std::string& bundle)
{
    fs::path path = fs::path(bundle).lexically_normal();
    // A bound on the links followed, as the kernel has one.
    for (int hops = 0; hops < 40; ++hops) {
        // A trailing slash leaves an empty last part; it is dropped so that the last part names
        // the bundle.
        if (!path.has_filename())
            path = path.parent_path();
        std::error_code error;
        // canonical resolves the links in the folders, and the last part is then followed by hand.
        // When the folder doesn't exist, the path stays as it is instead of failing.
        fs::path folder = fs::canonical(path.parent_path(), error);
        if (!error)
            path = folder / path.filename();
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return path.string();
        fs::path target = fs::read_symlink(path, error);
        if (error)
            return path.string();
        // A relative target counts from the folder of the link: "/apps/Demo.app" leading to
        // "../data/Demo.app" becomes "/data/Demo.app". A chain that goes in a circle ends at the
        // bound above, and the path reached by then is returned.
        path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
    }
    return path.string();
}

std::string bundle_version(const std::string& bundle)
{
    std::string plist = read_whole_file(bundle + "/Contents/Info.plist").value_or("");
    return std::string(trim_unicode_white_space(info_plist_short_version(plist)));
}

void recover_interrupted_install(const std::string& bundle, const RollbackGuard& guard)
{
    const std::string old = bundle_sibling_path(bundle, "old");
    // With something at ".old" the previous version was already moved there. With another version
    // in the bundle the exchange didn't happen, and the unpack folder holds no previous version to
    // save.
    if (exists_at_all(old) || bundle_version(bundle) != guard.new_version)
        return;
    const std::string unpacked = bundle_sibling_path(bundle, "new");
    std::error_code error;
    fs::directory_iterator listing(unpacked, error);
    if (error)
        return;
    for (const fs::directory_entry& entry : listing) {
        std::string name = entry.path().filename().string();
        // symlink_status doesn't follow links, so a link to a folder is passed over and can't be
        // moved to ".old" in place of a real bundle.
        if (name.starts_with(".") || !fs::is_directory(entry.symlink_status(error)))
            continue;
        // The version tells the exchanged copy from other content of the unpack folder. The first
        // match ends the search, whether its move works or not.
        if (bundle_version(entry.path().string()) == guard.old_version) {
            if (!rename_path(entry.path().string(), old))
                log_line(fmt::format("update: kept {} aside after an interrupted install", guard.old_version));
            return;
        }
    }
}

uint32_t count_guarded_start(const RollbackGuard& guard)
{
    uint32_t count = next_start_count(guard);
    // Held from the load to the write, so that a change another thread makes under this lock isn't
    // overwritten with the older values.
    std::lock_guard settings_guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    settings.update_pending = fmt::format("{}|{}|{}", guard.new_version, guard.old_version, count);
    write_settings(settings);
    return count;
}

std::vector<std::string> count_start_from_launcher(const std::string& bundle)
{
    // A kill between the two renames of a swap or a rollback, where the file
    // system has no atomic exchange, leaves no bundle at all.
    restore_missing_bundle(bundle);
    const std::string old = bundle_sibling_path(bundle, "old");
    const GuardRead read = read_rollback_guard();
    if (read.unreadable) {
        // Without a previous version there is nothing to put back, so the bundle is started with
        // no argument added.
        if (!exists_following_links(old))
            return {};
        return { fmt::format("{}{}", UPDATE_SET_ASIDE_PREFIX, set_aside_while_settings_unreadable(bundle)) };
    }
    std::optional<RollbackGuard> guard = read.guard;
    if (!guard)
        return {};
    // Has to run before the checks for ".old" below: it may be what puts the previous version
    // there.
    recover_interrupted_install(bundle, *guard);
    // A guard whose version is not in place belongs to an install that was
    // stopped before the exchange; the bundle holds the previous version.
    if (bundle_version(bundle) != guard->new_version)
        return {};
    // store_rollback_guard writes 0 and the next three starts raise it to 1, 2 and 3, so the
    // fourth start finds 3 and rolls back. Without ".old" the version goes on being started and
    // counted.
    if (guard->starts >= 3 && exists_following_links(old)) {
        log_line(fmt::format("update: {} did not start, back to {}", guard->new_version, guard->old_version));
        roll_back_bundles(bundle, guard->new_version, guard->old_version);
        return { fmt::format("--update-failed={}", guard->new_version) };
    }
    // The launcher may be older than the settings file: only the guard's
    // line changes. A file it cannot read or write counts nothing.
    uint32_t count = next_start_count(*guard);
    if (!write_update_lines({ .update_pending = fmt::format("{}|{}|{}", guard->new_version, guard->old_version, count) })) {
        // Uncounted, a version that cannot start would be started at every
        // start and never rolled back: the previous version takes its place
        // now, from the bundle's own path.
        if (!exists_following_links(old))
            return {};
        log_line(fmt::format("update: start {} of {} can't be counted, back to {}", count, guard->new_version, guard->old_version));
        roll_back_bundles(bundle, guard->new_version, guard->old_version, RollbackReason::SetAside);
        return { fmt::format("{}{}", UPDATE_SET_ASIDE_PREFIX, guard->new_version) };
    }
    log_line(fmt::format("update: start {} of {} since the update", count, guard->new_version));
    return { std::string(UPDATE_COUNTED_ARGUMENT) };
}

// "--updated-from=X:4321" gives "X" and 4321, split at the first colon. The first argument with
// the prefix decides: if its value is malformed, the result is none and later arguments aren't
// looked at.
std::optional<UpdatedFrom> updated_from_arg()
{
    for (const std::string& argument : process_arguments()) {
        if (!argument.starts_with(UPDATED_FROM_PREFIX))
            continue;
        std::string_view value = std::string_view(argument).substr(UPDATED_FROM_PREFIX.size());
        std::size_t colon = value.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::optional<uint32_t> pid = parse_number<uint32_t>(value.substr(colon + 1));
        if (!pid)
            return std::nullopt;
        return UpdatedFrom { std::string(value.substr(0, colon)), *pid };
    }
    return std::nullopt;
}

void write_launch_marker(bool lock_taken)
{
    std::optional<UpdatedFrom> from = updated_from_arg();
    if (!from)
        return;
    // The marker's name carries the pid of the installing process, which looks for it under that
    // name; the text is this process's own pid. "busy" needs no text, as its presence is the whole
    // message.
    if (lock_taken)
        write_marker(marker_path("launched", from->pid), std::to_string(::getpid()));
    else
        write_marker(marker_path("busy", from->pid), "");
}

ProcessMatch process_runs(int32_t pid, const std::string& executable)
{
    // Ids up to 1 are refused because kill gives 0 and negative numbers a wider meaning, a process
    // group or many processes at once.
    if (pid <= 1)
        return ProcessMatch::Other;
    std::error_code error;
    fs::path running = fs::read_symlink(fmt::format("/proc/{}/exe", pid), error);
    if (error) {
        // Reading the link also fails for a process that exists but may not be inspected, so the
        // folder in /proc decides between Gone and Other.
        if (!exists_at_all(fmt::format("/proc/{}", pid)))
            return ProcessMatch::Gone;
        return ProcessMatch::Other;
    }
    // The texts must match exactly, so `executable` has to be a path with its links resolved.
    // Linux adds " (deleted)" to the link once the file is removed, and such a process counts as
    // Other.
    return running.string() == executable ? ProcessMatch::Runs : ProcessMatch::Other;
}

std::pair<bool, int32_t> poll_launched_marker(bool seen, int32_t new_pid, uint32_t old_pid, const std::string& executable)
{
    // Once seen, the pid is settled: later polls don't read the marker again, so its removal or a
    // changed text makes no difference.
    if (seen)
        return { true, new_pid };
    std::optional<std::string> text = read_whole_file(marker_path("launched", old_pid));
    if (!text || !is_valid_utf8(*text))
        return { false, new_pid };
    std::optional<int32_t> pid = parse_number<int32_t>(trim_unicode_white_space(*text));
    // Only a real process of the new bundle (or one that has already gone)
    // counts: "-1", "0" or another program's id would later be killed.
    if (!pid || *pid <= 1 || process_runs(*pid, executable) == ProcessMatch::Other)
        return { false, new_pid };
    return { true, *pid };
}

HandshakeState handshake_state(bool ok_present, bool busy_present, bool launched_seen, int32_t new_pid)
{
    // The order is the priority: "ok" wins even when the new process has quit since or a "busy"
    // marker lies beside it. The pid is looked at last, after the launch marker has supplied it.
    if (ok_present)
        return HandshakeState::Ok;
    if (busy_present)
        return HandshakeState::Busy;
    if (!launched_seen)
        return HandshakeState::Waiting;
    // Signal 0 sends nothing and tests whether the process exists. EPERM means that it does but
    // belongs to another user, so the wait goes on; another error means it is gone.
    if (::kill(new_pid, 0) == 0 || errno == EPERM)
        return HandshakeState::Waiting;
    return HandshakeState::Quit;
}

void clear_launch_markers(bool only_pid, uint32_t pid)
{
    std::string folder = update_dir();
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return;
    // The names are collected before anything is unlinked, so the folder doesn't change while it
    // is being listed.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : listing)
        names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
        bool remove = false;
        for (std::string_view tag : { "launched.", "ok.", "busy." }) {
            // With a pid the whole name must match: 12 removes "launched.12" and leaves
            // "launched.123". Without one, the markers of all processes go.
            if (only_pid)
                remove = remove || name == std::string(tag) + std::to_string(pid);
            else
                remove = remove || name.starts_with(tag);
        }
        if (remove)
            ::unlink(join_path(folder, name).c_str());
    }
}

std::string with_update_lines(std::string_view text, const UpdateLines& lines)
{
    // A value that would make a line of its own is not written, as the
    // settings writer leaves it out: its key's lines stay as they are.
    const auto single_line = [](const std::optional<std::string>& value) {
        return value && value->find_first_of("\r\n") == std::string::npos ? value : std::nullopt;
    };
    const std::optional<std::string> pending = single_line(lines.update_pending);
    const std::optional<std::string> failed = single_line(lines.update_failed);
    const std::pair<std::string_view, const std::optional<std::string>*> keys[] = {
        { "update_pending", &pending },
        { "update_failed", &failed },
    };
    bool replaced[std::size(keys)] = {};
    std::vector<std::string_view> pieces = split_text(text, '\n');
    std::string result;
    for (size_t index = 0; index < pieces.size(); ++index) {
        std::string_view line = pieces[index];
        // The key as the settings reader finds it: the line trimmed, up to the first "=".
        std::string_view trimmed = trim_unicode_white_space(line);
        bool kept = true;
        for (size_t key = 0; key < std::size(keys) && kept; ++key) {
            const auto& [name, value] = keys[key];
            // The "=" must follow the name directly, so a longer key that begins the same way
            // keeps its line. When a key has several lines, all are replaced.
            if (*value && trimmed.starts_with(name) && trimmed.substr(name.size()).starts_with('=')) {
                // A line that ended in a carriage return keeps it.
                result += fmt::format("{}={}{}", name, **value, line.ends_with('\r') ? "\r" : "");
                replaced[key] = true;
                kept = false;
            }
        }
        if (kept)
            result += line;
        // The last piece gets no line break, so a text that ended without one still does. For
        // "a=1\nupdate_failed=2" with an empty value for the key, the result is
        // "a=1\nupdate_failed=".
        if (index + 1 < pieces.size())
            result += '\n';
    }
    for (size_t key = 0; key < std::size(keys); ++key) {
        const auto& [name, value] = keys[key];
        // An empty value needs no new line, as a missing key says the same.
        if (!*value || replaced[key] || (*value)->empty())
            continue;
        // A last line without a break would otherwise run into the added key.
        if (!result.empty() && !result.ends_with('\n'))
            result += '\n';
        result += fmt::format("{}={}\n", name, **value);
    }
    return result;
}

bool write_update_lines(const UpdateLines& lines)
{
    // Covers both the read and the replacement, so a settings write made under the same lock can't
    // fall between them and be lost.
    std::lock_guard guard(SETTINGS_LOCK);
    const std::string path = settings_path();
    FileRead file = read_regular_file(path, SETTINGS_MAX_BYTES);
    std::optional<std::string> failure;
    // A text that isn't valid UTF-8 is left untouched rather than rewritten. A missing file is no
    // failure: it counts as an empty text, and the file is created with the given keys.
    if (file.text && !is_valid_utf8(*file.text))
        failure = "not UTF-8";
    else if (!file.text && !file.missing)
        failure = file.error;
    else
        failure = replace_file(path, with_update_lines(file.text.value_or(""), lines));
    if (failure)
        log_line(fmt::format("update: {} not changed ({})", path, *failure));
    return !failure;
}

std::optional<std::string> store_rollback_guard(std::string_view new_version, std::string_view old_version)
{
    std::lock_guard guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    // Kept so that a failed write can restore exactly what stood there, which may be an older
    // guard.
    const std::string before = settings.update_pending;
    settings.update_pending = fmt::format("{}|{}|0", new_version, old_version);
    write_settings(settings);
    if (!has_unsaved_settings())
        return std::nullopt;
    // The write logged its reason. Kept only in memory, the guard would be
    // saved later for a version that was never put in place.
    settings.update_pending = before;
    write_settings(settings);
    return fmt::format("{} can't be written", settings_path());
}

GuardRead read_rollback_guard()
{
    // Read first, so that the reason a file cannot be read is logged.
    Settings settings = load_settings();
    if (read_settings_file().unreadable)
        return { std::move(settings), std::nullopt, true };
    // Parsed before the settings are moved out below. The guard holds strings of its own, so the
    // move doesn't affect it.
    std::optional<RollbackGuard> guard = parse_rollback_guard(settings.update_pending);
    return { std::move(settings), std::move(guard), false };
}

std::optional<RollbackGuard> parse_rollback_guard(std::string_view text)
{
    std::vector<std::string_view> pieces = split_text(text, '|');
    // "2.1|2.0|3" gives the new version, the old version and 3 starts. Fewer than three pieces, as
    // in an emptied setting, mean no guard; pieces after the third are ignored.
    if (pieces.size() < 3)
        return std::nullopt;
    std::optional<uint32_t> starts = parse_number<uint32_t>(pieces[2]);
    if (!starts)
        return std::nullopt;
    return RollbackGuard { std::string(pieces[0]), std::string(pieces[1]), *starts };
}

void end_proven_trial()
{
    {
        // The inner block lets go of the lock before the previous version is deleted, so removing
        // a large tree doesn't hold up other users of the settings. The guard is emptied first: a
        // kill in between leaves a spare ".old", which the next swap removes, and not a guard with
        // nothing to go back to.
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.update_pending.clear();
        write_settings(settings);
    }
    if (std::optional<std::string> bundle = running_bundle_path(running_executable_path()))
        remove_tree(bundle_sibling_path(*bundle, "old"));
}

void clear_rollback_guard()
{
    // exchange reads and clears the flag in one step, so of several callers at exit one at most
    // ends the trial.
    if (!ROLLBACK_GUARD_ARMED.exchange(false))
        return;
    end_proven_trial();
    log_line("update: clean exit, rollback guard cleared");
}

std::vector<int32_t> kill_processes_running(const std::string& executable)
{
    std::vector<int32_t> killed;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return killed;
    pid_t own = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        // /proc also holds entries that aren't processes; a name that is no number is passed over.
        std::optional<int32_t> pid = parse_number<int32_t>(entry->d_name);
        if (!pid || *pid <= 1 || *pid == own)
            continue;
        // A process that ends before the signal reaches it isn't listed. SIGKILL doesn't wait for
        // the end either: wait_until_ended does that with the returned ids.
        if (process_runs(*pid, executable) == ProcessMatch::Runs && ::kill(*pid, SIGKILL) == 0)
            killed.push_back(*pid);
    }
    ::closedir(proc);
    return killed;
}

bool process_ended(int32_t pid)
{
    const std::optional<std::string> status = read_whole_file(fmt::format("/proc/{}/status", pid));
    if (!status)
        return true;
    const auto field = [&](std::string_view name) {
        // The line break before the name ties the match to the start of a line, so the name inside
        // another field isn't found. The offset below skips that break and the colon, hence the
        // name's length plus 2.
        const size_t at = status->find("\n" + std::string(name) + ":");
        if (at == std::string::npos)
            return std::string_view {};
        std::string_view value = std::string_view(*status).substr(at + name.size() + 2);
        value = value.substr(0, value.find('\n'));
        // "State:\tZ (zombie)" gives "Z (zombie)". For a blank value find_first_not_of returns
        // npos, and min turns that into the length, so the result is empty instead of an
        // exception.
        return value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
    };
    const std::string_view state = field("State");
    // A missing field comes back empty and fails the comparison, so a status that can't be made
    // out counts as still running.
    return (state.starts_with('Z') || state.starts_with('X')) && field("Threads") == "1";
}

bool wait_until_ended(const std::vector<int32_t>& pids, std::chrono::milliseconds limit)
{
    // The steady clock isn't moved by changes of the system time, which could otherwise cut the
    // wait short or stretch it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The processes are looked at before the deadline is, so even a limit of 0 gets one look, and
    // an empty list returns true at once. The sleep can carry the wait slightly past the limit.
    while (!std::all_of(pids.begin(), pids.end(), process_ended)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void reset_update_install_for_test()
{
    // Puts the state shared across calls back to its start values, so that one test's override,
    // timing or hooks don't reach the next.
    ROLLBACK_GUARD_ARMED.store(false);
    EXCHANGE_PATHS_OVERRIDE = nullptr;
    handshake_timing() = HandshakeTiming {};
    set_update_install_hooks({});
}

}
