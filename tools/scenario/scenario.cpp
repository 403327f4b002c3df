// A headless snow scenario: steps a scripted desktop for a number of simulated
// seconds and prints the piles line every ten seconds, so a person can see
// what the world did. A window is shaken at a third of the run and closed at
// two thirds.
//
// Usage: tovrin-scenario [seconds] [intensity] [snow kind]

#include "base/numbers.h"
#include "sim/snow_kinds.h"
#include "sim/step.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Runs a simulated desktop at a fixed time step and prints where the snow has gone. The arguments
// set the length, the intensity and the kind of snow; then each pass of the loop moves the
// scripted window, rebuilds the window list, steps the world once and prints a line on selected
// frames. The world carries all state between steps, and simulated time does not depend on how
// fast the loop runs.
constexpr float FRAME_SECONDS = 1.0f / 60.0f;
constexpr int FRAMES_PER_REPORT = 600;

GroundArea screen(int32_t l, int32_t r)
{
    GroundArea area;
    area.rect = { l, 0, r, 1080 };
    area.usable_l = l;
    area.usable_t = 25;
    area.usable_r = r;
    area.ground_y = 1060;
    return area;
}

std::string piles_line(const SnowWorld& world)
{
    std::vector<std::string> piles;
    for (const auto& [id, pile] : world.window_piles) {
        double total = 0.0;
        for (float height : pile.columns)
            total += height;
        piles.push_back(fmt::format("\"{}:{}\"", static_cast<int64_t>(id), format_fixed(total, 0)));
    }
    double ground = 0.0;
    for (const auto& pile : world.ground_piles) {
        for (float height : pile.columns)
            ground += height;
    }
    const LostSnow& lost = world.lost;
    return fmt::format("piles: [{}] ground={} air={} parts={} lost wall/blocked/offscreen/cap/dust/full=[{}, {}, {}, {}, {}, {}]",
        fmt::join(piles, ", "), format_fixed(ground, 0), format_fixed(total_clump_snow(world), 0), world.particles.size(),
        format_fixed(lost.wall, 0), format_fixed(lost.blocked, 0), format_fixed(lost.offscreen, 0),
        format_fixed(lost.cap, 0), format_fixed(lost.dust, 0), format_fixed(lost.full, 0));
}

int run(int argc, char** argv)
{
    float seconds = 120.0f;
    float intensity = 1.0f;
    SnowKindParams snow = default_snow_kind();
    if (argc > 1) {
        auto parsed = parse_number<float>(argv[1]);
        // Written as a negated comparison so that NaN, which fails every comparison, is rejected
        // too.
        if (!parsed || !(*parsed > 0.0f) || *parsed > 86'400.0f) {
            std::fprintf(stderr, "seconds must be a number above 0 and at most 86400\n");
            return 2;
        }
        seconds = *parsed;
    }
    if (argc > 2) {
        auto parsed = parse_number<float>(argv[2]);
        if (!parsed || !(*parsed >= 0.0f) || *parsed > 100.0f) {
            std::fprintf(stderr, "intensity must be a number from 0 to 100\n");
            return 2;
        }
        intensity = *parsed;
    }
    if (argc > 3) {
        auto kind = lookup_snow_kind(argv[3]);
        if (!kind) {
            std::fprintf(stderr, "unknown snow kind; one of dry_powder, fresh, settled, wet_sticky, icy\n");
            return 2;
        }
        snow = *kind;
    }

    SnowWorld world = make_world(1.0f, 0x5CE7A210ull);
    world.snow = snow;
    world.corner_radius = 10.0f;

    FrameInput input;
    input.dt = FRAME_SECONDS;
    input.intensity = intensity;
    input.ground_areas = { screen(0, 1920), screen(1920, 3840) };

    // Rounded because the float quotient can fall just short: 120 seconds divides to slightly
    // under 7200, and truncating would drop a frame. Those 7200 frames put the shake at 2400 to
    // 2459 and the close at 4800.
    auto frames = round_to<int64_t>(seconds / FRAME_SECONDS);
    int64_t shake_start = frames / 3;
    int64_t shake_end = shake_start + 60;
    int64_t close_at = 2 * frames / 3;
    Rect shaken { 1000, 450, 1700, 950 };

    for (int64_t frame = 1; frame <= frames; ++frame) {
        if (frame >= shake_start && frame < shake_end) {
            // The direction flips every 12 frames, so the window swings 216 pixels each way. Five
            // swings end on a rightward one, leaving it 216 pixels right of its start, still
            // within the first screen.
            int32_t dx = ((frame - shake_start) / 12) % 2 == 0 ? 18 : -18;
            shaken.l += dx;
            shaken.r += dx;
        }
        input.windows = { { DOCK_WINDOW_ID, { 400, 1000, 1520, 1080 }, true }, { 11, { 200, 300, 900, 800 }, true } };
        // Closing is expressed by absence: from close_at on, window 12 is no longer in the list.
        if (frame < close_at)
            input.windows.push_back({ 12, shaken, true });
        input.windows.push_back({ 13, { 2200, 200, 3400, 900 }, true });
        step_world(world, input);

        // The extra conditions report the state just after the shake, at the close and at the end,
        // even between the regular reports.
        if (frame % FRAMES_PER_REPORT == 0 || frame == frames || frame == shake_end || frame == close_at)
            std::printf("t=%s %s\n", format_fixed(world.time, 1).c_str(), piles_line(world).c_str());
    }
    return 0;
}

}
}

int main(int argc, char** argv)
{
    return tovrin::run(argc, argv);
}
