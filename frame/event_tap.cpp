// The event tap's callback and thread. The callback never touches the world:
// it tests the press against the rectangles the last frame published, each
// copied under its own short lock, and queues what it takes.

#include "frame/event_tap.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "frame/click_input.h"
#include "frame/frame_function.h"
#include "frame/frame_hooks.h"
#include "render/screens.h"

#include <fmt/format.h>

#include <mutex>
#include <pthread.h>
#include <thread>

namespace tovrin {

// Decides on the tap's own thread which left presses the snow takes, and looks after that tap from
// start to removal. An event comes in through handle_on_tap_thread and is decided in
// handle_tap_event, which leaves its log line and any end of edit mode in a thread-local note;
// finish_tap_event must then run on the same thread to carry the note out. Taken clicks go to
// CLICK_QUEUE, and PRESS_TAKEN ties a release to its press. The atomics let other threads start,
// stop and query the tap.
std::atomic<bool> EVENT_TAP_RUNNING { false };
std::atomic<uint32_t> TAP_CREATE_ATTEMPTS { 0 };
std::atomic<uint64_t> LAST_TAP_TIMEOUT { 0 };
std::atomic<uint64_t> SNOWBALLS_OFF_UNTIL { 0 };

namespace {

constexpr uint64_t TIMEOUT_WINDOW_SECONDS = 60;
constexpr uint64_t SNOWBALLS_OFF_SECONDS = 300;
constexpr int64_t NS_PER_SECOND = 1'000'000'000;

bool no_menu() { return false; }
std::optional<bool> no_panel(float, float) { return false; }
bool not_own(int64_t) { return false; }
void no_report(std::string_view) { }

constexpr TapHooks NO_TAP_HOOKS { no_menu, no_panel, not_own, no_report };
TapHooks TAP_HOOKS = NO_TAP_HOOKS;

// The tap in use, for the thread's callbacks.
std::atomic<PointerTap*> EVENT_TAP { nullptr };

std::mutex START_LOCK;
std::optional<Instant> PROCESS_START;

// What the callback decided, logged once the event has gone on (tap thread only).
struct PendingNote {
    std::string line;
    bool end_edit { false };
};
thread_local PendingNote PENDING;

// Edges are half-open: a rectangle from 10 to 20 contains 10 but not 20, so neighbours sharing an
// edge do not both match.
bool in_rects(std::mutex& lock, const std::vector<Rect>& rects, float x, float y)
{
    std::lock_guard guard(lock);
    for (const Rect& rect : rects) {
        if (static_cast<float>(rect.l) <= x && x < static_cast<float>(rect.r) && static_cast<float>(rect.t) <= y
            && y < static_cast<float>(rect.b))
            return true;
    }
    return false;
}

// Queues a click; false when the queue cannot be used.
bool queue_click(float x, bool down, float y)
{
    try {
        std::lock_guard guard(CLICK_QUEUE.lock);
        CLICK_QUEUE.events.push_back(ClickEvent { x, static_cast<uint8_t>(down ? 1 : 0), y });
        return true;
    } catch (...) {
        return false;
    }
}

TapVerdict tap_disabled(bool by_timeout, PointerTap& tap)
{
    uint64_t seconds = tap_seconds();
    if (by_timeout) {
        // The exchange makes this time-out the reference for the next one. Time-outs at 10 s and
        // 45 s store 11 and 46; 46 - 11 = 35 is under 60, so the tap is removed and
        // SNOWBALLS_OFF_UNTIL becomes 45 + 300 + 1 = 346.
        uint64_t previous = LAST_TAP_TIMEOUT.exchange(seconds + 1);
        if (previous != 0 && seconds + 1 - previous < TIMEOUT_WINDOW_SECONDS) {
            SNOWBALLS_OFF_UNTIL = seconds + SNOWBALLS_OFF_SECONDS + 1;
            PENDING.line = "event tap: timed out twice in a minute, removed; snowballs off for 5 minutes";
            TAP_HOOKS.report_once("event tap: timed out twice in a minute, removed");
            tap.remove();
            return TapVerdict::Pass;
        }
    }
    // A lone time-out and a disabling by user input both end here; the latter leaves
    // LAST_TAP_TIMEOUT alone, so it does not count towards removal.
    tap.reenable();
    PENDING.line = fmt::format("event tap: disabled by {}, re-enabled", by_timeout ? "timeout" : "user input");
    return TapVerdict::Pass;
}

TapVerdict tap_press(const TapEvent& event)
{
    bool editing = frame_tree_hooks().tree_edit_mode();
    // Ordinary clicks leave here, before a rectangle lock is taken and with an empty note, so they
    // are not logged.
    if (!event.shift && !editing)
        return TapVerdict::Pass;
    float scale = MAX_BACKING_SCALE.load();
    float x = static_cast<float>(event.x) * scale;
    float y = static_cast<float>(event.y) * scale;
    bool over_tree = false;
    bool own = false;
    int64_t window = 0;
    if (editing) {
        over_tree = in_rects(TREE_HIT_RECTS.lock, TREE_HIT_RECTS.rects, x, y);
        window = event.window;
        own = TAP_HOOKS.menu_tracking() || TAP_HOOKS.in_tree_hud(x, y).value_or(false) || TAP_HOOKS.is_own_window(window);
    }
    // Snow counts only with Shift held, so in edit mode a plain click on snow away from the trees
    // gives EndEdit.
    bool over_snow = event.shift && in_rects(SNOW_GRAB_RECTS.lock, SNOW_GRAB_RECTS.rects, x, y);
    TapDecision decision = decide_tap(editing, own, over_tree, over_snow);
    TapVerdict verdict = TapVerdict::Pass;
    if (decision == TapDecision::Take) {
        // A press that cannot be queued goes through, so the user's click is not lost.
        if (queue_click(x, true, y)) {
            PRESS_TAKEN = true;
            verdict = TapVerdict::Swallow;
        }
    }
    PENDING.end_edit = decision == TapDecision::EndEdit;
    PENDING.line = fmt::format("tap: press at ({},{}) shift={} editing={} over snow={} frame={} window={} own={}: {}",
        format_fixed(x, 0), format_fixed(y, 0), debug_bool(event.shift), debug_bool(editing), debug_bool(over_snow),
        debug_bool(over_tree), window, debug_bool(own), format_tap_decision(decision));
    return verdict;
}

TapVerdict tap_release(const TapEvent& event)
{
    if (!PRESS_TAKEN.exchange(false))
        return TapVerdict::Pass;
    float scale = MAX_BACKING_SCALE.load();
    return queue_click(static_cast<float>(event.x) * scale, false, static_cast<float>(event.y) * scale) ? TapVerdict::Swallow
                                                                                                          : TapVerdict::Pass;
}

TapVerdict handle_on_tap_thread(const TapEvent& event)
{
    PointerTap* tap = EVENT_TAP.load();
    if (!tap)
        return TapVerdict::Pass;
    return handle_tap_event(event, *tap);
}

bool wants_every_press() { return frame_tree_hooks().tree_edit_mode(); }

void tap_installed() { log_line("event tap installed (Shift + click on snow makes snowballs)"); }

}

std::string_view format_tap_decision(TapDecision decision)
{
    switch (decision) {
    case TapDecision::Take:
        return "Take";
    case TapDecision::Pass:
        return "Pass";
    case TapDecision::EndEdit:
        return "EndEdit";
    }
    return "Pass";
}

// In edit mode `own` wins over the trees, so a click on the menu or the panel passes without
// ending the mode. Outside edit mode over_tree has no effect.
TapDecision decide_tap(bool editing, bool own, bool over_tree, bool over_snow)
{
    if (editing) {
        if (own)
            return TapDecision::Pass;
        return over_tree || over_snow ? TapDecision::Take : TapDecision::EndEdit;
    }
    return over_snow ? TapDecision::Take : TapDecision::Pass;
}

const TapHooks& tap_hooks() { return TAP_HOOKS; }

// Null members keep the current hook, so the table stays callable without null checks. It has no
// lock: fill it in before the tap thread starts.
void set_tap_hooks(const TapHooks& hooks)
{
    if (hooks.menu_tracking)
        TAP_HOOKS.menu_tracking = hooks.menu_tracking;
    if (hooks.in_tree_hud)
        TAP_HOOKS.in_tree_hud = hooks.in_tree_hud;
    if (hooks.is_own_window)
        TAP_HOOKS.is_own_window = hooks.is_own_window;
    if (hooks.report_once)
        TAP_HOOKS.report_once = hooks.report_once;
}

uint64_t tap_seconds()
{
    Instant current = now();
    std::lock_guard guard(START_LOCK);
    if (!PROCESS_START)
        PROCESS_START = current;
    // The first call gives 0 here, and so does a thread that read the clock just before another
    // one set the start.
    if (current.ns <= PROCESS_START->ns)
        return 0;
    return static_cast<uint64_t>((current.ns - PROCESS_START->ns) / NS_PER_SECOND);
}

TapVerdict handle_tap_event(const TapEvent& event, PointerTap& tap)
{
    PENDING = PendingNote {};
    switch (event.kind) {
    case TapEventKind::DisabledByTimeout:
        return tap_disabled(true, tap);
    case TapEventKind::DisabledByUserInput:
        return tap_disabled(false, tap);
    case TapEventKind::LeftDown:
        return tap_press(event);
    case TapEventKind::LeftUp:
        return tap_release(event);
    }
    return TapVerdict::Pass;
}

void finish_tap_event()
{
    // Taken out and reset before use, because a moved-from string has no promised content and
    // end_edit would stay set.
    PendingNote note = std::move(PENDING);
    PENDING = PendingNote {};
    if (!note.line.empty())
        log_line(note.line);
    if (note.end_edit)
        frame_tree_hooks().leave_tree_edit_mode();
}

void run_event_tap(PointerTap& tap)
{
    // Set before run, because the callbacks look the tap up here and let events pass while it is
    // null.
    EVENT_TAP = &tap;
    static constexpr PointerTapCallbacks CALLBACKS { handle_on_tap_thread, finish_tap_event, wants_every_press };
    bool ran = tap.run(CALLBACKS, tap_installed);
    EVENT_TAP = nullptr;
    if (ran) {
        // A tap removed between a taken press and its release would otherwise leave the next tap
        // swallowing an unrelated release.
        PRESS_TAKEN = false;
        EVENT_TAP_RUNNING = false;
        log_line("event tap removed");
        return;
    }
    // The counter starts at 0: the first three failures are logged as attempts 1, 2 and 3, then
    // 31, 61 and so on, which keeps steady retrying from flooding the log.
    uint32_t attempt = TAP_CREATE_ATTEMPTS.fetch_add(1);
    if (attempt < 3 || attempt % 30 == 0)
        log_line(fmt::format("event tap: CGEventTapCreate failed (attempt {}), snowballs off for now, retrying", attempt + 1));
    EVENT_TAP_RUNNING = false;
}

void start_event_tap_thread(PointerTap& tap)
{
    // With SNOWBALLS_OFF_UNTIL at 346, second 344 gives 345 and is refused, while second 345 gives
    // 346 and may start.
    if (tap_seconds() + 1 < SNOWBALLS_OFF_UNTIL.load())
        return;
    // Of several callers one sees false and starts the thread; run_event_tap clears the flag at
    // its end. The detached thread keeps a reference, so `tap` must outlive it.
    if (EVENT_TAP_RUNNING.exchange(true))
        return;
    std::thread([&tap] {
        ::pthread_setname_np(::pthread_self(), "event-tap");
        run_event_tap(tap);
    }).detach();
}

bool event_tap_installed()
{
    return EVENT_TAP.load() != nullptr;
}

bool stop_event_tap()
{
    // Taking the pointer out first leaves the removal to one caller and makes later callbacks let
    // events through.
    PointerTap* tap = EVENT_TAP.exchange(nullptr);
    if (!tap)
        return false;
    tap->remove();
    return true;
}

void reset_event_tap_for_test()
{
    EVENT_TAP_RUNNING = false;
    TAP_CREATE_ATTEMPTS = 0;
    LAST_TAP_TIMEOUT = 0;
    SNOWBALLS_OFF_UNTIL = 0;
    EVENT_TAP = nullptr;
    TAP_HOOKS = NO_TAP_HOOKS;
    PENDING = PendingNote {};
    std::lock_guard guard(START_LOCK);
    PROCESS_START.reset();
}

}
