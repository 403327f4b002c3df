// The slot between the motion client and the frame loop.

#include "motion/motion_state.h"

namespace tovrin {

MotionStateSlot MOTION_STATE;

std::optional<MotionReading> take_motion_reading()
{
    std::lock_guard guard(MOTION_STATE.lock);
    MotionState& state = MOTION_STATE.state;
    if (!state.last_sample)
        return std::nullopt;
    state.jolt_taken = true;
    return MotionReading { state.mapped, *state.last_sample };
}

void reset_motion_state_for_test()
{
    std::lock_guard guard(MOTION_STATE.lock);
    MOTION_STATE.state = MotionState {};
}

}
