// The main thread's overlay windows, one per screen, and the hand-over of each
// new set of them to the render thread.

#include "render/screens.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace tovrin {

// Turns the list of screens into overlay windows and a message that describes them, and later
// closes the windows that were replaced. A rebuild fixes the common scale, creates a window per
// screen, publishes the message and files the old windows under the new generation number. The
// retire step compares that number with the generation reported as taken. These globals are the
// state shared between threads: the scale and the counters are atomic, while the mailbox and the
// window numbers each have their own lock.
std::atomic<float> MAX_BACKING_SCALE { 1.0f };
ScreensMailbox SCREENS_MAILBOX;
std::atomic<uint64_t> SCREENS_GENERATION { 0 };
std::atomic<uint64_t> SCREENS_GENERATION_SEEN { 0 };
OverlayWindowNumbers OVERLAY_WINDOW_NUMBERS;

namespace {

// A replaced set goes after this many whole seconds even when the render
// thread never took its successor (a stuck render thread must not keep
// windows up for ever).
constexpr int64_t RETIRE_AFTER_WHOLE_SECONDS = 4;
// A gap of up to half a point does not count as a Dock.
constexpr double DOCK_EDGE_THRESHOLD_POINTS = 0.5;

uint32_t drawable_pixels(double points, double scale)
{
    double pixels = std::round(points * scale);
    // The negated comparison also catches NaN, which gives 0 like a zero or negative size.
    if (!(pixels > 0))
        return 0;
    // Converting a double beyond the target's range is undefined, so huge values and infinity stop
    // at the maximum.
    if (pixels >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(pixels);
}

std::string format_dock_edge(DockEdge edge)
{
    if (edge == DockEdge::None)
        return "None";
    // The enum's value is itself the letter that gets printed.
    return fmt::format("Some('{}')", static_cast<char>(edge));
}

std::string format_number_list(const std::vector<int64_t>& numbers)
{
    std::string text = "[";
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += format_number(numbers[i]);
    }
    return text + "]";
}

bool contains(const std::vector<int64_t>& numbers, int64_t number)
{
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

}

ScreenGeometry screen_geometry(const ScreenInfo& screen, double primary_top, double max_scale)
{
    const PointRect& frame = screen.frame;
    const PointRect& visible = screen.visible_frame;
    ScreenGeometry geometry;
    // Screen points have y growing upwards, desktop pixels have it growing downwards from the
    // primary screen's top. With primary_top 900 and scale 2, a 900-point primary screen at y 0
    // gets t = 0 and b = 1800; a 1080-point screen above it, at y 900, gets t = -2160 and b = 0.
    Rect desktop {
        round_to<int32_t>(frame.x * max_scale),
        round_to<int32_t>((primary_top - frame.y - frame.height) * max_scale),
        round_to<int32_t>((frame.x + frame.width) * max_scale),
        round_to<int32_t>((primary_top - frame.y) * max_scale),
    };
    double menubar = (frame.y + frame.height) - (visible.y + visible.height);
    double bottom_inset = visible.y - frame.y;
    geometry.menubar_points = menubar;
    geometry.rects.frame = desktop;
    // The insets are rounded separately and taken off the rounded edges: a 25-point menu bar at
    // scale 2 lowers the top by 50 pixels. Left and right stay as they are, so a Dock at the side
    // does not narrow this rectangle.
    geometry.rects.usable = Rect {
        desktop.l,
        desktop.t + round_to<int32_t>(menubar * max_scale),
        desktop.r,
        desktop.b - round_to<int32_t>(bottom_inset * max_scale),
    };
    // The first side with a large enough gap wins, bottom before left before right; with no such
    // gap the edge stays None.
    if (visible.y - frame.y > DOCK_EDGE_THRESHOLD_POINTS)
        geometry.dock_edge = DockEdge::Bottom;
    else if (visible.x - frame.x > DOCK_EDGE_THRESHOLD_POINTS)
        geometry.dock_edge = DockEdge::Left;
    else if ((frame.x + frame.width) - (visible.x + visible.width) > DOCK_EDGE_THRESHOLD_POINTS)
        geometry.dock_edge = DockEdge::Right;
    // The drawable uses the screen's own scale, the desktop rectangle the largest one. A
    // 1440-point screen of scale 1 beside one of scale 2 is 1440 drawable pixels wide but covers
    // 2880 desktop pixels.
    geometry.drawable_width = drawable_pixels(frame.width, screen.backing_scale);
    geometry.drawable_height = drawable_pixels(frame.height, screen.backing_scale);
    return geometry;
}

std::string format_screen_entry(size_t index, const ScreenInfo& screen, const ScreenGeometry& geometry)
{
    const PointRect& frame = screen.frame;
    const PointRect& visible = screen.visible_frame;
    return fmt::format("#{} frame=({},{} {}x{}) visible=({},{} {}x{}) scale={} px={} menubar={} dock={} ",
        index, format_number(frame.x), format_number(frame.y), format_number(frame.width),
        format_number(frame.height), format_number(visible.x), format_number(visible.y),
        format_number(visible.width), format_number(visible.height), format_number(screen.backing_scale),
        debug_rect(geometry.rects.frame), format_number(geometry.menubar_points),
        format_dock_edge(geometry.dock_edge));
}

uint64_t publish_screens_message(ScreensMessage message)
{
    // The load here and the store below are separate steps, so the count holds only while a single
    // thread publishes.
    uint64_t generation = SCREENS_GENERATION.load();
    {
        std::lock_guard guard(SCREENS_MAILBOX.lock);
        SCREENS_MAILBOX.message = std::move(message);
    }
    // Raised only after the message is in place, so a render thread that
    // sees the new generation finds this message or a newer one.
    SCREENS_GENERATION.store(generation + 1);
    return generation + 1;
}

bool rebuild_overlays(OverlayState& state, Screens& screens, OverlayHost& host)
{
    std::vector<ScreenInfo> infos = screens.screens();
    if (infos.empty()) {
        log_line("no screens");
        return false;
    }
    // The first entry counts as the primary screen; its top edge becomes desktop y = 0 for all
    // screens.
    double primary_top = infos[0].frame.y + infos[0].frame.height;
    // The largest scale needs a pass of its own, because each rectangle built below depends on it.
    // Starting at 1 also keeps the divisor of scale_ratio above zero.
    double max_scale = 1.0;
    for (const ScreenInfo& info : infos)
        max_scale = std::max(max_scale, info.backing_scale);
    MAX_BACKING_SCALE.store(static_cast<float>(max_scale));

    ScreensMessage message;
    message.has_builtin = 0;
    std::string screens_text;
    std::vector<int64_t> windows;
    for (size_t i = 0; i < infos.size(); ++i) {
        const ScreenInfo& info = infos[i];
        ScreenGeometry geometry = screen_geometry(info, primary_top, max_scale);
        screens_text += format_screen_entry(i, info, geometry);
        if (info.display_number && info.built_in) {
            message.has_builtin = 1;
            // The index points into the lists filled below, which grow in step, one entry per
            // screen. If several screens match, the last one stays.
            message.builtin_index = i;
        }
        OverlayWindow window = host.create_overlay(info, geometry.rects.frame, geometry.drawable_width, geometry.drawable_height);
        ScreenLayer layer;
        layer.kind = 1;
        layer.layer = window.layer;
        layer.rect = geometry.rects.frame;
        layer.drawable_width = geometry.drawable_width;
        layer.drawable_height = geometry.drawable_height;
        // A screen of scale 1 next to one of scale 2 gets 0.5; the screen with the largest scale
        // gets 1.
        layer.scale_ratio = static_cast<float>(info.backing_scale / max_scale);
        message.layers.push_back(std::move(layer));
        message.rects.push_back(geometry.rects);
        message.overlay_numbers.push_back(window.number);
        message.dock_edges.push_back(geometry.dock_edge);
        windows.push_back(window.number);
    }
    {
        std::lock_guard guard(OVERLAY_WINDOW_NUMBERS.lock);
        // From here the replaced windows are missing from the live list. The retiring set filed
        // below is what keeps retire_overlays from taking them for strays.
        OVERLAY_WINDOW_NUMBERS.numbers = windows;
    }
    state.screens_text = screens_text;
    uint64_t generation = publish_screens_message(std::move(message));
    // The first set has generation 1 and replaces nothing, so it is not logged as a rebuild.
    if (generation > 1)
        log_line(fmt::format("overlays rebuilt: k={} screens=[{}]", format_number(MAX_BACKING_SCALE.load()), screens_text));
    // The old numbers must be moved out before the new ones take their place. On the first build
    // the list is empty, and that set later retires without closing a window.
    state.retiring_sets.push_back(RetiringOverlaySet { now(), generation, std::move(state.overlay_windows) });
    state.overlay_windows = std::move(windows);
    return true;
}

// Settles the replaced sets first, because the sets that remain decide which windows are still
// expected when strays are looked for afterwards.
void retire_overlays(OverlayState& state, OverlayHost& host, ApplicationWindows& windows)
{
    uint64_t seen = SCREENS_GENERATION_SEEN.load();
    Instant current = now();
    std::vector<RetiringOverlaySet> remaining;
    for (RetiringOverlaySet& set : state.retiring_sets) {
        // Cut to whole seconds, so the test below first passes at 5 s: 4.9 s gives 4 and keeps the
        // set. A clock reading that is not later counts as 0.
        int64_t whole_seconds = current.ns > set.replaced_at.ns ? (current.ns - set.replaced_at.ns) / 1'000'000'000 : 0;
        // A later generation counts as well, since a message can be replaced in the mailbox before
        // it is taken.
        if (seen >= set.generation || whole_seconds > RETIRE_AFTER_WHOLE_SECONDS) {
            for (int64_t number : set.windows)
                host.close_overlay(number);
        } else {
            remaining.push_back(std::move(set));
        }
    }
    state.retiring_sets = std::move(remaining);

    std::vector<int64_t> live;
    {
        std::lock_guard guard(OVERLAY_WINDOW_NUMBERS.lock);
        // Copied so that the lock is not held during the calls to the window system below.
        live = OVERLAY_WINDOW_NUMBERS.numbers;
    }
    std::vector<int64_t> stray;
    for (const AppWindow& window : windows.windows()) {
        if (!window.visible || window.level != OVERLAY_WINDOW_LEVEL || contains(live, window.number))
            continue;
        bool retiring = std::any_of(state.retiring_sets.begin(), state.retiring_sets.end(),
            [&](const RetiringOverlaySet& set) { return contains(set.windows, window.number); });
        if (!retiring)
            stray.push_back(window.number);
    }
    if (stray.empty())
        return;
    for (int64_t number : stray)
        host.order_out(number);
    log_line(fmt::format("overlays: ordered out {} stale {}", stray.size(), format_number_list(stray)));
}

std::unique_ptr<CpuSurface> create_screen_surface(SurfaceLayer& layer, uint32_t width, uint32_t height)
{
    // drawable_pixels gives 0 for a screen without extent; such a size ends here and no surface is
    // requested.
    if (width == 0 || height == 0)
        return nullptr;
    return layer.create_surface(width, height);
}

std::string format_rect_list(const std::vector<Rect>& rects)
{
    std::string text = "[";
    for (size_t i = 0; i < rects.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += debug_rect(rects[i]);
    }
    return text + "]";
}

// The mailbox guard ends with its block, before the second lock is taken, so the two locks are not
// held together.
void reset_screens_for_test()
{
    MAX_BACKING_SCALE.store(1.0f);
    {
        std::lock_guard guard(SCREENS_MAILBOX.lock);
        SCREENS_MAILBOX.message.reset();
    }
    SCREENS_GENERATION.store(0);
    SCREENS_GENERATION_SEEN.store(0);
    std::lock_guard guard(OVERLAY_WINDOW_NUMBERS.lock);
    OVERLAY_WINDOW_NUMBERS.numbers.clear();
}

}
