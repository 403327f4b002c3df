// The world's generator and the snow kinds.

#include "sim/random.h"
#include "sim/snow_kinds.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Pins the exact output for a seed. Changing a shift or the order of shifts would change the
// flakes that a given world state produces.
TEST(XorShift64, StepsThroughTheXorshiftSequenceFromAFixedSeed)
{
    // Worked out by hand with the 13/7/17 shifts on 64-bit words.
    XorShift64 rng = make_rng(0x9E3779B97F4A7C15ull);
    EXPECT_EQ(rng.next_u64(), 0xdc1b77ae0bf34dadull);
    EXPECT_EQ(rng.next_u64(), 0x64f0eeb9026e6076ull);
    EXPECT_EQ(rng.next_u64(), 0x7b07ce91e5906136ull);
    EXPECT_EQ(rng.next_u64(), 0x305f050c368dcc74ull);
    EXPECT_EQ(rng.next_u64(), 0x2ceb16e0a1c54aecull);
}

// A float holds 24 significant bits, so the integer and its division by 2^24 (16777216) are exact.
// The largest draw is (2^24 - 1) / 2^24, which is still below 1.
TEST(XorShift64, UniformDrawIsTheTop24BitsAsAFraction)
{
    XorShift64 rng = make_rng(12345);
    // This output has just 44 significant bits, so the shift by 40 leaves 0xc: 12 / 16777216, a
    // very small first draw from a small seed.
    EXPECT_FLOAT_EQ(rng.next_f32(), static_cast<float>(0xc163a391e19ull >> 40) / 16777216.0f);
    EXPECT_FLOAT_EQ(rng.next_f32(), static_cast<float>(0x9c0eb9542f03ca65ull >> 40) / 16777216.0f);
    EXPECT_FLOAT_EQ(rng.next_f32(), static_cast<float>(0xa228090ad781f4b1ull >> 40) / 16777216.0f);
}

TEST(XorShift64, DrawsStayInTheUnitIntervalAndTheStateNeverBecomesZero)
{
    XorShift64 rng = make_rng(0);
    // Shifts and xors turn zero into zero, so a zero state would repeat for ever. A zero seed
    // therefore has to be replaced.
    EXPECT_NE(rng.state, 0u);
    for (int i = 0; i < 100'000; ++i) {
        float u = rng.next_f32();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        ASSERT_NE(rng.state, 0u);
    }
}

TEST(XorShift64, WallClockSeedIsNeverZero)
{
    // The expected seeds match setting the lowest bit: 0 becomes 1, an even time goes up by one
    // and an odd time stays as it is.
    EXPECT_EQ(rng_seed_from_wall_ns(0), 1u);
    EXPECT_EQ(rng_seed_from_wall_ns(1'765'000'000'123'456'788), 1'765'000'000'123'456'789u);
    EXPECT_EQ(rng_seed_from_wall_ns(1'765'000'000'123'456'789), 1'765'000'000'123'456'789u);
}

TEST(SnowKinds, LooksUpEveryKindByItsStoredName)
{
    struct Case {
        const char* name;
        float density;
        float cohesion;
        float breakup;
        float slide_angle;
    };
    const Case cases[] = {
        { "dry_powder", 120.0f, 0.0f, 0.6f, 33.0f },
        { "fresh", 250.0f, 30.0f, 1.0f, 38.0f },
        { "settled", 320.0f, 60.0f, 1.3f, 40.0f },
        { "wet_sticky", 500.0f, 400.0f, 1.8f, 45.0f },
        { "icy", 450.0f, 20.0f, 1.5f, 30.0f },
    };
    // The position in the table doubles as the kind's number, so the rows must keep the numbering
    // order, and there must be a row for each number below SNOW_KIND_COUNT.
    for (int number = 0; number < SNOW_KIND_COUNT; ++number) {
        const Case& expected = cases[number];
        auto kind = lookup_snow_kind(expected.name);
        ASSERT_TRUE(kind) << expected.name;
        EXPECT_EQ(kind->density, expected.density) << expected.name;
        EXPECT_EQ(kind->cohesion, expected.cohesion) << expected.name;
        EXPECT_EQ(kind->breakup, expected.breakup) << expected.name;
        EXPECT_EQ(kind->slide_angle, expected.slide_angle) << expected.name;
        EXPECT_EQ(snow_kind_by_number(number), kind) << number;
    }
}

TEST(SnowKinds, WetStickyCarriesAllFifteenValuesInOrder)
{
    auto kind = lookup_snow_kind("wet_sticky");
    ASSERT_TRUE(kind);
    // The values are filled in by position, so two swapped fields would still compile. Density is
    // the first, cohesion the fifth, breakup the twelfth and slide_angle the fifteenth.
    SnowKindParams expected { 500, 9000, 6000, 10000, 400, 0.5f, 0.25f, 0.5f, 1, 0.25f, 0.6f, 1.8f, 1, 75, 45 };
    EXPECT_EQ(*kind, expected);
}

TEST(SnowKinds, OnlyTheExactNameIsAKind)
{
    // Near misses in case, spacing and separators: the lookup neither trims nor folds case.
    for (const char* name : { "", "Fresh", "FRESH", "fresh ", " fresh", "dry powder", "dry-powder", "icy\n", "wet_sticky_" })
        EXPECT_FALSE(lookup_snow_kind(name)) << '"' << name << '"';
    EXPECT_FALSE(snow_kind_by_number(-1));
    EXPECT_FALSE(snow_kind_by_number(5));
}

TEST(SnowKinds, NewWorldsStartWithFreshSnow)
{
    EXPECT_EQ(default_snow_kind(), lookup_snow_kind("fresh"));
}

}
}
