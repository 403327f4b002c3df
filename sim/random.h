#pragma once
// The world's one random generator. Every random choice of the simulation
// draws from it in program order, so the sequence is part of the behaviour.

#include <cstdint>

namespace tovrin {

// Used when no clock is available, and in place of a zero seed (the state must never be 0).
inline constexpr uint64_t FALLBACK_RNG_SEED = 0x9E3779B97F4A7C15ull;

struct XorShift64 {
    uint64_t state { FALLBACK_RNG_SEED };

    // One xorshift step (13, 7, 17) of the 64-bit state.
    uint64_t next_u64()
    {
        uint64_t x = state;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        state = x;
        return x;
    }

    // A uniform draw in [0, 1): the top 24 bits of the next state as a fraction.
    float next_f32()
    {
        return static_cast<float>(next_u64() >> 40) * (1.0f / 16777216.0f);
    }

    friend bool operator==(const XorShift64&, const XorShift64&) = default;
};

// A generator seeded with `seed`; a zero seed becomes the fallback seed.
XorShift64 make_rng(uint64_t seed);

// The render thread's seed: the wall clock's nanoseconds since 1970 (whole
// seconds × 10^9 + nanoseconds), with the lowest bit set so it is never 0.
uint64_t rng_seed_from_wall_ns(int64_t wall_ns);

}
