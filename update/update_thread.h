#pragma once
// The update thread: on a schedule, or at once when the user asks, it fetches
// the signed feed with curl, verifies and caches it, picks the news item and
// the release, and announces the release or downloads, checks and stages it.

#include "base/child_process.h"
#include "update/feed.h"
#include "update/selection.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// At most one refusal (feed, download or install) is reported per process.
extern std::atomic<bool> UPDATE_REFUSAL_REPORTED;

inline constexpr std::size_t FEED_BYTE_LIMIT = 65536;
inline constexpr int FEED_SECONDS = 15;
inline constexpr int ARCHIVE_SECONDS = 600;

// What the thread runs; tests put stand-ins and a fake clock here.
struct UpdateTools {
    std::string curl { "/usr/bin/curl" };
    ChildRunner runner { run_child };
    // The wall clock in seconds since the epoch.
    std::function<double()> wall_seconds;
    // Waits up to `seconds` for the manual check's flag; true when it was set (and is consumed).
    std::function<bool(double seconds)> wait_for_check_now;
    // The build's keys, which decide how far the updater goes; tests give
    // those of the other kinds of build.
    UpdateKeys keys { compiled_update_keys() };
    // What decides whether a release is downloaded or only announced.
    std::function<InstallFacts(const UpdateKeys&)> install_facts { [](const UpdateKeys& build_keys) { return current_install_facts(build_keys); } };
};
UpdateTools& update_tools();

// "https://UPDATE_HOST/updates/v1.json"
std::string feed_url();

std::vector<std::string> curl_args(std::string_view url, uint64_t byte_limit, int seconds, const std::optional<std::string>& output);

void mark_check_failed(bool forced);

// Downloads the archive of `version` (unless a matching one is staged
// already), checks it and renames it to its staged name; the error text, or none.
std::optional<std::string> stage_archive(const std::string& version, const Download& archive);

// True when a feed arrived and verified; else `failure` (when given) says why.
bool check_for_update(bool manual, std::string* failure = nullptr);

// One pass of the schedule at a time, for tests: returns the new due time.
struct UpdateSchedule {
    double due { 0.0 };
    int failures { 0 };
    // Why the last check failed, as logged; empty after a success.
    std::string told_failure;
};
// Runs the schedule's pass; a check (when one ran) moves the due time.
void run_update_pass(UpdateSchedule& schedule);

// The thread's body; returns once the program is ending.
void update_thread_entry();
// Starts a thread that runs `body`, named `name`, detached; throws
// std::system_error when the system cannot start one.
using ThreadStarter = std::function<void(const char* name, std::function<void()> body)>;
void start_detached_thread(const char* name, std::function<void()> body);
// Starts the "update" thread once with `start`. When the system refuses the
// thread, logs it and answers false: the program goes on without update checks.
bool start_update_thread(const ThreadStarter& start);

// The delay after `failures` failed checks in a row (0: after a success).
int64_t retry_delay_seconds(int failures);

void reset_update_thread_for_test();

}
