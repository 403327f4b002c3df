// The process-wide facts about this run.

#include "base/run_state.h"

namespace tovrin {

std::atomic<bool> RUNNING_TRANSLOCATED { false };
InstantSlot PAUSED_SINCE;

void reset_run_state_for_test()
{
    RUNNING_TRANSLOCATED.store(false);
    std::lock_guard lock(PAUSED_SINCE.lock);
    PAUSED_SINCE.instant.reset();
}

}
