// The CPU path of presenting a frame on every screen.

#include "render/present.h"

#include "base/clock.h"
#include "base/log.h"
#include "platform/overlay_host.h"
#include "render/screens.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace tovrin {

namespace {

constexpr uint8_t CPU_LAYER_KIND = 1;

uint64_t microseconds_since(Instant start)
{
    Instant current = now();
    return current.ns > start.ns ? static_cast<uint64_t>(current.ns - start.ns) / 1000 : 0;
}

}

std::optional<ScreenTarget> make_screen_target(const ScreenLayer& layer)
{
    if (layer.kind != CPU_LAYER_KIND)
        return std::nullopt;
    auto* surface_layer = dynamic_cast<SurfaceLayer*>(layer.layer.get());
    if (!surface_layer)
        return std::nullopt;
    int64_t width = int64_t { layer.rect.r } - layer.rect.l;
    int64_t height = int64_t { layer.rect.b } - layer.rect.t;
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
        return std::nullopt;
    ScreenTarget target;
    target.width = width;
    target.height = height;
    for (auto& surface : target.surfaces) {
        surface = create_screen_surface(*surface_layer, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        if (!surface)
            return std::nullopt;
    }
    target.rasters = { new_cpu_raster(), new_cpu_raster() };
    return target;
}

PresentResult present_frame(std::vector<std::optional<ScreenTarget>>& targets, const std::vector<ScreenLayer>& layers,
    const DrawList& list)
{
    PresentResult result;
    size_t count = std::min(targets.size(), layers.size());
    for (size_t i = 0; i < count; ++i) {
        if (!targets[i] || layers[i].kind != CPU_LAYER_KIND)
            continue;
        auto* layer = dynamic_cast<SurfaceLayer*>(layers[i].layer.get());
        if (!layer)
            continue;
        ScreenTarget& target = *targets[i];
        if (layer->wants_whole_picture())
            target.show_whole = true;
        uint8_t back = static_cast<uint8_t>(1 - target.front);
        CpuSurface& surface = *target.surfaces[back];
        CpuRaster& raster = target.rasters[back];
        int32_t width = static_cast<int32_t>(target.width);
        int32_t height = static_cast<int32_t>(target.height);
        size_t row_bytes = static_cast<size_t>(target.width) * 4;
        size_t pixel_count = static_cast<size_t>(target.width) * static_cast<size_t>(target.height);
        int32_t origin_x = layers[i].rect.l;
        int32_t origin_y = layers[i].rect.t;

        uint8_t* base = surface.lock();
        size_t bytes_per_row = surface.bytes_per_row();
        if (bytes_per_row == row_bytes) {
            rasterize_draw_list(raster, list, reinterpret_cast<uint32_t*>(base), pixel_count, width, height, origin_x, origin_y);
        } else {
            std::vector<uint32_t>& scratch = target.scratch[back];
            if (scratch.size() < pixel_count)
                scratch.resize(pixel_count, 0);
            rasterize_draw_list(raster, list, scratch.data(), pixel_count, width, height, origin_x, origin_y);
            for (int64_t row = 0; row < target.height; ++row)
                std::memcpy(base + static_cast<size_t>(row) * bytes_per_row, scratch.data() + static_cast<size_t>(row) * target.width, row_bytes);
        }
        surface.unlock();

        const CpuRaster& shown = target.rasters[target.front];
        // The window shows the front surface; the new picture differs from it
        // only inside what either surface drew last (both are clear outside
        // that). The window still shows old snow where the front surface drew
        // even when the new frame neither drew nor cleared anything.
        if (raster.dirty == 1 || !shown.last_rects.empty() || target.show_whole) {
            Instant start = now();
            if (target.show_whole) {
                target.parts.assign(1, Rect { 0, 0, width, height });
            } else {
                // Only what really differs from the picture shown is sent.
                CpuSurface& shown_surface = *target.surfaces[target.front];
                const uint8_t* shown_pixels = shown_surface.lock();
                const uint8_t* next_pixels = surface.lock();
                changed_parts(shown.last_rects, raster.last_rects, origin_x, origin_y, width, height, shown_pixels,
                    shown_surface.bytes_per_row(), next_pixels, bytes_per_row, target.parts_scratch, target.parts);
                surface.unlock();
                shown_surface.unlock();
            }
            target.show_whole = false;
            target.front = back;
            // Both pictures clear everywhere (the back surface only cleared
            // what it had drawn before): nothing to show.
            if (!target.parts.empty()) {
                layer->set_changed_parts(*target.surfaces[target.front], target.parts);
                result.present_us += microseconds_since(start);
                result.presented = true;
            }
        }
    }
    return result;
}

namespace {

// The back surface of every screen the GPU path draws on, locked while the
// renderer reads its picture back into it.
struct LockedBack {
    size_t index { 0 };
    SurfaceLayer* layer { nullptr };
    CpuSurface* surface { nullptr };
};

// After the GPU drew into the surfaces, the rasters' memory of what they drew
// there is wrong: start them afresh over cleared surfaces. The windows still
// show the GPU's last picture, which the next frame replaces whole.
void restart_cpu_targets(std::vector<std::optional<ScreenTarget>>& targets)
{
    for (auto& target : targets) {
        if (!target)
            continue;
        target->rasters = { new_cpu_raster(), new_cpu_raster() };
        target->show_whole = true;
        for (auto& vector : target->scratch)
            std::fill(vector.begin(), vector.end(), 0u);
        for (auto& surface : target->surfaces) {
            uint8_t* base = surface->lock();
            if (base != nullptr)
                std::memset(base, 0, surface->bytes_per_row() * static_cast<size_t>(target->height));
            surface->unlock();
        }
    }
}

}

PresentResult present_frame(GlRendererPtr& renderer, std::vector<std::optional<ScreenTarget>>& targets,
    const std::vector<ScreenLayer>& layers, const DrawList& list)
{
    if (!renderer)
        return present_frame(targets, layers, list);

    // The screens of the frame are the overlays that have a target. One
    // without a target never shows anything, so it takes no part in the skip
    // rule; one whose surface cannot be had this frame misses the picture,
    // which the renderer counts as a skipped screen.
    std::vector<GlScreenTarget> screens;
    std::vector<LockedBack> locked;
    screens.reserve(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].kind != CPU_LAYER_KIND)
            continue;
        auto* layer = dynamic_cast<SurfaceLayer*>(layers[i].layer.get());
        if (i >= targets.size() || !targets[i] || !layer)
            continue;
        GlScreenTarget screen;
        screen.rect = layers[i].rect;
        ScreenTarget& target = *targets[i];
        CpuSurface& surface = *target.surfaces[1 - target.front];
        uint8_t* base = surface.lock();
        if (base != nullptr) {
            screen.width = static_cast<uint32_t>(target.width);
            screen.height = static_cast<uint32_t>(target.height);
            screen.pixels = base;
            screen.bytes_per_row = surface.bytes_per_row();
            locked.push_back({ i, layer, &surface });
        } else {
            surface.unlock();
        }
        screens.push_back(screen);
    }

    GlPresentResult drawn = present_frame_gl(*renderer, screens, list);
    for (const LockedBack& back : locked)
        back.surface->unlock();

    if (!drawn.error.empty()) {
        // Whatever failed (a lost context included), the CPU rasteriser draws
        // from now on, starting with this very frame.
        log_line(fmt::format("metal draw failed: {}", drawn.error));
        renderer.reset();
        restart_cpu_targets(targets);
        PresentResult result = present_frame(targets, layers, list);
        result.present_us += drawn.present_us;
        return result;
    }

    PresentResult result { drawn.present_us, drawn.presented, drawn.gpu_wait_us };
    if (!drawn.presented) {
        // Nothing new was drawn, but a window that changed how it shows
        // pictures gets the last one again, whole.
        for (const LockedBack& back : locked) {
            ScreenTarget& target = *targets[back.index];
            if (back.layer->wants_whole_picture())
                back.layer->set_contents(*target.surfaces[target.front]);
        }
        return result;
    }
    Instant start = now();
    for (const LockedBack& back : locked) {
        ScreenTarget& target = *targets[back.index];
        target.front = static_cast<uint8_t>(1 - target.front);
        back.layer->set_changed_contents(*back.surface,
            Rect { 0, 0, static_cast<int32_t>(target.width), static_cast<int32_t>(target.height) });
    }
    result.present_us += microseconds_since(start);
    return result;
}

}
