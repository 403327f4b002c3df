#pragma once
// Snowballs and snowmen in the scene: each ball's body, shine and sparkles,
// and the snowmen's pass (shadows, twig arms, stacked balls with their seat
// shades, the body accessory, the scarf, then the face), followed by the
// balls flying on their own. The face and its helpers belong to the
// decorations library, which hands them in.

#include "render/draw_list.h"
#include "sim/world.h"

namespace tovrin {

// What the snowmen's pass needs of the face drawing above rendering.
struct SnowmanPainter {
    // Appends the face on a ball: mouth, eyes, cheeks, nose, bow and hat.
    void (*draw_snowman)(const SnowWorld& world, DrawList& list, const Ball& ball, const Face& face);
    // Where the face on a ball looks sideways, −1..1.
    float (*compute_snowman_gaze)(const SnowWorld& world, const Ball& ball);
    // Appends a shaded ribbon ornament.
    void (*draw_shaded_quad)(DrawList& list, Color color, float x, float y, float size, float angle, float scale);
};

// A face colour as a draw colour.
inline Color face_colour(const FaceColour& colour) { return Color { colour.alpha, colour.r, colour.g, colour.b }; }

// Appends one ball: outline, body, light side, shine and sparkles that turn
// with its roll.
void draw_snowball(DrawList& list, const Ball& ball, float scale);

// Appends every placed figure and then every free ball that is not resting.
void draw_snowmen_pass(const SnowWorld& world, DrawList& list, const SnowmanPainter& painter);

}
