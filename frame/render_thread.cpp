// The render thread's loop: screen-set hand-over, one frame per pass, pacing.

#include "frame/render_thread.h"

#include "base/log.h"
#include "base/numbers.h"
#include "config/options.h"
#include "frame/frame_hooks.h"
#include "frame/frame_pacing.h"
#include "render/renderer_startup.h"
#include "render/screens.h"
#include "sim/random.h"
#include "sim/snow_kinds.h"
#include "sim/step.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace tovrin {

// Runs one frame per pass on a thread of its own until QUIT_REQUESTED is set. Before the loop,
// run_render_thread builds the world and the frame context and fills the context from the
// arguments, the options and the OS version. Each pass then checks the quit-after limit, takes a
// newer screen set if there is one, runs the frame and sleeps for the rest of its period. Screens
// arrive through SCREENS_MAILBOX and SCREENS_GENERATION, and SCREENS_GENERATION_SEEN reports back
// which generation was taken.
std::atomic<bool> QUIT_REQUESTED { false };

namespace {

constexpr int64_t WAITING_FOR_SCREENS_SLEEP_NS = 50'000'000;
constexpr uint64_t SEED_BEFORE_1970 = 0x9E3779B97F4A7C15ull;
// Floor for the scale the world is made with: a MAX_BACKING_SCALE of 0 still gives 0.5.
constexpr float MIN_WORLD_SCALE = 0.5f;

[[noreturn]] void end_process_now() { ::_exit(0); }

}

std::optional<SnowKindParams> snow_override_from_arguments(std::span<const std::string> arguments)
{
    constexpr std::string_view OPTION = "--snow";
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // A "--snow" that ends the list has no name after it; it fails this test and the next one,
        // and is ignored.
        if (argument == OPTION && i + 1 < arguments.size())
            return lookup_snow_kind(arguments[i + 1]);
        // The '=' test keeps longer options that merely begin with "--snow" from matching.
        if (argument.starts_with(OPTION) && argument.size() > OPTION.size() && argument[OPTION.size()] == '=')
            return lookup_snow_kind(argument.substr(OPTION.size() + 1));
    }
    return std::nullopt;
}

// Version 15 gives 10 and 10, version 26 gives 16 and 26 with a toolbar, and version 27 gives 16
// for both.
CornerRadii corner_radii_for(int64_t os_major_version)
{
    if (os_major_version < 26)
        return { 10.0f, 10.0f };
    if (os_major_version == 26)
        return { 16.0f, 26.0f };
    return { 16.0f, 16.0f };
}

uint64_t world_seed(int64_t wall_ns)
{
    if (wall_ns < 0)
        return SEED_BEFORE_1970;
    return rng_seed_from_wall_ns(wall_ns);
}

bool take_new_screen_set(FrameContext& context, uint64_t& generation_taken)
{
    // Read before the mailbox is emptied. If a newer set slips in between, it is taken now under
    // the older number; the next pass sees the generation move, finds the slot empty and only
    // records the number.
    uint64_t generation = SCREENS_GENERATION.load();
    if (generation == generation_taken)
        return false;
    std::optional<ScreensMessage> message;
    {
        std::lock_guard guard(SCREENS_MAILBOX.lock);
        message = std::move(SCREENS_MAILBOX.message);
        // A moved-from optional still holds a value, so without this reset the next generation
        // change could take an emptied message as a new set.
        SCREENS_MAILBOX.message.reset();
    }
    bool taken = message.has_value();
    if (message) {
        std::vector<std::optional<ScreenTarget>> targets;
        targets.reserve(message->layers.size());
        for (const ScreenLayer& layer : message->layers)
            targets.push_back(make_screen_target(layer));
        context.targets = std::move(targets);
        context.screens = std::move(message);
        // A pause on the new screens presents its empty frame again.
        context.empty_frame_presented = false;
        // The first frame on new screens is drawn even when it equals the last one.
        if (context.gpu_renderer)
            invalidate_previous_frame(*context.gpu_renderer);
    }
    // The generation counts as taken even when the slot was empty, so the
    // overlays it replaced can be retired.
    SCREENS_GENERATION_SEEN.store(generation);
    generation_taken = generation;
    return taken;
}

void run_render_thread(const RenderThreadConfig& config)
{
    Platform& desktop = *config.desktop;
    const FrameTreeHooks& hooks = frame_tree_hooks();
    float scale = MAX_BACKING_SCALE.load();
    SnowWorld world = make_world(std::max(scale, MIN_WORLD_SCALE), world_seed(clock().wall_ns()));
    hooks.apply_stored_trees(world);

    auto context = std::make_unique<FrameContext>(new_frame_context(desktop, std::move(world), now()));
    std::vector<std::string> arguments = process_arguments();
    context->snow_override = snow_override_from_arguments(arguments);
    context->os_major_version = desktop.session->os_major_version();
    CornerRadii radii = corner_radii_for(context->os_major_version);
    context->corner_radius_points = radii.plain;
    context->toolbar_corner_radius_points = radii.toolbar;
    log_line(fmt::format("window corner radius {} pt, {} pt with a toolbar", format_number(radii.plain), format_number(radii.toolbar)));
    const Opts& opts = *OPTS;
    context->snapshot_done = !opts.snapshot;
    context->gpu_renderer = take_chosen_renderer();
    context->renderer_name = context->gpu_renderer ? "metal" : "cpu";

    uint64_t generation_taken = 0;
    while (!QUIT_REQUESTED.load()) {
        // Tested before the screens are, so the limit also ends a run that never receives a screen
        // set.
        if (opts.quit_after && seconds_since_thread_start(*context, now()) > *opts.quit_after) {
            log_line("quit-after reached");
            QUIT_REQUESTED.store(true);
            if (config.end_process)
                config.end_process();
            else
                end_process_now();
            break;
        }
        take_new_screen_set(*context, generation_taken);
        if (!context->screens) {
            hooks.leave_tree_edit_mode();
            clock().sleep_ns(WAITING_FOR_SCREENS_SLEEP_NS);
            continue;
        }
        context->frame_started_at = now();
        run_frame(*context);
        // Worked out after run_frame, so the period follows the context's values as this frame
        // left them.
        int64_t period = frame_period_ns(context->empty_frames, context->on_battery, context->low_power, context->idle_seconds);
        Session* session = desktop.session;
        // The sleep gets a callable instead of idle_seconds, so it can ask for the latest input
        // time while it waits.
        sleep_rest_of_frame(context->frame_started_at, period, context->empty_frames,
            [session] { return session->seconds_since_last_input(); });
    }
}

std::thread start_render_thread(RenderThreadConfig config)
{
    // The closure owns the config, which keeps the reference given to run_render_thread valid for
    // the thread's whole life. The Platform behind config.desktop is only pointed to and must
    // outlive the thread.
    std::thread thread([config = std::move(config)] {
        ::pthread_setname_np(::pthread_self(), "render");
        run_render_thread(config);
    });
    return thread;
}

}
