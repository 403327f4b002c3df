// The update thread, the check and the staging of a release archive.

#include "update/update_thread.h"

#include "base/clock.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/program_end.h"
#include "base/paths.h"
#include "base/text.h"
#include "config/endpoints/test_route.h"
#include "config/endpoints/update_host.h"
#include "config/settings.h"
#include "config/version/version.h"
#include "update/build_settings.h"
#include "update/install.h"
#include "update/selection.h"
#include "update/staging.h"
#include "update/update_state.h"
#include "update/versions.h"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace tovrin {

namespace fs = std::filesystem;

// Set by the first refusal passed to report_refusal; later ones in this process are only logged.
std::atomic<bool> UPDATE_REFUSAL_REPORTED { false };

namespace {

// A build without feed keys says once why it never checks.
std::atomic<bool> NO_FEED_KEYS_TOLD { false };

constexpr double FIRST_CHECK_SECONDS = 30.0;
// 25 hours, one more than the longest delay the schedule sets. A due time farther off than this
// can only mean that the clock was set back.
constexpr double CLOCK_SET_BACK_SECONDS = 90000.0;
constexpr int64_t DAY_SECONDS = 86400;
// The wait after the first, second, third and fourth failure in a row; further failures wait a
// day.
constexpr int64_t RETRY_SECONDS[] = { 3600, 7200, 14400, 28800 };

// The schedule follows the process's wall clock (a headless run's is virtual).
double system_wall_seconds()
{
    return static_cast<double>(clock().wall_ns()) / 1e9;
}

// Sleeps until a manual check is asked for or the time is up, and tells which. A flag raised
// before the call is seen at once, and the predicate keeps a spurious wake-up from ending the
// wait.
bool wait_on_update_wake(double seconds)
{
    std::unique_lock lock(UPDATE_WAKE.lock);
    UPDATE_WAKE.changed.wait_for(lock, std::chrono::duration<double>(seconds), [] { return UPDATE_WAKE.check_now; });
    bool asked = UPDATE_WAKE.check_now;
    // Cleared under the same lock as the read, so a request raised meanwhile is either part of
    // this answer or kept for the next wait.
    UPDATE_WAKE.check_now = false;
    return asked;
}

void report_refusal(const std::string& line)
{
    // The exchange makes test and set one step. The one report is used up even when no hook is
    // set.
    if (UPDATE_REFUSAL_REPORTED.exchange(true))
        return;
    if (UpdateInstallHooks hooks = update_install_hooks(); hooks.report_once)
        hooks.report_once(line);
}

// An empty summary leaves the earlier release in place, as the Checking status does.
void set_status(UpdateStatus status, const std::optional<ReleaseSummary>& summary)
{
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        if (summary)
            UPDATE_STATE.state.release = summary;
        UPDATE_STATE.state.status = std::move(status);
    }
    // Raised after the state is written, so whoever sees the flag and reads the state finds the
    // new one.
    UI_REFRESH_REQUESTED.store(true);
}

// Runs curl through the replaceable runner. A feed is bounded by `output_cap` and passes an empty
// file name; an archive is bounded by `file_cap` on the file that curl writes.
ChildResult run_curl(const std::vector<std::string>& arguments, std::size_t output_cap, const std::string& watched_file,
    std::size_t file_cap, int seconds)
{
    ChildRequest request;
    request.program = update_tools().curl;
    request.arguments = arguments;
    give_curl_environment(request);
    request.output_cap_bytes = output_cap;
    request.watched_file = watched_file;
    request.watched_file_cap_bytes = file_cap;
    // A little beyond curl's own limit, which ends it first.
    request.time_limit_seconds = seconds + 5;
    // Nobody reads the answer once the program ends; a partial archive goes.
    request.at_program_end = AtProgramEnd::End;
    return update_tools().runner(request);
}

}

// One object for the whole process. Tests and the reset assign into it, so a reference taken
// earlier stays valid and sees the new tools.
UpdateTools& update_tools()
{
    static UpdateTools tools;
    return tools;
}

// Returns nothing on success, otherwise the reason as text. The archive is fetched under a ".part"
// name and must pass the digest, the unpacking and the signature check before it is renamed, so
// the staged name is never given to a half-written or unchecked file.
std::optional<std::string> stage_archive(const std::string& version, const Download& archive)
{
    const std::string staged = staged_zip_path(version);
    // check_file_digest returns a fault or nothing, so this reuses a staged archive only while it
    // still matches the feed's size and digest. One that does not match is fetched again and
    // replaced by the rename.
    if (fs::exists(staged) && !check_file_digest(staged, archive))
        return std::nullopt;
    const std::string part = join_path(update_dir(), fmt::format("{}.zip.part", version));
    std::error_code ignored;
    // Clears what an interrupted run left; a missing file is no error.
    fs::remove(part, ignored);

    // The runner holds the file to the declared size even when the server
    // sends no length (curl then ignores --max-filesize).
    ChildResult result = run_curl(curl_args(route_url(archive.url), archive.size, ARCHIVE_SECONDS, part), 64 * 1024, part,
        archive.size, ARCHIVE_SECONDS);
    // What curl or the system says may hold any bytes; the error goes into
    // the log and a report, which take UTF-8 only.
    if (!result.started)
        return fmt::format("download: {}", replace_invalid_utf8(result.error));
    if (!result.succeeded()) {
        fs::remove(part, ignored);
        std::string said(trim_unicode_white_space(replace_invalid_utf8(result.output)));
        // Curl's own words are preferred. When it printed nothing, as when the runner stopped it,
        // the runner's error is used.
        return fmt::format("download: {}", said.empty() ? replace_invalid_utf8(result.error) : said);
    }
    // The digest comes before unpacking, so no unpacking tool sees bytes the signed feed does not
    // vouch for.
    if (std::optional<std::string> fault = check_file_digest(part, archive)) {
        fs::remove(part, ignored);
        return fault;
    }
    const std::string check_folder = join_path(update_dir(), fmt::format("check-{}", version));
    UnpackResult unpacked = unpack_update(part, check_folder, unpacked_bound(archive));
    // Without an app path there is nothing to verify, and the unpacking error becomes the result.
    std::optional<std::string> error = unpacked.app_path ? verify_app_signature(*unpacked.app_path, version) : unpacked.error;
    // Removed before the error is looked at, so the unpacked copy goes on both outcomes.
    fs::remove_all(check_folder, ignored);
    if (error) {
        fs::remove(part, ignored);
        return error;
    }
    std::error_code renamed;
    fs::rename(part, staged, renamed);
    if (renamed)
        return fmt::format("rename: {}", renamed.message());
    return std::nullopt;
}

std::string feed_url()
{
    return route_url(fmt::format("https://{}/updates/v1.json", update_host()));
}

// "-q" has to stay first, or curl reads the user's configuration file. "-f" turns an HTTP error
// into a failing exit status, and "--proto-redir" holds the redirects that "-L" follows to https
// as well. The URL goes last.
std::vector<std::string> curl_args(std::string_view url, uint64_t byte_limit, int seconds, const std::optional<std::string>& output)
{
    std::vector<std::string> arguments { "-q", "-sS", "-f", "-L", "-m", std::to_string(seconds), "--max-filesize",
        std::to_string(byte_limit), "--proto", "=https", "--proto-redir", "=https", "-A",
        fmt::format("Tovrin/{} ({})", product_version(), update_platform()) };
    if (output) {
        arguments.push_back("-o");
        arguments.push_back(*output);
    }
    arguments.emplace_back(url);
    return arguments;
}

void mark_check_failed(bool forced)
{
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UpdateStatus& status = UPDATE_STATE.state.status;
        // A failed scheduled check takes nothing away from a release already found, so Ready and
        // Available survive it. A forced failure answers the user and replaces them.
        bool keeps = status.kind == UpdateStatusKind::Ready || status.kind == UpdateStatusKind::Available;
        if (forced || !keeps)
            status = UpdateStatus { UpdateStatusKind::Failed, {} };
    }
    UI_REFRESH_REQUESTED.store(true);
}

// True means that a verified feed was received, even when the download after it failed;
// run_update_pass picks the next delay by this. `failure` is written only when the result is
// false.
bool check_for_update(bool manual, std::string* failure)
{
    auto failed = [&](std::string reason) {
        if (failure)
            *failure = std::move(reason);
        mark_check_failed(manual);
        return false;
    };
    log_line(fmt::format("update: check ({}, {})", product_version(), update_platform()));
    // Only a manual check shows Checking; a scheduled one leaves the shown status alone until it
    // has a result.
    if (manual)
        set_status(UpdateStatus { UpdateStatusKind::Checking, {} }, std::nullopt);

    // The runner's cap is one byte above the limit, so that an oversized
    // feed is told from a full one even when curl does not stop it.
    ChildResult fetched = run_curl(curl_args(feed_url(), FEED_BYTE_LIMIT, FEED_SECONDS, std::nullopt), FEED_BYTE_LIMIT + 1, {}, 0, FEED_SECONDS);
    if (!fetched.succeeded())
        return failed(replace_invalid_utf8(curl_failure_reason(fetched)));
    // A feed of 65537 bytes fits the runner's cap and can arrive with success, so it is refused
    // here.
    if (fetched.output.size() > FEED_BYTE_LIMIT)
        return failed(fmt::format("the feed is larger than {} bytes", FEED_BYTE_LIMIT));
    const std::string& bytes = fetched.output;

    Settings settings = load_settings();
    FeedVerification verification = verify_feed(bytes, trust_anchors(settings.revoked_keys));
    if (const FeedError* error = std::get_if<FeedError>(&verification)) {
        std::string line = fmt::format("update: feed refused ({})", feed_error_text(*error));
        log_line(line);
        // These refusals concern the signature or the keys and are worth a report; the other feed
        // errors are only logged.
        if (*error == FeedError::Signature || *error == FeedError::RevokedKey || *error == FeedError::RevokesRootKey)
            report_refusal(line);
        return failed(fmt::format("feed refused ({})", feed_error_text(*error)));
    }
    const FeedPayload& payload = std::get<FeedPayload>(verification);

    if (!payload.new_revoked_ids.empty()) {
        std::vector<std::string> not_stored;
        {
            std::lock_guard guard(SETTINGS_LOCK);
            // Loaded again under the lock, so that reading, adding the ids and writing are one
            // step and no other change to the settings is overwritten.
            Settings stored = load_settings();
            stored.revoked_keys = store_revoked_ids(stored.revoked_keys, payload.new_revoked_ids);
            std::vector<std::string> kept = split_list(stored.revoked_keys);
            for (const std::string& id : payload.new_revoked_ids) {
                // An id that is missing from the list after storing found no room. Malformed ids
                // are left out of that count.
                if (is_key_id(id) && std::find(kept.begin(), kept.end(), id) == kept.end())
                    not_stored.push_back(id);
            }
            write_settings(stored);
        }
        log_line(fmt::format("update: key revoked ({})", fmt::join(payload.new_revoked_ids, ",")));
        if (!not_stored.empty())
            log_line(fmt::format("update: revoked list is full, not stored ({})", fmt::join(not_stored, ",")));
    }

    // The main thread may read the cache at any time: it is replaced whole.
    if (std::optional<std::string> error = replace_file(join_path(update_dir(), "feed.json"), bytes))
        log_line(fmt::format("update: feed not cached ({})", *error));

    // The news and release choice follow the settings as they are now, after the fetch.
    SelectionContext context = selection_context();
    std::optional<NewsItem> news = choose_news_item(payload.news, context);
    {
        // Assigned even when no item was chosen, which clears the news of an earlier feed.
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.news = news;
    }
    UI_REFRESH_REQUESTED.store(true);

    std::optional<ApplicableRelease> applicable = applicable_release(payload, context);
    if (!applicable) {
        const std::optional<Release>& release = payload.release;
        // The release is skipped either way; this only lets the log tell a version that failed to
        // start here from having nothing newer.
        if (release && release->version == context.failed_version && is_newer_version(release->version, context.running_version))
            log_line(fmt::format("update: skipping {} (it did not start here before)", release->version));
        else
            log_line(fmt::format("update: up to date ({})", context.running_version));
        {
            std::lock_guard guard(UPDATE_STATE.lock);
            if (UPDATE_STATE.state.status.kind != UpdateStatusKind::Ready)
                UPDATE_STATE.state.status = UpdateStatus { UpdateStatusKind::Latest, {} };
        }
        UI_REFRESH_REQUESTED.store(true);
        return true;
    }

    const Release& release = applicable->release;
    log_line(fmt::format("update: {} available", release.version));
    ReleaseSummary summary { release.version, applicable->build.download.url, release.page, release.notes };
    UpdateTools& tools = update_tools();
    if (std::optional<std::string> blocker
        = install_blocker(release, applicable->build.zip, context.running_version, tools.install_facts(tools.keys))) {
        log_line(fmt::format("update: {} notify only ({})", release.version, *blocker));
        set_status(UpdateStatus { UpdateStatusKind::Available, release.version }, summary);
        return true;
    }
    // `zip` is dereferenced unchecked, so install_blocker has to name a blocker whenever the build
    // carries no archive.
    std::optional<std::string> error = stage_archive(release.version, *applicable->build.zip);
    if (!error) {
        log_line(fmt::format("update: {} downloaded, staged", release.version));
        {
            // The version is stored before the status turns Ready: can_restart_to_update needs
            // both, and the refresh that set_status asks for must find them together.
            std::lock_guard guard(STAGED_UPDATE.lock);
            STAGED_UPDATE.version = release.version;
        }
        set_status(UpdateStatus { UpdateStatusKind::Ready, release.version }, summary);
    } else {
        std::string line = fmt::format("update: download refused ({})", *error);
        log_line(line);
        // A download the quit ended is no fault to report.
        if (!program_ending())
            report_refusal(line);
        set_status(UpdateStatus { UpdateStatusKind::Failed, {} }, summary);
    }
    // Also after a failed download: the feed did answer, so the next check is a day away instead
    // of on the retry steps.
    return true;
}

// One failure gives 3600 s, four give 28800, five or more a day. The test also keeps the index
// inside the table when the count is zero or negative.
int64_t retry_delay_seconds(int failures)
{
    if (failures <= 0 || failures > static_cast<int>(std::size(RETRY_SECONDS)))
        return DAY_SECONDS;
    return RETRY_SECONDS[failures - 1];
}

// One turn of the thread's loop: runs the scheduled check if it is due, otherwise waits up to a
// second for a manual one. The schedule changes only when a check ran.
void run_update_pass(UpdateSchedule& schedule)
{
    UpdateTools& tools = update_tools();
    if (update_reach(tools.keys) == UpdateReach::NoCheck) {
        if (!NO_FEED_KEYS_TOLD.exchange(true))
            log_line("update: this build has no feed keys, so it never checks for updates");
        // The wait also paces the loop; returning at once would make update_thread_entry spin.
        bool asked = tools.wait_for_check_now ? tools.wait_for_check_now(1.0) : wait_on_update_wake(1.0);
        if (asked)
            mark_check_failed(true);
        return;
    }
    double now = tools.wall_seconds ? tools.wall_seconds() : system_wall_seconds();
    // Stays empty when no check ran, which is different from a check that failed.
    std::optional<bool> checked;
    // With updates switched off the schedule stays due, and each pass goes on to the wait below.
    bool due = now >= schedule.due || schedule.due - now > CLOCK_SET_BACK_SECONDS;
    std::string failure;
    if (due && load_settings().updates)
        checked = check_for_update(false, &failure);
    if (!checked) {
        bool asked = tools.wait_for_check_now ? tools.wait_for_check_now(1.0) : wait_on_update_wake(1.0);
        if (!asked)
            return;
        // A manual check sets the next due time and the failure count just as a scheduled one
        // does.
        checked = check_for_update(true, &failure);
    }
    int failures = *checked ? 0 : schedule.failures + 1;
    int64_t delay = *checked ? DAY_SECONDS : retry_delay_seconds(failures);
    // The clock is read again because a check with a download can take minutes; the delay counts
    // from its end.
    now = tools.wall_seconds ? tools.wall_seconds() : system_wall_seconds();
    schedule.due = now + static_cast<double>(delay);
    schedule.failures = failures;
    if (!*checked) {
        log_line(fmt::format("update: no answer, next in {} h", delay / 3600));
        // Why is said when it changes, not at every retry.
        if (failure != schedule.told_failure)
            log_line(fmt::format("update: check failed because {}", failure));
    }
    // Success clears the reason, so the same failure is told again if it returns after a good
    // check.
    schedule.told_failure = *checked ? std::string() : failure;
}

void update_thread_entry()
{
    UpdateTools& tools = update_tools();
    UpdateSchedule schedule;
    schedule.due = (tools.wall_seconds ? tools.wall_seconds() : system_wall_seconds()) + FIRST_CHECK_SECONDS;
    // The end is looked at between passes, and an idle pass lasts about a second, so the loop
    // stops soon after it.
    while (!program_ending())
        run_update_pass(schedule);
}

void start_detached_thread(const char* name, std::function<void()> body)
{
    // std::thread throws std::system_error when the system refuses a thread, which
    // start_update_thread catches. The name is set before detach, since the handle is gone
    // afterwards.
    std::thread thread(std::move(body));
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
}

bool start_update_thread(const ThreadStarter& start)
{
    // Main thread only, like the launch that calls it.
    static bool started = false;
    if (started)
        return true;
    try {
        // If this throws, `started` stays false and a later call may try again.
        start("update", update_thread_entry);
    } catch (const std::system_error& error) {
        // Without the thread this run has no update checks; the rest of the
        // program does not need it.
        log_line(fmt::format("update: thread not started ({}), no update checks this run", error.what()));
        return false;
    }
    started = true;
    return true;
}

// Leaves the `started` flag of start_update_thread as it is. No lock guards the tools, so this
// must not run beside a pass.
void reset_update_thread_for_test()
{
    UPDATE_REFUSAL_REPORTED.store(false);
    NO_FEED_KEYS_TOLD.store(false);
    update_tools() = UpdateTools {};
}

}
