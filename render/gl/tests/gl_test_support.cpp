// Helpers of the GPU renderer's tests; see the header.

#include "render/gl/tests/gl_test_support.h"

#include "render/cpu_raster.h"
#include "render/png_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

namespace tovrin::testing {

namespace {

// SplitMix64: the scenes are the same on every run.
struct SceneRandom {
    uint64_t state;

    uint64_t next()
    {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high).
    float between(float low, float high)
    {
        auto unit = static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24);
        return low + (high - low) * unit;
    }
};

std::vector<Point> regular_polygon(int corners, float cx, float cy, float radius, float turn)
{
    std::vector<Point> points;
    for (int i = 0; i < corners; ++i) {
        float angle = turn + 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(corners);
        points.push_back(Point { cx + radius * std::cos(angle), cy + radius * std::sin(angle) });
    }
    return points;
}

// A pile lying on a line at `base`: a smooth mound with ramped ends.
void push_pile(DrawList& list, PaletteRamp ramp, float x0, int width, float base, float height, float phase)
{
    std::vector<Column> columns;
    for (int i = 0; i < width; ++i) {
        float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(width);
        float mound = std::sin(u * std::numbers::pi_v<float>);
        float ripple = 0.15f * std::sin(static_cast<float>(i) * 0.21f + phase);
        float top = base - height * (0.2f + 0.8f * mound + ripple) - 0.37f;
        float end_fade = std::min({ 1.0f, static_cast<float>(i + 1) / 6.0f, static_cast<float>(width - i) / 6.0f });
        columns.push_back(Column { top, base, end_fade });
    }
    list.push_column_run(ramp, x0, columns);
}

}

TestRenderer make_test_renderer()
{
    TestRenderer result;
    // The machines that run the tests often have only Mesa's software GL.
    setenv(ALLOW_SOFTWARE_GL_VARIABLE, "1", 1);
    NewGlRenderer made = new_gl_renderer(gl_renderer_options_from_environment());
    if (made.failure == GlSetupFailure::NoGpu)
        result.skip_reason = "no usable EGL with OpenGL ES 3 on this machine: " + made.error;
    else if (!made.renderer)
        result.error = made.error;
    result.renderer = std::move(made.renderer);
    return result;
}

Picture draw_with_gl(GlRenderer& renderer, const DrawList& list, int32_t origin_x, int32_t origin_y, int32_t width,
    int32_t height)
{
    Picture picture { width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height)) };
    GlScreenTarget screen;
    screen.rect = Rect { origin_x, origin_y, origin_x + width, origin_y + height };
    screen.width = static_cast<uint32_t>(width);
    screen.height = static_cast<uint32_t>(height);
    screen.pixels = reinterpret_cast<uint8_t*>(picture.pixels.data());
    screen.bytes_per_row = static_cast<size_t>(width) * 4;
    // Each picture is drawn in full, even when the list equals the last one.
    invalidate_previous_frame(renderer);
    GlPresentResult result = present_frame_gl(renderer, std::span(&screen, 1), list);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.presented);
    return picture;
}

Picture draw_with_cpu(const DrawList& list, int32_t origin_x, int32_t origin_y, int32_t width, int32_t height)
{
    Picture picture { width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height)) };
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, picture.pixels.data(), picture.pixels.size(), width, height, origin_x, origin_y);
    return picture;
}

Comparison compare_pictures(const Picture& first, const Picture& second, int tolerance)
{
    Comparison comparison;
    comparison.difference = Picture { first.width, first.height, std::vector<uint32_t>(first.pixels.size()) };
    if (first.width != second.width || first.height != second.height)
        return comparison;
    comparison.pixels = first.pixels.size();
    for (size_t i = 0; i < first.pixels.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            int one = static_cast<int>((first.pixels[i] >> shift) & 0xFF);
            int other = static_cast<int>((second.pixels[i] >> shift) & 0xFF);
            worst = std::max(worst, std::abs(one - other));
        }
        comparison.worst_channel_difference = std::max(comparison.worst_channel_difference, worst);
        if (worst <= tolerance) {
            ++comparison.agreeing;
            // A faint copy, a quarter of the original (premultiplied, so scale all four).
            uint32_t pixel = first.pixels[i];
            comparison.difference.pixels[i] = (pixel >> 2) & 0x3F3F3F3F;
        } else {
            comparison.difference.pixels[i] = 0xFFFF0000;
        }
    }
    return comparison;
}

std::string write_test_png(const Picture& picture, const std::string& name)
{
    const char* root = std::getenv("TOVRIN_TEST_OUTPUT");
    std::filesystem::path folder = root != nullptr && *root != '\0' ? root : ".";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string path = (folder / name).string();
    PngWriteResult written = write_png_file(path, picture.pixels, static_cast<uint32_t>(picture.width),
        static_cast<uint32_t>(picture.height));
    EXPECT_EQ(written.error, "") << path;
    return path;
}

DrawList build_test_card()
{
    DrawList list = new_draw_list();
    // A dark backdrop with fractional edges, so that everything drawn over it blends.
    list.push(make_box(10.25f, 10.5f, 389.75f, 289.5f, Color { 0.85f, 20, 30, 60 }));

    // Every sprite shape at radii that pick every atlas cell, turned.
    const float radii[] { 1.5f, 3.0f, 6.0f, 11.0f, 22.0f };
    for (int shape = 0; shape < SPRITE_SHAPE_COUNT; ++shape) {
        float x = 30.0f;
        for (int size = 0; size < 5; ++size) {
            float radius = radii[size];
            x += radius + 6.0f;
            list.push(make_sprite(static_cast<SpriteShape>(shape), x + 0.3f, 30.0f + 48.0f * static_cast<float>(shape) + 0.6f,
                radius, 0.35f * static_cast<float>(size), Color { 0.9f, 255, 250, 240 }));
            x += radius + 4.0f;
        }
    }

    // The four ramps as bands, one thinner than a pixel.
    list.push(make_band(PaletteRamp::Body, 240.0f, 12.0f, 20.0f, 90.0f, 1.0f));
    list.push(make_band(PaletteRamp::Highlight, 256.0f, 12.0f, 20.0f, 90.0f, 0.9f));
    list.push(make_band(PaletteRamp::Edge, 272.0f, 8.5f, 20.25f, 89.75f, 0.7f));
    list.push(make_band(PaletteRamp::Shadow, 286.0f, 0.2f, 20.0f, 90.0f, 1.0f));

    // Piles: a mound of body snow with its highlight and edge.
    push_pile(list, PaletteRamp::Body, 230.0f, 150, 160.0f, 40.0f, 0.0f);
    push_pile(list, PaletteRamp::Highlight, 230.0f, 150, 128.0f, 6.0f, 1.0f);
    push_pile(list, PaletteRamp::Shadow, 230.0f, 150, 170.0f, 8.0f, 2.0f);

    // Polygons in both windings, one with more than 16 points.
    list.push_polygon(regular_polygon(3, 330.0f, 60.0f, 25.0f, 0.1f), Color { 1.0f, 220, 60, 40 });
    std::vector<Point> hexagon = regular_polygon(6, 330.0f, 130.0f, 24.0f, 0.0f);
    std::reverse(hexagon.begin(), hexagon.end());
    list.push_polygon(hexagon, Color { 0.6f, 40, 200, 90 });
    list.push_polygon(regular_polygon(20, 60.0f, 250.0f, 30.0f, 0.2f), Color { 0.8f, 250, 200, 40 });

    // An erased window in a box, with a polygon drawn over the hole afterwards.
    list.push(make_box(120.0f, 200.0f, 220.0f, 280.0f, Color { 1.0f, 90, 140, 220 }));
    list.push_erase_polygon(std::vector<Point> { { 135.3f, 212.7f }, { 205.6f, 215.2f }, { 200.1f, 262.8f }, { 140.4f, 258.9f } });
    list.push_polygon(regular_polygon(5, 170.0f, 238.0f, 12.0f, 0.0f), Color { 1.0f, 255, 255, 255 });

    // Capsules: thick, thin (0.6) and a dot with both ends equal; ellipses; fractional boxes.
    list.push(make_capsule(240.0f, 200.0f, 300.0f, 260.0f, 9.0f, Color { 0.75f, 180, 120, 255 }));
    list.push(make_capsule(250.0f, 270.0f, 380.0f, 210.0f, 0.6f, Color { 1.0f, 255, 255, 255 }));
    list.push(make_capsule(360.0f, 270.0f, 360.0f, 270.0f, 12.0f, Color { 1.0f, 255, 160, 0 }));
    list.push(make_ellipse(330.0f, 200.0f, 28.0f, 12.5f, Color { 0.65f, 255, 255, 255 }));
    list.push(make_ellipse(110.0f, 175.0f, 6.0f, 18.0f, Color { 1.0f, 200, 40, 160 }));
    list.push(make_box(20.6f, 175.3f, 95.4f, 190.8f, Color { 0.5f, 255, 255, 255 }));
    return list;
}

DrawList build_blizzard_scene()
{
    constexpr float WIDTH = 1280.0f;
    constexpr float HEIGHT = 720.0f;
    // The density of 16,000 particles over 2560 x 1440 pixels.
    constexpr int FLAKES = 4000;
    DrawList far = new_draw_list();
    DrawList mid = new_draw_list();
    DrawList near = new_draw_list();
    SceneRandom random { 0x5eed'b112'2a2dull };

    // Flakes in three depth layers, with the looks and the sizes of a blizzard
    // at scale 1: far glows, mid glows (some with a crystal), near soft dots;
    // fast flakes trail a streak.
    for (int i = 0; i < FLAKES; ++i) {
        float x = random.between(-10.0f, WIDTH + 10.0f);
        float y = random.between(-10.0f, HEIGHT);
        float kind = random.between(0.0f, 1.0f);
        float size_draw = random.between(0.0f, 1.0f);
        if (kind < 0.365f) {
            float c = random.between(0.0f, 0.98f);
            float size = 0.14f * size_draw + 0.36f * c + 0.32f;
            float alpha = random.between(0.0f, 0.06f) + 0.2f * c + 0.1f;
            far.push(make_sprite(SpriteShape::Glow, x, y, std::max(3.4f * size, 3.2f), 0.0f,
                Color { alpha * (0.55f + 0.45f * std::min(size / 0.8f, 1.0f)), 205, 220, 245 }));
        } else if (kind < 0.97f) {
            float c = 0.6f * random.between(0.001f, 0.499f) + 0.85f;
            float size = (1.9f * size_draw * size_draw + 0.7f) * c;
            float alpha = random.between(0.55f, 1.0f);
            if (random.between(0.0f, 1.0f) < 0.3f) {
                float speed = random.between(120.0f, 400.0f);
                float f = std::clamp((speed - 120.0f) / 200.0f, 0.0f, 1.0f);
                mid.push(make_capsule(x - 0.035f * speed * 0.3f, y - 0.035f * speed, x, y, std::max(size, 0.8f) * 1.1f,
                    Color { 0.4f * alpha * f, 255, 255, 255 }));
            }
            if (size > 2.0f && random.between(0.0f, 1.0f) < 0.35f) {
                mid.push(make_sprite(SpriteShape::Glow, x, y, 2.6f * size, 0.0f, Color { 0.7f * alpha, 255, 255, 255 }));
                mid.push(make_sprite(SpriteShape::Crystal, x, y, 1.7f * size, random.between(0.0f, 6.28f),
                    Color { 0.4f * alpha, 255, 255, 255 }));
            } else {
                mid.push(make_sprite(SpriteShape::Glow, x, y, std::max(2.8f * size, 3.0f), 0.0f,
                    Color { 0.82f * alpha, 255, 255, 255 }));
            }
        } else {
            float d = random.between(0.0f, 1.0f);
            float size = 2.6f * size_draw + 4.0f * d + 4.6f;
            float alpha = random.between(0.0f, 0.08f) + 0.29f - 0.1f * d;
            near.push(make_sprite(SpriteShape::SoftDot, x, y, 1.6f * size, 0.0f, Color { 0.9f * alpha, 255, 255, 255 }));
            if (size_draw > 0.5f && size < 8.0f)
                near.push(make_sprite(SpriteShape::Crystal, x, y, 1.15f * size, random.between(0.0f, 6.28f),
                    Color { 0.3f * alpha, 255, 255, 255 }));
        }
    }

    DrawList list = std::move(far);
    // Piles on two window tops and on the ground, with a window in front of
    // part of the ground snow cut out of it.
    push_pile(list, PaletteRamp::Body, 120.3f, 420, 260.0f, 18.0f, 0.5f);
    push_pile(list, PaletteRamp::Highlight, 120.3f, 420, 244.0f, 3.0f, 1.5f);
    push_pile(list, PaletteRamp::Body, 700.0f, 380, 430.0f, 26.0f, 2.5f);
    push_pile(list, PaletteRamp::Edge, 700.0f, 380, 432.0f, 2.0f, 0.0f);
    push_pile(list, PaletteRamp::Body, 0.0f, 1280, 720.0f, 46.0f, 3.5f);
    push_pile(list, PaletteRamp::Shadow, 0.0f, 1280, 720.0f, 10.0f, 4.5f);
    list.push_erase_polygon(std::vector<Point> { { 880.0f, 660.0f }, { 1100.0f, 660.0f }, { 1100.0f, 720.0f }, { 880.0f, 720.0f } });
    // Icicles under the first window's pile.
    for (int i = 0; i < 12; ++i) {
        float x = 140.0f + 32.0f * static_cast<float>(i) + 0.4f;
        list.push(make_capsule(x, 262.0f, x + 0.5f, 270.0f + static_cast<float>(i % 4) * 4.5f, 2.2f,
            Color { 0.8f, 210, 230, 255 }));
    }
    for (const Prim& prim : mid.prims)
        list.push(prim);
    // A snowman: ellipses, a carrot, a hat; then falling ice chunks and clumps.
    list.push(make_ellipse(300.0f, 655.0f, 34.0f, 30.0f, Color { 1.0f, 246, 248, 252 }));
    list.push(make_ellipse(300.0f, 605.0f, 24.0f, 22.0f, Color { 1.0f, 246, 248, 252 }));
    list.push(make_ellipse(292.0f, 600.0f, 2.5f, 2.5f, Color { 1.0f, 20, 20, 20 }));
    list.push(make_ellipse(308.0f, 600.0f, 2.5f, 2.5f, Color { 1.0f, 20, 20, 20 }));
    list.push_polygon(std::vector<Point> { { 299.0f, 606.0f }, { 316.0f, 609.0f }, { 299.0f, 611.0f } },
        Color { 1.0f, 240, 120, 20 });
    list.push(make_box(284.5f, 575.0f, 315.5f, 585.0f, Color { 1.0f, 30, 30, 40 }));
    for (int i = 0; i < 8; ++i) {
        float x = 160.0f + 45.0f * static_cast<float>(i);
        float y = 300.0f + 9.0f * static_cast<float>(i);
        list.push_polygon(std::vector<Point> { { x - 1.2f, y - 4.0f }, { x + 1.2f, y - 4.0f }, { x, y + 4.0f } },
            Color { 0.7f, 200, 226, 252 });
        list.push(make_sprite(SpriteShape::Disc, x + 20.5f, y + 0.7f, 2.1f, 0.0f, Color { 0.22f, 90, 105, 130 }));
        list.push(make_sprite(SpriteShape::Disc, x + 20.0f, y, 2.0f, 0.0f, WHITE));
    }
    for (const Prim& prim : near.prims)
        list.push(prim);
    return list;
}

}
