#pragma once
// The GPU renderer: draws a frame's draw list with OpenGL ES 3 into an
// off-screen framebuffer per screen and reads the pixels back into the
// caller's premultiplied ARGB buffers. Every GL failure is an error text; the
// caller then draws with the CPU rasteriser instead.
//
// The renderer is made on one thread and may be handed to another (the render
// thread); it is used by one thread at a time.

#include "base/rect.h"
#include "render/draw_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovrin {

struct GlRenderer;

struct GlRendererDeleter {
    void operator()(GlRenderer* renderer) const;
};
using GlRendererPtr = std::unique_ptr<GlRenderer, GlRendererDeleter>;

// Setting this variable to "1" lets a software-only GL (Mesa's llvmpipe or
// softpipe) draw; otherwise such a GL counts as unavailable, because the CPU
// rasteriser is far faster than it.
inline constexpr const char* ALLOW_SOFTWARE_GL_VARIABLE = "TOVRIN_ALLOW_SOFTWARE_GL";

struct GlRendererOptions {
    bool allow_software_gl { false };
};

GlRendererOptions gl_renderer_options_from_environment();

// Why the renderer could not be made.
enum class GlSetupFailure {
    None,
    NoGpu, // no EGL display, no GLES 3 configuration or context
    SoftwareOnly, // only a software GL, and it was not allowed
    Shader, // the shader did not compile or link
    Resources, // a texture, buffer or framebuffer could not be made
};

struct NewGlRenderer {
    GlRendererPtr renderer; // null on failure
    GlSetupFailure failure { GlSetupFailure::None };
    std::string error;
};

NewGlRenderer new_gl_renderer(const GlRendererOptions& options);

// The GL's own name for the device (GL_RENDERER), for the start line.
std::string gl_device_name(const GlRenderer& renderer);

// Start-up's choice of renderer: none (the CPU path) when the `renderer`
// setting is "cpu" or "--cpu" was given; otherwise the GPU renderer, or none
// after logging "metal init failed, using cpu: {}" with the reason.
GlRendererPtr choose_gpu_renderer(std::string_view renderer_setting, bool cpu_option, const GlRendererOptions& options);

// One screen of a frame: its rectangle in desktop pixels (whose top-left is
// the drawing origin), its drawable size, drawable pixels per desktop pixel,
// and the buffer that receives the picture (premultiplied ARGB, top row first,
// `height` rows of `bytes_per_row` bytes, a multiple of 4 and at least
// width x 4; padding at the ends of rows is left alone). A screen whose
// `pixels` is null has no buffer this frame and is skipped.
struct GlScreenTarget {
    Rect rect;
    uint32_t width { 0 };
    uint32_t height { 0 };
    float scale_ratio { 1.0f };
    uint8_t* pixels { nullptr };
    size_t bytes_per_row { 0 };
};

struct GlPresentResult {
    uint64_t present_us { 0 }; // time spent, wait and readback included; 0 when skipped
    bool presented { false }; // at least one screen was given a new picture
    uint64_t gpu_wait_us { 0 }; // waiting for the GPU to finish, plus the readback
    std::string error; // why the frame was abandoned; log it as "metal draw failed: {}"
    bool renderer_lost { false }; // the GL context is gone: draw with the CPU from now on
};

// Draws `list` on every screen. A frame whose instances equal those of the
// last frame drawn on every screen is skipped (all zeros). When a screen was
// skipped or the frame failed, the next frame is drawn in full.
GlPresentResult present_frame_gl(GlRenderer& renderer, std::span<const GlScreenTarget> screens, const DrawList& list);

// Forgets the last frame, so that the next one is drawn even when it is the
// same (a new screen set arrived).
void invalidate_previous_frame(GlRenderer& renderer);

// Number of instances of the last presented frame.
size_t last_instance_count(const GlRenderer& renderer);

// Test hook: the fragment shader's source for renderers made from now on;
// an empty text restores the built-in one.
void set_fragment_shader_source_for_test(std::string_view source);
void reset_gl_renderer_for_test();

}
