#pragma once
// Renderer start-up: chooses the renderer, builds the first set of overlay
// windows, writes the start line of the log and starts the render thread.
// Main thread, once per process.

#include "render/gl/gl_renderer.h"
#include "render/screens.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr std::string_view CPU_RENDERER_DESCRIPTION = "cpu (CpuRaster into double-buffered IOSurface layer contents)";

inline constexpr std::string_view GPU_RENDERER_DESCRIPTION_PREFIX = "metal (CAMetalLayer per screen, instanced atlas sprites) on ";

// The renderer for the run: none (the CPU rasteriser) when the setting is
// "cpu" or "--cpu" was given, or when the GPU renderer cannot be made, which
// is logged with the reason.
GlRendererPtr choose_renderer(std::string_view renderer_setting, bool cpu_option, const GlRendererOptions& options);

// The start line's description of the chosen renderer.
std::string renderer_description(const GlRenderer* renderer);

// The renderer start-up chose, for the render thread, which owns it from then
// on; none on the CPU path or when it was taken already.
GlRendererPtr take_chosen_renderer();

// Whether an executable path lies in a translocated copy; logs the warning when it does.
bool check_translocation(std::string_view executable_path);

// "start v1.2.4 arch=x86_64 macos=\"...\" renderer=... k=... screens=[...] accessibility=... opts=..."
std::string format_start_line(std::string_view system_version, std::string_view renderer_description,
    float max_scale, std::string_view screens_text, bool accessibility, std::string_view opts_text);

// What start-up needs from the layers above rendering and from the caller.
struct RendererStart {
    // The settings key `renderer` and the "--cpu" option.
    std::string renderer_setting;
    bool cpu_option { false };
    // Refreshes AX_TRUSTED (false with "--no-ax") and returns it.
    std::function<bool()> refresh_accessibility;
    // The text of the parsed command line, for the start line.
    std::string opts_text;
    // Starts the render thread; called once, after the first screen set is published.
    std::function<void()> start_render_thread;
    // Measures the Dock for the new screen set.
    std::function<void()> probe_dock;
};

// Does everything once; later calls return at once. Returns whether this call started the renderer.
bool start_renderer(OverlayState& overlays, Screens& screens, OverlayHost& host, const RendererStart& start);

void reset_renderer_startup_for_test();

}
