#pragma once
// Drawing a snowman's head (mouth, eyes, cheeks, carrot, bow and hat), where
// the face looks, and the ribbon bow the body and the hats share.

#include "render/draw_list.h"
#include "sim/world.h"

#include <vector>

namespace tovrin {

// Appends the face on a ball. Called for the top ball of every placed
// snowman and for every free ball that carries a face.
void draw_snowman(const SnowWorld& world, DrawList& list, const Ball& ball, const Face& face);

// Where the face on a ball looks sideways, −1..1: around while its figure
// arrives, towards the pointer when there is one, else a slow sway within ±0.3.
float compute_snowman_gaze(const SnowWorld& world, const Ball& ball);

// Appends a ribbon bow: two loops in a darker shade, two tails and a knot with
// a lighter highlight; nothing when the colour is invisible.
void draw_shaded_quad(DrawList& list, Color color, float x, float y, float size, float angle, float scale);

// Points i × 15° for i in [i0, i1] of an ellipse at (cx, cy), counted upwards
// on screen from its right end, turned by
// the rotation (cosine, sine), scaled by k and moved by (ox, oy).
std::vector<Point> build_arc_points(int i0, int i1, float cx, float cy, float rx, float ry, float ox, float oy,
    float cosine, float sine, float k);

// Fills the simulation's, the scene's and the frame's hooks with the
// snowmen's operations and drawing.
void install_snowman_hooks();

}
