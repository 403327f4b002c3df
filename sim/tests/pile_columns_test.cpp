// Deposit into pile columns and sampling of the pile surface.

#include "base/numbers.h"
#include "sim/float_to_int.h"
#include "sim/pile_columns.h"
#include "sim/tests/test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrin {
namespace {

using test::test_world;

// A world with one window pile of `columns` empty columns at x = 100.
SnowWorld world_with_window_pile(size_t columns, float scale = 1.0f)
{
    SnowWorld world = test_world(scale);
    WindowPile pile;
    pile.columns.assign(columns, 0.0f);
    // Columns are 2 px wide, so 50 of them span x from 100 to 200.
    pile.rect = { 100, 300, 100 + 2 * static_cast<int32_t>(columns), 600 };
    world.window_piles.emplace(7, pile);
    return world;
}

// The defaults match the pile made above: key 7, top at 300, origin at 100. The right end is fixed
// at 50 columns, whatever the size of the pile.
SurfaceRef window_ref(uint64_t id = 7, int32_t origin = 100)
{
    SurfaceRef ref;
    ref.kind = SurfaceKind::WindowPile;
    ref.id = id;
    ref.y = 300;
    ref.x0 = origin;
    ref.x1 = origin + 100;
    ref.origin = origin;
    return ref;
}

TEST(DepositSnow, SmallAmountSeeksTheLowestNearbyColumnLowerIndexFirst)
{
    SnowWorld world = world_with_window_pile(50);
    // x = 140 is column 20.
    deposit_snow(world, window_ref(), 140, 0.5f);
    const auto& columns = world.window_piles.at(7).columns;
    // The snow goes down in portions of at most 0.2. The first goes to column 20, the second finds
    // 19 and 21 equally low and takes the lower index, and the remaining 0.1 goes to 21.
    EXPECT_FLOAT_EQ(columns[20], 0.2f);
    EXPECT_FLOAT_EQ(columns[19], 0.2f);
    EXPECT_FLOAT_EQ(columns[21], 0.1f);
    EXPECT_NEAR(test::pile_volume(columns), 0.5, 1e-6);
    EXPECT_EQ(world.lost, LostSnow {});
}

TEST(DepositSnow, LargeAmountSpreadsOverFiveColumns)
{
    SnowWorld world = world_with_window_pile(50);
    deposit_snow(world, window_ref(), 141, 20.0f);
    const auto& columns = world.window_piles.at(7).columns;
    // The shares are 0.1, 0.2, 0.4, 0.2 and 0.1 of 20. x = 141 is still column 20, so they fall on
    // 18 to 22, and none reaches the column limit of 16.
    const float expected[] = { 2.0f, 4.0f, 8.0f, 4.0f, 2.0f };
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(columns[static_cast<size_t>(18 + i)], expected[i]) << i;
    EXPECT_FLOAT_EQ(columns[17], 0.0f);
    EXPECT_FLOAT_EQ(columns[23], 0.0f);
}

TEST(DepositSnow, SharesBeyondThePilesEndAreDroppedWithoutBooking)
{
    SnowWorld world = world_with_window_pile(50);
    deposit_snow(world, window_ref(), 100, 20.0f);
    const auto& columns = world.window_piles.at(7).columns;
    // Centred on column 0, the shares of 2 and 4 fall left of the pile and are gone, which leaves
    // 8 + 4 + 2 = 14.
    EXPECT_NEAR(test::pile_volume(columns), 14.0, 1e-5);
    EXPECT_EQ(world.lost.full, 0.0f);
}

TEST(DepositSnow, XJustLeftOfTheOriginStillMapsToColumnZero)
{
    SnowWorld world = world_with_window_pile(50);
    // 99 − 100 = −1, and half of that truncates to column 0; rounding down would give column −1
    // and miss the pile.
    deposit_snow(world, window_ref(), 99, 0.1f);
    EXPECT_FLOAT_EQ(world.window_piles.at(7).columns[0], 0.1f);
}

TEST(DepositSnow, OverflowRunsOutwardsAndWhatFindsNoRoomIsBookedAsFull)
{
    SnowWorld world = world_with_window_pile(50);
    auto& columns = world.window_piles.at(7).columns;
    // 16 is the window limit at scale 1, half of the 32 expected at scale 2 in the next test, so
    // there is no room anywhere and the whole 40 is booked.
    std::fill(columns.begin(), columns.end(), 16.0f);
    deposit_snow(world, window_ref(), 150, 40.0f);
    EXPECT_FLOAT_EQ(world.lost.full, 40.0f);
    EXPECT_FLOAT_EQ(columns[25], 16.0f);

    // Room only in the columns 3 away from the centre: the overflow reaches them.
    columns[22] = 10.0f;
    columns[28] = 10.0f;
    // The direct shares reach columns 23 to 27 only, which are full. Columns 22 and 28 have room
    // for 6 each, so 12 of the 20 is placed and 8 joins the 40 already booked.
    deposit_snow(world, window_ref(), 150, 20.0f);
    EXPECT_FLOAT_EQ(columns[22], 16.0f);
    EXPECT_FLOAT_EQ(columns[28], 16.0f);
    EXPECT_NEAR(world.lost.full, 40.0f + 8.0f, 1e-4f);
}

TEST(DepositSnow, GroundColumnsHoldMoreThanWindowColumns)
{
    SnowWorld world = test_world(2.0f);
    set_ground_surfaces(world, { test::screen_area(0, 0, 200, 100, 90) });
    SurfaceRef ref;
    ref.kind = SurfaceKind::GroundPile;
    ref.id = 0;
    ref.origin = 0;
    // Far more than the pile can hold: 200 px make 100 columns, and 100 × 52 is 5200. The tallest
    // column therefore stands exactly at the ground limit.
    deposit_snow(world, ref, 100, 100000.0f);
    float highest = 0.0f;
    for (float height : world.ground_piles[0].columns)
        highest = std::max(highest, height);
    EXPECT_FLOAT_EQ(highest, 52.0f);
    EXPECT_FLOAT_EQ(column_cap(SurfaceKind::WindowPile, 2.0f), 32.0f);
}

TEST(DepositSnow, MissingPileDoesNothing)
{
    SnowWorld world = world_with_window_pile(10);
    deposit_snow(world, window_ref(99), 110, 5.0f);
    SurfaceRef ground;
    ground.kind = SurfaceKind::GroundPile;
    ground.id = 3;
    deposit_snow(world, ground, 110, 5.0f);
    EXPECT_EQ(test::pile_volume(world.window_piles.at(7).columns), 0.0);
    // Snow meant for a pile that does not exist is not booked as lost either.
    EXPECT_EQ(world.lost, LostSnow {});
}

TEST(SampleSurface, EmptyPileIsFlatZero)
{
    std::vector<float> columns(40, 0.0f);
    // The pile covers 100 to 180, so the sweep also samples beyond both of its ends.
    for (float x = 90.0f; x < 200.0f; x += 0.7f) {
        EXPECT_EQ(sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, x, columns, 100, false, {}), 0.0f);
        EXPECT_EQ(sample_surface_height(SurfaceKind::GroundPile, 0, 1.0f, x, columns, 100, true, {}), 0.0f);
    }
}

TEST(SampleSurface, InterpolatesBetweenColumnCentres)
{
    // A flat pile: the noise averages around the base height and never exceeds its amplitude.
    std::vector<float> columns(40, 5.0f);
    columns[0] = 4.0f;
    // At the origin the base is half of column -1 (0) and half of column 0.
    float at_origin = sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, 100.0f, columns, 100, false, {});
    // x = 100 lies midway between the centres at 99 and 101, so the base is (0 + 4) / 2 = 2, and
    // the noise may add or take 22 % of that.
    EXPECT_NEAR(at_origin, 2.0f, 0.22f * 2.0f + 1e-5f);
    // Kept at least 10 px from either end of the pile, where the missing neighbours would pull the
    // base below 5.
    for (float x = 110.0f; x < 170.0f; x += 1.0f) {
        float height = sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, x, columns, 100, false, {});
        EXPECT_NEAR(height, 5.0f, 0.22f * 5.0f + 1e-5f) << x;
        float rough = sample_surface_height(SurfaceKind::GroundPile, 0, 1.0f, x, columns, 100, true, {});
        EXPECT_NEAR(rough, 5.0f, 0.35f * 5.0f + 1e-5f) << x;
    }
}

TEST(SampleSurface, NoiseAmplitudeIsCapped)
{
    std::vector<float> columns(40, 200.0f);
    for (float x = 110.0f; x < 170.0f; x += 1.0f) {
        // Without a limit, 22 % of 200 would allow a swing of 44 px; the noise must stay within
        // 2.4 here and within 5 on the ground.
        EXPECT_NEAR(sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, x, columns, 100, false, {}), 200.0f, 2.4f);
        EXPECT_NEAR(sample_surface_height(SurfaceKind::GroundPile, 0, 1.0f, x, columns, 100, true, {}), 200.0f, 5.0f);
    }
}

TEST(SampleSurface, IsTheSameForTheSameInputsAndVariesBetweenPiles)
{
    std::vector<float> columns(40, 8.0f);
    int differing = 0;
    for (float x = 110.0f; x < 170.0f; x += 1.0f) {
        float a = sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, x, columns, 100, false, {});
        EXPECT_EQ(a, sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, x, columns, 100, false, {}));
        if (a != sample_surface_height(SurfaceKind::WindowPile, 8, 1.0f, x, columns, 100, false, {}))
            ++differing;
    }
    // The two piles differ in nothing but their key, so the noise must depend on it. More than
    // half of the 60 samples have to differ, which leaves room for chance matches.
    EXPECT_GT(differing, 30);
}

TEST(SampleSurface, ShiftMovesTheSurfaceWithTheSnow)
{
    std::vector<float> columns(40, 0.0f);
    // A single peak with empty neighbours, so reading the columns even slightly off its centre
    // would give a lower base height.
    columns[10] = 6.0f;
    // Column 10's centre is at x = 121; shifted by 2 px it is at 123.
    float unshifted = sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, 121.0f, columns, 100, false, { 0.0f, 0.0 });
    float shifted = sample_surface_height(SurfaceKind::WindowPile, 7, 1.0f, 123.0f, columns, 100, false, { 2.0f, 2.0 });
    // Equal heights mean that the noise moves along with the columns; noise fixed to the screen
    // would differ between 121 and 123.
    EXPECT_FLOAT_EQ(unshifted, shifted);
}

}
}

namespace tovrin {
namespace {

TEST(FloatToInt, HotLoopConversionsMatchTheSharedSaturatingCast)
{
    // The values sit on both sides of each limit: 2147483520 is the largest float below 2^31, and
    // 9.2e18 fits 64 bits while 9.3e18 does not. A plain cast of the values out of range, or of
    // NaN, is undefined in C++.
    const float values[] = { 0.0f, -0.0f, 0.9f, -0.9f, 1.5f, -1.5f, 123456.7f, -2147483520.0f, 2147483520.0f,
        2147483648.0f, -2147483648.0f, 3e9f, -3e9f, 9.2e18f, 9.3e18f, -9.3e18f, 1e30f, -1e30f,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::nanf("") };
    for (float value : values) {
        EXPECT_EQ(saturating_i32(value), saturating_cast<int32_t>(value)) << value;
        EXPECT_EQ(saturating_i64(value), saturating_cast<int64_t>(value)) << value;
    }
}

}
}
