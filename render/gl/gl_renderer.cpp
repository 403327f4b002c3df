// The GPU renderer on OpenGL ES 3 over EGL. It needs no window: it draws into
// a framebuffer per screen on a surfaceless (or 1 x 1 pbuffer) context and
// reads the pixels back into the screens' shared images. Every prim becomes
// instances of one quad; consecutive instances that blend alike are drawn in
// one instanced call.

#include "render/gl/gl_renderer.h"

#include "base/clock.h"
#include "base/log.h"
#include "render/gl/gl_instances.h"
#include "render/gl/gl_shader.h"
#include "render/sprite_atlas.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

// The buffers start large enough for an ordinary frame: 16,384 instances and
// 4,096 edge planes.
constexpr size_t INITIAL_INSTANCE_BUFFER_BYTES = 1'048'576;
constexpr size_t INITIAL_EDGE_BUFFER_BYTES = 65'536;

// GL_CONTEXT_LOST (OpenGL ES 3.2 and KHR_robustness); the ES 3.0 header lacks it.
constexpr GLenum CONTEXT_LOST_ERROR = 0x0507;
// How long one wait for the GPU may take before the frame is given up.
constexpr GLuint64 FENCE_TIMEOUT_NS = 2'000'000'000;

// Guards FRAGMENT_SHADER_OVERRIDE, which is read while a renderer is being built and written by
// the test hooks, possibly on different threads.
std::mutex SHADER_OVERRIDE_LOCK;
std::optional<std::string> FRAGMENT_SHADER_OVERRIDE;

// Returns a copy rather than a view, so the text stays valid after the lock is released even if
// the override is replaced meanwhile.
std::string fragment_source_in_use()
{
    std::lock_guard lock(SHADER_OVERRIDE_LOCK);
    if (FRAGMENT_SHADER_OVERRIDE)
        return *FRAGMENT_SHADER_OVERRIDE;
    return std::string(fragment_shader_source());
}

// Compares whole space-separated names, because a plain substring search would also accept a
// longer name that merely starts with the wanted one: "EGL_KHR_image" must not match
// "EGL_KHR_image_base". A null list counts as empty, which is what eglQueryString gives when the
// query is not supported.
bool has_extension(const char* extensions, std::string_view name)
{
    if (extensions == nullptr)
        return false;
    std::string_view list = extensions;
    size_t position = 0;
    while (position < list.size()) {
        size_t end = list.find(' ', position);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(position, end - position) == name)
            return true;
        position = end + 1;
    }
    return false;
}

// Call this straight after the failing EGL call: eglGetError describes only the latest call on
// this thread and resets the code once it is read.
std::string egl_error_text(std::string_view call)
{
    return fmt::format("{} failed (EGL error 0x{:04X})", call, static_cast<unsigned>(eglGetError()));
}

// Rounds down to whole microseconds, so 1,999 ns gives 1. Instants in the wrong order give 0
// instead of wrapping round to a huge unsigned value.
uint64_t microseconds_between(Instant earlier, Instant later)
{
    return later.ns > earlier.ns ? static_cast<uint64_t>(later.ns - earlier.ns) / 1000 : 0;
}

}

// Holds bare GL names without a destructor, so whoever drops an entry must delete both names
// first, with the context current. A framebuffer name of 0 means nothing has been created for this
// screen yet.
struct ScreenFramebuffer {
    GLuint framebuffer { 0 };
    GLuint renderbuffer { 0 };
    // The size the renderbuffer was last completed with. It is 0 x 0 before the first use and
    // after a failed attempt; since screens without pixels are filtered out beforehand, that size
    // matches no request and forces a rebuild.
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// glGetGraphicsResetStatusEXT of EXT_robustness, looked up at run time.
using GraphicsResetStatus = GLenum (*)();

// GL names stay 0 until their object exists, so a half-built renderer can go through the same
// deleter as a complete one. The context can be current on only one thread at a time, and the
// functions that use it have no lock of their own.
struct GlRenderer {
    EGLDisplay display { EGL_NO_DISPLAY };
    EGLContext context { EGL_NO_CONTEXT };
    EGLSurface surface { EGL_NO_SURFACE }; // a 1 x 1 pbuffer where surfaceless contexts are missing
    GraphicsResetStatus reset_status { nullptr }; // null without a robust context

    std::string device_name;
    GLuint program { 0 };
    GLuint vertex_array { 0 };
    GLuint instance_buffer { 0 };
    // The capacity last allocated successfully, not the bytes in use; upload_frame compares the
    // frame's need with it.
    size_t instance_buffer_bytes { 0 };
    GLuint edge_texture { 0 };
    // The capacity that was asked for. The texture itself may be larger, because its storage is
    // rounded up to whole rows.
    size_t edge_buffer_bytes { 0 };
    GLuint uniform_buffer { 0 };
    GLuint atlas_texture { 0 };
    GLint max_texture_size { 0 };
    GLint max_renderbuffer_size { 0 };
    std::vector<ScreenFramebuffer> framebuffers; // by screen index

    // Rebuilt from the draw list at the start of each present, then swapped with `previous` once
    // the frame is finished, so both vectors keep their storage from frame to frame.
    InstanceLists current;
    InstanceLists previous; // the last frame drawn on every screen
    // False means that `previous` must not be compared against, and the next frame is drawn even
    // if its lists are identical.
    bool has_previous { false };
    size_t last_instance_count { 0 };
    // Once true it stays true: each later present that gets past the skip rule fails at once, and
    // the owner has to build a new renderer.
    bool lost { false };
};

namespace {

// Does nothing when the context is already current on this thread, the normal case between frames.
// It fails if another thread still holds the context; eglGetError then has the reason.
bool make_current(GlRenderer& renderer)
{
    if (eglGetCurrentContext() == renderer.context && eglGetCurrentDisplay() == renderer.display)
        return true;
    return eglMakeCurrent(renderer.display, renderer.surface, renderer.surface, renderer.context) == EGL_TRUE;
}

// Leaves the thread alone if some other context is current on it, so a context belonging to other
// code is not unbound by accident.
void release_current(GlRenderer& renderer)
{
    if (eglGetCurrentContext() == renderer.context)
        eglMakeCurrent(renderer.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Takes the first pending GL error and discards the rest.
GLenum take_gl_error()
{
    // Each glGetError call returns one recorded error and clears it. Reading on after the first
    // keeps leftovers from being blamed on a later call; with the loop below that makes nine reads
    // at the most.
    GLenum first = glGetError();
    // A lost context may report its error for every call; a few reads suffice.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) { }
    return first;
}

// Whether the GPU was reset under the context (robust contexts only), or the
// driver reported the context lost.
bool context_was_lost(GlRenderer& renderer, GLenum error)
{
    if (error == CONTEXT_LOST_ERROR)
        return true;
    // The reset status is a separate query from glGetError: a reset can show here although no call
    // has reported an error. On a plain context only the error code above can reveal the loss.
    return renderer.reset_status != nullptr && renderer.reset_status() != GL_NO_ERROR;
}

std::string gl_error_text(std::string_view what, GLenum error)
{
    return fmt::format("{} (GL error 0x{:04X})", what, static_cast<unsigned>(error));
}

// The context must be current. The glDelete calls ignore the name 0, so this also works after a
// setup that stopped halfway.
void destroy_gl_objects(GlRenderer& renderer)
{
    for (ScreenFramebuffer& target : renderer.framebuffers) {
        glDeleteFramebuffers(1, &target.framebuffer);
        glDeleteRenderbuffers(1, &target.renderbuffer);
    }
    renderer.framebuffers.clear();
    glDeleteTextures(1, &renderer.atlas_texture);
    glDeleteTextures(1, &renderer.edge_texture);
    glDeleteBuffers(1, &renderer.uniform_buffer);
    glDeleteBuffers(1, &renderer.instance_buffer);
    glDeleteVertexArrays(1, &renderer.vertex_array);
    if (renderer.program != 0)
        glDeleteProgram(renderer.program);
}

// Opens the EGL display: Mesa's surfaceless platform where it exists (it needs
// no window system and finds the GPU through its render node), else the default.
std::string open_display(GlRenderer& renderer)
{
    // Querying without a display asks for the client extensions. An EGL library that has none
    // returns null, which has_extension treats as an empty list.
    const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client_extensions, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        // If the platform display exists but does not initialise, control falls through to the
        // default display instead of reporting an error.
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) {
            renderer.display = display;
            return {};
        }
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY)
        return "eglGetDisplay returned no display";
    if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE)
        return egl_error_text("eglInitialize");
    renderer.display = display;
    return {};
}

// Tries a robust context first and then a plain one, adds a pbuffer only where a context cannot be
// current without a surface, and leaves the context current for the GL calls that follow. Objects
// made before a failure stay in the renderer for its deleter to free.
std::string create_context(GlRenderer& renderer)
{
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE)
        return egl_error_text("eglBindAPI");
    bool surfaceless = has_extension(eglQueryString(renderer.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    // The surface type has to be given even when no surface is needed: EGL's default asks for
    // window support, which a display without a window system may not offer. A value of 0 puts no
    // condition on it.
    const EGLint config_attributes[] = {
        EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
        EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_NONE
    };
    EGLConfig config = nullptr;
    EGLint config_count = 0;
    // eglChooseConfig succeeds even when nothing matches, so the count has to be checked as well.
    if (eglChooseConfig(renderer.display, config_attributes, &config, 1, &config_count) != EGL_TRUE || config_count < 1)
        return "no OpenGL ES 3 configuration";
    // A context that reports a GPU reset lets a lost context become an error
    // instead of a hang or a crash; drivers without the extension get a plain one.
    if (has_extension(eglQueryString(renderer.display, EGL_EXTENSIONS), "EGL_EXT_create_context_robustness")) {
        const EGLint robust_attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
            EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_LOSE_CONTEXT_ON_RESET_EXT, EGL_NONE };
        renderer.context = eglCreateContext(renderer.display, config, EGL_NO_CONTEXT, robust_attributes);
        // The status function is looked up only when the robust context was really created;
        // otherwise `reset_status` stays null and context_was_lost relies on the GL error alone.
        if (renderer.context != EGL_NO_CONTEXT) {
            renderer.reset_status = reinterpret_cast<GraphicsResetStatus>(eglGetProcAddress("glGetGraphicsResetStatusEXT"));
        }
    }
    // Reached with no context both when the extension is missing and when the driver refused the
    // robust attributes.
    if (renderer.context == EGL_NO_CONTEXT) {
        const EGLint context_attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE };
        renderer.context = eglCreateContext(renderer.display, config, EGL_NO_CONTEXT, context_attributes);
    }
    if (renderer.context == EGL_NO_CONTEXT)
        return egl_error_text("eglCreateContext");
    if (!surfaceless) {
        const EGLint surface_attributes[] = { EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE };
        renderer.surface = eglCreatePbufferSurface(renderer.display, config, surface_attributes);
        if (renderer.surface == EGL_NO_SURFACE)
            return egl_error_text("eglCreatePbufferSurface");
    }
    if (!make_current(renderer))
        return egl_error_text("eglMakeCurrent");
    return {};
}

// Looks for Mesa's CPU rasterisers by substring, because the GL renderer string carries further
// details after the name.
bool is_software_renderer(std::string_view name)
{
    return name.find("llvmpipe") != std::string_view::npos || name.find("softpipe") != std::string_view::npos;
}

// Allocates the edge texture for at least `bytes` of planes, whole rows of
// EDGE_TEXTURE_WIDTH texels.
std::string allocate_edge_texture(GlRenderer& renderer, size_t bytes)
{
    // Both divisions round up. 65,536 bytes are exactly 4,096 texels, while 65,540 bytes need
    // 4,097; a partly filled last row still takes a whole one, and there is at least one row even
    // for 0 bytes.
    size_t texels = (bytes + sizeof(EdgePlane) - 1) / sizeof(EdgePlane);
    size_t rows = std::max<size_t>((texels + EDGE_TEXTURE_WIDTH - 1) / EDGE_TEXTURE_WIDTH, 1);
    if (rows > static_cast<size_t>(std::max(renderer.max_texture_size, 1)))
        return fmt::format("newBufferWithLength({}) failed", bytes);
    glBindTexture(GL_TEXTURE_2D, renderer.edge_texture);
    // Clears older errors so that the check after the allocation reports this call alone. The
    // instance buffer and atlas code do the same.
    take_gl_error();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, static_cast<GLsizei>(EDGE_TEXTURE_WIDTH), static_cast<GLsizei>(rows), 0,
        GL_RGBA, GL_FLOAT, nullptr);
    if (take_gl_error() != GL_NO_ERROR)
        return fmt::format("newBufferWithLength({}) failed", bytes);
    renderer.edge_buffer_bytes = bytes;
    return {};
}

// Replaces the buffer's storage under the same name and discards its contents, so the frame's data
// must be copied in afterwards. The recorded capacity changes only on success, so a failed growth
// is tried again by the next frame that needs it.
std::string allocate_instance_buffer(GlRenderer& renderer, size_t bytes)
{
    glBindBuffer(GL_ARRAY_BUFFER, renderer.instance_buffer);
    take_gl_error();
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    if (take_gl_error() != GL_NO_ERROR)
        return fmt::format("newBufferWithLength({}) failed", bytes);
    renderer.instance_buffer_bytes = bytes;
    return {};
}

// The vertex array reads the four vectors of every instance, one instance
// per quad; each draw points the attributes at its first instance.
void set_up_vertex_array(GlRenderer& renderer)
{
    glGenVertexArrays(1, &renderer.vertex_array);
    glBindVertexArray(renderer.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, renderer.instance_buffer);
    for (GLuint attribute : { ATTRIBUTE_A, ATTRIBUTE_B, ATTRIBUTE_C, ATTRIBUTE_M }) {
        glEnableVertexAttribArray(attribute);
        glVertexAttribDivisor(attribute, 1);
    }
    glBindVertexArray(0);
}

// OpenGL ES 3.0 has no draw call that starts at a given instance, so the start is put into the
// attribute offsets instead. For first_instance 3 the base is 192 bytes: `a` is read from 192, `b`
// from 208, `c` from 224 and `m` from 240. The vertex array and the instance buffer must both be
// bound, because each pointer call records the buffer bound at that moment.
void point_attributes_at(size_t first_instance)
{
    size_t base = first_instance * sizeof(Inst);
    auto offset = [base](size_t field) { return reinterpret_cast<const void*>(base + field); };
    glVertexAttribPointer(ATTRIBUTE_A, 4, GL_FLOAT, GL_FALSE, sizeof(Inst), offset(offsetof(Inst, a)));
    glVertexAttribPointer(ATTRIBUTE_B, 4, GL_FLOAT, GL_FALSE, sizeof(Inst), offset(offsetof(Inst, b)));
    glVertexAttribPointer(ATTRIBUTE_C, 4, GL_FLOAT, GL_FALSE, sizeof(Inst), offset(offsetof(Inst, c)));
    // The integer variant hands `m` to the shader as unsigned integers; glVertexAttribPointer
    // would convert the values to floats.
    glVertexAttribIPointer(ATTRIBUTE_M, 4, GL_UNSIGNED_INT, sizeof(Inst), offset(offsetof(Inst, m)));
}

// The atlas's pixels are BGRA bytes; they are uploaded as they are and the
// texture swaps red and blue when sampled.
std::string upload_atlas(GlRenderer& renderer)
{
    const SpriteAtlas& atlas = build_sprite_atlas();
    take_gl_error();
    glGenTextures(1, &renderer.atlas_texture);
    glBindTexture(GL_TEXTURE_2D, renderer.atlas_texture);
    // Unpack settings belong to the context and persist, so they are set explicitly: rows tightly
    // packed, each starting on a 4-byte boundary.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlas.width, atlas.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    // The default minifying filter expects mipmaps. With only level 0 uploaded the texture would
    // then be incomplete and would not sample its pixels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (renderer.atlas_texture == 0 || take_gl_error() != GL_NO_ERROR)
        return "atlas texture failed";
    return {};
}

// The order matters: the limits come first because allocate_edge_texture checks against the
// texture size limit, and the names must exist before storage is allocated for them. Whatever was
// made before an error stays in the renderer for the deleter.
std::string create_resources(GlRenderer& renderer)
{
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &renderer.max_texture_size);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderer.max_renderbuffer_size);

    if (std::string error = upload_atlas(renderer); !error.empty())
        return error;

    glGenTextures(1, &renderer.edge_texture);
    glBindTexture(GL_TEXTURE_2D, renderer.edge_texture);
    // Float textures are read texel by texel; they cannot be filtered in ES 3.0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);

    glGenBuffers(1, &renderer.instance_buffer);
    glGenBuffers(1, &renderer.uniform_buffer);
    if (renderer.edge_texture == 0 || renderer.instance_buffer == 0 || renderer.uniform_buffer == 0)
        return "newBufferWithLength failed: no GL names left";

    if (std::string error = allocate_instance_buffer(renderer, INITIAL_INSTANCE_BUFFER_BYTES); !error.empty())
        return error;
    if (std::string error = allocate_edge_texture(renderer, INITIAL_EDGE_BUFFER_BYTES); !error.empty())
        return error;

    glBindBuffer(GL_UNIFORM_BUFFER, renderer.uniform_buffer);
    take_gl_error();
    // Holds one U block. draw_screen rewrites it for each screen, so it never has to grow.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(U), nullptr, GL_DYNAMIC_DRAW);
    if (take_gl_error() != GL_NO_ERROR)
        return fmt::format("newBufferWithLength({}) failed", sizeof(U));

    set_up_vertex_array(renderer);
    return {};
}

// Makes sure the screen's framebuffer has the drawable's size.
std::string prepare_framebuffer(GlRenderer& renderer, size_t index, uint32_t width, uint32_t height)
{
    // Entries are addressed by screen index, so slots of skipped screens in between stay empty
    // with zero names.
    if (renderer.framebuffers.size() <= index)
        renderer.framebuffers.resize(index + 1);
    ScreenFramebuffer& target = renderer.framebuffers[index];
    // Both successful paths leave this framebuffer bound; draw_screen depends on that, as it
    // clears and draws into whatever is bound.
    if (target.framebuffer != 0 && target.width == width && target.height == height) {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        return {};
    }
    // Checked before any GL call, so an oversized screen yields a clear message and leaves the
    // existing framebuffer as it was.
    auto limit = static_cast<uint32_t>(std::max(renderer.max_renderbuffer_size, 0));
    if (width > limit || height > limit)
        return fmt::format("drawable of {} x {} pixels exceeds the GL limit of {}", width, height, limit);
    // The names are made once; a change of size only gives the same renderbuffer new storage.
    if (target.framebuffer == 0) {
        glGenFramebuffers(1, &target.framebuffer);
        glGenRenderbuffers(1, &target.renderbuffer);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, target.renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.renderbuffer);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // Forgetting the size makes the next frame set this framebuffer up again instead of taking
        // the early return above.
        target.width = 0;
        target.height = 0;
        return gl_error_text("framebuffer incomplete", status);
    }
    target.width = width;
    target.height = height;
    return {};
}

// Frees the framebuffers of screens that are gone (a smaller screen set): a
// full-screen framebuffer holds tens of megabytes of GPU memory.
void release_framebuffers_beyond(GlRenderer& renderer, size_t screen_count)
{
    while (renderer.framebuffers.size() > screen_count) {
        ScreenFramebuffer& target = renderer.framebuffers.back();
        glDeleteFramebuffers(1, &target.framebuffer);
        glDeleteRenderbuffers(1, &target.renderbuffer);
        renderer.framebuffers.pop_back();
    }
}

// Copies the frame's instances and edge planes into the GPU buffers, growing
// them first when the frame needs more room.
std::string upload_frame(GlRenderer& renderer)
{
    const InstanceLists& lists = renderer.current;
    // 20,000 instances need 1,280,000 bytes, more than the initial 1,048,576, so a different size
    // comes back and the buffer is reallocated. An unchanged size means the present storage is
    // enough.
    size_t instance_bytes = grown_instance_buffer_bytes(renderer.instance_buffer_bytes, lists.instances.size());
    if (instance_bytes != renderer.instance_buffer_bytes) {
        if (std::string error = allocate_instance_buffer(renderer, instance_bytes); !error.empty())
            return error;
    }
    size_t edge_bytes = grown_edge_buffer_bytes(renderer.edge_buffer_bytes, lists.edge_planes.size());
    if (edge_bytes != renderer.edge_buffer_bytes) {
        if (std::string error = allocate_edge_texture(renderer, edge_bytes); !error.empty())
            return error;
    }

    // Runs after any growth, since reallocating drops the old contents. An empty list uploads
    // nothing; draw_screen does not read the buffer in that case.
    if (!lists.instances.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, renderer.instance_buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(lists.instances.size() * sizeof(Inst)),
            lists.instances.data());
    }
    size_t planes = lists.edge_planes.size();
    if (planes > 0) {
        // This binds to whichever texture unit is active at the moment. That does no harm, because
        // draw_screen binds both textures to their own units again before drawing.
        glBindTexture(GL_TEXTURE_2D, renderer.edge_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Plane i lands in column i % EDGE_TEXTURE_WIDTH of row i / EDGE_TEXTURE_WIDTH. With three
        // planes more than one row holds, the first upload fills row 0 and the second writes three
        // texels at the start of row 1; a single rectangle could not cover that without reading
        // past the end of the list.
        size_t full_rows = planes / EDGE_TEXTURE_WIDTH;
        size_t rest = planes % EDGE_TEXTURE_WIDTH;
        if (full_rows > 0)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(EDGE_TEXTURE_WIDTH),
                static_cast<GLsizei>(full_rows), GL_RGBA, GL_FLOAT, lists.edge_planes.data());
        if (rest > 0)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(full_rows), static_cast<GLsizei>(rest), 1,
                GL_RGBA, GL_FLOAT, lists.edge_planes.data() + full_rows * EDGE_TEXTURE_WIDTH);
    }
    return {};
}

// Premultiplied "over" for drawing; erasing keeps only the share of what is
// below that the instance does not cover.
void use_blending(bool erase)
{
    // The same factors apply to colour and alpha because both are premultiplied. An erasing
    // instance with alpha 0.25 leaves 0.75 of what is below; a drawn one with alpha 0.25 keeps
    // that same 0.75 and adds its own colour.
    if (erase)
        glBlendFuncSeparate(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
    else
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Draws the whole instance list into the framebuffer bound by prepare_framebuffer. Screens share
// the uploaded instances and differ only in viewport and constants.
void draw_screen(GlRenderer& renderer, const GlScreenTarget& screen)
{
    glViewport(0, 0, static_cast<GLsizei>(screen.width), static_cast<GLsizei>(screen.height));
    // A scissor rectangle would limit the clear as well as the draws, so it is switched off before
    // glClear.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<Inst>& instances = renderer.current.instances;
    // Returns only after the clear, so an empty list still produces a fully transparent picture.
    if (instances.empty())
        return;

    U constants;
    constants.origin[0] = static_cast<float>(screen.rect.l);
    constants.origin[1] = static_cast<float>(screen.rect.t);
    constants.scale[0] = screen.scale_ratio;
    constants.scale[1] = screen.scale_ratio;
    constants.size[0] = static_cast<float>(screen.width);
    constants.size[1] = static_cast<float>(screen.height);
    glBindBuffer(GL_UNIFORM_BUFFER, renderer.uniform_buffer);
    // GL applies this write in order with the draw calls, so screens drawn earlier in the frame
    // keep the constants they were issued with.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof constants, &constants);
    glBindBufferBase(GL_UNIFORM_BUFFER, UNIFORM_BLOCK_BINDING, renderer.uniform_buffer);

    glUseProgram(renderer.program);
    glBindVertexArray(renderer.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, renderer.instance_buffer);
    glActiveTexture(GL_TEXTURE0 + ATLAS_TEXTURE_UNIT);
    glBindTexture(GL_TEXTURE_2D, renderer.atlas_texture);
    glActiveTexture(GL_TEXTURE0 + EDGE_TEXTURE_UNIT);
    glBindTexture(GL_TEXTURE_2D, renderer.edge_texture);
    glEnable(GL_BLEND);

    size_t first = 0;
    // Splits the list into runs with equal `m.w`, because blending cannot change within a draw
    // call. Flags 0, 0, 1, 1, 0 give three calls, for instances 0-1, 2-3 and 4. Merging runs that
    // are not adjacent would change what covers or erases what.
    while (first < instances.size()) {
        uint32_t erase = instances[first].m.w;
        size_t end = first + 1;
        while (end < instances.size() && instances[end].m.w == erase)
            ++end;
        use_blending(erase == 1);
        point_attributes_at(first);
        // Six vertices make the two triangles of a quad. The attributes advance per instance only,
        // so the corners are told apart in the shader by the vertex number alone.
        glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(end - first));
        first = end;
    }
    glBindVertexArray(0);
    glUseProgram(0);
}

// Waits until the GPU has drawn everything submitted so far.
std::string wait_for_gpu()
{
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr)
        return gl_error_text("glFenceSync failed", take_gl_error());
    // The flush bit submits the queued commands along with the wait; without it the fence might
    // never reach the GPU and the wait would run into its time limit.
    GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, FENCE_TIMEOUT_NS);
    glDeleteSync(fence);
    if (status == GL_TIMEOUT_EXPIRED)
        return "the GPU did not finish the frame in time";
    if (status == GL_WAIT_FAILED)
        return gl_error_text("glClientWaitSync failed", take_gl_error());
    return {};
}

// Must follow wait_for_gpu: glReadPixels would otherwise wait for the drawing by itself, with no
// time limit. The framebuffer's row 0 goes to the start of `pixels`.
void read_back(GlRenderer& renderer, size_t index, const GlScreenTarget& screen)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, renderer.framebuffers[index].framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The row length is counted in pixels. A screen 1,000 pixels wide with 4,096 bytes per row
    // gives 1,024, so the last 24 pixels of each row are stepped over and left unwritten.
    // present_frame_gl has already checked that the row size is a multiple of 4 and wide enough.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(screen.bytes_per_row / 4));
    glReadPixels(0, 0, static_cast<GLsizei>(screen.width), static_cast<GLsizei>(screen.height), GL_RGBA,
        GL_UNSIGNED_BYTE, screen.pixels);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

// Screens that fail this test are passed over rather than treated as errors, but the frame then
// does not count for the skip rule.
bool has_buffer(const GlScreenTarget& screen)
{
    return screen.pixels != nullptr && screen.width > 0 && screen.height > 0;
}

}

void GlRendererDeleter::operator()(GlRenderer* renderer) const
{
    if (renderer == nullptr)
        return;
    if (renderer->context != EGL_NO_CONTEXT) {
        // GL objects can only be deleted with their context current. If that fails they are left
        // to go with the context, which is destroyed either way.
        if (make_current(*renderer)) {
            destroy_gl_objects(*renderer);
            release_current(*renderer);
        }
        eglDestroyContext(renderer->display, renderer->context);
    }
    // Comes after the context has been released and destroyed, so the surface is normally no
    // longer in use and goes away at once.
    if (renderer->surface != EGL_NO_SURFACE)
        eglDestroySurface(renderer->display, renderer->surface);
    // The display stays initialised: EGL shares it with every other user in
    // the process, and terminating it would break their contexts.
    delete renderer;
}

GlRendererOptions gl_renderer_options_from_environment()
{
    GlRendererOptions options;
    const char* allow = std::getenv(ALLOW_SOFTWARE_GL_VARIABLE);
    // Only the exact text "1" allows it; an unset variable, "0", "true" or an empty value does
    // not.
    options.allow_software_gl = allow != nullptr && std::strcmp(allow, "1") == 0;
    return options;
}

// Runs the setup stages in order and reports the first that fails, with a kind and a text. On
// failure the result holds no renderer, and the local pointer's deleter frees whatever the earlier
// stages created. On success the context is current on no thread.
NewGlRenderer new_gl_renderer(const GlRendererOptions& options)
{
    NewGlRenderer result;
    GlRendererPtr renderer(new GlRenderer);
    renderer->current = new_instance_lists();
    renderer->previous = new_instance_lists();

    // The captured `result` is a reference, so it has to be moved explicitly to avoid a copy.
    auto fail = [&result](GlSetupFailure failure, std::string error) -> NewGlRenderer {
        result.failure = failure;
        result.error = std::move(error);
        return std::move(result);
    };

    if (std::string error = open_display(*renderer); !error.empty())
        return fail(GlSetupFailure::NoGpu, std::move(error));
    if (std::string error = create_context(*renderer); !error.empty())
        return fail(GlSetupFailure::NoGpu, std::move(error));

    // Needs the context that create_context left current. glGetString may return null, which a
    // std::string must not be built from.
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    renderer->device_name = name != nullptr ? name : "";
    // Tested before shaders are compiled and buffers allocated, so a refused software renderer
    // costs little.
    if (is_software_renderer(renderer->device_name) && !options.allow_software_gl) {
        return fail(GlSetupFailure::SoftwareOnly,
            fmt::format("only a software GL is available ({}); set {}=1 to use it anyway", renderer->device_name,
                ALLOW_SOFTWARE_GL_VARIABLE));
    }

    ShaderProgram program = compile_shader_program(vertex_shader_source(), fragment_source_in_use());
    if (program.program == 0)
        return fail(GlSetupFailure::Shader, std::move(program.error));
    renderer->program = program.program;

    if (std::string error = create_resources(*renderer); !error.empty())
        return fail(GlSetupFailure::Resources, std::move(error));

    // The render thread makes the context current on itself.
    glFinish();
    // A context that is current here could not be made current on another thread, and the first
    // present there would fail.
    release_current(*renderer);
    result.renderer = std::move(renderer);
    return result;
}

std::string gl_device_name(const GlRenderer& renderer)
{
    return renderer.device_name;
}

// A null result tells the caller to use the CPU renderer, whether by choice or because setup
// failed; only the failure is logged. Any setting other than "cpu" tries the GPU.
GlRendererPtr choose_gpu_renderer(std::string_view renderer_setting, bool cpu_option, const GlRendererOptions& options)
{
    if (renderer_setting == "cpu" || cpu_option)
        return nullptr;
    NewGlRenderer made = new_gl_renderer(options);
    if (!made.renderer)
        log_line(fmt::format("metal init failed, using cpu: {}", made.error));
    return std::move(made.renderer);
}

// Converts the list, stops early if nothing changed, then uploads once, draws each usable screen,
// waits once for all of them and copies the pixels out. Issuing all draws before the single wait
// lets the GPU work through the screens without a pause between them.
GlPresentResult present_frame_gl(GlRenderer& renderer, std::span<const GlScreenTarget> screens, const DrawList& list)
{
    build_instances(renderer.current, list);
    // Only the lists are compared, not the screens. If a target's size, position, scale or pixel
    // buffer changes while the list stays the same, invalidate_previous_frame has to be called for
    // the frame to be drawn.
    if (renderer.has_previous && instance_lists_equal(renderer.current, renderer.previous))
        return {};

    GlPresentResult result;
    // Taken after the conversion and the comparison, so `present_us` covers neither.
    Instant start = now();
    // A failed frame leaves the previous record unset, so the next frame is
    // drawn in full whatever it holds.
    auto fail = [&](std::string error) -> GlPresentResult {
        renderer.has_previous = false;
        result.present_us = microseconds_between(start, now());
        result.presented = false;
        result.gpu_wait_us = 0;
        result.error = std::move(error);
        result.renderer_lost = renderer.lost;
        return std::move(result);
    };

    if (renderer.lost)
        return fail("the GL context was lost");
    if (!make_current(renderer)) {
        renderer.lost = true;
        return fail(egl_error_text("eglMakeCurrent"));
    }
    // Also clears errors left from earlier, so the check at the end of the frame concerns this
    // frame's calls.
    if (context_was_lost(renderer, take_gl_error())) {
        renderer.lost = true;
        return fail("the GL context was lost");
    }

    // Checks all screens before anything is uploaded or drawn. A width of 1,000 needs at least
    // 4,000 bytes per row; 3,996 is too short, and 4,002 is refused because it is not a whole
    // number of pixels.
    for (const GlScreenTarget& screen : screens) {
        if (has_buffer(screen) && (screen.bytes_per_row % 4 != 0 || screen.bytes_per_row / 4 < screen.width))
            return fail(fmt::format("rows of {} bytes cannot hold {} pixels", screen.bytes_per_row, screen.width));
    }
    if (std::string error = upload_frame(renderer); !error.empty())
        return fail(std::move(error));

    // Needs the full count, including screens without a buffer, because framebuffers are matched
    // to screens by index.
    release_framebuffers_beyond(renderer, screens.size());
    bool skipped_any = false;
    bool drew_any = false;
    for (size_t i = 0; i < screens.size(); ++i) {
        if (!has_buffer(screens[i])) {
            skipped_any = true;
            continue;
        }
        if (std::string error = prepare_framebuffer(renderer, i, screens[i].width, screens[i].height); !error.empty())
            return fail(std::move(error));
        draw_screen(renderer, screens[i]);
        drew_any = true;
    }

    Instant wait_start = now();
    if (drew_any) {
        if (std::string error = wait_for_gpu(); !error.empty()) {
            // Only the reset status is asked here. A mere timeout without a reset leaves the
            // renderer usable, and the next frame is tried in full.
            renderer.lost = context_was_lost(renderer, GL_NO_ERROR);
            return fail(std::move(error));
        }
        for (size_t i = 0; i < screens.size(); ++i) {
            if (has_buffer(screens[i]))
                read_back(renderer, i, screens[i]);
        }
    }
    Instant wait_end = now();
    // Collects errors from calls that are not checked one by one, such as the draws, the
    // renderbuffer storage and the pixel reads.
    GLenum error = take_gl_error();
    if (context_was_lost(renderer, error)) {
        renderer.lost = true;
        return fail("the GL context was lost");
    }
    if (error != GL_NO_ERROR)
        return fail(gl_error_text("drawing failed", error));

    // Only a frame that reached every screen may stand for the screens'
    // contents in the skip rule: a screen left out still shows an older picture.
    renderer.has_previous = !skipped_any;
    // The frame just drawn becomes `previous`, and the older lists become scratch space that
    // build_instances empties next time. The count below is therefore read from `previous`.
    std::swap(renderer.current, renderer.previous);
    renderer.last_instance_count = renderer.previous.instances.size();

    result.present_us = microseconds_between(start, now());
    result.presented = drew_any;
    // Spans the fence wait and the copying of pixels into the screens' buffers, not the wait
    // alone.
    result.gpu_wait_us = microseconds_between(wait_start, wait_end);
    return result;
}

// Forces the next present to draw even if its list is unchanged. Nothing on the GPU is released.
void invalidate_previous_frame(GlRenderer& renderer)
{
    renderer.has_previous = false;
}

// The count from the last frame that completed; skipped and failed frames leave it as it was.
size_t last_instance_count(const GlRenderer& renderer)
{
    return renderer.last_instance_count;
}

// Takes effect when the next renderer is built, since existing ones keep their compiled program.
// An empty source removes the override, which is how reset_gl_renderer_for_test restores the
// built-in shader.
void set_fragment_shader_source_for_test(std::string_view source)
{
    std::lock_guard lock(SHADER_OVERRIDE_LOCK);
    if (source.empty())
        FRAGMENT_SHADER_OVERRIDE.reset();
    else
        FRAGMENT_SHADER_OVERRIDE = std::string(source);
}

void reset_gl_renderer_for_test()
{
    set_fragment_shader_source_for_test({});
}

}
