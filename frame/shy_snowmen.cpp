// The snowmen's side of shy mode.

#include "frame/shy_snowmen.h"

#include <algorithm>
#include <vector>

#include "sim/world.h"

namespace tovrin {

namespace {

// Moves the snowmen between hidden and shown as the pause rules ask, and answers or sets two small
// things for them: whether a snowman stands, and how long window motion is ignored.
// update_shy_snowmen compares the wanted state with world.snowmen_hidden, so hiding and returning
// each run once per change, however often it is called. The caller keeps the release time between
// calls; a new hide clears it.
constexpr int64_t SHY_RELEASE_NS = 500'000'000;
// Snowmen that left one ground pile the same way come back this far apart.
constexpr float RETURN_STAGGER_SECONDS = 0.3f;

void hide_snowmen(SnowWorld& world)
{
    world.snowmen_hidden = true;
    for (auto& figure : world.figures) {
        // Figures in other modes keep their shy_time.
        if (figure.mode == FigureMode::Standing)
            figure.shy_time = 1.0f;
    }
}

void bring_snowmen_back(SnowWorld& world)
{
    world.snowmen_hidden = false;
    std::vector<const Figure*> taken;
    for (auto& figure : world.figures) {
        if (figure.mode != FigureMode::Away)
            continue;
        if (figure.support == FigureSupport::GroundPile) {
            // Counts the figures already handled with the same pile and direction: three of them
            // get 0, -0.3 and -0.6 s. The stored pointers stay valid because the loop adds and
            // removes no figures.
            auto before = std::count_if(taken.begin(), taken.end(), [&](const Figure* other) {
                return other->support == FigureSupport::GroundPile && other->key == figure.key && other->walk_dir == figure.walk_dir;
            });
            figure.shy_time = -RETURN_STAGGER_SECONDS * static_cast<float>(before);
        } else {
            figure.shy_time = 0.0f;
        }
        taken.push_back(&figure);
    }
}

}

bool snowman_standing(const SnowWorld& world)
{
    for (const auto& figure : world.figures) {
        if (figure.mode == FigureMode::Away || figure.balls.empty())
            continue;
        // The last id is the top ball. Balls are found by id, and a figure whose top ball is gone
        // does not count.
        int32_t top = figure.balls.back();
        auto ball = std::find_if(world.balls.begin(), world.balls.end(), [&](const Ball& candidate) { return candidate.id == top; });
        if (ball != world.balls.end() && ball->face)
            return true;
    }
    return false;
}

// The maximum keeps a short hold from cutting a longer one: 0.5 s asked during a 2 s hold leaves 2
// s.
void hold_window_motion(SnowWorld& world, float seconds) { world.motion_hold = std::max(world.motion_hold, seconds); }

void update_shy_snowmen(SnowWorld& world, std::optional<Instant>& shy_release_at, bool hide, bool share_mode, Instant now)
{
    world.shy_share_mode = share_mode;
    if (hide) {
        // Drops a pending release, so when this hide ends without a new one the snowmen return at
        // once.
        shy_release_at.reset();
        if (!world.snowmen_hidden)
            hide_snowmen(world);
        return;
    }
    if (!shy_release_at) {
        if (world.snowmen_hidden)
            bring_snowmen_back(world);
        return;
    }
    // With a release at 10 s they are hidden up to, but not at, 10.5 s. This can also hide snowmen
    // that were still showing.
    bool hidden = now.ns < shy_release_at->ns + SHY_RELEASE_NS;
    if (hidden == world.snowmen_hidden)
        return;
    if (hidden)
        hide_snowmen(world);
    else
        bring_snowmen_back(world);
}

}
