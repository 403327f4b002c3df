#pragma once
// The stateless hash behind the scene's decorative randomness (pile glints,
// snowball sparkles, the backdrop's snowflakes): SplitMix64's finalizer, so a
// picture depends only on stable seeds, never on the world's generator.

#include <cstdint>

namespace tovrin {

inline constexpr uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull; // φ
inline constexpr uint64_t CELL_MULTIPLIER = 0xC2B2AE3D27D4EB4Full;

// The finalizer's two mixing steps and the top 24 bits as a fraction in [0, 1).
inline float splitmix_fraction(uint64_t z)
{
    z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
}

// H(seed, k): the hash of cell k under a seed, in [0, 1).
inline float cell_hash(uint64_t seed, int64_t k)
{
    return splitmix_fraction((static_cast<uint64_t>(k) * CELL_MULTIPLIER) ^ seed);
}

}
