#pragma once
// The render thread: it owns the snow world, the render targets and the
// frame function's state, takes each new screen set from the main thread,
// runs one frame per pass and rests for what is left of the frame period.

#include "frame/frame_function.h"
#include "platform/desktop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace tovrin {

// Set on quit (and on "--quit-after"); the render thread leaves its loop.
extern std::atomic<bool> QUIT_REQUESTED;

struct RenderThreadConfig {
    Platform* desktop { nullptr };
    // Ends the process after "--quit-after" was reached. The default ends it
    // at once with status 0 (the log is written unbuffered), never running
    // exit handlers while this thread still uses the world.
    std::function<void()> end_process;
};

// The "--snow" option: "--snow NAME" or "--snow=NAME", the first that matches.
std::optional<SnowKindParams> snow_override_from_arguments(std::span<const std::string> arguments);

struct CornerRadii {
    float plain { 10.0f };
    float toolbar { 10.0f };
};
CornerRadii corner_radii_for(int64_t os_major_version);

// The world's seed from the wall clock: nanoseconds since 1970 with the lowest
// bit set; a clock before 1970 gives a fixed seed.
uint64_t world_seed(int64_t wall_ns);

// Takes a newer screen set from the mailbox when the generation moved, and
// builds its render targets. Returns true when a new set was taken.
bool take_new_screen_set(FrameContext& context, uint64_t& generation_taken);

// The thread body; returns when QUIT_REQUESTED is set.
void run_render_thread(const RenderThreadConfig& config);

// Starts the thread named "render".
std::thread start_render_thread(RenderThreadConfig config);

}
