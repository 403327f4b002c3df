#pragma once
// A calm one-screen world with a window carrying snow, for the tests of the
// phases that work on lying snow.

#include "sim/step.h"
#include "sim/tests/test_world.h"
#include "sim/world.h"

#include <algorithm>
#include <cstdint>

namespace tovrin::test {

inline constexpr float FRAME_S = 1.0f / 60.0f;
inline constexpr int64_t SNOWY_WINDOW = 7;
inline constexpr Rect SNOWY_RECT { 400, 300, 800, 600 };

struct SnowyDesktop {
    SnowWorld world = test_world();
    FrameInput input = calm_input();

    explicit SnowyDesktop(float height = 5.0f, Rect rect = SNOWY_RECT)
    {
        // No gusts: the wind would lift powder off the piles.
        world.next_gust = 1e9f;
        input.windows = { window(SNOWY_WINDOW, rect) };
        step();
        std::fill(pile().columns.begin(), pile().columns.end(), height);
    }

    void step() { step_world(world, input); }

    WindowPile& pile() { return world.window_piles.at(window_key(SNOWY_WINDOW)); }
    double volume() { return pile_volume(pile().columns); }
};

inline size_t count_state(const SnowWorld& world, ParticleState state)
{
    return static_cast<size_t>(std::count_if(world.particles.begin(), world.particles.end(),
        [&](const Particle& particle) { return particle.state == state; }));
}

inline double volume_of(const SnowWorld& world, ParticleState state)
{
    double total = 0.0;
    for (const auto& particle : world.particles) {
        if (particle.state == state)
            total += particle.volume;
    }
    return total;
}

// Fills the list up to the particle limit with still crumbs far from everything.
inline void fill_particles_to_limit(SnowWorld& world)
{
    Particle crumb;
    crumb.state = ParticleState::Crumb;
    crumb.pos = { 10.0f, -1000.0f };
    crumb.depth = 0.5f;
    crumb.life = -1.0f;
    world.particles.resize(MAX_PARTICLES, crumb);
}

}
