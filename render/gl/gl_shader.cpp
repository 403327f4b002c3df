// The shader that draws every instance: the vertex stage places one quad over
// the shape's box, the fragment stage computes the shape's anti-aliased
// coverage from the instance's numbers, sampling the sprite atlas for sprites
// and colour ramps.

#include "render/gl/gl_shader.h"

#include <GLES3/gl3.h>

#include <fmt/format.h>

#include <vector>

namespace tovrin {

namespace {

// Geometry is in desktop pixels; `U` maps it onto one screen's drawable.
// Desktop y (growing downward) goes to clip-space y growing upward, so GL's
// first row, the one glReadPixels returns first, is the screen's top row, as
// in our buffers, and the readback needs no flip.
constexpr const char* VERTEX_SHADER = R"(#version 300 es
precision highp float;
precision highp int;

layout(std140) uniform U {
    vec2 origin;
    vec2 scale;
    vec2 size;
    vec2 pad;
} u;

layout(location = 0) in vec4 inst_a;
layout(location = 1) in vec4 inst_b;
layout(location = 2) in vec4 inst_c;
layout(location = 3) in uvec4 inst_m;

flat out vec4 a;
flat out vec4 b;
flat out vec4 c;
flat out uvec4 m;
out vec2 p;

void main() {
    int vertex = gl_VertexID;
    vec2 corner = vec2((vertex == 1 || vertex == 2 || vertex == 4) ? 1.0 : 0.0,
                       (vertex == 2 || vertex == 4 || vertex == 5) ? 1.0 : 0.0);
    float pad = 1.0 / u.scale.x;
    vec2 low;
    vec2 high;
    if (inst_m.x == 0u) {
        float e = inst_a.z * 1.4143 + pad;
        low = inst_a.xy - e;
        high = inst_a.xy + e;
    } else if (inst_m.x == 1u) {
        low = vec2(inst_a.x, floor(inst_a.y));
        high = vec2(inst_a.z, ceil(inst_a.w));
    } else if (inst_m.x == 2u) {
        low = inst_a.xy - inst_a.zw - pad;
        high = inst_a.xy + inst_a.zw + pad;
    } else if (inst_m.x == 3u) {
        float e = inst_b.x + pad;
        low = min(inst_a.xy, inst_a.zw) - e;
        high = max(inst_a.xy, inst_a.zw) + e;
    } else {
        low = inst_a.xy - pad;
        high = inst_a.zw + pad;
    }
    vec2 point = mix(low, high, corner);
    vec2 d = (point - u.origin) * u.scale;
    gl_Position = vec4(d.x / u.size.x * 2.0 - 1.0, d.y / u.size.y * 2.0 - 1.0, 0.0, 1.0);
    p = point;
    a = inst_a;
    b = inst_b;
    c = inst_c;
    m = inst_m;
}
)";

// The atlas texture holds the atlas's BGRA bytes with its red and blue
// swizzled, so it samples as RGBA; the output is written back as BGRA so
// that the drawable's bytes are our premultiplied ARGB pixels.
constexpr const char* FRAGMENT_SHADER = R"(#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;

const int EDGE_TEXTURE_WIDTH = {edge_width};

layout(std140) uniform U {
    vec2 origin;
    vec2 scale;
    vec2 size;
    vec2 pad;
} u;

uniform sampler2D atlas;
uniform sampler2D edges;

flat in vec4 a;
flat in vec4 b;
flat in vec4 c;
flat in uvec4 m;
in vec2 p;

out vec4 frag;

vec4 sample_atlas(vec2 texel_point) {
    return texture(atlas, texel_point / vec2(textureSize(atlas, 0)));
}

void main() {
    float px = 1.0 / u.scale.x;
    vec4 colour;
    if (m.x == 0u) {
        vec2 d = p - a.xy;
        float cs = cos(a.w);
        float sn = sin(a.w);
        vec2 l = vec2(d.x * cs + d.y * sn, -d.x * sn + d.y * cs) / a.z;
        if (abs(l.x) >= 1.0 || abs(l.y) >= 1.0)
            discard;
        vec2 uv = clamp(b.xy + (l * 0.5 + 0.5) * b.z, b.xy + 0.5, b.xy + b.z - 0.5);
        colour = sample_atlas(uv) * c;
    } else if (m.x == 1u) {
        float t = clamp((p.y - a.y) / max(a.w - a.y, 0.001), 0.0, 1.0);
        // Kept to the ramp's own rows: its ends would otherwise blend with
        // the transparent border around the stripe.
        float v = clamp(mix(b.y, b.w, t), b.y + 0.5, b.w - 0.5);
        vec2 uv = vec2((b.x + b.z) * 0.5, v);
        float coverage = clamp(min(p.y - a.y, a.w - p.y) / px + 0.5, 0.0, 1.0);
        colour = sample_atlas(uv) * c * coverage;
    } else if (m.x == 2u) {
        vec2 q = (p - a.xy) / a.zw;
        float coverage = clamp((1.0 - length(q)) * min(a.z, a.w) / px + 0.5, 0.0, 1.0);
        colour = c * coverage;
    } else if (m.x == 3u) {
        vec2 start = a.xy;
        vec2 along = a.zw - start;
        float length_squared = dot(along, along);
        float t = length_squared > 0.0 ? clamp(dot(p - start, along) / length_squared, 0.0, 1.0) : 0.0;
        float dd = length(start + along * t - p);
        colour = c * clamp((b.x - dd) / px + 0.5, 0.0, 1.0);
    } else if (m.x == 4u) {
        float cx = clamp(min(p.x - a.x, a.z - p.x) / px + 0.5, 0.0, 1.0);
        float cy = clamp(min(p.y - a.y, a.w - p.y) / px + 0.5, 0.0, 1.0);
        colour = c * cx * cy;
    } else {
        float dist = 1e9;
        for (uint j = 0u; j < m.z; ++j) {
            int index = int(m.y + j);
            vec4 e = texelFetch(edges, ivec2(index % EDGE_TEXTURE_WIDTH, index / EDGE_TEXTURE_WIDTH), 0);
            dist = min(dist, e.x * p.x + e.y * p.y + e.z);
        }
        colour = c * clamp(dist / px + 0.5, 0.0, 1.0);
    }
    frag = colour.bgra;
}
)";

// The length GL reports counts the log's terminating null, while `written` leaves it out. The
// buffer is therefore sized by the first and the string cut by the second, so no stray null ends
// up in the error text. A driver with no log reports 0 and gets the fixed text instead.
std::string shader_info_log(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return "(no info log)";
    std::vector<char> log(static_cast<size_t>(length));
    GLsizei written = 0;
    glGetShaderInfoLog(shader, length, &written, log.data());
    return std::string(log.data(), static_cast<size_t>(std::max(written, 0)));
}

// Same steps as `shader_info_log`, but with the program queries: GL keeps link messages on the
// program object, and the shader calls do not accept a program's name.
std::string program_info_log(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return "(no info log)";
    std::vector<char> log(static_cast<size_t>(length));
    GLsizei written = 0;
    glGetProgramInfoLog(program, length, &written, log.data());
    return std::string(log.data(), static_cast<size_t>(std::max(written, 0)));
}

// Returns the shader, or 0 with `error` set.
GLuint compile_stage(GLenum stage, std::string_view source, std::string& error)
{
    // On success the caller owns the shader and must delete it. On failure nothing is left to
    // delete, because a shader that did not compile is deleted here.
    GLuint shader = glCreateShader(stage);
    if (shader == 0) {
        error = "shader compile failed: glCreateShader returned 0";
        return 0;
    }
    // A string_view need not end in a null, so the length is passed along. With a null length
    // pointer GL would read on until it met a null byte.
    const GLchar* text = source.data();
    auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // The log belongs to the shader object, so it has to be read before the delete below.
        error = fmt::format("shader compile failed: {}", shader_info_log(shader));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}

// The view refers to a string literal and stays valid for the whole run. The literal starts
// directly with `#version`, since GLSL ES 3.00 accepts nothing before that directive, not even a
// blank line.
std::string_view vertex_shader_source()
{
    return VERTEX_SHADER;
}

// The text is built once, on the first call, and kept in a static, so the returned view stays
// valid until the program exits. Putting the width in from the header's constant keeps the
// shader's texel arithmetic in step with the C++ side: with a width of 1024, plane 1030 is fetched
// from texel (6, 1).
std::string_view fragment_shader_source()
{
    static const std::string source = [] {
        std::string text = FRAGMENT_SHADER;
        constexpr std::string_view placeholder = "{edge_width}";
        // A plain replace is used because fmt would take the shader's own braces for format
        // fields. It changes the first match alone, so the placeholder may stand in the text just
        // once; if it were absent, `find` would return npos and `replace` would throw
        // std::out_of_range.
        text.replace(text.find(placeholder), placeholder.size(), std::to_string(EDGE_TEXTURE_WIDTH));
        return text;
    }();
    return source;
}

// Each early return leaves `program` at 0 and `error` set, and first deletes the GL objects made
// so far, so a failed attempt leaks nothing. On success the caller owns the program and has to
// delete it.
ShaderProgram compile_shader_program(std::string_view vertex_source, std::string_view fragment_source)
{
    ShaderProgram result;
    GLuint vertex = compile_stage(GL_VERTEX_SHADER, vertex_source, result.error);
    if (vertex == 0)
        return result;
    GLuint fragment = compile_stage(GL_FRAGMENT_SHADER, fragment_source, result.error);
    if (fragment == 0) {
        // The vertex stage is not attached to a program yet, so this delete frees it at once.
        glDeleteShader(vertex);
        return result;
    }
    GLuint program = glCreateProgram();
    if (program == 0) {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        result.error = "shader link failed: glCreateProgram returned 0";
        return result;
    }
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // The program keeps the compiled stages alive as long as it needs them.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        // As with a shader, the log goes away with the program, so it is formatted before the
        // delete.
        result.error = fmt::format("shader link failed: {}", program_info_log(program));
        glDeleteProgram(program);
        return result;
    }

    // GLSL ES 3.00 cannot state a block's binding point in the shader text, so it is set here,
    // after linking, when the index exists. Both stages declare the same `U`, which gives one
    // block in the linked program and one index to bind. A source that does not use the block
    // yields GL_INVALID_INDEX and is left as it is.
    GLuint block = glGetUniformBlockIndex(program, "U");
    if (block != GL_INVALID_INDEX)
        glUniformBlockBinding(program, block, UNIFORM_BLOCK_BINDING);
    // glUniform1i writes to the program in use, so this one has to be made current before its
    // samplers are set.
    glUseProgram(program);
    // The location is -1 when the linked program has no such active sampler, as with a replacement
    // fragment source that does not read it. The value stored is a texture unit number, not a
    // texture name, and it stays with the program, so it need not be set again for each frame.
    GLint atlas = glGetUniformLocation(program, "atlas");
    GLint edges = glGetUniformLocation(program, "edges");
    if (atlas >= 0)
        glUniform1i(atlas, ATLAS_TEXTURE_UNIT);
    if (edges >= 0)
        glUniform1i(edges, EDGE_TEXTURE_UNIT);
    // Whatever program was current before the call is not restored: none is in use afterwards, and
    // the renderer has to select one before it draws.
    glUseProgram(0);
    result.program = program;
    return result;
}

}
