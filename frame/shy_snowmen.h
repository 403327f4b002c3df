#pragma once
// What the pause rules do to the snow world: the snowmen walk away while shy
// mode hides them and come back staggered, and window piles ignore window
// motion for a moment after the snow resumes.

#include <optional>

#include "base/clock.h"

namespace tovrin {

struct SnowWorld;

// A snowman (a figure whose top ball carries a face) stands in the world.
bool snowman_standing(const SnowWorld& world);

// Window piles record no window motion for at least `seconds`.
void hold_window_motion(SnowWorld& world, float seconds);

// Hides the snowmen while `hide` is set and until 0.5 s after `shy_release_at`
// (the end of a shy pause), and brings them back after that. `share_mode`:
// the shy mode hides them for screen sharing, so they hurry away.
void update_shy_snowmen(SnowWorld& world, std::optional<Instant>& shy_release_at, bool hide, bool share_mode, Instant now);

}
