#pragma once
// Facts about this run that threads of several layers read: whether the
// program runs from a translocated copy and since when the snow is paused.
// Kept here, below every reader, so that no service reaches into the
// renderer or the frame loop for them.

#include "base/clock.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace tovrin {

// An instant behind its own lock, taken alone and only for a copy.
struct InstantSlot {
    std::mutex lock;
    std::optional<Instant> instant;
};

// The application runs from a translocated copy (a quarantined download run
// in place), where the Accessibility permission does not stick. Set once by
// the renderer's start-up.
extern std::atomic<bool> RUNNING_TRANSLOCATED;

// When the current pause began; the frame loop's pause tracking writes it.
extern InstantSlot PAUSED_SINCE;

void reset_run_state_for_test();

}
