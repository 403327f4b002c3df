#pragma once
// One look at the desktop per scanned frame: which other applications'
// windows stand where and which of them have a top edge that can carry snow;
// per screen, what pauses the snow there (a full-screen application, Mission
// Control, a desktop being swiped in); floating panels; a payment sheet; the
// screen-share sign. Runs on the render thread.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/rect.h"
#include "platform/desktop.h"
#include "platform/screen_set.h"
#include "sim/window_entry.h"

namespace tovrin {

// What Accessibility says about a window.
enum class AxVerdict : uint8_t {
    // A matching Accessibility window without a toolbar.
    Plain = 0,
    // A matching window with a toolbar.
    Toolbar = 1,
    // No matching window, or Accessibility failed.
    Unknown = 2,
};

struct OverlayOffset {
    int32_t dx { 0 };
    int32_t dy { 0 };

    friend bool operator==(const OverlayOffset&, const OverlayOffset&) = default;
};

struct ScreenPause {
    size_t screen { 0 };
    std::string reason;

    friend bool operator==(const ScreenPause&, const ScreenPause&) = default;
};

struct AxRecord {
    AxVerdict verdict { AxVerdict::Unknown };
    Instant checked;
};

struct SizeSample {
    Instant at;
    int32_t width { 0 };
    int32_t height { 0 };
};

struct RecentTop {
    Rect rect;
    Instant seen;
};

// The scan's and window tracking's memory, owned by the render thread for the
// life of the process.
struct ScanState {
    // Per screen of the current set, rebuilt by every scan.
    std::vector<ScreenPause> screen_pauses;
    std::vector<bool> menu_bar_seen;
    std::vector<bool> dock_window_seen;
    std::vector<bool> overlay_seen;
    // Per screen, kept across scans.
    std::vector<bool> dock_ever_seen;
    std::vector<OverlayOffset> overlay_offsets;
    std::vector<bool> slid_off;

    std::vector<Rect> panel_rects;
    // Applications whose windows have their own corner radius (points), and
    // processes whose floating windows are never panels; refreshed every 3 s.
    std::vector<std::pair<int32_t, float>> app_radii;
    std::vector<int32_t> panel_exempt_pids;
    // This scan's windows of an application of app_radii.
    std::vector<std::pair<int64_t, float>> window_radii;
    int32_t dock_pid { -1 };
    int32_t window_manager_pid { -1 };
    std::optional<Instant> pids_refreshed_at;

    std::map<int32_t, bool> payment_pids;
    std::vector<PointRect> payment_rects;
    std::optional<Instant> payment_scanned_at;
    bool payment_sheet { false };

    std::map<int64_t, AxRecord> ax_verdicts;
    std::vector<int64_t> popup_windows;
    std::map<int64_t, double> alphas;

    // Window tracking.
    std::map<int64_t, int64_t> id_remap;
    std::map<int64_t, RecentTop> recent_tops;
    std::map<int64_t, std::deque<SizeSample>> size_history;
    std::vector<int64_t> previous_ids;
    std::vector<int64_t> away_ids;
    std::vector<int64_t> keep_ids;
};

// Runs one scan: empties `entries` and fills it front to back; updates `state`.
// `scale` turns window-list points into desktop pixels.
void scan_windows(Platform& desktop, const ScreensMessage& screens, std::vector<WindowEntry>& entries, ScanState& state, float scale);

// Sends the overlay windows behind the Dock. Main thread; elsewhere it does nothing.
void order_overlays_behind_dock();

// A dialog without a title, or a window of unknown kind, is a popup.
bool is_dialog_subrole(std::string_view subrole, std::string_view title);

// "Rect { l: 0, t: 25, r: 2880, b: 1800 }"
std::string format_rect_debug(const Rect& rect);

}
