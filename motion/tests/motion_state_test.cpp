/*
 * Checks that take_motion_reading gives nothing and leaves jolt_taken unset while no sample is
 * recorded, then returns the stored sample and sets the flag.
 */
#include "motion/motion_state.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(MotionStateTest, ReadingTakesTheJoltOnlyWhenASampleIsThere)
{
    reset_motion_state_for_test();
    EXPECT_FALSE(take_motion_reading());
    {
        std::lock_guard guard(MOTION_STATE.lock);
        EXPECT_FALSE(MOTION_STATE.state.jolt_taken);
        MOTION_STATE.state.last_sample = Instant { 42 };
        MOTION_STATE.state.mapped.jolt_x = 0.5f;
    }
    auto reading = take_motion_reading();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->sampled_at, Instant { 42 });
    EXPECT_EQ(reading->mapped.jolt_x, 0.5f);
    {
        std::lock_guard guard(MOTION_STATE.lock);
        EXPECT_TRUE(MOTION_STATE.state.jolt_taken);
    }
    // MOTION_STATE outlives the test, so it is cleared again for whichever test runs next in this
    // process.
    reset_motion_state_for_test();
}

}
}
