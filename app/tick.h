#pragma once
// The housekeeping tick: every 2 s on the main thread it looks at what the
// other threads and the system changed since the last tick and acts on it,
// step by step in a fixed order.

#include "base/clock.h"
#include "base/rect.h"
#include "platform/pointer_tap.h"
#include "update/feed.h"

#include <functional>
#include <optional>
#include <string>

namespace tovrin {

// A notice the tick asks the interface to show.
struct TickNotice {
    enum class Kind : uint8_t { Message, UpdateReady, Update, News };
    Kind kind { Kind::Message };
    std::string title;
    std::string body;
    std::string version;            // UpdateReady, Update
    std::optional<NewsItem> news;   // News
};

// What the tick needs of the interface and the platform; an empty entry
// skips what it would do.
struct TickHooks {
    // The status item exists (the interface has started).
    std::function<bool()> interface_started;
    // The settings controller exists.
    std::function<bool()> has_controller;
    std::function<void()> refresh_status_menu;
    std::function<void()> refresh_settings_window;
    // No intro runs, the wizard is not visible and no notice shows.
    std::function<bool()> notice_may_show;
    // Shows a notice (the update notice may decide there is nothing to show: false).
    std::function<bool(const TickNotice&)> show_notice;
    // When the interface started (news wait 120 s after it).
    std::function<std::optional<Instant>()> interface_started_at;
    // Asks whether to reinstall a helper of another build; true to reinstall.
    std::function<bool()> ask_helper_reinstall;
    // Starts the 0.5 s poll of the helper job.
    std::function<void()> start_job_poll;
    // The Accessibility permission was granted while the wizard shows its snowballs page.
    std::function<void()> accessibility_granted_in_wizard;
    // Retires the overlay sets that were replaced.
    std::function<void()> retire_overlays;
    // Probes the Dock; `forget` drops the geometry measured so far first.
    std::function<void(bool forget)> probe_dock;
    // The pointer tap that takes snowball clicks; null where there is none.
    PointerTap* pointer_tap { nullptr };
    // Installs the staged update (reason "away"); true when the process must end.
    std::function<bool()> install_update_away;
};

// The tick's own memory between ticks.
struct TickState {
    std::optional<Instant> away_since;
    bool tap_installed_seen { false };
};

void run_tick(TickState& state, const TickHooks& hooks);

// The texts of the "debug screens" dump, for the debug_windows option.
std::string debug_windows_text();

}
