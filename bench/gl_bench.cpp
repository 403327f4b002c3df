// The GPU path's costs on recorded blizzard frames (2560 x 1440, snow on
// several windows and the ground): turning a draw list into instances, the
// comparison that skips an unchanged frame (its whole cost: no GPU work), and
// a full frame drawn and read back where the machine has an EGL (with
// Mesa's llvmpipe this shows why a software GL is refused by default).

#include "render/gl/gl_instances.h"
#include "render/gl/gl_renderer.h"
#include "render/scene.h"
#include "sim/step.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace tovrin {
namespace {

constexpr int32_t SCREEN_WIDTH = 2560;
constexpr int32_t SCREEN_HEIGHT = 1440;
constexpr size_t RECORDED_FRAMES = 4;

const std::vector<DrawList>& recorded_frames()
{
    static const std::vector<DrawList> frames = [] {
        FrameInput input;
        input.windows = {
            WindowEntry { -2, Rect { 300, 1370, 2260, 1440 }, true }, // the Dock
            WindowEntry { 301, Rect { 200, 300, 1100, 900 }, true },
            WindowEntry { 302, Rect { 900, 200, 1800, 800 }, true },
            WindowEntry { 303, Rect { 1700, 500, 2400, 1100 }, true },
        };
        GroundArea area;
        area.rect = { 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT };
        area.usable_r = SCREEN_WIDTH;
        area.ground_y = 1370;
        input.ground_areas = { area };
        input.dt = 1.0f / 60.0f;
        input.intensity = 3.2f;
        SnowWorld world = make_world(1.0f, 0xB112A4Dull);
        world.storm_wanted = true;
        for (int step = 0; step < 60 * 30; ++step)
            step_world(world, input);
        std::vector<DrawList> lists;
        Scene scene;
        for (size_t frame = 0; frame < RECORDED_FRAMES; ++frame) {
            step_world(world, input);
            build_draw_list(world, scene);
            lists.push_back(scene.draw_list);
        }
        return lists;
    }();
    return frames;
}

void BM_BuildInstances(benchmark::State& state)
{
    const auto& frames = recorded_frames();
    InstanceLists lists = new_instance_lists();
    size_t frame = 0;
    for (auto _ : state) {
        build_instances(lists, frames[frame % frames.size()]);
        benchmark::DoNotOptimize(lists.instances.data());
        ++frame;
    }
    state.counters["prims"] = static_cast<double>(frames[0].prims.size());
    state.counters["instances"] = static_cast<double>(lists.instances.size());
}
BENCHMARK(BM_BuildInstances)->Unit(benchmark::kMicrosecond);

// An unchanged frame: conversion plus the comparison with the last one.
void BM_SkipUnchangedFrame(benchmark::State& state)
{
    const DrawList& list = recorded_frames()[0];
    InstanceLists previous = new_instance_lists();
    build_instances(previous, list);
    InstanceLists current = new_instance_lists();
    for (auto _ : state) {
        build_instances(current, list);
        bool same = instance_lists_equal(current, previous);
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_SkipUnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_PresentFrameGl(benchmark::State& state)
{
    setenv(ALLOW_SOFTWARE_GL_VARIABLE, "1", 1);
    NewGlRenderer made = new_gl_renderer(gl_renderer_options_from_environment());
    if (!made.renderer) {
        state.SkipWithError(made.error.c_str());
        return;
    }
    const auto& frames = recorded_frames();
    std::vector<uint32_t> pixels(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT);
    GlScreenTarget screen { Rect { 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT }, SCREEN_WIDTH, SCREEN_HEIGHT, 1.0f,
        reinterpret_cast<uint8_t*>(pixels.data()), static_cast<size_t>(SCREEN_WIDTH) * 4 };
    // The first frame also compiles the shader's machine code and makes the framebuffer.
    GlPresentResult first = present_frame_gl(*made.renderer, std::span(&screen, 1), frames.back());
    if (!first.error.empty()) {
        state.SkipWithError(first.error.c_str());
        return;
    }
    size_t frame = 0;
    uint64_t wait_us = 0;
    int64_t count = 0;
    for (auto _ : state) {
        GlPresentResult result = present_frame_gl(*made.renderer, std::span(&screen, 1), frames[frame % frames.size()]);
        if (!result.error.empty()) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        wait_us += result.gpu_wait_us;
        ++frame;
        ++count;
    }
    state.counters["gpu_wait_us"] = static_cast<double>(wait_us) / static_cast<double>(count > 0 ? count : 1);
    state.SetLabel(gl_device_name(*made.renderer));
}
BENCHMARK(BM_PresentFrameGl)->Unit(benchmark::kMillisecond);

}
}
