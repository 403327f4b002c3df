// Draws the seven winter wallpapers with the program's own primitives and
// rasteriser (a village, a chalet, an old town, a lodge, a cottage, a toy
// village and a meadow under snow) and writes them as JPEG pictures.
// Usage: wallpaper_art <output folder>

#include "decor/tree_drawing.h"
#include "decor/tree_geometry.h"
#include "render/cpu_raster.h"
#include "sim/random.h"
#include "ui/wallpapers.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Paints each scene in the table into a 1920 by 1080 picture and saves it as a JPEG. A scene is
// built back to front as one draw list: sky, hills, snow, distant trees, houses, front trees, then
// falling flakes. Later entries cover earlier ones, so the order of the pushes is the depth order.
// One random generator, seeded per scene, is passed through all the drawing, so adding or removing
// a draw changes everything placed after it. Only the finished list is rasterised, and its pixels
// go straight to the JPEG writer.
constexpr int32_t WIDTH = 1920;
constexpr int32_t HEIGHT = 1080;
constexpr float PI = 3.14159265f;

struct Rgb {
    uint8_t r, g, b;
};

// One picture's recipe. The name becomes the file name, moon also switches the houses to night
// windows, and house_scale above 2 lights them even without a moon. The table below fills the
// fields by position, so their order matters.
struct Scene {
    std::string_view name;
    Rgb sky_top;
    Rgb sky_bottom;
    Rgb far_hills;
    Rgb near_snow;
    bool moon;
    int houses;
    int trees;
    float house_scale;
    bool river;
    bool toy_colours;
    uint64_t seed;
};

constexpr Scene SCENES[] = {
    { "christmas-village", { 14, 22, 48 }, { 62, 78, 120 }, { 70, 86, 120 }, { 226, 232, 244 }, true, 9, 6, 1.0f, false, false, 11 },
    { "mountain-chalet", { 64, 48, 96 }, { 246, 150, 96 }, { 150, 120, 150 }, { 250, 236, 232 }, false, 1, 8, 2.4f, false, false, 12 },
    { "old-town", { 10, 16, 36 }, { 48, 60, 96 }, { 56, 64, 90 }, { 214, 222, 238 }, true, 14, 3, 1.3f, false, false, 13 },
    { "river-lodge", { 30, 52, 90 }, { 150, 170, 205 }, { 96, 120, 150 }, { 236, 242, 250 }, false, 2, 10, 1.9f, true, false, 14 },
    { "stone-cottage", { 24, 30, 60 }, { 110, 110, 150 }, { 88, 96, 126 }, { 232, 236, 246 }, true, 1, 5, 2.8f, false, false, 15 },
    { "toy-village", { 40, 70, 130 }, { 170, 200, 235 }, { 120, 150, 190 }, { 246, 248, 255 }, false, 11, 7, 0.9f, false, true, 16 },
    { "winter-meadow", { 70, 110, 170 }, { 214, 228, 244 }, { 150, 176, 206 }, { 248, 250, 255 }, false, 0, 12, 1.0f, false, false, 17 },
};

Color color(Rgb rgb, float alpha = 1.0f)
{
    return Color { alpha, rgb.r, rgb.g, rgb.b };
}

// Blends from a at t = 0 to b at t = 1. Keep t within that range, since a result outside 0 to 255
// would wrap in the cast. For example, 70 and 226 at 0.55 give 155.8, stored as 156.
Rgb mix(Rgb a, Rgb b, float t)
{
    auto channel = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t));
    };
    return { channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b) };
}

void push_polygon(DrawList& list, std::initializer_list<Point> points, Color fill)
{
    // The polygon refers to its points by index in the shared list, so the start must be taken
    // before they are appended.
    auto start = static_cast<uint32_t>(list.points.size());
    list.points.insert(list.points.end(), points);
    list.push(make_polygon(start, static_cast<uint32_t>(points.size()), fill));
}

// A band of hills whose top follows a few sine waves, as convex slices.
void draw_hills(DrawList& list, float base, float height, float phase, Rgb rgb)
{
    constexpr int SLICES = 96;
    auto top = [&](float x) {
        float u = x / static_cast<float>(WIDTH);
        // The sines can add up to at most 0.45 either way, so the top stays between 0.1 and 1.0 of
        // height above base. With base 864 and height 150 that is y from 714 to 849.
        return base - height * (0.55f + 0.3f * std::sin(u * 2.0f * PI * 1.3f + phase) + 0.15f * std::sin(u * 2.0f * PI * 3.7f + phase * 2.0f));
    };
    for (int i = 0; i < SLICES; ++i) {
        float x0 = static_cast<float>(WIDTH) * static_cast<float>(i) / SLICES;
        float x1 = static_cast<float>(WIDTH) * static_cast<float>(i + 1) / SLICES;
        // Each slice is 20 pixels wide and reaches half a pixel into the next, which hides seams
        // between them. It runs to the bottom of the picture; nearer layers cover the excess.
        push_polygon(list, { { x0, top(x0) }, { x1 + 0.5f, top(x1) }, { x1 + 0.5f, static_cast<float>(HEIGHT) }, { x0, static_cast<float>(HEIGHT) } }, color(rgb));
    }
}

// Draws one house with its left wall at x and its foot at ground; walls and roof rise 118 times
// scale. Parts are pushed so that later ones sit in front. Night houses consume random numbers and
// day houses do not.
void draw_house(DrawList& list, float x, float ground, float scale, Rgb wall, bool night, XorShift64& random)
{
    float w = 90.0f * scale;
    float h = 70.0f * scale;
    float roof = 48.0f * scale;
    list.push(make_box(x, ground - h, x + w, ground, color(wall)));
    push_polygon(list, { { x - 10.0f * scale, ground - h }, { x + w * 0.5f, ground - h - roof }, { x + w + 10.0f * scale, ground - h } }, color({ 120, 52, 44 }));
    // Snow on the roof.
    push_polygon(list, { { x - 12.0f * scale, ground - h + 2.0f }, { x + w * 0.5f, ground - h - roof - 4.0f }, { x + w + 12.0f * scale, ground - h + 2.0f },
                           { x + w * 0.5f, ground - h - roof + 10.0f * scale } },
        color({ 246, 248, 255 }));
    // The chimney starts at 0.4 of the roof height, below the slope at this spot, so no gap shows
    // under it.
    list.push(make_box(x + w * 0.7f, ground - h - roof * 0.9f, x + w * 0.82f, ground - h - roof * 0.4f, color({ 90, 60, 56 })));
    Rgb lit = night ? Rgb { 255, 206, 110 } : Rgb { 150, 190, 230 };
    for (int window = 0; window < 2; ++window) {
        // The windows span 0.18 to 0.40 and 0.60 to 0.82 of the width, leaving the middle free for
        // the door at 0.42 to 0.58.
        float wx = x + w * (0.18f + 0.42f * static_cast<float>(window));
        float wy = ground - h * 0.72f;
        // By day the test stops before drawing a random number and both panes take the daylight
        // colour. At night a draw of 0.85 or more leaves a window dark, and it then gets no glow.
        bool on = !night || random.next_f32() < 0.85f;
        Rgb glass = on ? lit : Rgb { 40, 44, 60 };
        list.push(make_box(wx, wy, wx + w * 0.22f, wy + h * 0.3f, color(glass)));
        if (night && on)
            list.push(make_sprite(SpriteShape::Glow, wx + w * 0.11f, wy + h * 0.15f, 26.0f * scale, 0.0f, color(lit, 0.35f)));
    }
    list.push(make_box(x + w * 0.42f, ground - h * 0.42f, x + w * 0.58f, ground, color({ 92, 58, 40 })));
    // Pushed last so that the snow covers the foot of the walls and the door.
    list.push(make_box(x - 6.0f * scale, ground - 6.0f * scale, x + w + 6.0f * scale, ground + 3.0f, color({ 246, 248, 255 })));
}

// Places a single tree through the program's own layout code, by inventing a screen area around
// it. Style and needles come from the random generator; lights, baubles and star appear together
// only when lit is set.
void draw_tree_at(DrawList& list, float centre_x, float ground, float height, XorShift64& random, bool lit)
{
    TreeSettings settings;
    settings.place = TreePlaceKind::At;
    settings.x = 0.5f;
    settings.h = 0.6f;
    settings.shown = 1;
    settings.style = static_cast<TreeStyle>(random.next_u64() % 3);
    settings.needles = random.next_f32() < 0.6f ? Needles::Frosted : Needles::Spruce;
    settings.lights = lit ? Lights::Warm : Lights::Off;
    settings.pattern = LightPattern::Steady;
    settings.ornaments = lit ? Ornaments::Baubles : Ornaments::None;
    settings.garland = Garland::None;
    settings.topper = lit ? Topper::Star : Topper::None;
    // The tree is set to 0.6 of the area's height, so the area is made larger by the same factor.
    // A height of 340 gives an area 566 high, and 0.6 of that is about 340 again.
    auto area_height = static_cast<int32_t>(height / 0.6f);
    auto ground_y = static_cast<int32_t>(ground);
    // Extends equally to both sides, so the 0.5 position falls on centre_x.
    Rect area { static_cast<int32_t>(centre_x - height), ground_y - area_height, static_cast<int32_t>(centre_x + height), ground_y };
    Tree tree;
    tree.settings = settings;
    tree.appear = 1.0f;
    draw_tree(list, lay_out_tree(settings, area, ground_y), settings, tree, 1.3f, 1.0f);
}

std::vector<uint32_t> draw_scene(const Scene& scene)
{
    XorShift64 random = make_rng(scene.seed);
    DrawList list = new_draw_list();
    constexpr int SKY_BANDS = 120;
    for (int band = 0; band < SKY_BANDS; ++band) {
        // Divided by one less than the band count so that the last band is exactly sky_bottom and
        // joins the plain box below without a step.
        float t = static_cast<float>(band) / (SKY_BANDS - 1);
        float y0 = static_cast<float>(HEIGHT) * 0.75f * static_cast<float>(band) / SKY_BANDS;
        // The extra pixel overlaps the next band, because bands are 6.75 pixels high and their
        // edges fall between pixel rows.
        float y1 = static_cast<float>(HEIGHT) * 0.75f * static_cast<float>(band + 1) / SKY_BANDS + 1.0f;
        list.push(make_box(0.0f, y0, static_cast<float>(WIDTH), y1, color(mix(scene.sky_top, scene.sky_bottom, t))));
    }
    list.push(make_box(0.0f, static_cast<float>(HEIGHT) * 0.75f, static_cast<float>(WIDTH), static_cast<float>(HEIGHT), color(scene.sky_bottom)));
    if (scene.moon) {
        list.push(make_sprite(SpriteShape::Glow, 1500.0f, 190.0f, 160.0f, 0.0f, Color { 0.35f, 230, 236, 255 }));
        list.push(make_ellipse(1500.0f, 190.0f, 52.0f, 52.0f, Color { 1.0f, 246, 244, 228 }));
    } else {
        list.push(make_sprite(SpriteShape::Glow, 420.0f, 640.0f, 260.0f, 0.0f, Color { 0.3f, 255, 220, 170 }));
    }
    // With no moon the loop ends at once and uses no random numbers.
    for (int star = 0; scene.moon && star < 140; ++star)
        list.push(make_sprite(SpriteShape::SoftDot, random.next_f32() * WIDTH, random.next_f32() * HEIGHT * 0.45f, 1.5f, 0.0f, Color { 0.8f, 255, 255, 255 }));

    draw_hills(list, HEIGHT * 0.68f, 260.0f, 0.7f, scene.far_hills);
    draw_hills(list, HEIGHT * 0.8f, 150.0f, 2.1f, mix(scene.far_hills, scene.near_snow, 0.55f));
    const float ground = HEIGHT * 0.86f;
    list.push(make_box(0.0f, ground - 20.0f, static_cast<float>(WIDTH), static_cast<float>(HEIGHT), color(scene.near_snow)));
    if (scene.river) {
        push_polygon(list, { { 0.0f, ground + 40.0f }, { static_cast<float>(WIDTH), ground + 10.0f }, { static_cast<float>(WIDTH), ground + 70.0f }, { 0.0f, ground + 120.0f } },
            color({ 70, 100, 140 }));
    }

    // Trees behind the houses, then the houses, then trees in front.
    for (int index = 0; index < scene.trees; ++index) {
        // Each tree has an equal share of the width and strays at most 0.3 of it from the middle.
        // With 8 trees a share is 240 pixels, so the first stands between 48 and 192.
        float x = (static_cast<float>(index) + 0.5f + (random.next_f32() - 0.5f) * 0.6f) * WIDTH / static_cast<float>(std::max(scene.trees, 1));
        draw_tree_at(list, x, ground - 30.0f, 120.0f + random.next_f32() * 120.0f, random, false);
    }
    const Rgb toy_walls[] = { { 210, 70, 70 }, { 70, 140, 210 }, { 240, 200, 80 }, { 90, 170, 110 } };
    const Rgb walls[] = { { 150, 110, 84 }, { 176, 150, 120 }, { 128, 96, 82 }, { 190, 176, 160 } };
    bool night = scene.moon;
    for (int index = 0; index < scene.houses; ++index) {
        float slot = static_cast<float>(WIDTH) / static_cast<float>(scene.houses + 1);
        // Subtracting half the wall width, 45 times scale, centres the house on its slot before it
        // is shifted by up to 15% of the slot. Nine houses give slots of 192 pixels and shifts of
        // up to 28.8.
        float x = slot * static_cast<float>(index + 1) - 45.0f * scene.house_scale + (random.next_f32() - 0.5f) * slot * 0.3f;
        // Every second house stands 18 pixels lower, which breaks up the row.
        float offset = (index % 2 == 0) ? 0.0f : 18.0f;
        Rgb wall = scene.toy_colours ? toy_walls[index % 4] : walls[index % 4];
        draw_house(list, x, ground + offset, scene.house_scale, wall, night || scene.house_scale > 2.0f, random);
    }
    draw_tree_at(list, 140.0f, HEIGHT - 30.0f, 300.0f, random, scene.houses > 0);
    draw_tree_at(list, WIDTH - 170.0f, HEIGHT - 24.0f, 340.0f, random, false);

    for (int flake = 0; flake < 900; ++flake) {
        float depth = random.next_f32();
        // One depth value drives shape, size and opacity together, so nearer flakes are larger and
        // more solid. Squaring keeps most of them small: dots stay under 4.4, and crystals run
        // from there to 6.2.
        list.push(make_sprite(depth < 0.8f ? SpriteShape::SoftDot : SpriteShape::Crystal, random.next_f32() * WIDTH, random.next_f32() * HEIGHT,
            1.2f + depth * depth * 5.0f, random.next_f32() * PI, Color { 0.55f + depth * 0.45f, 255, 255, 255 }));
    }

    std::vector<uint32_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), WIDTH, HEIGHT, 0, 0);
    return pixels;
}

bool write_jpeg(const std::string& path, const std::vector<uint32_t>& pixels, std::string& error)
{
    // The picture is opaque, so its premultiplied colours are the colours.
    std::vector<guchar> rgb(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Pixels hold alpha in the top byte, then red, green and blue. The alpha is dropped and
        // the rest is stored in the byte order the image library expects.
        rgb[i * 3] = static_cast<guchar>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<guchar>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<guchar>(pixels[i]);
    }
    // The pixbuf borrows the buffer without copying it and has no release callback, so rgb must
    // outlive it. It is released before this function returns.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, WIDTH, HEIGHT, WIDTH * 3, nullptr, nullptr);
    GError* failure = nullptr;
    // Options are name and value strings, and the final null ends the list.
    gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", &failure, "quality", "88", nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        // The message belongs to the GError, so it is copied before that is freed.
        error = failure ? failure->message : "unknown error";
        if (failure)
            g_error_free(failure);
    }
    return saved;
}

}
}

int main(int argc, char** argv)
{
    using namespace tovrin;
    if (argc != 2) {
        std::fprintf(stderr, "usage: wallpaper_art <output folder>\n");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::error_code created;
    // The result is not examined here; if the folder cannot be made, each save below reports its
    // own error.
    std::filesystem::create_directories(folder, created);
    int failures = 0;
    for (const Scene& scene : SCENES) {
        std::string path = (folder / (std::string(scene.name) + ".jpg")).string();
        std::string error;
        if (!write_jpeg(path, draw_scene(scene), error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            // One failed picture does not stop the others, but it makes the exit code 1.
            ++failures;
            continue;
        }
        std::printf("%s\n", path.c_str());
    }
    // Stops the build if a scene is added here without a matching wallpaper entry, or the reverse.
    // It compares only the counts, not the names or their order.
    static_assert(std::size(SCENES) == std::size(WALLPAPERS));
    return failures == 0 ? 0 : 1;
}
