// Scene building and CPU rasterising of recorded blizzard frames: 16,000
// particles over a 2560 x 1440 screen with snow piled on several windows and
// the ground, drawn in the steady state with two rasters alternating as a
// screen's two surfaces do. Goal: build plus rasterise (BM_BuildAndRasterize/0,
// on the default thread pool) at most 6 times the copy of one whole frame
// (BM_CopyFullFrame) in the same report. The /1 runs draw on one thread.
// Times are wall-clock: the rasteriser spreads large frames over threads.

#include "render/cpu_raster.h"
#include "render/scene.h"
#include "sim/step.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <vector>

namespace tovrin {
namespace {

constexpr int32_t SCREEN_WIDTH = 2560;
constexpr int32_t SCREEN_HEIGHT = 1440;
constexpr float BLIZZARD_INTENSITY = 3.2f;
constexpr size_t RECORDED_FRAMES = 8;

FrameInput blizzard_desktop()
{
    FrameInput input;
    input.windows = {
        WindowEntry { -2, Rect { 300, 1370, 2260, 1440 }, true }, // the Dock
        WindowEntry { 301, Rect { 200, 300, 1100, 900 }, true },
        WindowEntry { 302, Rect { 900, 200, 1800, 800 }, true },
        WindowEntry { 303, Rect { 1700, 500, 2400, 1100 }, true },
        WindowEntry { 304, Rect { 400, 1000, 1300, 1300 }, true },
    };
    GroundArea area;
    area.rect = { 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT };
    area.usable_r = SCREEN_WIDTH;
    area.ground_y = 1370;
    input.ground_areas = { area };
    input.dt = 1.0f / 60.0f;
    input.intensity = BLIZZARD_INTENSITY;
    return input;
}

// Consecutive frames of a blizzard that has been blowing for a while, each
// topped up to the world's limit of 16,000 particles.
const std::vector<SnowWorld>& recorded_frames()
{
    static const std::vector<SnowWorld> frames = [] {
        SnowWorld world = make_world(1.0f, 0xB112A4Dull);
        world.storm_wanted = true;
        FrameInput input = blizzard_desktop();
        for (int step = 0; step < 60 * 40; ++step)
            step_world(world, input);
        std::vector<SnowWorld> recorded;
        for (size_t frame = 0; frame < RECORDED_FRAMES; ++frame) {
            step_world(world, input);
            SnowWorld copy = world;
            for (size_t i = 0; copy.particles.size() < MAX_PARTICLES && !world.particles.empty(); ++i) {
                Particle extra = world.particles[i % world.particles.size()];
                int shift = 977 * static_cast<int>(1 + i / world.particles.size());
                extra.pos.x = static_cast<float>((static_cast<int>(extra.pos.x) + shift) % SCREEN_WIDTH);
                copy.particles.push_back(extra);
            }
            recorded.push_back(std::move(copy));
        }
        return recorded;
    }();
    return frames;
}

// The rasteriser's threads for one benchmark: 0 the default pool, 1 the caller alone.
struct ThreadSetting {
    explicit ThreadSetting(int64_t threads) { set_cpu_raster_threads(static_cast<size_t>(threads), 0); }
    ~ThreadSetting() { reset_cpu_raster_threads_for_test(); }
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;
};

int64_t area_of(const Rect& rect)
{
    return std::max<int64_t>(int64_t { rect.r } - rect.l, 0) * std::max<int64_t>(int64_t { rect.b } - rect.t, 0);
}

struct Surfaces {
    std::array<std::vector<uint32_t>, 2> pixels;
    std::array<CpuRaster, 2> rasters { new_cpu_raster(), new_cpu_raster() };

    Surfaces()
    {
        for (auto& buffer : pixels)
            buffer.assign(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);
    }

    void draw(size_t frame, const DrawList& list)
    {
        size_t back = frame % 2;
        rasterize_draw_list(rasters[back], list, pixels[back].data(), pixels[back].size(), SCREEN_WIDTH, SCREEN_HEIGHT, 0, 0);
    }
};

void report(benchmark::State& state, int64_t drawn, int64_t dirty, size_t prims, int64_t frames)
{
    if (frames == 0)
        return;
    state.counters["prims"] = static_cast<double>(prims) / static_cast<double>(frames);
    // The rectangles a frame recorded: every pixel it wrote lies in them.
    state.counters["drawn_rect_px"] = static_cast<double>(drawn) / static_cast<double>(frames);
    state.counters["dirty_box_px"] = static_cast<double>(dirty) / static_cast<double>(frames);
    state.counters["screen_px"] = static_cast<double>(SCREEN_WIDTH) * SCREEN_HEIGHT;
}

void accumulate(const CpuRaster& raster, int64_t& drawn, int64_t& dirty)
{
    for (const Rect& rect : raster.last_rects)
        drawn += area_of(rect);
    if (raster.dirty)
        dirty += area_of(raster.dirty_box);
}

void BM_BuildDrawList(benchmark::State& state)
{
    const auto& frames = recorded_frames();
    Scene scene;
    size_t frame = 0;
    size_t prims = 0;
    int64_t count = 0;
    for (auto _ : state) {
        build_draw_list(frames[frame % frames.size()], scene);
        benchmark::DoNotOptimize(scene.draw_list.prims.data());
        prims += scene.draw_list.prims.size();
        ++frame;
        ++count;
    }
    state.counters["prims"] = static_cast<double>(prims) / static_cast<double>(std::max<int64_t>(count, 1));
    state.counters["particles"] = static_cast<double>(frames[0].particles.size());
}
BENCHMARK(BM_BuildDrawList)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RasterizeDrawList(benchmark::State& state)
{
    ThreadSetting threads(state.range(0));
    const auto& frames = recorded_frames();
    std::vector<Scene> scenes(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        build_draw_list(frames[i], scenes[i]);
    Surfaces surfaces;
    // Warm both surfaces so that every measured frame also clears its predecessor.
    surfaces.draw(0, scenes[0].draw_list);
    surfaces.draw(1, scenes[1].draw_list);
    size_t frame = 2;
    int64_t drawn = 0;
    int64_t dirty = 0;
    size_t prims = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const DrawList& list = scenes[frame % scenes.size()].draw_list;
        surfaces.draw(frame, list);
        accumulate(surfaces.rasters[frame % 2], drawn, dirty);
        prims += list.prims.size();
        ++frame;
        ++count;
    }
    report(state, drawn, dirty, prims, count);
}
BENCHMARK(BM_RasterizeDrawList)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BuildAndRasterize(benchmark::State& state)
{
    ThreadSetting threads(state.range(0));
    const auto& frames = recorded_frames();
    Scene scene;
    Surfaces surfaces;
    size_t frame = 0;
    int64_t drawn = 0;
    int64_t dirty = 0;
    size_t prims = 0;
    int64_t count = 0;
    for (auto _ : state) {
        build_draw_list(frames[frame % frames.size()], scene);
        surfaces.draw(frame, scene.draw_list);
        if (frame >= 2)
            accumulate(surfaces.rasters[frame % 2], drawn, dirty);
        prims += scene.draw_list.prims.size();
        ++frame;
        ++count;
    }
    report(state, drawn, dirty, prims, count);
}
BENCHMARK(BM_BuildAndRasterize)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The memory floor: one whole 2560 x 1440 frame copied from one buffer to
// another, as the cheapest possible full redraw would.
void BM_CopyFullFrame(benchmark::State& state)
{
    std::vector<uint32_t> from(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0x80FFFFFFu);
    std::vector<uint32_t> to(from.size(), 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyFullFrame)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}
}
