// Renderer start-up on the main thread.

#include "render/renderer_startup.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "config/version/version.h"

#include <fmt/format.h>
#include <mutex>
#include <sys/utsname.h>

namespace tovrin {

namespace {

// The first start_renderer call sets this with an atomic exchange, so one caller gets through and
// the rest return false; reset_renderer_startup_for_test clears it again.
std::atomic<bool> RENDERER_STARTED { false };

// Filled once on the main thread, emptied by the render thread.
std::mutex CHOSEN_RENDERER_LOCK;
GlRendererPtr CHOSEN_RENDERER;

constexpr std::string_view ARCHITECTURE = "x86_64";

// Gives the kernel's name and release as uname reports them, or an empty string when uname fails,
// which leaves the quotes after macos= empty in the start line.
std::string system_version()
{
    utsname name {};
    if (::uname(&name) != 0)
        return {};
    return fmt::format("{} {}", name.sysname, name.release);
}

}

GlRendererPtr choose_renderer(std::string_view renderer_setting, bool cpu_option, const GlRendererOptions& options)
{
    return choose_gpu_renderer(renderer_setting, cpu_option, options);
}

std::string renderer_description(const GlRenderer* renderer)
{
    if (renderer == nullptr)
        return std::string(CPU_RENDERER_DESCRIPTION);
    return fmt::format("{}{}", GPU_RENDERER_DESCRIPTION_PREFIX, gl_device_name(*renderer));
}

GlRendererPtr take_chosen_renderer()
{
    // The return value is built before the guard is destroyed, so the move out of the slot happens
    // under the lock.
    std::lock_guard guard(CHOSEN_RENDERER_LOCK);
    return std::move(CHOSEN_RENDERER);
}

bool check_translocation(std::string_view path)
{
    // macOS runs a quarantined app that was not moved after download from a random read-only path
    // with this folder in it.
    bool translocated = path.find("/AppTranslocation/") != std::string_view::npos;
    if (translocated)
        log_line(fmt::format("running from a translocated copy ({}): move Tovrin.app to Applications, or the "
                             "Accessibility permission won't stick",
            path));
    return translocated;
}

std::string format_start_line(std::string_view system_version_text, std::string_view renderer_description,
    float max_scale, std::string_view screens_text, bool accessibility, std::string_view opts_text)
{
    return fmt::format("start v{} arch={} macos=\"{}\" renderer={} k={} screens=[{}] accessibility={} opts={}",
        product_version(), ARCHITECTURE, system_version_text, renderer_description, format_number(max_scale),
        screens_text, accessibility ? "granted" : "not granted (snowballs off until allowed)", opts_text);
}

bool start_renderer(OverlayState& overlays, Screens& screens, OverlayHost& host, const RendererStart& start)
{
    if (RENDERER_STARTED.exchange(true))
        return false;
    GlRendererPtr renderer = choose_renderer(start.renderer_setting, start.cpu_option, gl_renderer_options_from_environment());
    // Read before the move below, which leaves `renderer` empty.
    std::string description = renderer_description(renderer.get());
    {
        // The renderer has to be in the slot before start_render_thread runs, since the render
        // thread collects it with take_chosen_renderer.
        std::lock_guard guard(CHOSEN_RENDERER_LOCK);
        CHOSEN_RENDERER = std::move(renderer);
    }
    RUNNING_TRANSLOCATED.store(check_translocation(running_executable_path()));
    // Without a callback the permission counts as not granted.
    bool accessibility = start.refresh_accessibility ? start.refresh_accessibility() : false;
    // Comes before the start line, which prints overlays.screens_text, and before the render
    // thread, which needs a published screen set.
    rebuild_overlays(overlays, screens, host);
    log_line(format_start_line(system_version(), description, MAX_BACKING_SCALE.load(),
        overlays.screens_text, accessibility, start.opts_text));
    if (start.start_render_thread)
        start.start_render_thread();
    if (start.probe_dock)
        start.probe_dock();
    return true;
}

void reset_renderer_startup_for_test()
{
    RENDERER_STARTED.store(false);
    RUNNING_TRANSLOCATED.store(false);
    // The result is dropped, which empties the slot for the next start.
    take_chosen_renderer();
}

}
