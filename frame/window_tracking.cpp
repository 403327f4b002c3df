// Window tracking: ids kept across re-creation, away windows, sizes, change
// detection, the Dock pseudo-window and the ground lines.

#include "frame/window_tracking.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

#include "base/log.h"
#include "base/numbers.h"
#include "frame/desktop_state.h"

namespace tovrin {

namespace {

// A window re-created within this time at the same place keeps the old id.
constexpr int64_t INHERIT_ID_NS = 500'000'000;
// Applies to each of the four edges separately, so a window that was resized as well as re-created
// gets a new id.
constexpr int32_t INHERIT_ID_TOLERANCE_PX = 2;
// Longer than the time for inheriting an id: a window that returns under its own number within 2 s
// is still known and so isn't matched against others.
constexpr int64_t RECENT_TOP_NS = 2'000'000'000;
constexpr int64_t SIZE_HISTORY_NS = 1'200'000'000;
constexpr size_t REMAP_LIMIT = 400;
constexpr size_t ALPHA_LIMIT = 400;
// A fading window loses more than this much alpha.
constexpr double FADE_ALPHA_DROP = 0.02;
constexpr int64_t LAYER_NORMAL = 0;
constexpr int64_t FIRST_WIDE_DOCK_OS_VERSION = 26;
// In points; multiplied by the frame's scale before use, so 46 pixels at scale 2.
constexpr float WIDE_DOCK_CORNER_RADIUS = 23.0f;
constexpr int64_t ROUNDED_APP_RADII_OS_VERSION = 25;

int64_t elapsed_ns(Instant earlier, Instant later) { return later.ns > earlier.ns ? later.ns - earlier.ns : 0; }

int32_t clamp_to_i32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool contains(const std::vector<int64_t>& list, int64_t value) { return std::find(list.begin(), list.end(), value) != list.end(); }

bool near(const Rect& a, const Rect& b)
{
    // The differences are taken in 64 bits, as subtracting two extreme 32-bit edges could
    // overflow.
    return std::abs(int64_t { a.l } - b.l) <= INHERIT_ID_TOLERANCE_PX && std::abs(int64_t { a.t } - b.t) <= INHERIT_ID_TOLERANCE_PX
        && std::abs(int64_t { a.r } - b.r) <= INHERIT_ID_TOLERANCE_PX && std::abs(int64_t { a.b } - b.b) <= INHERIT_ID_TOLERANCE_PX;
}

template<typename T, typename Format>
std::string list_text(const std::vector<T>& list, Format format)
{
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += format(list[i]);
    }
    return text + "]";
}

std::string bool_list(const std::vector<bool>& list)
{
    return list_text(list, [](bool value) { return std::string(value ? "true" : "false"); });
}

// Size in desktop pixels, converted with the frame's scale, so that it compares directly with the
// samples in the size history.
struct WindowSighting {
    uint64_t number { 0 };
    int32_t width { 0 };
    int32_t height { 0 };
    double alpha { 0 };
};

void track_scanned_list(TrackingFrame& frame, TrackingState& tracking, WindowList& window_list, Instant now)
{
    ScanState& scan = frame.scan;
    auto& windows = frame.windows;

    // The scan reports raw window numbers each time, so ids inherited earlier have to be put back
    // before anything is looked up by id. One step is enough: if 10 returned as 20 and then as 30,
    // both map straight to 10, because recent tops are stored under the inherited id.
    for (auto& entry : windows) {
        if (auto it = scan.id_remap.find(entry.id); it != scan.id_remap.end())
            entry.id = it->second;
    }

    std::vector<int64_t> current;
    for (const auto& entry : windows) {
        if (entry.top_visible)
            current.push_back(entry.id);
    }

    // An old id goes to one new window only: two windows re-created at the
    // same place at once must not share one pile.
    std::vector<int64_t> inherited;
    for (auto& entry : windows) {
        // An id with a recent top is a known window, not a re-created one, and keeps its id.
        if (!entry.top_visible || scan.recent_tops.contains(entry.id))
            continue;
        for (const auto& [old_id, recent] : scan.recent_tops) {
            // An old id is free only if no window in this scan bears it, none has taken it in this
            // loop, and it was seen less than half a second ago at nearly the same place.
            if (contains(current, old_id) || contains(inherited, old_id) || elapsed_ns(recent.seen, now) >= INHERIT_ID_NS
                || !near(recent.rect, entry.rect))
                continue;
            scan.id_remap[entry.id] = old_id;
            // The verdict was cached under the new number; it is copied so that a lookup by the
            // inherited id, as for the corner radius, finds it.
            if (auto verdict = scan.ax_verdicts.find(entry.id); verdict != scan.ax_verdicts.end())
                scan.ax_verdicts[old_id] = verdict->second;
            entry.id = old_id;
            inherited.push_back(old_id);
            break;
        }
    }

    // Has to follow the matching above: a new window recorded earlier would count as known and
    // could never inherit an id.
    for (const auto& entry : windows) {
        if (entry.top_visible)
            scan.recent_tops[entry.id] = RecentTop { entry.rect, now };
    }
    std::erase_if(scan.recent_tops, [&](const auto& recent) { return elapsed_ns(recent.second.seen, now) >= RECENT_TOP_NS; });
    // Clearing everything keeps the map bounded. A remapped window that is still in place can
    // inherit its old id again at the next scan, provided that comes within half a second.
    if (scan.id_remap.size() > REMAP_LIMIT)
        scan.id_remap.clear();

    for (const auto& entry : windows) {
        if (!entry.top_visible)
            continue;
        auto& samples = scan.size_history[entry.id];
        samples.push_back(SizeSample { now, entry.rect.width(), entry.rect.height() });
        // The front sample is thus the size up to 1.2 s back. Only visible windows are trimmed, so
        // an away window keeps the samples from just before it left.
        while (!samples.empty() && elapsed_ns(samples.front().at, now) > SIZE_HISTORY_NS)
            samples.pop_front();
    }

    // A window that is visible again is no longer away.
    std::erase_if(scan.away_ids, [&](int64_t id) { return contains(current, id); });

    std::vector<int64_t> vanished;
    // The previous ids include the away ones, so each away window is examined anew on every scan
    // and not just when it first disappears.
    for (int64_t id : scan.previous_ids) {
        if (!contains(current, id))
            vanished.push_back(id);
    }
    if (!vanished.empty()) {
        std::vector<WindowSighting> sightings;
        // The full list also holds windows that aren't on screen, and is read only when something
        // vanished. If the read fails there are no sightings, and every vanished id loses its away
        // state.
        if (auto all = window_list.all_windows()) {
            for (const auto& window : *all) {
                if (saturating_cast<int64_t>(window.layer) != LAYER_NORMAL || !window.bounds)
                    continue;
                sightings.push_back(WindowSighting {
                    static_cast<uint64_t>(window.number),
                    round_to<int32_t>(window.bounds->width * frame.scale),
                    round_to<int32_t>(window.bounds->height * frame.scale),
                    window.alpha,
                });
            }
        }
        const int64_t resize_tolerance = saturating_cast<int32_t>(3.0f * frame.scale);
        for (int64_t id : vanished) {
            auto leave_away = [&] { std::erase(scan.away_ids, id); };
            auto sighting = std::find_if(sightings.begin(), sightings.end(), [&](const WindowSighting& seen) { return seen.number == static_cast<uint64_t>(id); });
            // Not in the full list at all: the window is closed, so nothing is kept for it.
            if (sighting == sightings.end()) {
                leave_away();
                continue;
            }
            // Without history this stays 0 by 0, so a window larger than the tolerance fails the
            // size test below and isn't kept.
            SizeSample oldest {};
            if (auto history = scan.size_history.find(id); history != scan.size_history.end() && !history->second.empty())
                oldest = history->second.front();
            // A change of more than 3 points since the oldest sample means the window was being
            // resized as it went, as in a minimise animation. At scale 2, a width going from 1600
            // to 1593 exceeds the 6 pixels allowed.
            if (std::abs(int64_t { sighting->width } - oldest.width) > resize_tolerance
                || std::abs(int64_t { sighting->height } - oldest.height) > resize_tolerance) {
                leave_away();
                continue;
            }
            // Compared with the alpha of its last scan: from 1.0, a sighting at 0.97 counts as
            // fading out, while 0.99 doesn't.
            if (auto alpha = scan.alphas.find(id); alpha != scan.alphas.end() && sighting->alpha < alpha->second - FADE_ALPHA_DROP) {
                leave_away();
                continue;
            }
            // Still open with the same size and alpha, so the window is merely out of sight. An id
            // that was already away is not added twice.
            if (!contains(scan.away_ids, id))
                scan.away_ids.push_back(id);
        }
    }

    if (scan.alphas.size() > ALPHA_LIMIT)
        std::erase_if(scan.alphas, [&](const auto& alpha) { return !contains(scan.previous_ids, alpha.first); });
    std::erase_if(scan.size_history, [&](const auto& history) { return !contains(current, history.first) && !contains(scan.away_ids, history.first); });

    // Starts the list again from the away ids; prepare_ground_and_dock may add the Dock's id to it
    // later in the frame.
    scan.keep_ids = scan.away_ids;
    scan.previous_ids = current;
    // Away ids join the visible ones so that the next scan checks them again; without this they
    // would stay away for good, even once closed.
    scan.previous_ids.insert(scan.previous_ids.end(), scan.away_ids.begin(), scan.away_ids.end());

    // Compared in order, so bringing a window to the front counts as a change even when nothing
    // moved. Any overlay offset other than zero counts too, which keeps the change time current
    // throughout a swipe.
    bool unchanged = windows.size() == tracking.last_scan_list.size()
        && std::equal(windows.begin(), windows.end(), tracking.last_scan_list.begin(), [](const WindowEntry& entry, const auto& last) {
               return entry.id == last.first && entry.rect == last.second;
           })
        && std::all_of(scan.overlay_offsets.begin(), scan.overlay_offsets.end(), [](const OverlayOffset& offset) { return offset == OverlayOffset {}; });
    if (!unchanged) {
        tracking.window_list_changed_at = now;
        tracking.last_scan_list.clear();
        for (const auto& entry : windows)
            tracking.last_scan_list.emplace_back(entry.id, entry.rect);
    }
}

void log_menu_bar_and_dock(const ScanState& scan, TrackingState& tracking)
{
    size_t count = std::min(scan.menu_bar_seen.size(), scan.dock_window_seen.size());
    std::vector<std::pair<bool, bool>> pairs;
    for (size_t k = 0; k < count; ++k)
        pairs.emplace_back(scan.menu_bar_seen[k], scan.dock_window_seen[k]);
    if (pairs == tracking.last_bar_dock)
        return;
    // More than logging: any change in these flags restarts the Dock probe countdown, so this call
    // must not depend on the debug setting.
    DOCK_PROBE_COUNTDOWN.exchange(DOCK_PROBE_RUNS);
    log_line(fmt::format("menu bar on screen: {}, Dock window on screen: {}", bool_list(scan.menu_bar_seen), bool_list(scan.dock_window_seen)));
    tracking.last_bar_dock = std::move(pairs);
}

void log_scan_line(const TrackingFrame& frame, TrackingState& tracking)
{
    const ScanState& scan = frame.scan;
    size_t visible = std::count_if(frame.windows.begin(), frame.windows.end(), [](const WindowEntry& entry) { return entry.top_visible; });
    std::vector<size_t> paused_screens;
    for (const auto& pause : scan.screen_pauses)
        paused_screens.push_back(pause.screen);
    // Built in full every time and compared as text, so a line is logged only when some value in
    // it differs from the last one logged.
    std::string line = fmt::format("scan: wins={} away={} swipe={} elsewhere={} overlay={} full={} menubar={} dockwin={}", visible,
        list_text(scan.keep_ids, [](int64_t id) { return format_number(id); }),
        list_text(scan.overlay_offsets, [](const OverlayOffset& offset) { return fmt::format("({}, {})", offset.dx, offset.dy); }),
        bool_list(scan.slid_off), bool_list(scan.overlay_seen),
        list_text(paused_screens, [](size_t screen) { return format_number(screen); }), bool_list(scan.menu_bar_seen),
        bool_list(scan.dock_window_seen));
    if (line == tracking.last_scan_line)
        return;
    log_line(line);
    tracking.last_scan_line = std::move(line);
}

void set_corner_radii(TrackingFrame& frame)
{
    const ScanState& scan = frame.scan;
    for (const auto& entry : frame.windows) {
        auto verdict = scan.ax_verdicts.find(entry.id);
        // A window without a verdict, or with an Unknown one, is left out: whatever radius the map
        // already holds for it stays.
        if (verdict == scan.ax_verdicts.end())
            continue;
        if (verdict->second.verdict == AxVerdict::Plain)
            frame.corner_radii[window_key(entry.id)] = frame.corner_radius_points * frame.scale;
        else if (verdict->second.verdict == AxVerdict::Toolbar)
            frame.corner_radii[window_key(entry.id)] = frame.toolbar_corner_radius_points * frame.scale;
    }
    if (frame.os_major_version > ROUNDED_APP_RADII_OS_VERSION) {
        // Written after the verdicts, so a radius here replaces one set above under the same key.
        for (const auto& [id, radius] : scan.window_radii)
            frame.corner_radii[window_key(id)] = radius * frame.scale;
    }
}

bool flag_at(const std::vector<bool>& flags, size_t index) { return index < flags.size() && flags[index]; }

// The Dock's window was seen on the screen in an earlier scan but not in this one.
bool dock_gone_from(const ScanState& scan, size_t k) { return flag_at(scan.dock_ever_seen, k) && !flag_at(scan.dock_window_seen, k); }

// A screen beyond the scan's lists (no scan yet) counts as showing its menu bar.
bool menu_bar_on(const ScanState& scan, size_t k) { return k >= scan.menu_bar_seen.size() || scan.menu_bar_seen[k]; }

void prepare_ground_and_dock(TrackingFrame& frame, TrackingState& tracking)
{
    const ScanState& scan = frame.scan;
    const ScreensMessage& screens = frame.screens;
    // A copy, so that lowering the ground below leaves the frame's own screen rectangles
    // untouched.
    tracking.ground_screens = screens.rects;

    std::optional<Rect> dock;
    {
        // Copied under the lock, so the rest of the function works with one consistent rectangle.
        std::lock_guard lock(DOCK_GEOMETRY.lock);
        dock = DOCK_GEOMETRY.rect;
    }
    std::optional<size_t> dock_screen;
    if (dock) {
        // Adding as doubles avoids integer overflow. The half-open test below gives a centre on
        // the border of two adjoining screens to just one of them.
        double x = (static_cast<double>(dock->l) + dock->r) * 0.5;
        double y = (static_cast<double>(dock->t) + dock->b) * 0.5;
        for (size_t k = 0; k < screens.rects.size(); ++k) {
            const Rect& screen = screens.rects[k].frame;
            if (screen.l <= x && x < screen.r && screen.t <= y && y < screen.b) {
                dock_screen = k;
                break;
            }
        }
    }

    // Grows only; flags beyond the current screens are neither removed nor written here.
    if (frame.clear_ground.size() < screens.rects.size())
        frame.clear_ground.resize(screens.rects.size(), 0);
    for (size_t k = 0; k < screens.rects.size(); ++k) {
        bool has_dock_edge = k < screens.dock_edges.size() && screens.dock_edges[k] != DockEdge::None;
        // The screen isn't showing an ordinary desktop: its menu bar is missing, or it should have
        // a Dock whose window was seen before but not in the last scan.
        bool hidden = !menu_bar_on(scan, k) || (has_dock_edge && dock_gone_from(scan, k));
        if (k < screens.dock_edges.size() && screens.dock_edges[k] == DockEdge::Bottom) {
            // With the Dock at the bottom, the ground is the screen's lower edge rather than the
            // top of the Dock's reserved strip.
            tracking.ground_screens[k].usable.b = tracking.ground_screens[k].frame.b;
            // Set only when no Dock rectangle is known although the desktop is showing; on a
            // hidden desktop the missing Dock is expected, so the flag stays 0.
            frame.clear_ground[k] = !dock && !hidden ? 1 : 0;
        } else {
            frame.clear_ground[k] = 0;
        }
    }

    if (!dock)
        return;
    if (dock_screen && !dock_gone_from(scan, *dock_screen) && menu_bar_on(scan, *dock_screen)) {
        Rect rect = *dock;
        float radius = 0;
        // From this version on the rectangle is adjusted and the radius fixed. At scale 2 the left
        // edge moves 1 pixel out, the top 10 down, the right 3 out and the bottom 9 down, with a
        // radius of 46. Before it, half the height gives fully rounded ends: 160 pixels high makes
        // 80.
        if (frame.os_major_version >= FIRST_WIDE_DOCK_OS_VERSION) {
            rect.l = clamp_to_i32(int64_t { rect.l } - round_to<int32_t>(0.5f * frame.scale));
            rect.t = clamp_to_i32(int64_t { rect.t } + round_to<int32_t>(5.0f * frame.scale));
            rect.r = clamp_to_i32(int64_t { rect.r } + round_to<int32_t>(1.5f * frame.scale));
            rect.b = clamp_to_i32(int64_t { rect.b } + round_to<int32_t>(4.5f * frame.scale));
            radius = WIDE_DOCK_CORNER_RADIUS * frame.scale;
        } else {
            radius = static_cast<float>(int64_t { rect.b } - rect.t) * 0.5f;
        }
        frame.corner_radii[window_key(DOCK_WINDOW_ID)] = radius;
        frame.windows.push_back(WindowEntry { DOCK_WINDOW_ID, rect, true });
        // Brings the Dock from the end to the front and leaves the others in order: A, B, Dock
        // becomes Dock, A, B. The list runs front to back, so this puts the Dock before all
        // windows.
        std::rotate(frame.windows.begin(), frame.windows.end() - 1, frame.windows.end());
    } else {
        // The Dock is known but out of sight, or its centre is on no screen. Its id is kept in the
        // same way as that of an away window.
        frame.scan.keep_ids.push_back(DOCK_WINDOW_ID);
    }
}

}

void track_windows(TrackingFrame& frame, TrackingState& tracking, WindowList& window_list)
{
    Instant now_instant = now();
    if (frame.scanned) {
        track_scanned_list(frame, tracking, window_list, now_instant);
    } else {
        // Without a new scan the list may still hold the Dock entry and kept id from an earlier
        // frame. Both go first, as prepare_ground_and_dock adds one of them again and would
        // otherwise double it.
        std::erase_if(frame.windows, [](const WindowEntry& entry) { return entry.id == DOCK_WINDOW_ID; });
        std::erase(frame.scan.keep_ids, DOCK_WINDOW_ID);
    }
    // Logging comes before the Dock is added, so the counts and the away list in the log cover
    // real windows only.
    log_menu_bar_and_dock(frame.scan, tracking);
    if (frame.debug_windows)
        log_scan_line(frame, tracking);
    set_corner_radii(frame);
    prepare_ground_and_dock(frame, tracking);
}

}
