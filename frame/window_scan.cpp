// The window scan: the window list read front to back through a fixed order
// of rules, with caches that keep repeated scans cheap.

#include "frame/window_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

#include "base/log.h"
#include "base/numbers.h"
#include "frame/desktop_state.h"
#include "frame/screen_share.h"
#include "render/screens.h"

namespace tovrin {

namespace {

// Turns one front-to-back reading of the desktop's window list into window entries and per-screen
// reasons to pause. scan_windows first refreshes the throttled process and payment-sheet lookups,
// then walks the list three times: for overlay offsets, for window-manager rectangles, and for the
// sorting by owner and layer. The first two walks must finish before the third, which subtracts
// the offsets and compares against the rectangles. Verdicts that depend on the menu bar and the
// Dock wait until the whole list is read. ScanState carries the caches and swipe history from scan
// to scan, and restacking the overlays is handed to the main queue.
constexpr int64_t PROCESS_REFRESH_NS = 3'000'000'000;
constexpr int64_t PAYMENT_RESCAN_NS = 100'000'000;
// Only an Unknown verdict is asked for again after this delay; Plain and Toolbar stand until the
// cache is trimmed.
constexpr int64_t UNKNOWN_VERDICT_RETRY_NS = 2'000'000'000;
constexpr size_t AX_CACHE_LIMIT = 400;
// The scan waits for the answer, so this bounds how long a slow application can hold up one query.
constexpr double AX_MESSAGING_TIMEOUT_SECONDS = 0.1;
// Accessibility and the window list report frames separately, so x, y, width and height may each
// differ by this many points and still mean the same window.
constexpr double AX_MATCH_POINTS = 2;

constexpr int64_t LAYER_NORMAL = 0;
constexpr int64_t LAYER_MISSION_CONTROL = 19;
constexpr int64_t LAYER_DOCK = 20;
constexpr int64_t LAYER_MENU_BAR = 24;

constexpr double MIN_ALPHA = 0.1;
constexpr double MIN_WINDOW_WIDTH_POINTS = 100;
constexpr double MIN_WINDOW_HEIGHT_POINTS = 40;
// The size of a floating window that is never a panel.
constexpr double IGNORED_PANEL_WIDTH_POINTS = 144;
constexpr double IGNORED_PANEL_HEIGHT_POINTS = 83;
constexpr double STAGE_MANAGER_THUMBNAIL_POINTS = 300;
constexpr double MENU_BAR_MIN_SCREEN_SHARE = 0.8;
constexpr double MIN_PAYMENT_SHEET_POINTS = 50;
constexpr float CORNER_RADIUS_POINTS_OF_ROUNDED_APP = 29.0f;

// Offsets are added and subtracted in 64 bits and pinned to the 32-bit range here, so an extreme
// coordinate ends at the limit instead of wrapping round.
int32_t clamp_to_i32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Gives 0 when the later instant precedes the earlier one, so a cache stamped in the future counts
// as fresh rather than as hugely old.
int64_t elapsed_ns(Instant earlier, Instant later) { return later.ns > earlier.ns ? later.ns - earlier.ns : 0; }

bool contains(const std::vector<int64_t>& list, int64_t value) { return std::find(list.begin(), list.end(), value) != list.end(); }

Rect rounded_px(const PointRect& bounds, double scale)
{
    // The right and bottom edges are scaled from the sum, not from a rounded width. At scale 1, x
    // 10.3 with width 100.4 gives edges 10 and 111, whereas rounding the parts would give 110 and
    // open a gap of a pixel.
    return Rect {
        round_to<int32_t>(bounds.x * scale),
        round_to<int32_t>(bounds.y * scale),
        round_to<int32_t>((bounds.x + bounds.width) * scale),
        round_to<int32_t>((bounds.y + bounds.height) * scale),
    };
}

Rect truncated_px(const PointRect& bounds, double scale)
{
    return Rect {
        saturating_cast<int32_t>(bounds.x * scale),
        saturating_cast<int32_t>(bounds.y * scale),
        saturating_cast<int32_t>((bounds.x + bounds.width) * scale),
        saturating_cast<int32_t>((bounds.y + bounds.height) * scale),
    };
}

bool is_payment_sheet_path(const std::string& path)
{
    // Only the last path component is tested. Without a slash the whole string is the name, and a
    // trailing slash leaves an empty name, which matches nothing.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    return name.starts_with("AMSUIPaymentViewService") || name.find("PassKit.PaymentAuthorizationUI") != std::string_view::npos;
}

bool has_reason_for(const std::vector<ScreenPause>& pauses, size_t screen)
{
    return std::any_of(pauses.begin(), pauses.end(), [&](const ScreenPause& pause) { return pause.screen == screen; });
}

// A payment sheet hangs below a window's title bar, as wide as the window.
bool payment_sheet_attached(const PointRect& window, const std::vector<PointRect>& payment_rects)
{
    // A sheet matches when left edge and width agree within 1 point, it lies inside the window
    // vertically, and the window is at most one and a half times as tall. A 300-point sheet thus
    // fits a window up to 450 points high; a taller window of the same width is taken as
    // unrelated.
    for (const auto& sheet : payment_rects) {
        if (sheet.height >= MIN_PAYMENT_SHEET_POINTS && std::abs(window.x - sheet.x) <= 1 && sheet.y >= window.y - 1
            && std::abs(window.width - sheet.width) <= 1 && window.y + window.height + 1 >= sheet.y + sheet.height
            && window.height <= 1.5 * sheet.height)
            return true;
    }
    return false;
}

void refresh_process_lookups(Processes& processes, ScanState& state, Instant now)
{
    // The first call has no timestamp and so goes through; later ones return until more than 3 s
    // have passed.
    if (state.pids_refreshed_at && elapsed_ns(*state.pids_refreshed_at, now) <= PROCESS_REFRESH_NS)
        return;
    state.dock_pid = processes.pid_for_bundle_id("com.apple.dock");
    state.window_manager_pid = processes.pid_for_bundle_id("com.apple.WindowManager");
    // Both lists are emptied before they are refilled, so an application that has quit drops out;
    // a lookup result below 1 means no process and adds nothing.
    state.panel_exempt_pids.clear();
    if (int32_t pid = processes.pid_for_bundle_id("com.seewillow.WillowMac"); pid >= 1)
        state.panel_exempt_pids.push_back(pid);
    state.app_radii.clear();
    if (int32_t pid = processes.pid_for_bundle_id("ru.keepcoder.Telegram"); pid >= 1)
        state.app_radii.emplace_back(pid, CORNER_RADIUS_POINTS_OF_ROUNDED_APP);
    state.pids_refreshed_at = now;
    // The system can give a finished process's number to a new one, so the remembered path answers
    // are dropped with every refresh.
    state.payment_pids.clear();
}

void rescan_payment_windows(Platform& desktop, ScanState& state, Instant now)
{
    if (state.payment_scanned_at && elapsed_ns(*state.payment_scanned_at, now) < PAYMENT_RESCAN_NS)
        return;
    // Stamped before the list is read, so a failed read also waits out the interval. The old
    // rectangles are dropped first, which means a failure leaves no sheets rather than outdated
    // ones.
    state.payment_scanned_at = now;
    state.payment_rects.clear();
    auto all = desktop.window_list->all_windows();
    if (!all)
        return;
    for (const auto& window : *all) {
        if (window.owner_pid <= 0)
            continue;
        // The executable path is looked up once per process and the answer kept, negative ones
        // included, until refresh_process_lookups clears the map.
        auto cached = state.payment_pids.find(window.owner_pid);
        if (cached == state.payment_pids.end()) {
            bool payment = is_payment_sheet_path(desktop.processes->executable_path(window.owner_pid));
            cached = state.payment_pids.emplace(window.owner_pid, payment).first;
        }
        if (cached->second && window.bounds)
            state.payment_rects.push_back(*window.bounds);
    }
}

template<typename T>
void resize_keeping(std::vector<T>& list, size_t count)
{
    list.resize(count, T {});
}

// The window's screen offset while the overlays slide with a desktop swipe.
OverlayOffset offset_for(const Rect& rect, const ScreensMessage& screens, const std::vector<OverlayOffset>& offsets)
{
    // The centre is worked out in 64 bits, as right minus left can exceed 32 bits for extreme
    // rectangles.
    int64_t cx = int64_t { rect.l } + (int64_t { rect.r } - rect.l) / 2;
    int64_t cy = int64_t { rect.t } + (int64_t { rect.b } - rect.t) / 2;
    size_t count = std::min(screens.rects.size(), offsets.size());
    for (size_t k = 0; k < count; ++k) {
        const Rect& frame = screens.rects[k].frame;
        // Tests where the window would be at rest. With a screen from 0 to 2880 and dx -1000, a
        // window listed from -800 to 200 has its centre at -300, which becomes 700 and lies on
        // that screen, so this offset applies.
        int64_t x = cx - offsets[k].dx;
        int64_t y = cy - offsets[k].dy;
        if (frame.l <= x && x < frame.r && frame.t <= y && y < frame.b)
            return offsets[k];
    }
    // A centre that lands on no screen still takes the first offset that isn't zero, so such a
    // window moves along with a swipe in progress.
    for (const auto& offset : offsets) {
        if (offset != OverlayOffset {})
            return offset;
    }
    return OverlayOffset {};
}

AxVerdict ask_accessibility(Accessibility& accessibility, const WindowRecord& window, const PointRect& bounds, ScanState& state)
{
    // No list means the query failed. Unknown is returned, not Plain, so that the caller tries
    // again later.
    auto ax_windows = accessibility.application_windows(window.owner_pid, AX_MESSAGING_TIMEOUT_SECONDS);
    if (!ax_windows)
        return AxVerdict::Unknown;
    // Windows are paired by frame because the candidates are compared on nothing else; the first
    // one within tolerance decides, and those without a frame are passed over.
    for (const auto& candidate : *ax_windows) {
        if (!candidate.frame)
            continue;
        const PointRect& frame = *candidate.frame;
        bool matches = std::abs(frame.x - bounds.x) <= AX_MATCH_POINTS && std::abs(frame.y - bounds.y) <= AX_MATCH_POINTS
            && std::abs(frame.width - bounds.width) <= AX_MATCH_POINTS && std::abs(frame.height - bounds.height) <= AX_MATCH_POINTS;
        if (!matches)
            continue;
        AxVerdict verdict = candidate.has_toolbar ? AxVerdict::Toolbar : AxVerdict::Plain;
        bool popup = is_dialog_subrole(candidate.subrole, candidate.title);
        log_line(fmt::format("window #{} ({}) toolbar={} popup={}", window.number, window.owner_name,
            verdict == AxVerdict::Toolbar ? "true" : "false", popup ? "true" : "false"));
        // Remembered by window number, because the verdict is cached and this function isn't
        // called again for the window while the cached answer is a known one.
        if (popup)
            state.popup_windows.push_back(window.number);
        return verdict;
    }
    return AxVerdict::Unknown;
}

// A window that fills a screen apart from a strip at the top. It is judged only after the whole
// list is read, when it is known whether the menu bar and the Dock were there.
struct FullScreenCandidate {
    size_t screen { 0 };
    int64_t number { 0 };
    Rect rect;
};

// Removes frame windows drawn around another window of the same application:
// the outer one encloses the inner one with an even margin on every side.
void remove_near_duplicates(std::vector<WindowEntry>& entries, std::vector<int32_t>& pids, float scale)
{
    // Serves both as the smallest margin that counts and as the allowed unevenness between sides.
    // At scale 2 it is 16 pixels: a left margin of 40 needs the other three between 24 and 56.
    int64_t tolerance = saturating_cast<int32_t>(8.0f * scale);
    std::vector<bool> removed(entries.size(), false);
    for (size_t j = 0; j < entries.size(); ++j) {
        const Rect& outer = entries[j].rect;
        for (size_t k = 0; k < entries.size(); ++k) {
            if (k == j || pids[k] != pids[j])
                continue;
            const Rect& inner = entries[k].rect;
            int64_t margin = int64_t { inner.l } - outer.l;
            // Windows of equal or nearly equal bounds stop here, so two identical windows cannot
            // remove each other.
            if (margin <= tolerance)
                continue;
            if (std::abs(int64_t { inner.t } - outer.t - margin) <= tolerance
                && std::abs(int64_t { outer.r } - inner.r - margin) <= tolerance
                && std::abs(int64_t { outer.b } - inner.b - margin) <= tolerance) {
                // Only marked for now. Removing at once would shift the indices that both loops
                // and the parallel pid list depend on.
                removed[j] = true;
                break;
            }
        }
    }
    // Compacts entries and pids in step, which keeps the front-to-back order and the pairing by
    // index.
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (removed[i])
            continue;
        entries[kept] = entries[i];
        pids[kept] = pids[i];
        ++kept;
    }
    entries.resize(kept);
    pids.resize(kept);
}

}

bool is_dialog_subrole(std::string_view subrole, std::string_view title)
{
    // A titled AXDialog is therefore an ordinary window, while AXUnknown is a popup whatever its
    // title.
    return (subrole == "AXDialog" && title.empty()) || subrole == "AXUnknown";
}

std::string format_rect_debug(const Rect& rect) { return debug_rect(rect); }

void scan_windows(Platform& desktop, const ScreensMessage& screens, std::vector<WindowEntry>& entries, ScanState& state, float scale)
{
    entries.clear();
    const double s = scale;
    // Tolerances in pixels for 2 and 50 points; at scale 2 they are 4 and 100.
    const int64_t two_s = saturating_cast<int32_t>(2.0f * scale);
    const int64_t fifty_s = saturating_cast<int32_t>(50.0f * scale);

    refresh_process_lookups(*desktop.processes, state, now());
    state.window_radii.clear();
    state.payment_sheet = false;
    rescan_payment_windows(desktop, state, now());

    const size_t screen_count = screens.rects.size();
    // These three lists keep their values from the last scan; screens added to the set start at
    // zero or false. The lists assigned below start afresh.
    resize_keeping(state.overlay_offsets, screen_count);
    resize_keeping(state.slid_off, screen_count);
    resize_keeping(state.dock_ever_seen, screen_count);
    state.screen_pauses.clear();
    state.menu_bar_seen.assign(screen_count, false);
    state.overlay_seen.assign(screen_count, false);
    // Taken before the list is reset, since the end of the scan compares it with the new one to
    // tell when the Dock has just come back.
    std::vector<bool> dock_seen_before = std::move(state.dock_window_seen);
    state.dock_window_seen.assign(screen_count, false);
    state.panel_rects.clear();
    // Read once, like the scan time, so that every window in this scan is treated under the same
    // permission state.
    const bool trusted = AX_TRUSTED.load();
    const Instant scan_time = now();

    // When the list cannot be read the scan ends with no entries and with this scan's flags
    // cleared, while offsets and cached verdicts keep their last values.
    auto listed = desktop.window_list->on_screen_windows();
    if (!listed)
        return;
    const std::vector<WindowRecord>& windows = *listed;
    const size_t overlay_count = std::min(screen_count, screens.overlay_numbers.size());
    // Overlay numbers run parallel to the screens, so the position of a match is the screen index.
    auto overlay_screen = [&](int64_t number) -> std::optional<size_t> {
        for (size_t k = 0; k < overlay_count; ++k) {
            if (screens.overlay_numbers[k] == number)
                return k;
        }
        return std::nullopt;
    };

    // Where each screen's overlay window stands: away from its screen while a
    // desktop is being swiped in.
    for (const auto& window : windows) {
        auto k = overlay_screen(window.number);
        if (!k || !window.bounds)
            continue;
        const Rect& frame = screens.rects[*k].frame;
        int32_t dx = clamp_to_i32(int64_t { round_to<int32_t>(window.bounds->x * s) } - frame.l);
        int32_t dy = clamp_to_i32(int64_t { round_to<int32_t>(window.bounds->y * s) } - frame.t);
        int64_t width = int64_t { frame.r } - frame.l;
        int64_t height = int64_t { frame.b } - frame.t;
        // A shift smaller than the screen in both directions means a swipe is under way. The
        // overlay is still partly in view, so the screen isn't paused for it.
        if (std::abs(int64_t { dx }) < width && std::abs(int64_t { dy }) < height && (dx != 0 || dy != 0)) {
            state.slid_off[*k] = false;
        } else if (dx == 0 && dy == 0) {
            // The overlay is back in place. If it was last seen more than half a screen away, it
            // jumped home at the end of a swipe to another desktop: for width 2880, a previous dx
            // of -2000 sets the flag, while -300 leaves it as it was.
            if (std::abs(int64_t { state.overlay_offsets[*k].dx }) > width / 2)
                state.slid_off[*k] = true;
        } else {
            state.slid_off[*k] = true;
            state.screen_pauses.push_back({ *k, fmt::format("overlay slid off screen {}", *k) });
        }
        // Stored last because the branch above needs the previous scan's offset.
        state.overlay_offsets[*k] = { dx, dy };
    }

    const std::vector<int64_t> intro = copy_window_numbers(INTRO_WINDOW_NUMBERS);
    const int64_t tree_hud = TREE_HUD_WINDOW_NUMBER.load();
    std::vector<PointRect> stage_manager;
    for (const auto& window : windows) {
        if (window.owner_pid == state.window_manager_pid && window.bounds)
            stage_manager.push_back(*window.bounds);
    }
    const bool detect_sharing = share_detection_on();

    std::optional<ShareSign> share_sign;
    bool overlay_listed = false;
    bool order_back_requested = false;
    std::vector<FullScreenCandidate> candidates;
    std::vector<int32_t> entry_pids;

    for (const auto& window : windows) {
        const int64_t layer = saturating_cast<int64_t>(window.layer);
        const int32_t pid = window.owner_pid;
        const int64_t number = window.number;
        const std::optional<PointRect>& bounds = window.bounds;

        // Placed ahead of every skip below, so windows that yield no entry can still carry the
        // sign. The first sign found is kept.
        if (detect_sharing && !share_sign)
            share_sign = share_window_sign(window.owner_name, window.layer, bounds);
        if (!state.payment_sheet && layer == LAYER_NORMAL && bounds && bounds->width >= MIN_PAYMENT_SHEET_POINTS
            && payment_sheet_attached(*bounds, state.payment_rects))
            state.payment_sheet = true;
        // A HUD number of 0 means there is none, so it mustn't be compared with real window
        // numbers.
        if (contains(intro, number) || (tree_hud != 0 && number == tree_hud))
            continue;
        if (auto k = overlay_screen(number)) {
            state.overlay_seen[*k] = true;
            overlay_listed = true;
            continue;
        }

        const bool other_process = pid != state.dock_pid && pid != state.window_manager_pid;
        if (pid == state.dock_pid && layer == LAYER_DOCK) {
            if (!bounds)
                continue;
            Rect dock = truncated_px(*bounds, s);
            for (size_t k = 0; k < screen_count; ++k) {
                const Rect& frame = screens.rects[k].frame;
                if (dock.l < frame.r && frame.l < dock.r && dock.t < frame.b && frame.t < dock.b) {
                    state.dock_window_seen[k] = true;
                    // The list runs front to back, so an overlay met before the Dock stands in
                    // front of it and would cover it.
                    if (overlay_listed)
                        order_back_requested = true;
                }
            }
        } else if (layer == LAYER_MENU_BAR) {
            if (!bounds)
                continue;
            for (size_t k = 0; k < screen_count; ++k) {
                const Rect& frame = screens.rects[k].frame;
                // The bar must start at the screen's top left within 2 points and span at least
                // 80% of its width: on a 2880-pixel screen, 2304 pixels or more. Narrower windows
                // on this layer, such as single status items, don't count.
                if (std::abs(bounds->y * s - frame.t) <= two_s && bounds->x * s <= frame.l + two_s
                    && bounds->width * s >= MENU_BAR_MIN_SCREEN_SHARE * (int64_t { frame.r } - frame.l))
                    state.menu_bar_seen[k] = true;
            }
        } else if (pid == state.window_manager_pid && layer == LAYER_MISSION_CONTROL) {
            if (!bounds)
                continue;
            for (size_t k = 0; k < screen_count; ++k) {
                const Rect& frame = screens.rects[k].frame;
                // All four edges must meet the screen's within 2 pixels; a window-manager window
                // of another size on this layer doesn't pause anything.
                if (std::abs(bounds->x * s - frame.l) <= 2 && std::abs(bounds->y * s - frame.t) <= 2
                    && std::abs((bounds->x + bounds->width) * s - frame.r) <= 2
                    && std::abs((bounds->y + bounds->height) * s - frame.b) <= 2)
                    state.screen_pauses.push_back({ k, fmt::format("Mission Control on screen {}", k) });
            }
        } else if (other_process && layer > 0 && layer < LAYER_DOCK) {
            if (std::find(state.panel_exempt_pids.begin(), state.panel_exempt_pids.end(), pid) != state.panel_exempt_pids.end())
                continue;
            // Written as negated comparisons so that a NaN alpha or size is rejected too, which a
            // plain less-than test would let through.
            if (!(window.alpha >= MIN_ALPHA) || !bounds || !(bounds->width >= MIN_WINDOW_WIDTH_POINTS)
                || !(bounds->height >= MIN_WINDOW_HEIGHT_POINTS)
                || (bounds->width == IGNORED_PANEL_WIDTH_POINTS && bounds->height == IGNORED_PANEL_HEIGHT_POINTS))
                continue;
            Rect panel = rounded_px(*bounds, s);
            // A floating window that covers a whole screen isn't recorded as a panel, since its
            // rectangle would take in everything on that screen.
            bool covers_screen = std::any_of(screens.rects.begin(), screens.rects.end(), [&](const ScreenRects& screen) {
                return panel.l <= screen.frame.l && panel.t <= screen.frame.t && panel.r >= screen.frame.r && panel.b >= screen.frame.b;
            });
            if (!covers_screen)
                state.panel_rects.push_back(panel);
        } else if (layer == LAYER_NORMAL && other_process) {
            if (!(window.alpha >= MIN_ALPHA) || !bounds)
                continue;
            // Stage Manager's miniatures are listed both for their application and for the window
            // manager. A small window whose bounds match a window-manager window within 1 point is
            // one of those and gets no entry.
            if (!stage_manager.empty() && bounds->width < STAGE_MANAGER_THUMBNAIL_POINTS && bounds->height < STAGE_MANAGER_THUMBNAIL_POINTS) {
                bool thumbnail = std::any_of(stage_manager.begin(), stage_manager.end(), [&](const PointRect& stage) {
                    return std::abs(bounds->x - stage.x) < 1 && std::abs(bounds->y - stage.y) < 1
                        && std::abs(bounds->width - stage.width) < 1 && std::abs(bounds->height - stage.height) < 1;
                });
                if (thumbnail)
                    continue;
            }
            if (!(bounds->width >= MIN_WINDOW_WIDTH_POINTS) || !(bounds->height >= MIN_WINDOW_HEIGHT_POINTS))
                continue;
            Rect listed_rect = rounded_px(*bounds, s);
            OverlayOffset offset = offset_for(listed_rect, screens, state.overlay_offsets);
            // Takes the swipe shift out, so that entries keep their resting place on the desktop
            // while it slides.
            Rect rect {
                clamp_to_i32(int64_t { listed_rect.l } - offset.dx),
                clamp_to_i32(int64_t { listed_rect.t } - offset.dy),
                clamp_to_i32(int64_t { listed_rect.r } - offset.dx),
                clamp_to_i32(int64_t { listed_rect.b } - offset.dy),
            };

            // The window manager's word comes first: a window it shows
            // maximised both ways is never full screen, whatever it covers
            // and whether a panel is there or not. Any other is judged by its
            // bounds.
            const bool may_be_full_screen = window.sizing != WindowSizing::Maximised;
            for (size_t k = 0; k < screen_count && may_be_full_screen; ++k) {
                const Rect& frame = screens.rects[k].frame;
                if (rect.l <= frame.l + two_s && rect.t <= frame.t + two_s && rect.r >= frame.r - two_s && rect.b >= frame.b - two_s) {
                    // One reason per screen is enough here; a slide or Mission Control reason
                    // already recorded stands.
                    if (!has_reason_for(state.screen_pauses, k))
                        state.screen_pauses.push_back({ k, fmt::format("full-screen window #{} {} on screen {}", number, format_rect_debug(rect), k) });
                    break;
                }
            }
            for (size_t k = 0; k < screen_count && may_be_full_screen; ++k) {
                const Rect& frame = screens.rects[k].frame;
                // The top edge may lie up to 50 points down, so a window below an empty menu bar
                // strip also fits. A maximised-looking window on an ordinary desktop can match as
                // well, hence the later check of the menu bar and Dock.
                if (rect.l <= frame.l + two_s && rect.r >= frame.r - two_s && rect.b >= frame.b - two_s && rect.t <= frame.t + fifty_s) {
                    candidates.push_back({ k, number, rect });
                    break;
                }
            }
            int64_t cx = int64_t { rect.l } + (int64_t { rect.r } - rect.l) / 2;
            bool top_visible = false;
            for (size_t k = 0; k < screen_count; ++k) {
                const Rect& frame = screens.rects[k].frame;
                if (frame.l <= cx && cx < frame.r && frame.t - two_s <= rect.t && rect.t < frame.b) {
                    // The screen holding the window's horizontal centre decides. With scale 2 and
                    // a usable top of 50, a window top at 54 is still flush with the menu bar and
                    // gives false; 55 gives true.
                    top_visible = rect.t > screens.rects[k].usable.t + two_s;
                    break;
                }
            }

            if (trusted && top_visible) {
                auto cached = state.ax_verdicts.find(number);
                // A query goes to another process, so it is made only for a window with no verdict
                // yet, or one left Unknown for more than 2 s.
                bool ask = cached == state.ax_verdicts.end()
                    || (cached->second.verdict == AxVerdict::Unknown && elapsed_ns(cached->second.checked, scan_time) > UNKNOWN_VERDICT_RETRY_NS);
                if (ask) {
                    AxVerdict verdict = ask_accessibility(*desktop.accessibility, window, *bounds, state);
                    state.ax_verdicts[number] = AxRecord { verdict, scan_time };
                }
            }
            // Checked after the query, so a popup recognised in this very scan is already left
            // out.
            if (contains(state.popup_windows, number))
                continue;
            // Window tracking later compares this with the current alpha to recognise a window
            // that is fading out.
            state.alphas[number] = window.alpha;
            for (const auto& [app_pid, radius] : state.app_radii) {
                if (app_pid == pid) {
                    state.window_radii.emplace_back(number, radius);
                    break;
                }
            }
            entries.push_back(WindowEntry { number, rect, top_visible });
            // Must be pushed together with the entry: remove_near_duplicates matches the two lists
            // by index.
            entry_pids.push_back(pid);
        }
    }

    update_share_state(std::move(share_sign), detect_sharing, *desktop.screen_watcher, now());
    if (order_back_requested) {
        log_line("overlay in front of the Dock: ordering back");
        // The scan runs on the render thread, while order_overlays_behind_dock returns at once
        // anywhere but the main thread.
        desktop.main_queue->post([] { order_overlays_behind_dock(); });
    }

    remove_near_duplicates(entries, entry_pids, scale);

    if (state.ax_verdicts.size() > AX_CACHE_LIMIT) {
        // Popups have no entry, so their verdicts go here too. The popup list is emptied with
        // them, and the next scan asks about those windows again; keeping either one alone would
        // leave them out of step.
        std::erase_if(state.ax_verdicts, [&](const auto& verdict) {
            return std::none_of(entries.begin(), entries.end(), [&](const WindowEntry& entry) { return entry.id == verdict.first; });
        });
        state.popup_windows.clear();
    }
    for (size_t k = 0; k < screen_count; ++k) {
        bool seen_before = k < dock_seen_before.size() && dock_seen_before[k];
        // The Dock's return shows that the screen is on an ordinary desktop again, which ends the
        // state left by a swipe. This must come before the candidates are judged.
        if (state.dock_window_seen[k] && !seen_before)
            state.slid_off[k] = false;
        if (state.dock_window_seen[k])
            state.dock_ever_seen[k] = true;
    }

    for (const auto& candidate : candidates) {
        size_t k = candidate.screen;
        bool has_dock = k < screens.dock_edges.size() && screens.dock_edges[k] != DockEdge::None;
        // A missing Dock counts only where the screen has a Dock edge and the Dock's window has
        // been seen before; otherwise its absence says nothing and it is taken as present.
        bool dock_present = !(has_dock && state.dock_ever_seen[k]) || state.dock_window_seen[k];
        // With menu bar and Dock in place and no swipe behind it, the window is merely large and
        // the screen keeps running.
        if (state.menu_bar_seen[k] && dock_present && !state.slid_off[k])
            continue;
        if (has_reason_for(state.screen_pauses, k))
            continue;
        const char* why = !state.menu_bar_seen[k] ? "no menu bar" : !dock_present ? "no Dock window" : "swiped to it";
        state.screen_pauses.push_back({ k, fmt::format("full-screen Space: {}, window #{} {} on screen {}", why, candidate.number, format_rect_debug(candidate.rect), k) });
    }
}

void order_overlays_behind_dock()
{
    Platform& desktop = platform();
    if (!desktop.main_queue->is_main_thread())
        return;
    std::vector<int64_t> overlays;
    {
        // The numbers are copied so that the lock is released before any window is reordered.
        std::lock_guard lock(OVERLAY_WINDOW_NUMBERS.lock);
        overlays = OVERLAY_WINDOW_NUMBERS.numbers;
    }
    for (const auto& window : desktop.application_windows->windows()) {
        // Both level and number must match, so other windows of this application stay where they
        // are in the stack.
        if (window.level == OVERLAY_WINDOW_LEVEL && contains(overlays, window.number))
            desktop.application_windows->order_back(window.number);
    }
}

}
