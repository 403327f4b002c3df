// Frame statistics and the one-time snapshot of the frame loop.

#include "frame/frame_output.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "render/cpu_raster.h"
#include "render/png_encoder.h"

#include <algorithm>
#include <fmt/format.h>

namespace tovrin {

namespace {

// The divisor 32.0f in band_channel and in build_desktop_picture stands for this same count, so
// the three have to change together.
constexpr int DESKTOP_BANDS = 32;
constexpr float TITLE_BAR_POINTS = 28.0f;
constexpr Color MENU_BAR_COLOR { 1.0f, 225, 225, 228 };
constexpr Color DOCK_COLOR { 0.85f, 120, 130, 150 };
constexpr Color WINDOW_OUTLINE_COLOR { 1.0f, 70, 70, 75 };
constexpr Color WINDOW_COLOR { 1.0f, 246, 246, 248 };
constexpr Color TITLE_BAR_COLOR { 1.0f, 214, 214, 218 };

// Whole division drops the fraction: 100 us over 3 frames gives 33. With no frames the divisor
// becomes 1, so a fresh accumulator yields 0 instead of dividing by zero.
uint64_t average(uint64_t sum, uint64_t frames) { return sum / std::max<uint64_t>(frames, 1); }

// One colour channel of a gradient band, rising linearly from `base` at band 0. With base 30 and
// range 20, band 31 gives 30 + 20 * 31 / 32 = 49.375, stored as 49, so the full base + range is
// not reached. The clamp keeps the value within a byte before the narrowing cast.
uint8_t band_channel(float base, float range, int band)
{
    return static_cast<uint8_t>(std::clamp(saturating_cast<int32_t>(base + range * static_cast<float>(band) / 32.0f), 0, 255));
}

void push_box_if_not_empty(DrawList& list, float l, float t, float r, float b, Color color)
{
    if (l < r && t < b)
        list.push(make_box(l, t, r, b, color));
}

}

// Adds one frame to an accumulator: durations are summed and turned into averages only when a line
// is formatted. Each call raises `frames` and exactly one of `presented` and `skipped`.
void add_frame_times(FrameStats& stats, const FrameTimes& times)
{
    stats.enum_us += times.enum_us;
    stats.step_us += times.step_us;
    stats.list_us += times.list_us;
    stats.render_us += times.render_us;
    stats.present_us += times.present_us;
    stats.gpu_wait_us += times.gpu_wait_us;
    // The two maxima are kept independently, so the worst frame and the worst present may come
    // from different frames.
    stats.worst_frame_us = std::max(stats.worst_frame_us, times.frame_us);
    stats.worst_present_us = std::max(stats.worst_present_us, times.present_us);
    stats.frames += 1;
    if (times.presented)
        stats.presented += 1;
    else
        stats.skipped += 1;
}

std::string format_first_five_line(std::string_view renderer, const FrameStats& stats)
{
    // The averages divide by all frames, including those that presented nothing.
    return fmt::format("first 5s: renderer={} frames={} presented={} worst_frame_us={} worst_present_us={} "
                       "avg_enum_us={} avg_step_us={} avg_list_us={} avg_render_us={} avg_present_us={}",
        renderer, stats.frames, stats.presented, stats.worst_frame_us, stats.worst_present_us,
        average(stats.enum_us, stats.frames), average(stats.step_us, stats.frames),
        average(stats.list_us, stats.frames), average(stats.render_us, stats.frames),
        average(stats.present_us, stats.frames));
}

std::string format_stats_line(std::string_view renderer, const FrameStats& stats, double window_seconds, const StatsContext& context)
{
    // The rate counts skipped frames too: 3594 frames in 60 seconds give 59.9. A window of zero or
    // negative length reports 0.0.
    float fps = window_seconds > 0 ? static_cast<float>(static_cast<double>(stats.frames) / window_seconds) : 0.0f;
    return fmt::format("stats: renderer={} fps={} presented={} skipped={} enum_windows_us={} step_us={} list_us={} "
                       "render_us={} present_us={} gpu_wait_us={} worst_frame_us={} worst_present_us={} instances={} "
                       "screens={} particles={} windows={} battery={} low_power={}",
        renderer, format_fixed(fps, 1), stats.presented, stats.skipped, average(stats.enum_us, stats.frames),
        average(stats.step_us, stats.frames), average(stats.list_us, stats.frames),
        average(stats.render_us, stats.frames), average(stats.present_us, stats.frames),
        average(stats.gpu_wait_us, stats.frames), stats.worst_frame_us, stats.worst_present_us, context.instances,
        context.screens, context.particles, context.windows, debug_bool(context.on_battery), debug_bool(context.low_power));
}

std::string snapshot_overlay_path(std::string_view path)
{
    // The match is case-sensitive and looks only at the end: "a.png" becomes "a-overlay.png",
    // while "a.PNG" becomes "a.PNG-overlay.png".
    constexpr std::string_view extension = ".png";
    if (path.ends_with(extension))
        return fmt::format("{}-overlay.png", path.substr(0, path.size() - extension.size()));
    return fmt::format("{}-overlay.png", path);
}

Rect snapshot_area(std::span<const ScreenRects> screens)
{
    if (screens.empty())
        return Rect { 0, 0, 1, 1 };
    // Starting from a real frame instead of a zero rectangle keeps the origin out of the union
    // when no screen touches it. Frames (0, 0, 1440, 900) and (-1920, 0, 0, 1080) give (-1920, 0,
    // 1440, 1080).
    Rect area = screens.front().frame;
    for (const ScreenRects& screen : screens) {
        area.l = std::min(area.l, screen.frame.l);
        area.t = std::min(area.t, screen.frame.t);
        area.r = std::max(area.r, screen.frame.r);
        area.b = std::max(area.b, screen.frame.b);
    }
    return area;
}

// The order of the pushes is the stacking order: screens first, then windows, each later box lying
// over the earlier ones.
DrawList build_desktop_picture(std::span<const ScreenRects> screens, std::span<const WindowEntry> windows, float max_scale)
{
    DrawList list = new_draw_list();
    for (const ScreenRects& screen : screens) {
        const Rect& frame = screen.frame;
        if (frame.l >= frame.r)
            continue;
        float height = static_cast<float>(frame.b) - static_cast<float>(frame.t);
        for (int band = 0; band < DESKTOP_BANDS; ++band) {
            float top = static_cast<float>(frame.t) + height * static_cast<float>(band) / 32.0f;
            Color color { 1.0f, band_channel(30.0f, 20.0f, band), band_channel(40.0f, 30.0f, band), band_channel(70.0f, 40.0f, band) };
            // Band edges are often fractional (a height of 900 gives steps of 28.125), so each
            // band reaches one unit further down to leave no seam. The next band paints over that
            // overlap.
            list.push(make_box(static_cast<float>(frame.l), top, static_cast<float>(frame.r), top + height / 32.0f + 1.0f, color));
        }
        // A menu bar is drawn only where the usable area starts below the top of the frame.
        if (frame.t < screen.usable.t)
            list.push(make_box(static_cast<float>(frame.l), static_cast<float>(frame.t), static_cast<float>(frame.r),
                static_cast<float>(screen.usable.t), MENU_BAR_COLOR));
    }
    // `windows` lists the front window first, so walking it backwards puts the front window on
    // top.
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        float l = static_cast<float>(window->rect.l);
        float t = static_cast<float>(window->rect.t);
        float r = static_cast<float>(window->rect.r);
        float b = static_cast<float>(window->rect.b);
        if (window->id == DOCK_WINDOW_ID) {
            push_box_if_not_empty(list, l, t, r, b, DOCK_COLOR);
            continue;
        }
        // The outline is a box one unit larger on each side; the window box drawn next covers all
        // but its rim.
        push_box_if_not_empty(list, l - 1.0f, t - 1.0f, r + 1.0f, b + 1.0f, WINDOW_OUTLINE_COLOR);
        push_box_if_not_empty(list, l, t, r, b, WINDOW_COLOR);
        // One scale serves every window, whichever screen it is on: at a scale of 2 the title bar
        // is 56 high.
        push_box_if_not_empty(list, l, t, r, t + TITLE_BAR_POINTS * max_scale, TITLE_BAR_COLOR);
    }
    return list;
}

// Source-over blending with premultiplied snow: its channels are added as they are, and only the
// desktop is weighted by the remaining opacity. If the lengths differ, only the common part is
// blended and the rest of `desktop` stays unchanged.
void composite_over(std::span<const uint32_t> snow, std::span<uint32_t> desktop)
{
    size_t count = std::min(snow.size(), desktop.size());
    for (size_t i = 0; i < count; ++i) {
        uint32_t over = snow[i];
        uint32_t under = desktop[i];
        uint32_t keep = 255 - (over >> 24);
        uint32_t result = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            // Multiplying by 0x8081 and shifting right by 23 divides by 255 without a division;
            // the largest product, 255 * 255 * 0x8081, still fits in 32 bits. Snow channel 128 at
            // alpha 128 over desktop 200 keeps 127: 200 * 127 / 255 = 99, and the result is 227.
            uint32_t channel = ((over >> shift) & 0xFF) + ((((under >> shift) & 0xFF) * keep * 0x8081u) >> 23);
            // The cap stops a snow channel brighter than its alpha from carrying into the
            // neighbouring channel.
            result |= std::min<uint32_t>(channel, 255) << shift;
        }
        desktop[i] = result;
    }
}

}
