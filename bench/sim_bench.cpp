// Speed of the snow world: a full step at the particle cap on two 4K screens
// with 30 windows (also with the pointer ploughing, a window shaken and a
// thaw), and the hot helpers on their own.

#include "sim/pile_columns.h"
#include "sim/step.h"
#include "sim/wind.h"

#include <benchmark/benchmark.h>

namespace tovrin {
namespace {

// Times whole world steps on a scripted desktop, then depositing snow and sampling pile height and
// wind by themselves. The step benchmarks first run untimed until at least 600 steps are done and
// the air is within 200 particles of the cap; the timed loop then carries on with that same world,
// so each iteration builds on the one before. Seeds and window positions are fixed, and the helper
// benchmarks move x between calls so that they do not keep asking for the same spot.
GroundArea screen(int32_t l, int32_t r)
{
    GroundArea area;
    area.rect = { l, 0, r, 2160 };
    area.usable_l = l;
    area.usable_t = 50;
    area.usable_r = r;
    area.ground_y = 2120;
    return area;
}

FrameInput blizzard_desktop()
{
    FrameInput input;
    input.dt = 1.0f / 60.0f;
    input.intensity = 40.0f;
    input.ground_areas = { screen(0, 3840), screen(3840, 7680) };
    // The Dock goes in first, so the ordinary windows start at index 1; the plough benchmark
    // relies on this to find windows 100 and 101.
    input.windows.push_back({ DOCK_WINDOW_ID, { 1200, 2040, 2640, 2160 }, true });
    for (int i = 0; i < 30; ++i) {
        // The multipliers and remainders scatter the windows the same way in every run: i = 12
        // gives l = 100 + 7356 % 7000 = 456.
        int32_t l = 100 + (i * 613) % 7000;
        int32_t t = 200 + (i * 379) % 1500;
        input.windows.push_back({ 100 + i, { l, t, l + 600 + (i * 97) % 900, t + 400 + (i * 53) % 500 }, true });
    }
    return input;
}

void BM_StepWorldAtParticleCap(benchmark::State& state)
{
    SnowWorld world = make_world(2.0f, 0xBE7C4ull);
    world.storm_wanted = true;
    world.corner_radius = 20.0f;
    FrameInput input = blizzard_desktop();
    // Fill the air to the cap and let the piles grow.
    for (int i = 0; i < 600 || world.particles.size() < MAX_PARTICLES - 200; ++i)
        step_world(world, input);
    for (auto _ : state) {
        step_world(world, input);
        benchmark::DoNotOptimize(world.particles.data());
    }
    state.counters["particles"] = static_cast<double>(world.particles.size());
}
BENCHMARK(BM_StepWorldAtParticleCap)->Unit(benchmark::kMicrosecond);

// The same desktop in a thaw, with the pointer sweeping to and fro through the
// piles on a window top and the ground, and another window shaken sideways.
void BM_StepWorldAtParticleCapWithPloughShakeAndThaw(benchmark::State& state)
{
    SnowWorld world = make_world(2.0f, 0xBE7C4ull);
    world.storm_wanted = true;
    world.corner_radius = 20.0f;
    FrameInput input = blizzard_desktop();
    for (int i = 0; i < 600 || world.particles.size() < MAX_PARTICLES - 200; ++i)
        step_world(world, input);
    // Switched on only after the fill, so that there are grown piles to thaw.
    world.melt = true;

    // Window 100 is swept along its top; window 101 is shaken.
    const Rect swept = input.windows[1].rect;
    // A copy of the resting place: each shake is offset from it and not from the last position, so
    // the window does not drift.
    const Rect shaken = input.windows[2].rect;
    int frame = 0;
    for (auto _ : state) {
        float phase = static_cast<float>(frame % 120) / 120.0f;
        // Turns the phase into a there-and-back sweep: frame 30 gives 0.5, frame 60 gives 1, frame
        // 90 gives 0.5 again.
        float along = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
        // Changes between window top and ground after every full sweep of 120 frames.
        bool on_ground = (frame / 120) % 2 == 1;
        float x = static_cast<float>(swept.l) + along * static_cast<float>(swept.r - swept.l);
        // Both heights lie 4 above their surface: 2116 against the ground at 2120.
        float y = on_ground ? 2116.0f : static_cast<float>(swept.t) - 4.0f;
        input.pointer = Vec2 { x, y };
        // Changes side every four frames, a jump of 60; both edges move together, so the width
        // stays the same.
        int32_t shake = (frame / 4) % 2 == 0 ? 30 : -30;
        input.windows[2].rect = { shaken.l + shake, shaken.t, shaken.r + shake, shaken.b };
        step_world(world, input);
        benchmark::DoNotOptimize(world.particles.data());
        ++frame;
    }
    state.counters["particles"] = static_cast<double>(world.particles.size());
}
BENCHMARK(BM_StepWorldAtParticleCapWithPloughShakeAndThaw)->Unit(benchmark::kMicrosecond);

void BM_DepositSnow(benchmark::State& state)
{
    SnowWorld world = make_world(2.0f, 1);
    GroundArea area = screen(0, 3840);
    // Has to come before the loop, which reads ground_piles[0].
    set_ground_surfaces(world, { area });
    SurfaceRef ref;
    ref.kind = SurfaceKind::GroundPile;
    ref.id = 0;
    ref.origin = 0;
    int32_t x = 0;
    float amount = state.range(0) == 0 ? 0.8f : 60.0f;
    for (auto _ : state) {
        deposit_snow(world, ref, x, amount);
        // 37 shares no factor with 3840, so x takes every value from 0 to 3839 before it repeats.
        x = (x + 37) % 3840;
        // Column 100 serves as the gauge for the whole pile; once it passes 40, all columns are
        // emptied so that the snow cannot grow without end.
        if (world.ground_piles[0].columns[100] > 40.0f)
            std::fill(world.ground_piles[0].columns.begin(), world.ground_piles[0].columns.end(), 0.0f);
    }
}
BENCHMARK(BM_DepositSnow)->Arg(0)->Arg(1);

void BM_SampleSurfaceHeight(benchmark::State& state)
{
    std::vector<float> columns(1920);
    // A sawtooth from 10 to 70: neighbours differ by 5, except for the drop of 60 after every
    // thirteenth column.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = 10.0f + 5.0f * static_cast<float>(i % 13);
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            sample_surface_height(SurfaceKind::GroundPile, 0, 2.0f, x, columns, 0, true, { 0.5f, 3.25 }));
        x += 1.0f;
        if (x >= 3840.0f)
            x = 0.0f;
    }
}
BENCHMARK(BM_SampleSurfaceHeight);

void BM_SampleWind(benchmark::State& state)
{
    SnowWorld world = make_world(2.0f, 1);
    // The world is never stepped here, so storm and time are set by hand and stay fixed; only the
    // position varies.
    world.storm = 0.7f;
    world.time = 42.0f;
    float x = 0.0f;
    for (auto _ : state) {
        // Without DoNotOptimize the compiler could drop the call, as nothing uses its result.
        benchmark::DoNotOptimize(sample_wind(world, x, 0.5f * x));
        x += 3.0f;
        if (x >= 7680.0f)
            x = 0.0f;
    }
}
BENCHMARK(BM_SampleWind);

}
}
