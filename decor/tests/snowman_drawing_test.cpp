// Drawing snowballs and snowmen: the prims the scene emits for balls,
// figures and faces, the gaze, the arc helper, and a gallery of snowmen
// written as a picture to look at.

#include "decor/snowman_drawing.h"
#include "decor/tests/snowmen_fixture.h"
#include "render/cpu_raster.h"
#include "render/png_encoder.h"
#include "render/scene_hooks.h"
#include "render/snowmen_scene.h"
#include "render/tests/png_decode.h"

#include <algorithm>

namespace tovrin {
namespace {

// The tests find drawn parts by exact colour, alpha included, so these four must equal what the
// drawing code emits.
constexpr Color TWIG { 1.0f, 98, 66, 40 };
constexpr Color SHADOW { 0.2f, 45, 65, 110 };
constexpr Color CARROT { 1.0f, 240, 126, 34 };
constexpr Color TOP_HAT { 1.0f, 32, 32, 40 };

// Counts the prims of exactly this colour, of one kind or, without a kind, of the four kinds
// handled below. Prims of other kinds are never counted.
size_t count_colour(const DrawList& list, Color colour, std::optional<PrimKind> kind = std::nullopt)
{
    return static_cast<size_t>(std::count_if(list.prims.begin(), list.prims.end(), [&](const Prim& prim) {
        if (kind && prim.kind != *kind)
            return false;
        switch (prim.kind) {
        case PrimKind::Capsule:
            return prim.capsule.color == colour;
        case PrimKind::Ellipse:
            return prim.ellipse.color == colour;
        case PrimKind::Polygon:
            return prim.polygon.color == colour;
        case PrimKind::Sprite:
            return prim.sprite.color == colour;
        default:
            return false;
        }
    }));
}

class SnowmanDrawing : public SnowmenWorld {
protected:
    // A standing figure of balls with these radii at x on the ground; the top
    // ball carries `face` when given.
    Figure& build(float x, std::initializer_list<float> radii, std::optional<Face> face, float ground = 400.0f)
    {
        Figure figure;
        figure.support = FigureSupport::GroundPile;
        figure.x = x;
        figure.abs_x = x;
        figure.surface_y = ground;
        figure.placed = 1;
        figure.number = next_figure_number(world);
        float y = ground;
        float below = 0.0f;
        for (float r : radii) {
            // Repeats the stacking rule of the simulation, since no step runs here to place the
            // balls; a zero in below marks the first ball. Radii 20 and 14 on ground 400 give
            // centres at 382.4 and 382.4 − 34 + 3.08 = 351.48.
            y = below == 0.0f ? ground - 0.88f * r : y - below - r + 0.22f * std::min(r, below);
            Ball& ball = add_ball(x, y, r);
            ball.state = BallState::Resting;
            figure.balls.push_back(ball.id);
            below = r;
        }
        // The ball added last is the top one, so the face lands on the head. This needs at least
        // one radius.
        if (face)
            world.balls.back().face = face;
        world.figures.push_back(figure);
        // Valid only until the next build, whose push_back may move the figures; callers change
        // the figure before building another.
        return world.figures.back();
    }

    DrawList draw()
    {
        DrawList list = new_draw_list();
        // Goes through the scene's hook, so the tests also cover how the snowmen are connected to
        // the scene.
        scene_hooks().draw_snowmen(world, list);
        return list;
    }
};

Face plain_face()
{
    Face face;
    face.arms = 1;
    face.nose_length = 1.0f;
    // Far beyond the times the drawing tests use, so that the eyes stay open unless a test sets a
    // blink itself.
    face.next_blink = 1000.0f;
    face.hat_colour = FACE_COLOUR_PRESETS[0];
    face.trim_colour = FACE_COLOUR_PRESETS[3];
    face.scarf_colour = FACE_COLOUR_PRESETS[2];
    return face;
}

TEST(Snowball, SparklesGrowWithTheRadiusUpToEighteen)
{
    struct Case {
        float radius;
        size_t sparkles;
    };
    // The last two radii share a count, which shows the cap: 45.5 already reaches 18 and 80 adds
    // no more.
    for (Case c : { Case { 3.5f, 6 }, Case { 20.0f, 10 }, Case { 45.5f, 18 }, Case { 80.0f, 18 } }) {
        Ball ball;
        ball.radius = c.radius;
        ball.seed = 77;
        DrawList list = new_draw_list();
        draw_snowball(list, ball, 1.0f);
        size_t discs = static_cast<size_t>(std::count_if(list.prims.begin(), list.prims.end(), [](const Prim& prim) {
            return prim.kind == PrimKind::Sprite && prim.variant == static_cast<uint8_t>(SpriteShape::Disc);
        }));
        EXPECT_EQ(discs, c.sparkles) << c.radius;
        // The total leaves no room for unexpected prims: a 20 px ball gives 4 + 10 = 14.
        EXPECT_EQ(list.prims.size(), 4 + c.sparkles) << c.radius; // outline, body, light side, shine
    }
}

TEST_F(SnowmanDrawing, AOneBallFigureGetsAShadowItsBallAndItsFaceButNoBody)
{
    // Arms, scarf and chest are all switched on, so the zero counts below come from the figure
    // having a single ball and not from a bare face.
    Face face = plain_face();
    face.scarf = 1;
    face.chest = 1;
    build(200.0f, { 20.0f }, face);
    DrawList list = draw();
    EXPECT_EQ(count_colour(list, SHADOW, PrimKind::Ellipse), 1u);
    EXPECT_EQ(count_colour(list, TWIG), 0u);
    EXPECT_EQ(count_colour(list, face_colour(face.scarf_colour)), 0u);
    EXPECT_EQ(count_colour(list, CARROT, PrimKind::Polygon), 1u);
}

TEST_F(SnowmanDrawing, ASnowmanGetsArmsChestScarfAndHead)
{
    Face face = plain_face();
    face.scarf = 1;
    face.chest = 1;
    face.hat = 1;
    build(200.0f, { 22.0f, 16.0f }, face);
    DrawList list = draw();
    EXPECT_EQ(count_colour(list, TWIG, PrimKind::Capsule), 8u); // per side: the arm and three twigs
    EXPECT_EQ(count_colour(list, Color { 1.0f, 30, 30, 36 }, PrimKind::Ellipse), 3u); // buttons
    EXPECT_EQ(count_colour(list, face_colour(face.scarf_colour), PrimKind::Capsule), 1u); // the neck band
    EXPECT_GE(count_colour(list, TOP_HAT, PrimKind::Polygon), 2u);

    // A scarf colour that cannot show draws no neck band.
    world.balls.back().face->scarf_colour.alpha = 0.004f;
    DrawList faint = draw();
    // Looks for the faded colour itself; a search for the opaque one would find nothing even if a
    // faint band were drawn.
    EXPECT_EQ(count_colour(faint, with_alpha(face_colour(face.scarf_colour), 0.004f)), 0u);
}

TEST_F(SnowmanDrawing, CarriedFiguresCastNoShadowAndRestingFreeBallsAreNotDrawn)
{
    Figure& carried = build(200.0f, { 20.0f }, std::nullopt);
    carried.support = FigureSupport::Carried;
    // Belongs to no figure, unlike the balls made by build. That is what separates it from the
    // carried ball, which is resting too but gets drawn.
    Ball& resting = add_ball(400.0f, 300.0f, 10.0f);
    resting.state = BallState::Resting;
    Ball& flying = add_ball(500.0f, 300.0f, 10.0f);
    flying.face = plain_face();
    DrawList list = draw();
    EXPECT_EQ(count_colour(list, SHADOW), 0u);
    // The carried ball and the flung head are drawn, the resting ball is not.
    EXPECT_EQ(count_colour(list, Color { 1.0f, 184, 204, 232 }, PrimKind::Ellipse), 2u);
    // The carried figure was built without a face, so the single nose must be the flying ball's.
    EXPECT_EQ(count_colour(list, CARROT, PrimKind::Polygon), 1u);
}

TEST_F(SnowmanDrawing, TheGazeFollowsThePointerOrSwaysSlowly)
{
    Figure& figure = build(200.0f, { 20.0f, 14.0f }, plain_face());
    const Ball& head = world.balls.back();
    // No pointer position has been set by this test yet, so this is the idle sway. The times are
    // spread out to sample different phases, and 1e-6 allows for float rounding at the 0.3 limit.
    for (float t : { 0.0f, 3.0f, 17.5f, 400.0f }) {
        world.time = t;
        EXPECT_LE(std::abs(compute_snowman_gaze(world, head)), 0.3f + 1e-6f);
    }
    // Only the horizontal distance enters the expected values: 300 px to the right gives 1 and 150
    // px to the left gives −0.5.
    world.pointer = Vec2 { head.x + 300.0f, 0.0f };
    EXPECT_FLOAT_EQ(compute_snowman_gaze(world, head), 1.0f);
    world.pointer = Vec2 { head.x - 150.0f, 0.0f };
    EXPECT_FLOAT_EQ(compute_snowman_gaze(world, head), -0.5f);
    // The pointer is still set, so this shows that an arriving snowman ignores it. The time is
    // still 400 from the loop's last pass, and the hash constant must match the one the gaze uses.
    figure.mode = FigureMode::Arriving;
    float h = seed_hash(head.seed, 0xd8482026667c45c7ull);
    EXPECT_FLOAT_EQ(compute_snowman_gaze(world, head), std::sin(6.0f * h + 2.5f * world.time));
}

TEST(ArcPoints, HalfAnEllipseInThirteenPoints)
{
    // Steps 0 to 12 inclusive make 13 points, running from the right end of the ellipse over its
    // top to the left end. Step 6 is the quarter turn, at 20 − 3 = 17.
    std::vector<Point> points = build_arc_points(0, 12, 10.0f, 20.0f, 5.0f, 3.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    ASSERT_EQ(points.size(), 13u);
    EXPECT_NEAR(points.front().x, 15.0f, 1e-4f);
    EXPECT_NEAR(points.front().y, 20.0f, 1e-4f);
    EXPECT_NEAR(points[6].x, 10.0f, 1e-4f);
    EXPECT_NEAR(points[6].y, 17.0f, 1e-4f); // the top of the ellipse on screen
    EXPECT_NEAR(points.back().x, 5.0f, 1e-4f);
    // A first step beyond the last gives an empty list.
    EXPECT_TRUE(build_arc_points(3, 2, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f).empty());
    // Turned a quarter, doubled and moved.
    std::vector<Point> turned = build_arc_points(0, 0, 1.0f, 0.0f, 1.0f, 1.0f, 100.0f, 50.0f, 0.0f, 1.0f, 2.0f);
    // Worked through: step 0 is the point (2, 0), the quarter turn makes it (0, 2), doubling gives
    // (0, 4), and the move by (100, 50) ends at (100, 54).
    EXPECT_NEAR(turned[0].x, 100.0f, 1e-4f);
    EXPECT_NEAR(turned[0].y, 54.0f, 1e-4f);
}

TEST(ShadedQuad, InvisibleColoursAndTinySizesDrawNothing)
{
    DrawList list = new_draw_list();
    draw_shaded_quad(list, Color { 0.004f, 200, 10, 10 }, 0.0f, 0.0f, 20.0f, 0.0f, 1.0f);
    draw_shaded_quad(list, Color { 1.0f, 200, 10, 10 }, 0.0f, 0.0f, 0.05f, 0.0f, 1.0f);
    // Both calls draw into the same list, so one check covers the faint colour and the tiny size.
    EXPECT_TRUE(list.prims.empty());
    draw_shaded_quad(list, Color { 1.0f, 200, 10, 10 }, 0.0f, 0.0f, 20.0f, 0.3f, 1.0f);
    // Channels are rounded to the nearest whole number: 200 × 0.68 = 136 and 10 × 0.68 = 6.8
    // becomes 7. In the highlight, 12.5 becomes 13.
    EXPECT_EQ(count_colour(list, Color { 1.0f, 136, 7, 7 }, PrimKind::Polygon), 4u); // loops and tail ends, × 0.68
    EXPECT_EQ(count_colour(list, Color { 1.0f, 250, 13, 13 }, PrimKind::Ellipse), 1u); // highlight, × 1.25
}

// Shown over a dark desktop, so that the white snow can be seen.
std::vector<uint32_t> over_desktop(const std::vector<uint32_t>& pixels)
{
    std::vector<uint32_t> shown(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        uint32_t source = pixels[i];
        uint32_t keep = 255 - (source >> 24);
        // The source channels already contain their alpha, so they are added unscaled and only the
        // desktop is weakened. A half-transparent white channel of 128 over desktop 40 gives 128 +
        // 19 = 147. A channel no larger than its alpha keeps the sum within 255, so nothing
        // carries into the next channel.
        auto channel = [&](int shift, uint32_t desk) { return (((source >> shift) & 0xff) + desk * keep / 255) << shift; };
        shown[i] = 0xff000000u | channel(16, 40) | channel(8, 52) | channel(0, 78);
    }
    return shown;
}

uint32_t rgb_of(uint32_t pixel) { return pixel & 0xffffffu; }

TEST_F(SnowmanDrawing, GalleryOfSnowmen)
{
    constexpr int WIDTH = 1280;
    constexpr int HEIGHT = 640;
    // Set before the faces are made, because the blink and surprise moments below are counted from
    // it.
    world.time = 10.0f;
    // Row one: every hat on a three-ball snowman, each with other eyes, mouth and chest.
    for (int hat = 0; hat < 8; ++hat) {
        Face face = plain_face();
        face.hat = static_cast<uint8_t>(hat);
        face.eyes = static_cast<uint8_t>(hat % 3);
        face.mouth = static_cast<uint8_t>((hat + 1) % 3);
        face.chest = static_cast<uint8_t>(hat % 4);
        face.scarf = hat % 2;
        face.festive = hat >= 4 ? 1 : 0;
        face.cheeks = hat % 3 == 0 ? 1 : 0;
        face.bow = hat == 3 ? 1 : 0;
        face.tilt = hat == 6 ? 0.14f : hat == 7 ? -0.14f : 0.0f;
        // Indexes run from 0 to 7, so the preset table needs at least eight entries.
        face.hat_colour = FACE_COLOUR_PRESETS[static_cast<size_t>(hat)];
        face.scarf_colour = FACE_COLOUR_PRESETS[static_cast<size_t>((hat + 3) % 8)];
        // Eight columns 160 px apart put the last snowman at x = 1200, inside the 1280 px picture.
        Figure& figure = build(80.0f + 160.0f * static_cast<float>(hat), { 34.0f, 26.0f, 20.0f }, face, 300.0f);
        figure.excitement = 1.0f;
    }
    // Row two: one, two and three balls; blinking; surprised; a long nose;
    // the pipe, the smile and the coal mouth.
    build(80.0f, { 26.0f }, plain_face(), 600.0f);
    build(240.0f, { 30.0f, 22.0f }, plain_face(), 600.0f);
    Face blinking = plain_face();
    // A blink due 0.05 s ago puts the drawn moment in the middle of it.
    blinking.next_blink = world.time - 0.05f;
    build(400.0f, { 30.0f, 22.0f }, blinking, 600.0f);
    Face surprised = plain_face();
    surprised.surprised_until = world.time + 1.0f;
    surprised.eyes = 1;
    build(560.0f, { 30.0f, 22.0f }, surprised, 600.0f);
    Face long_nose = plain_face();
    long_nose.nose_length = 2.4f;
    long_nose.hat = 3;
    build(720.0f, { 30.0f, 22.0f }, long_nose, 600.0f);
    for (uint8_t mouth = 0; mouth < 3; ++mouth) {
        Face face = plain_face();
        face.mouth = mouth;
        face.scarf = 1;
        face.festive = mouth == 2 ? 1 : 0;
        face.chest = static_cast<uint8_t>(mouth + 1);
        build(880.0f + 140.0f * static_cast<float>(mouth), { 32.0f, 24.0f, 17.0f }, face, 600.0f);
    }

    DrawList list = draw();
    std::vector<uint32_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), WIDTH, HEIGHT, 0, 0);
    std::vector<uint32_t> shown = over_desktop(pixels);
    ASSERT_TRUE(write_png_file(testing::test_output_dir() + "/snowman-gallery.png", shown, WIDTH, HEIGHT).ok());

    // Reads the raster's own pixels, not the desktop blend, so the alpha can be checked.
    // Coordinates are cut to whole pixels and must lie inside the picture.
    auto at = [&](float x, float y) { return pixels[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)]; };
    // The top hat (second snowman) stands dark above its head.
    const Ball& hatted = *find_ball(world, world.figures[1].balls.back());
    // 0x202028 is the top hat's 32, 32, 40. The sample lies 0.3 of a radius above the head's upper
    // edge, where only the hat can be.
    EXPECT_EQ(rgb_of(at(hatted.x, hatted.y - 1.3f * hatted.radius)), 0x202028u);
    // The snowballs' bodies are opaque and light.
    const Ball& bottom = *find_ball(world, world.figures[0].balls.front());
    // Half a radius right and down is about 0.71 of the radius from the centre: well inside the
    // ball, and away from its middle line.
    uint32_t body = at(bottom.x + 0.5f * bottom.radius, bottom.y + 0.5f * bottom.radius);
    EXPECT_EQ(body >> 24, 255u);
    EXPECT_GT(body & 0xff, 200u);
}

}
}
