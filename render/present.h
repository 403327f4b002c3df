#pragma once
// Presenting a frame: the draw list is drawn into the back surface of each
// screen's double buffer, by the GPU renderer when the render thread holds one
// (read back into the surface) or else by the CPU rasteriser, and the surface
// becomes the overlay's contents when anything changed. Render thread only.

#include "platform/cpu_surface.h"
#include "platform/screen_set.h"
#include "render/changed_rects.h"
#include "render/cpu_raster.h"
#include "render/draw_list.h"
#include "render/gl/gl_renderer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// The CPU path's render target for one screen: two surfaces shown in turn,
// each with the raster that remembers what it drew there.
struct ScreenTarget {
    std::array<CpuRaster, 2> rasters;
    // Working pixels for surfaces with padded rows, one per surface: a
    // raster's buffer must hold exactly what that raster last drew, which one
    // scratch shared by both rasters would break (old snow would stay behind).
    std::array<std::vector<uint32_t>, 2> scratch;
    std::array<std::unique_ptr<CpuSurface>, 2> surfaces;
    // Which surface was shown last.
    uint8_t front { 0 };
    // The window shows a picture these surfaces do not hold (the GPU drew it
    // before the CPU path took over): the next frame replaces all of it.
    bool show_whole { false };
    // The parts of the last frame put on the window, and their scratch.
    std::vector<Rect> parts;
    ChangedRectsScratch parts_scratch;
    int64_t width { 0 };
    int64_t height { 0 };
};

// A target for a CPU-path layer, or none for a GPU layer or when either
// surface cannot be made.
std::optional<ScreenTarget> make_screen_target(const ScreenLayer& layer);

struct PresentResult {
    // Microseconds spent showing new pictures; 0 when nothing was attempted.
    uint64_t present_us { 0 };
    // At least one screen was given a new picture.
    bool presented { false };
    uint64_t gpu_wait_us { 0 };
};

// Shows the draw list on every screen that has a target and a CPU layer.
PresentResult present_frame(std::vector<std::optional<ScreenTarget>>& targets, const std::vector<ScreenLayer>& layers,
    const DrawList& list);

// Shows the draw list through `renderer` when it holds a GPU renderer, else
// on the CPU path. A GL failure logs "metal draw failed: {}", drops the
// renderer for the rest of the run and draws this frame on the CPU path.
PresentResult present_frame(GlRendererPtr& renderer, std::vector<std::optional<ScreenTarget>>& targets,
    const std::vector<ScreenLayer>& layers, const DrawList& list);

}
