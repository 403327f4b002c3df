// Seeding of the world's generator.

#include "sim/random.h"

namespace tovrin {

// Keeps zero out of the generator, since xorshift turns a zero state into zero again.
XorShift64 make_rng(uint64_t seed)
{
    return XorShift64 { seed == 0 ? FALLBACK_RNG_SEED : seed };
}

uint64_t rng_seed_from_wall_ns(int64_t wall_ns)
{
    return static_cast<uint64_t>(wall_ns) | 1u;
}

}
