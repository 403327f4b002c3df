#pragma once
// The update state the interface reads: the status of the last check, the
// release it found, the news item to show, the staged archive's version and
// the flags the update thread and the installer share. The update thread
// writes them; the menu, notices, settings window and tick read them through
// the accessors below. Each lock is taken alone and held only for a copy.

#include "update/feed.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

enum class UpdateStatusKind {
    Unchecked,
    Checking,
    Latest,
    Failed,
    Ready,      // a verified archive of `version` is staged
    Available,  // a newer release `version` exists but is only announced
};

struct UpdateStatus {
    UpdateStatusKind kind { UpdateStatusKind::Unchecked };
    std::string version;  // for Ready and Available only
    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// What the interface shows of the release a check found.
struct ReleaseSummary {
    std::string version;
    std::string download_url;  // this platform's hand download
    std::optional<std::string> page;
    std::map<std::string, std::string> notes;
    friend bool operator==(const ReleaseSummary&, const ReleaseSummary&) = default;
};

struct UpdateState {
    UpdateStatus status;
    std::optional<ReleaseSummary> release;
    std::optional<NewsItem> news;
    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// A copy of the state, taken under its lock.
using UpdateInfo = UpdateState;

struct UpdateStateSlot {
    std::mutex lock;
    UpdateState state;
};
extern UpdateStateSlot UPDATE_STATE;

// The version whose verified archive lies in the update folder as "{}.zip".
struct StagedUpdateSlot {
    std::mutex lock;
    std::optional<std::string> version;
};
extern StagedUpdateSlot STAGED_UPDATE;

// The manual check's flag: set with the lock held and broadcast; the update
// thread waits on it and consumes it.
struct UpdateWake {
    std::mutex lock;
    std::condition_variable changed;
    bool check_now { false };
};
extern UpdateWake UPDATE_WAKE;

// Raised whenever the update state changes (and by the manual check and the
// closing of a news notice); the tick exchanges it with false and refreshes
// the menu and the settings window.
extern std::atomic<bool> UI_REFRESH_REQUESTED;

// A bundle swap failed in this process: no further install until the next start.
extern std::atomic<bool> INSTALL_FAILED;

UpdateInfo update_info();
UpdateStatus update_status();

// A staged update can be installed by a restart: the status is Ready, a
// version is staged and no install failed in this process.
bool can_restart_to_update();

// The settings window's one-line status in the interface language.
std::string update_status_text();

// Every "{v}" replaced by `version`, then every "{cur}" by the running version.
std::string fill_version_placeholders(std::string_view text, std::string_view version);

// Puts every value above back to its start.
void reset_update_state_for_test();

}
