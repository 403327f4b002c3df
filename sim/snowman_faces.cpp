// The face roll: festive or plain, then hat, eyes, nose, mouth and cheeks,
// scarf, arms, chest, colours, tilt and the first blink, each from the
// world's generator in this order.

#include "sim/snowman_faces.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace tovrin {

namespace {

using Weighted = std::pair<uint8_t, float>;

// Each pair is a value and its weight. A table need not sum to 100, because weighted_choice scales
// the roll by the total: the plain hats sum to 80, so hat 1 comes up in 22 of 80 rolls.
constexpr Weighted FESTIVE_HATS[] = { { 4, 32 }, { 5, 30 }, { 3, 12 }, { 2, 14 }, { 6, 3 }, { 7, 5 }, { 0, 4 } };
constexpr Weighted PLAIN_HATS[] = { { 1, 22 }, { 2, 22 }, { 3, 10 }, { 4, 3 }, { 5, 2 }, { 6, 5 }, { 7, 6 }, { 0, 10 } };
constexpr Weighted FESTIVE_EYES[] = { { 0, 62 }, { 1, 30 }, { 2, 8 } };
constexpr Weighted PLAIN_EYES[] = { { 0, 55 }, { 1, 33 }, { 2, 12 } };
constexpr Weighted FESTIVE_CHESTS[] = { { 2, 45 }, { 3, 50 }, { 0, 5 } };
constexpr uint8_t NO_PENDING_FACE = 255;
constexpr uint8_t NO_PENDING_STYLE = 2;
constexpr FaceColour WHITE { 1.0f, 255, 255, 255 };

// The entries are tried in order, each taking its weight off the roll.
uint8_t weighted_choice(std::span<const Weighted> entries, float u)
{
    float total = 0.0f;
    for (const auto& entry : entries)
        total += entry.second;
    // For the plain eyes u = 0.6 rolls 60; taking off 55 leaves 5, which is under 33, so the
    // second entry is chosen.
    float roll = u * total;
    for (const auto& entry : entries) {
        if (roll < entry.second)
            return entry.first;
        roll -= entry.second;
    }
    // Reached when rounding leaves the roll at or above the last weight.
    return entries.back().first;
}

}

FaceColour pick_face_colour(float u)
{
    // A draw of 0.3 picks index 2. The clamp keeps u = 1, which would give 8, inside the eight
    // presets.
    size_t index = static_cast<size_t>(std::clamp(saturating_cast<int64_t>(std::floor(8.0f * u)), int64_t { 0 }, int64_t { 7 }));
    return FACE_COLOUR_PRESETS[index];
}

Face roll_face(SnowWorld& world)
{
    XorShift64& rng = world.rng;
    Face face;
    bool festive;
    if (world.pending_face_style == 0 || world.pending_face_style == 1)
        festive = world.pending_face_style == 1;
    else
        festive = rng.next_f32() < 0.5f;
    // A requested style holds for one face. It also saves a draw, so later draws differ from those
    // of a face whose style was rolled.
    world.pending_face_style = NO_PENDING_STYLE;
    face.festive = festive ? 1 : 0;

    face.hat = weighted_choice(festive ? std::span<const Weighted>(FESTIVE_HATS) : std::span<const Weighted>(PLAIN_HATS), rng.next_f32());
    face.eyes = weighted_choice(festive ? std::span<const Weighted>(FESTIVE_EYES) : std::span<const Weighted>(PLAIN_EYES), rng.next_f32());

    if (rng.next_f32() >= 0.15f) {
        float a = rng.next_f32();
        float b = rng.next_f32();
        // About 8% of noses are long, 1.8 to 2.4; the others run from 0.45 to 0.9. The 15% that
        // skip this block keep the default length.
        face.nose_length = a >= 0.08f ? 0.45f + 0.45f * b : 1.8f + 0.6f * b;
    }

    bool scarf;
    // Festive faces fix these three without drawing, while plain ones use three draws.
    if (festive) {
        face.cheeks = 1;
        face.mouth = 2;
        scarf = true;
    } else {
        face.mouth = rng.next_f32() < 0.14f ? 1 : 0;
        face.cheeks = rng.next_f32() < 0.3f ? 1 : 0;
        scarf = rng.next_f32() < 0.8f;
    }
    if (scarf) {
        face.scarf = 1;
        face.scarf_colour = pick_face_colour(rng.next_f32());
    }

    face.arms = rng.next_f32() < 0.92f ? 1 : 0;
    if (festive)
        face.chest = weighted_choice(FESTIVE_CHESTS, rng.next_f32());
    else
        face.chest = rng.next_f32() < 0.85f ? 1 : 0;

    face.hat_colour = pick_face_colour(rng.next_f32());
    face.trim_colour = pick_face_colour(rng.next_f32());
    if (face.trim_colour == face.hat_colour)
        face.trim_colour = WHITE;

    float f1 = rng.next_f32();
    float f2 = rng.next_f32();
    face.tilt = 0.14f * (2.0f * f1 - 1.0f);
    // The first blink comes 1 to 4 seconds from now.
    face.next_blink = world.time + 1.0f + 3.0f * f2;
    face.bow = festive && face.hat != 4 && face.hat != 5 ? 1 : 0;
    face.surprised_until = 0.0f;

    // Requested eyes and hat replace the rolled ones after all draws, so a request leaves the
    // generator where it would have been without it. Entry 0 alone marks a request, and clearing
    // it makes the request count once.
    if (world.pending_face[0] != NO_PENDING_FACE) {
        face.eyes = world.pending_face[0];
        face.hat = world.pending_face[1];
        world.pending_face[0] = NO_PENDING_FACE;
    }
    return face;
}

}
