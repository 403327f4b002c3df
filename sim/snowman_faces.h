#pragma once
// Rolling a new face for a snowman whose top ball has none.

#include "sim/world.h"

namespace tovrin {

// A preset face colour from one uniform draw.
FaceColour pick_face_colour(float u);

// A new face from the world's generator, draws in their fixed order. A face
// style or eye/hat choice made outside the step (the world's pending face)
// is used once and forgotten.
Face roll_face(SnowWorld& world);

}
