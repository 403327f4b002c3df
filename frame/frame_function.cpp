// The frame function: the phases of one frame in their fixed order.

#include "frame/frame_function.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "frame/click_input.h"
#include "frame/click_phase.h"
#include "frame/frame_hooks.h"
#include "frame/live_inputs.h"
#include "motion/motion_state.h"
#include "render/screens.h"
#include "sim/snow_kinds.h"
#include "sim/step.h"
#include "weather/weather_slot.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tovrin {

// Carries one frame of snow from polling the system to the picture on the screens. run_frame
// refreshes the power, session and idle state, scans and tracks the windows and lets update_pauses
// decide; a paused frame ends there, before requests and clicks are applied. Otherwise commands,
// clicks, settings and weather go into the world, the step moves it, and run_output publishes its
// rectangles, draws it and keeps the statistics. FrameContext remembers what must last between
// frames, and comparing with it limits much of the logging and publishing to changes. The globals
// are shared across threads, the slots under their own locks.
std::atomic<bool> CLEAR_SNOW_REQUEST { false };
TreeAreaSlot TREE_AREA;
TreeHitRects TREE_HIT_RECTS;

namespace {

constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t SCAN_INTERVAL_NS = 200'000'000;
constexpr double RECENT_INPUT_SECONDS = 2.0;
constexpr int64_t RECENT_CHANGE_WHOLE_SECONDS = 2;
constexpr int64_t POWER_CHECK_WHOLE_SECONDS = 2;
constexpr int64_t REDUCE_MOTION_CHECK_WHOLE_SECONDS = 1;
constexpr int64_t PAUSED_FRAME_SLEEP_NS = 100'000'000;
constexpr float INTENSITY_BY_LEVEL[] = { 0.5f, 1.0f, 2.2f, 3.2f };
constexpr uint8_t BLIZZARD_LEVEL = 3;
constexpr float BUMP_FACTOR[] = { 0.5f, 1.0f, 2.0f };
constexpr double MOTION_SAMPLE_MAX_AGE_SECONDS = 0.5;
constexpr float STORM_FADED_OUT = 0.01f;
constexpr float DEGREES_TO_RADIANS = 0.017453292f;
constexpr float SLIDE_SMOOTHING = 0.3f;
constexpr float SLIDE_PUSH_FACTOR = -0.075f;
constexpr float SLIDE_PUSH_LIMIT = 20'000.0f;
constexpr float SWIPE_SECONDS = 1.5f;
constexpr int64_t SLID_HOLD_NS = 2 * NS_PER_SECOND;
constexpr int64_t PILES_LINE_NS = 500'000'000;
constexpr int64_t FIRST_LINE_WHOLE_SECONDS = 5;
constexpr int64_t STATS_WHOLE_SECONDS = 60;

// A `later` that lies before `earlier` counts as 0, so the unsigned microseconds derived from this
// cannot wrap to a huge time.
int64_t elapsed_ns(Instant earlier, Instant later) { return later.ns > earlier.ns ? later.ns - earlier.ns : 0; }
int64_t whole_seconds(Instant earlier, Instant later) { return elapsed_ns(earlier, later) / NS_PER_SECOND; }
uint64_t elapsed_us(Instant earlier, Instant later) { return static_cast<uint64_t>(elapsed_ns(earlier, later)) / 1000; }
// Whole seconds and the remainder are converted separately: 2,500,000,000 ns gives 2 + 0.5.
float seconds_f32(Instant earlier, Instant later)
{
    int64_t elapsed = elapsed_ns(earlier, later);
    return static_cast<float>(elapsed / NS_PER_SECOND) + static_cast<float>(elapsed % NS_PER_SECOND) / 1e9f;
}

// Keeps the order of the screens; run_output relies on it when it takes the first area for the
// trees.
std::vector<GroundArea> ground_areas(const std::vector<ScreenRects>& screens)
{
    std::vector<GroundArea> areas;
    areas.reserve(screens.size());
    for (const ScreenRects& screen : screens)
        areas.push_back(GroundArea { screen.frame, screen.usable.l, screen.usable.t, screen.usable.r, screen.usable.b });
    return areas;
}

// None without a built-in screen or with an index past the list, as may happen while screens
// change; apply_motion then leaves the input's motion untouched.
std::optional<Rect> sensor_screen(const ScreensMessage& screens)
{
    if (screens.has_builtin == 1 && screens.builtin_index < screens.rects.size())
        return screens.rects[screens.builtin_index].frame;
    return std::nullopt;
}

// Turns the sideways movement of the overlays between two scans into a push on the snow. Speed is
// in screen widths per second, its change is smoothed, and the push points against the
// acceleration. On a screen 1000 wide, a move from 0 to 100 in 0.1 s from rest gives speed 1, raw
// acceleration 10, smoothed 3 and push 1000 * 3 * -0.075 = -225.
void apply_slide_impulse(FrameContext& context, Instant current, int64_t scan_interval_ns)
{
    SnowWorld& world = context.world;
    const ScanState& scan = context.scan;
    double interval = std::max(static_cast<double>(scan_interval_ns) / 1e9, 0.001);
    for (size_t i = 0; i < scan.overlay_offsets.size(); ++i) {
        // The record is made before the screen test, so slides[i] exists for each offset even when
        // the scan and the screen list differ in length.
        if (context.slides.size() <= i)
            context.slides.resize(i + 1);
        if (i >= context.screens->rects.size())
            continue;
        SlideRecord& record = context.slides[i];
        int32_t current_offset = scan.overlay_offsets[i].dx;
        int32_t previous_offset = record.previous_offset;
        bool slid = i < scan.slid_off.size() && scan.slid_off[i];
        const Rect& frame = context.screens->rects[i].frame;
        float width = static_cast<float>(frame.width());

        if (slid) {
            if (!record.slid_since)
                record.slid_since = current;
            // A screen that stays slid off with its offset at rest stops holding motion after two
            // seconds; until then, or while the offset moves, the hold is kept at 1 or more.
            bool hold_over = current_offset == 0 && previous_offset == 0 && elapsed_ns(*record.slid_since, current) >= SLID_HOLD_NS;
            if (!hold_over)
                world.motion_hold = std::max(world.motion_hold, 1.0f);
        } else {
            record.slid_since.reset();
            // The previous offset is tested too, so the scan in which the overlay arrives back at
            // 0 still holds motion.
            if (current_offset != 0 || previous_offset != 0)
                world.motion_hold = std::max(world.motion_hold, 1.0f);
        }

        float velocity = 0.0f;
        float acceleration = 0.0f;
        // Both offsets become floats before the subtraction, so extreme values cannot overflow an
        // int32_t. A jump over half the width is taken as no measurable slide: on a screen 1000
        // wide, 501 is ignored and 500 is measured.
        float jump = std::abs(static_cast<float>(current_offset) - static_cast<float>(previous_offset));
        // A screen without width has no speed to speak of (and would divide by zero).
        bool measurable = current >= context.pauses.resume_deadline && !(jump > width * 0.5f) && !slid && width > 0.0f;
        if (measurable) {
            float interval_f32 = static_cast<float>(interval);
            velocity = (static_cast<float>(current_offset) - static_cast<float>(previous_offset)) / interval_f32 / width;
            // Moves the stored acceleration 30 percent of the way to the new value, so one uneven
            // scan does not give a full kick.
            acceleration = ((velocity - record.velocity) / interval_f32 - record.acceleration) * SLIDE_SMOOTHING + record.acceleration;
        }
        float push = std::clamp(width * acceleration * SLIDE_PUSH_FACTOR, -SLIDE_PUSH_LIMIT, SLIDE_PUSH_LIMIT);
        // Zero clears the push but leaves the swipe's other values in place; a new push replaces
        // the whole swipe and restarts its 1.5 seconds.
        if (push == 0.0f) {
            if (world.swipe)
                world.swipe->push = 0.0f;
        } else {
            world.swipe = Swipe { frame, push, SWIPE_SECONDS };
        }
        // Stored even when nothing could be measured: speed and acceleration are then 0, so the
        // next measurement starts from rest but from the right offset.
        record.previous_offset = current_offset;
        record.velocity = velocity;
        record.acceleration = acceleration;
    }
}

void apply_motion(FrameContext& context, FrameInput& input, Instant current)
{
    std::optional<Rect> screen = sensor_screen(*context.screens);
    const Opts& opts = *OPTS;
    // A script replaces the sensor completely, and its jolts are not scaled by the bump level.
    if (opts.fake_motion) {
        if (!screen)
            return;
        ScriptedMotion motion = scripted_motion(*opts.fake_motion, seconds_f32(context.thread_started_at, current));
        input.sensor_screen = screen;
        input.gravity_x = motion.gravity_x;
        input.gravity_y = motion.gravity_y;
        input.lid_rate = motion.lid_rate;
        input.yaw = motion.yaw;
        input.jolt = motion.jolt;
        input.jolt_x = motion.jolt_x;
        return;
    }
    std::optional<MotionReading> reading = take_motion_reading();
    if (!reading || !screen)
        return;
    // An old reading is dropped rather than held, so a sensor that stops delivering does not leave
    // the snow tilted.
    if (elapsed_seconds(reading->sampled_at, current) > MOTION_SAMPLE_MAX_AGE_SECONDS)
        return;
    // Levels above 2 use the last factor. It scales the jolts alone; gravity, lid rate and yaw go
    // through as measured.
    float bump = BUMP_FACTOR[std::min<uint8_t>(read_live_snow_settings().bump_level, 2)];
    input.sensor_screen = screen;
    input.jolt_x = reading->mapped.jolt_x * bump;
    input.jolt = reading->mapped.jolt_y * bump;
    input.gravity_x = reading->mapped.gx;
    input.gravity_y = reading->mapped.gy;
    input.lid_rate = reading->mapped.lid_rate;
    input.yaw = reading->mapped.yaw_rate;
}

// Sums the column heights for each window pile and over all ground piles together. A window 42
// with columns 1.5 and 2.5 shows as "42:4".
std::string format_piles_line(const SnowWorld& world)
{
    std::string piles = "[";
    bool first = true;
    for (const auto& [id, pile] : world.window_piles) {
        double total = 0.0;
        for (float height : pile.columns)
            total += height;
        if (!first)
            piles += ", ";
        first = false;
        piles += debug_quoted(fmt::format("{}:{}", static_cast<int64_t>(id), format_fixed(total, 0)));
    }
    piles += "]";
    double ground = 0.0;
    for (const GroundPile& pile : world.ground_piles)
        for (float height : pile.columns)
            ground += height;
    const LostSnow& lost = world.lost;
    return fmt::format("piles: {} ground={} air={} parts={} lost wall/blocked/offscreen/cap/dust/full=[{}, {}, {}, {}, {}, {}]",
        piles, format_fixed(ground, 0), format_fixed(total_clump_snow(world), 0), world.particles.size(),
        format_fixed(lost.wall, 0), format_fixed(lost.blocked, 0), format_fixed(lost.offscreen, 0),
        format_fixed(lost.cap, 0), format_fixed(lost.dust, 0), format_fixed(lost.full, 0));
}

void run_output(FrameContext& context, Instant step_start, uint64_t enum_us)
{
    SnowWorld& world = context.world;
    const Opts& opts = *OPTS;

    if (opts.debug_windows) {
        Instant current = now();
        if (elapsed_ns(context.output.piles_line_at, current) >= PILES_LINE_NS) {
            context.output.piles_line_at = current;
            log_line(format_piles_line(world));
        }
    }
    {
        // Held for the copy alone: the event tap takes the same lock while it decides a press, so
        // drawing must not happen under it.
        std::lock_guard guard(SNOW_GRAB_RECTS.lock);
        SNOW_GRAB_RECTS.rects = world.grab_rects;
    }
    frame_tree_hooks().publish_tree_output(world);

    // The trees stand in the first screen's usable rectangle, above its ground line.
    std::optional<Rect> tree_area;
    if (!world.ground_areas.empty()) {
        const GroundArea& ground = world.ground_areas.front();
        tree_area = Rect { ground.usable_l, ground.usable_t, ground.usable_r, ground.ground_y };
    }
    // Compared with the frame's own copy, so an unchanged area costs no lock. Without ground areas
    // the published area becomes none.
    if (tree_area != context.output.tree_area) {
        context.output.tree_area = tree_area;
        std::lock_guard guard(TREE_AREA.lock);
        TREE_AREA.rect = tree_area;
    }

    bool holding = world.ball_drag.has_value();
    size_t balls = world.balls.size();
    size_t faces = static_cast<size_t>(std::count_if(world.balls.begin(), world.balls.end(), [](const Ball& ball) { return ball.face.has_value(); }));
    // Logged when one of the three values changes, not at each frame.
    if (holding != context.output.snowball_holding || balls != context.output.snowball_balls || faces != context.output.snowball_faces) {
        log_line(fmt::format("snowballs: holding={} balls={} faces={}", debug_bool(holding), balls, faces));
        context.output.snowball_holding = holding;
        context.output.snowball_balls = balls;
        context.output.snowball_faces = faces;
    }

    FrameTimes times;
    times.enum_us = enum_us;
    Instant list_start = now();
    // The step time runs from step_start in run_frame, so it also covers the motion input, the
    // tree hooks and the publishing above.
    times.step_us = elapsed_us(step_start, list_start);
    build_draw_list(world, context.scene);
    Instant present_start = now();
    times.list_us = elapsed_us(list_start, present_start);
    PresentResult result = present_frame(context.gpu_renderer, context.targets, context.screens->layers, context.scene.draw_list);
    // A GL failure hands drawing to the CPU rasteriser for the rest of the run.
    if (!context.gpu_renderer)
        context.renderer_name = "cpu";
    uint64_t around = elapsed_us(present_start, now());
    // Rendering is what remains of the call after presenting: 5000 us around and 3000 us
    // presenting give 2000. The test keeps the unsigned difference from wrapping if presenting
    // reports more.
    times.render_us = around > result.present_us ? around - result.present_us : 0;
    times.present_us = result.present_us;
    times.gpu_wait_us = result.gpu_wait_us;
    times.presented = result.presented;
    // Counts frames in a row that were not presented and stops at the maximum instead of wrapping
    // to 0, which would look like a success.
    if (result.presented)
        context.empty_frames = 0;
    else if (context.empty_frames < UINT32_MAX)
        context.empty_frames += 1;

    if (!context.snapshot_done && seconds_f32(context.thread_started_at, now()) >= opts.snapshot_after) {
        // Set even when no snapshot was asked for, so the time is not tested again. The snapshot
        // builds its own scene and leaves the one just drawn alone.
        context.snapshot_done = true;
        if (opts.snapshot) {
            Scene snapshot_scene;
            build_draw_list(world, snapshot_scene);
            write_snapshot(*opts.snapshot, snapshot_scene.draw_list, context.tracking.ground_screens, context.windows, MAX_BACKING_SCALE.load());
        }
    }

    Instant current = now();
    // run_frame does not set frame_started_at, so the caller must renew it before each frame. A
    // snapshot written above counts towards this frame's time.
    times.frame_us = elapsed_us(context.frame_started_at, current);
    add_frame_times(context.window_stats, times);
    add_frame_times(context.run_stats, times);
    if (!context.output.first_five_written && whole_seconds(context.thread_started_at, current) >= FIRST_LINE_WHOLE_SECONDS) {
        context.output.first_five_written = true;
        log_line(format_first_five_line(context.renderer_name, context.run_stats));
    }
    // Paused frames do not get here, so a window can last well over 60 seconds; the line is
    // therefore given the real elapsed time. run_stats is not reset and keeps covering the whole
    // run.
    if (whole_seconds(context.output.stats_window_start, current) >= STATS_WHOLE_SECONDS) {
        StatsContext stats;
        stats.instances = context.gpu_renderer ? last_instance_count(*context.gpu_renderer) : 0;
        stats.screens = context.screens->layers.size();
        stats.particles = world.particles.size();
        stats.windows = context.windows.size();
        stats.on_battery = context.on_battery;
        stats.low_power = context.low_power;
        log_line(format_stats_line(context.renderer_name, context.window_stats,
            elapsed_seconds(context.output.stats_window_start, current), stats));
        context.window_stats = FrameStats {};
        context.output.stats_window_start = current;
    }
}

}

// Keeps a pointer to `desktop`, which must outlive the context, and takes over the world.
FrameContext new_frame_context(Platform& desktop, SnowWorld world, Instant start)
{
    FrameContext context;
    context.desktop = &desktop;
    // Ten seconds back is past the check intervals of 1 and 2 seconds, so reduced motion and power
    // are both read in the first frame.
    context.reduce_motion_checked_at = Instant { start.ns - 10 * NS_PER_SECOND };
    context.world = std::move(world);
    context.power_checked_at = Instant { start.ns - 10 * NS_PER_SECOND };
    context.pauses.resume_deadline = start;
    context.thread_started_at = start;
    // Counts as a change of the window list, so the first two seconds scan at each frame even
    // without user input.
    context.tracking.window_list_changed_at = start;
    context.last_scan_at = start;
    context.windows.reserve(64);
    context.previous_step_at = start;
    context.output.piles_line_at = start;
    context.output.stats_window_start = start;
    context.frame_started_at = start;
    return context;
}

float seconds_since_thread_start(const FrameContext& context, Instant current)
{
    return seconds_f32(context.thread_started_at, current);
}

// The first match names the reason: a locked screen whose display also sleeps gives "screen
// locked". With ignore_lock the same state gives "display asleep", since the option skips the lock
// alone.
std::optional<std::string> session_pause_reason(Session& session, bool ignore_lock)
{
    bool asleep = session.display_asleep();
    if (!ignore_lock && session.screen_locked())
        return "screen locked";
    if (asleep)
        return "display asleep";
    if (session.screen_saver_running())
        return "screen saver";
    return std::nullopt;
}

// While weather is in use it alone sets the level, and the user's amount is ignored; weather
// without snow gives no level. The level is kept even when snowing is false, so callers must test
// both.
Intensity snow_intensity(bool snowing, uint8_t amount_level, bool weather, bool weather_snowing, uint8_t weather_level,
    bool on_battery, bool low_power, std::optional<float> intensity_option)
{
    Intensity result;
    if (!weather)
        result.level = amount_level;
    else if (weather_snowing)
        result.level = weather_level;
    // Keeps the table index below in range: level 7 becomes 3 and gives 3.2.
    if (result.level)
        result.level = std::min(*result.level, BLIZZARD_LEVEL);
    if (result.level && snowing)
        result.intensity = INTENSITY_BY_LEVEL[*result.level];
    // Battery and low power together halve once, so level 3 gives 1.6 and not 0.8.
    if (on_battery || low_power)
        result.intensity *= 0.5f;
    // Comes after the halving so that a fixed intensity is used exactly as given, on battery too.
    if (intensity_option && snowing)
        result.intensity = *intensity_option;
    return result;
}

// Segments include their start but not their end. Where they overlap, the later one in the list
// wins for the keys it names, and the others keep their values. Unknown keys are ignored.
ScriptedMotion scripted_motion(const Script& script, float seconds)
{
    float lid = 90.0f;
    float tilt = 0.0f;
    ScriptedMotion motion;
    for (const ScriptSegment& segment : script.segments) {
        if (!(segment.start <= seconds && seconds < segment.end))
            continue;
        for (const auto& [key, value] : segment.values) {
            if (key == "lid")
                lid = value;
            else if (key == "tilt")
                tilt = value;
            else if (key == "lidrate")
                motion.lid_rate = value;
            else if (key == "yaw")
                motion.yaw = value;
            else if (key == "jolt")
                motion.jolt = value;
            else if (key == "jolt_x")
                motion.jolt_x = value;
        }
    }
    // Gravity shrinks as the lid leaves the upright 90 degrees: lid 30 and tilt 0 give (0, 0.5).
    // An angle with a negative sine gives no gravity instead of one pointing upwards.
    float open = std::max(std::sin(lid * DEGREES_TO_RADIANS), 0.0f);
    motion.gravity_x = std::sin(tilt * DEGREES_TO_RADIANS) * open;
    motion.gravity_y = std::cos(tilt * DEGREES_TO_RADIANS) * open;
    return motion;
}

void run_frame(FrameContext& context)
{
    const FrameTreeHooks& hooks = frame_tree_hooks();
    const Opts& opts = *OPTS;
    Platform& desktop = *context.desktop;
    Session& session = *desktop.session;
    SnowWorld& world = context.world;

    Instant current = now();
    if (whole_seconds(context.reduce_motion_checked_at, current) >= REDUCE_MOTION_CHECK_WHOLE_SECONDS) {
        context.reduce_motion_checked_at = current;
        bool reduce = session.reduce_motion();
        world.reduce_motion = reduce;
        hooks.set_tree_reduce_motion(world, reduce);
    }

    // Whole seconds are rounded down, so 1.9 s still counts as 1. While the snow runs, a new lock
    // or sleep is thus noticed only at the next power check.
    if (whole_seconds(context.power_checked_at, current) < POWER_CHECK_WHOLE_SECONDS) {
        // While the session pauses the snow it is checked every frame, so the
        // end of a lock or sleep is noticed at once.
        if (context.session_reason)
            context.session_reason = session_pause_reason(session, opts.ignore_lock);
    } else {
        context.power_checked_at = current;
        PowerState power = session.power();
        if (power.on_battery != context.on_battery || power.low_power_mode != context.low_power)
            log_line(fmt::format("power: battery={} low_power={}", debug_bool(power.on_battery), debug_bool(power.low_power_mode)));
        context.on_battery = power.on_battery;
        context.low_power = power.low_power_mode;
        context.session_reason = session_pause_reason(session, opts.ignore_lock);
    }

    context.idle_seconds = session.seconds_since_last_input();

    // Read once, so the radius, the scan, the tracking and the pointer of this frame use the same
    // scale even if the screens change meanwhile.
    float scale = MAX_BACKING_SCALE.load();
    world.corner_radius = std::max(context.corner_radius_points * scale, 0.0f);

    Instant scan_decision = now();
    // Taken before last_scan_at is overwritten, because apply_slide_impulse later divides by the
    // time between the two scans.
    int64_t scan_interval_ns = elapsed_ns(context.last_scan_at, scan_decision);
    bool scanned = false;
    if (!context.session_reason) {
        bool recent_input = context.idle_seconds < RECENT_INPUT_SECONDS;
        bool recent_change = whole_seconds(context.tracking.window_list_changed_at, scan_decision) < RECENT_CHANGE_WHOLE_SECONDS;
        // Recent input or a recent change of the window list scans at each frame; otherwise five
        // scans a second are enough. A session pause stops scanning.
        if (recent_input || recent_change || scan_interval_ns >= SCAN_INTERVAL_NS) {
            context.last_scan_at = scan_decision;
            scan_windows(desktop, *context.screens, context.windows, context.scan, scale);
            scanned = true;
        }
    }

    TrackingFrame tracking { context.windows, context.scan, *context.screens, scanned, scale, context.corner_radius_points,
        context.toolbar_corner_radius_points, context.os_major_version, opts.debug_windows, world.corner_radii, world.clear_ground };
    // Runs without a new scan as well; `scanned` tells it whether the windows are fresh. It comes
    // before update_pauses.
    track_windows(tracking, context.tracking, *desktop.window_list);
    uint64_t enum_us = elapsed_us(scan_decision, now());
    update_pauses(context.pauses, context.scan, *context.screens, context.session_reason, world, *desktop.main_queue);

    if (const auto& reason = context.pauses.pause_reason) {
        hooks.leave_tree_edit_mode();
        bool shy = *reason == SHARING_SCREEN_REASON || *reason == SNOWMEN_HIDDEN_REASON;
        // The shy overlays keep their last picture while the main thread fades them out.
        if (!context.empty_frame_presented && !shy) {
            // One empty picture clears the snow, and the flag keeps later paused frames from
            // presenting it again.
            context.scene.draw_list.clear();
            present_frame(context.gpu_renderer, context.targets, context.screens->layers, context.scene.draw_list);
            context.empty_frame_presented = true;
        }
        // Limits a paused loop to about ten rounds a second. Renewing previous_step_at afterwards
        // keeps the length of the pause out of the first dt.
        clock().sleep_ns(PAUSED_FRAME_SLEEP_NS);
        context.previous_step_at = now();
        return;
    }
    if (context.empty_frame_presented) {
        context.empty_frame_presented = false;
        // The first frame after a pause is drawn in full, as on new screens.
        if (context.gpu_renderer)
            invalidate_previous_frame(*context.gpu_renderer);
    }

    // The exchange uses a request up once; one made during a pause waits until here.
    if (CLEAR_SNOW_REQUEST.exchange(false))
        clear_all_snow(world);
    hooks.apply_pending_tree_command(world);
    apply_queued_clicks(world);
    // Read after the command and the clicks, so a change of mode they make already holds for this
    // step.
    world.edit_mode = hooks.tree_edit_mode();

    Instant step_instant = now();
    float dt = static_cast<float>(elapsed_seconds(context.previous_step_at, step_instant));
    context.previous_step_at = step_instant;

    std::optional<Vec2> pointer;
    if (std::optional<PointPosition> position = session.pointer())
        pointer = Vec2 { static_cast<float>(position->x) * scale, static_cast<float>(position->y) * scale };

    std::optional<WeatherEffect> weather = weather_effect();
    LiveSnowSettings live = read_live_snow_settings();
    bool snowing = live.snowing;
    Intensity intensity = snow_intensity(snowing, live.amount_level, weather.has_value(), weather && weather->snowing,
        weather ? weather->level : 0, context.on_battery, context.low_power, opts.intensity);
    Instant step_start = now();
    world.weather_wind = weather ? weather->wind_push : 0.0f;
    world.gustiness = weather ? weather->gustiness : 0.0f;
    world.melt = weather && weather->thaw == 1;
    uint8_t kind = weather ? weather->snow_type : live.snow_kind;
    // The unclamped number is remembered, so a kind above 4 is loaded once as 4 and not again at
    // each frame. A snow override wins over each kind.
    if (kind != context.previous_snow_kind) {
        if (context.snow_override)
            world.snow = *context.snow_override;
        else if (std::optional<SnowKindParams> params = snow_kind_by_number(std::min<uint8_t>(kind, 4)))
            world.snow = *params;
        context.previous_snow_kind = kind;
    }
    bool storm_wanted = snowing && intensity.level == BLIZZARD_LEVEL;
    // A new storm draws its side at random, but one that returns before the last has faded keeps
    // its direction. The test needs the old storm_wanted, so it comes before the assignment.
    if (storm_wanted && !world.storm_wanted && world.storm < STORM_FADED_OUT)
        world.wind_direction = world.rng.next_f32() < 0.5f ? -1.0f : 1.0f;
    world.storm_wanted = storm_wanted;

    // The first entry that is not the Dock is the front window and its top is marked visible. With
    // no such entry the front window stays none.
    world.front_window.reset();
    for (WindowEntry& entry : context.windows) {
        if (entry.id == DOCK_WINDOW_ID)
            continue;
        entry.top_visible = true;
        world.front_window = entry.rect;
        break;
    }

    // Without a new scan the offsets are unchanged, and the slide would be measured as standing
    // still.
    if (scanned)
        apply_slide_impulse(context, now(), scan_interval_ns);

    FrameInput input;
    apply_motion(context, input, now());
    // Handed over after the front window's top was marked, so the step sees that mark.
    input.windows = context.windows;
    input.ground_areas = ground_areas(context.tracking.ground_screens);
    input.blocked_rects = context.pauses.frame_blocked_rects;
    input.keep_ids.reserve(context.scan.keep_ids.size());
    for (int64_t id : context.scan.keep_ids)
        input.keep_ids.push_back(window_key(id));
    input.dt = dt;
    input.intensity = intensity.intensity;
    input.pointer = pointer;
    input.shift = session.shift_down();

    // The input must be complete here, since the tree hook and the step both use it. The second
    // hook runs before run_output, so the trees are up to date when they are published and drawn.
    hooks.update_trees_before_step(world, input);
    step_world(world, input);
    hooks.update_trees_after_step(world, dt);

    run_output(context, step_start, enum_us);
}

void reset_frame_function_for_test()
{
    // The first lock ends with its own block, so the two slot locks are not held together.
    CLEAR_SNOW_REQUEST.store(false);
    {
        std::lock_guard guard(TREE_AREA.lock);
        TREE_AREA.rect.reset();
    }
    std::lock_guard guard(TREE_HIT_RECTS.lock);
    TREE_HIT_RECTS.rects.clear();
}

}
