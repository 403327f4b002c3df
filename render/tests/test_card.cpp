// The rendering core's test card.

#include "render/tests/test_card.h"

#include "render/pictures.h"

#include <array>
#include <cmath>
#include <numbers>
#include <span>

namespace tovrin::testing {

DrawList rendering_core_test_card()
{
    const float ox = static_cast<float>(TEST_CARD_ORIGIN_X);
    const float oy = static_cast<float>(TEST_CARD_ORIGIN_Y);
    DrawList list = new_draw_list();
    // Background, with a box of fractional edges.
    list.push(make_box(ox, oy, ox + 320, oy + 200, CARD_NAVY));
    list.push(make_box(ox + 250.25f, oy + 8.5f, ox + 312.75f, oy + 40.5f, with_alpha(WHITE, 0.5f)));
    // The five sprite shapes in a row, two sizes each.
    for (int shape = 0; shape < SPRITE_SHAPE_COUNT; ++shape) {
        float x = ox + 24.0f + 44.0f * static_cast<float>(shape);
        list.push(make_sprite(static_cast<SpriteShape>(shape), x, oy + 24.0f, 18.0f, 0.3f, WHITE));
        list.push(make_sprite(static_cast<SpriteShape>(shape), x + 0.5f, oy + 56.0f, 6.0f, 0.0f, with_alpha(WHITE, 0.8f)));
    }
    // The four ramps as bands and as columns.
    for (int ramp = 0; ramp < PALETTE_RAMP_COUNT; ++ramp) {
        float x = ox + 12.0f + 28.0f * static_cast<float>(ramp);
        list.push(make_band(static_cast<PaletteRamp>(ramp), x, 20.0f, oy + 76.0f, oy + 140.0f, 1.0f));
        std::array<Column, 20> run;
        for (size_t i = 0; i < run.size(); ++i) {
            float height = 20.0f + 10.0f * std::sin(static_cast<float>(i) * 0.35f);
            run[i] = Column { oy + 190.0f - height, oy + 190.5f, 1.0f };
        }
        list.push_column_run(static_cast<PaletteRamp>(ramp), x, run);
    }
    // A convex polygon, with a cut-out erased through it and the backdrop.
    std::array<Point, 6> hexagon;
    for (size_t i = 0; i < hexagon.size(); ++i) {
        float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 3.0f;
        hexagon[i] = { ox + 170.0f + 34.0f * std::cos(angle), oy + 115.0f + 34.0f * std::sin(angle) };
    }
    list.push_polygon(hexagon, CARD_RED);
    const std::array<Point, 4> cut { Point { ox + 160.3f, oy + 70.0f }, Point { ox + 176.6f, oy + 70.0f },
        Point { ox + 176.6f, oy + 160.0f }, Point { ox + 160.3f, oy + 160.0f } };
    list.push_erase_polygon(cut);
    // Capsules: thick, thin (drawn at alpha times width) and a dot.
    list.push(make_capsule(ox + 222.0f, oy + 70.0f, ox + 300.0f, oy + 110.0f, 9.0f, CARD_GOLD));
    list.push(make_capsule(ox + 222.0f, oy + 120.0f, ox + 300.0f, oy + 100.0f, 0.5f, WHITE));
    list.push(make_capsule(ox + 230.0f, oy + 150.0f, ox + 230.0f, oy + 150.0f, 12.0f, CARD_GREEN));
    // Ellipses overlapping one another.
    list.push(make_ellipse(ox + 270.0f, oy + 160.0f, 36.0f, 18.0f, CARD_GREEN));
    list.push(make_ellipse(ox + 285.0f, oy + 150.0f, 10.0f, 24.0f, with_alpha(WHITE, 0.7f)));
    // The snowflake glyph.
    draw_snowflake_glyph(list, 0.0f, 14.0f, 2.0f, WHITE);
    for (auto& prim : std::span(list.prims).last(30)) {
        prim.capsule.x0 += ox + 140.0f;
        prim.capsule.x1 += ox + 140.0f;
        prim.capsule.y0 += oy + 170.0f;
        prim.capsule.y1 += oy + 170.0f;
    }
    return list;
}

}
