// Helpers of the GPU renderer's tests; see the header.

#include "render/gl/tests/gl_test_support.h"

#include "render/cpu_raster.h"
#include "render/pictures.h"
#include "render/png_encoder.h"
#include "render/scene.h"
#include "sim/step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <span>

namespace tovrin::testing {

namespace {


// The corners start at angle `turn` and step by a full circle divided by `corners`; with a turn of
// 0 the first one is at (cx + radius, cy). Because y grows downwards, the points run clockwise on
// the screen, so a caller that needs the other winding reverses them.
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
        // The middle of column i as a share of the width, so it never reaches 0 or 1: for 150
        // columns it runs from about 0.003 to 0.997.
        float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(width);
        float mound = std::sin(u * std::numbers::pi_v<float>);
        float ripple = 0.15f * std::sin(static_cast<float>(i) * 0.21f + phase);
        // The ripple takes away at most 0.15 and the mound term is at least 0.2, so every top
        // stays above the base. With base 160 and height 40 the tops near the middle lie between
        // about 113.6 and 125.6.
        float top = base - height * (0.2f + 0.8f * mound + ripple) - 0.37f;
        // The strength rises over six columns at each end: column 0 gets 1/6, column 5 gets 1, and
        // the last column is back at 1/6. In a run narrower than that the smaller of the two ramps
        // wins.
        float end_fade = std::min({ 1.0f, static_cast<float>(i + 1) / 6.0f, static_cast<float>(width - i) / 6.0f });
        columns.push_back(Column { top, base, end_fade });
    }
    list.push_column_run(ramp, x0, columns);
}

}

// Callers look at skip_reason before the renderer: a machine without a usable GPU skips the test,
// while any other failure leaves a null renderer with its error and must fail the test.
TestRenderer make_test_renderer()
{
    TestRenderer result;
    // The machines that run the tests often have only Mesa's software GL.
    setenv(ALLOW_SOFTWARE_GL_VARIABLE, "1", 1);
    // The options come from the environment, so the variable has to be set before this call. It
    // stays set for the rest of the process; a test that wants it off must unset it after this
    // helper has run.
    NewGlRenderer made = new_gl_renderer(gl_renderer_options_from_environment());
    if (made.failure == GlSetupFailure::NoGpu)
        result.skip_reason = "no usable EGL with OpenGL ES 3 on this machine: " + made.error;
    else if (!made.renderer)
        result.error = made.error;
    result.renderer = std::move(made.renderer);
    return result;
}

// The origin is the desktop position of the picture's top-left pixel, so the list stays in desktop
// coordinates. A failed frame is recorded as a test failure without stopping the test, and the
// picture is returned all the same.
Picture draw_with_gl(GlRenderer& renderer, const DrawList& list, int32_t origin_x, int32_t origin_y, int32_t width,
    int32_t height)
{
    Picture picture { width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height)) };
    GlScreenTarget screen;
    screen.rect = Rect { origin_x, origin_y, origin_x + width, origin_y + height };
    screen.width = static_cast<uint32_t>(width);
    screen.height = static_cast<uint32_t>(height);
    screen.pixels = reinterpret_cast<uint8_t*>(picture.pixels.data());
    // Rows are packed without padding, four bytes a pixel, which is the layout compare_pictures
    // and the PNG writer index by.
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
    // A new rasteriser for each picture, so nothing carries over from an earlier one.
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, picture.pixels.data(), picture.pixels.size(), width, height, origin_x, origin_y);
    return picture;
}

Comparison compare_pictures(const Picture& first, const Picture& second, int tolerance)
{
    Comparison comparison;
    comparison.difference = Picture { first.width, first.height, std::vector<uint32_t>(first.pixels.size()) };
    // The loop below indexes both pictures by the first one's size, so unequal sizes must leave
    // before it, with no pixel counted.
    if (first.width != second.width || first.height != second.height)
        return comparison;
    comparison.pixels = first.pixels.size();
    for (size_t i = 0; i < first.pixels.size(); ++i) {
        // A pixel is judged by its worst channel, alpha included, and the tolerance is inclusive:
        // with 3, a channel that is off by 3 agrees and one that is off by 4 fails the whole
        // pixel.
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            int one = static_cast<int>((first.pixels[i] >> shift) & 0xFF);
            int other = static_cast<int>((second.pixels[i] >> shift) & 0xFF);
            worst = std::max(worst, std::abs(one - other));
        }
        // Taken before the tolerance test, so it also reports small differences between pixels
        // that agree.
        comparison.worst_channel_difference = std::max(comparison.worst_channel_difference, worst);
        if (worst <= tolerance) {
            ++comparison.agreeing;
            // A faint copy, a quarter of the original (premultiplied, so scale all four).
            uint32_t pixel = first.pixels[i];
            // The shift pushes the low two bits of each channel into the top of the one below, and
            // the mask removes them: 0xFF804020 becomes 0x3FE01008, then 0x3F201008.
            comparison.difference.pixels[i] = (pixel >> 2) & 0x3F3F3F3F;
        } else {
            // Opaque red stands out, as agreeing pixels have an alpha of at most 63.
            comparison.difference.pixels[i] = 0xFFFF0000;
        }
    }
    return comparison;
}

std::string write_test_png(const Picture& picture, const std::string& name)
{
    const char* root = std::getenv("TOVRIN_TEST_OUTPUT");
    // An unset or empty variable means the working directory.
    std::filesystem::path folder = root != nullptr && *root != '\0' ? root : ".";
    std::error_code ignored;
    // An error here is dropped because a folder that could not be made shows up as a write error
    // below.
    std::filesystem::create_directories(folder, ignored);
    std::string path = (folder / name).string();
    PngWriteResult written = write_png_file(path, picture.pixels, static_cast<uint32_t>(picture.width),
        static_cast<uint32_t>(picture.height));
    EXPECT_EQ(written.error, "") << path;
    return path;
}

// The order of the pushes is part of the card: later prims blend over earlier ones, and the erase
// polygon removes only what came before it.
DrawList build_test_card()
{
    DrawList list = new_draw_list();
    // A dark backdrop with fractional edges, so that everything drawn over it blends.
    list.push(make_box(10.25f, 10.5f, 389.75f, 289.5f, Color { 0.85f, 20, 30, 60 }));

    // Every sprite shape at radii that pick every atlas cell, turned.
    const float radii[] { 1.5f, 3.0f, 6.0f, 11.0f, 22.0f };
    // Rows are 48 pixels apart and the largest sprite is 44 across, so neighbouring rows stay
    // clear of each other.
    for (int shape = 0; shape < SPRITE_SHAPE_COUNT; ++shape) {
        float x = 30.0f;
        for (int size = 0; size < 5; ++size) {
            float radius = radii[size];
            // Stepping by the radius before and after each sprite leaves a gap of 10 pixels
            // between neighbours, whatever their sizes: the first two centres are at x 37.8 and
            // 52.3.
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
    // regular_polygon gives one winding only; reversing the points gives the other.
    std::reverse(hexagon.begin(), hexagon.end());
    list.push_polygon(hexagon, Color { 0.6f, 40, 200, 90 });
    list.push_polygon(regular_polygon(20, 60.0f, 250.0f, 30.0f, 0.2f), Color { 0.8f, 250, 200, 40 });

    // An erased window in a box, with a polygon drawn over the hole afterwards.
    list.push(make_box(120.0f, 200.0f, 220.0f, 280.0f, Color { 1.0f, 90, 140, 220 }));
    // The corners are fractional so that the rim of the hole covers pixels in part, and they lie
    // inside the box so that all four sides cut through it.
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

// Works on a copy. Polygon points and columns live in arrays shared by the whole list, so they are
// moved once after the loop over the prims; moving them in the switch as well would shift them
// twice.
DrawList shifted(const DrawList& list, float dx, float dy)
{
    DrawList moved = list;
    for (Prim& prim : moved.prims) {
        switch (prim.kind) {
        case PrimKind::Sprite:
            prim.sprite.x += dx;
            prim.sprite.y += dy;
            break;
        case PrimKind::Band:
            prim.band.x += dx;
            prim.band.y0 += dy;
            prim.band.y1 += dy;
            break;
        case PrimKind::ColumnRun:
            // Columns hold only heights, so the run's x is moved here and its tops and bottoms
            // below.
            prim.column_run.x0 += dx;
            break;
        case PrimKind::Polygon:
        case PrimKind::ErasePolygon:
            break; // their points move below
        case PrimKind::Capsule:
            prim.capsule.x0 += dx;
            prim.capsule.x1 += dx;
            prim.capsule.y0 += dy;
            prim.capsule.y1 += dy;
            break;
        case PrimKind::Ellipse:
            prim.ellipse.cx += dx;
            prim.ellipse.cy += dy;
            break;
        case PrimKind::Box:
            prim.box.l += dx;
            prim.box.r += dx;
            prim.box.t += dy;
            prim.box.b += dy;
            break;
        }
    }
    for (Point& point : moved.points) {
        point.x += dx;
        point.y += dy;
    }
    for (Column& column : moved.columns) {
        column.top += dy;
        column.bottom += dy;
    }
    return moved;
}

DrawList record_blizzard_scene()
{
    constexpr int32_t WIDTH = 1280;
    constexpr int32_t HEIGHT = 720;
    constexpr float BLIZZARD_INTENSITY = 3.2f;
    // 1,200 steps of 1/60 s, the dt set below, make 20 seconds of storm; changing one without the
    // other changes the scene's age.
    constexpr int STEPS = 60 * 20;
    FrameInput input;
    input.windows = {
        WindowEntry { -2, Rect { 150, 670, 1130, 720 }, true }, // the Dock
        WindowEntry { 301, Rect { 100, 150, 550, 450 }, true },
        WindowEntry { 302, Rect { 450, 100, 900, 400 }, true },
        WindowEntry { 303, Rect { 850, 250, 1200, 550 }, true },
    };
    GroundArea area;
    area.rect = { 0, 0, WIDTH, HEIGHT };
    area.usable_r = WIDTH;
    // The ground is level with the top edge of the Dock's rectangle.
    area.ground_y = 670;
    input.ground_areas = { area };
    input.dt = 1.0f / 60.0f;
    input.intensity = BLIZZARD_INTENSITY;

    // The fixed seed and the unchanging input are there to give both renderers' tests a repeatable
    // scene.
    SnowWorld world = make_world(1.0f, 0xB112A4Dull);
    world.storm_wanted = true;
    for (int step = 0; step < STEPS; ++step)
        step_world(world, input);
    Scene scene;
    // Built once after the last step, so the list holds that single moment and not the steps
    // before it.
    build_draw_list(world, scene);
    return scene.draw_list;
}

}
