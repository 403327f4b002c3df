#pragma once
// The update pass every start runs once, right after the single-instance
// lock: the relaunch and rollback records, the count of a fresh version's
// starts (and the rollback on the fourth), the clean-up of old installs and
// downloads, and the install of an update staged in an earlier run.

#include "base/clock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tovrin {

struct StartupNotice {
    enum class Kind : uint8_t {
        Updated = 0,     // "upd.done"
        RolledBack = 1,  // "upd.rolled_back"
    };
    Kind kind { Kind::Updated };
    // The running version (Updated) or the version that failed (RolledBack).
    std::string text;
    friend bool operator==(const StartupNotice&, const StartupNotice&) = default;
};

struct NoticeQueue {
    std::mutex lock;
    std::deque<StartupNotice> notices;
};
extern NoticeQueue NOTICE_QUEUE;

// The installing process's id from "--updated-from=", until the launch has
// finished and its "ok." marker is written.
struct RelaunchPending {
    std::mutex lock;
    std::optional<uint32_t> pid;
};
extern RelaunchPending RELAUNCH_PENDING;

// When the process began, on the process's monotonic clock; set on first use.
Instant started_at();

struct UpdatedFrom {
    std::string version;
    uint32_t pid { 0 };
    friend bool operator==(const UpdatedFrom&, const UpdatedFrom&) = default;
};
// The first "--updated-from=VERSION:PID" argument; none without one, without
// a colon or with an id that is not a u32.
std::optional<UpdatedFrom> updated_from_arg();

// The version of the first "--update-failed=VERSION" argument, which a copy
// started after a rollback gets; none without one. That version is not
// installed again by this copy, even when the settings could not record it.
std::optional<std::string> update_failed_arg();

// The version of the first "--update-set-aside=VERSION" argument, which the
// launcher gives the previous version it put back because the trial of
// VERSION could not be kept (its start could not be counted, the settings
// could not be read). VERSION did not fail: no notice tells of it, but this
// copy does not install it again either.
std::optional<std::string> update_set_aside_arg();

// True when this process must end at once: it has started another copy.
bool run_update_startup();

// Takes RELAUNCH_PENDING and writes the "ok." marker of the installing process.
void write_ok_marker();

// After 120 s of running, a counted fresh version has proved itself: the
// guard is emptied and the previous version removed. Called by the tick.
void clear_guard_after_healthy_run(Instant at = now());

void reset_update_startup_for_test();

}
