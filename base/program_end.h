#pragma once
// The program's end as seen from threads that outlive the call that started
// them (the place lookups, the weather and update threads): they learn here
// that the program is ending, and hand nothing to a main thread or desktop
// that is being taken down.

#include <functional>

namespace tovrin {

// True once mark_program_ending was called.
bool program_ending();

// Runs `step` (a hand-over to the main thread) unless the program is ending;
// false when it did not run. A step that runs finishes before
// mark_program_ending returns, so keep it short.
bool unless_program_ending(const std::function<void()>& step);

// From now on program_ending() is true and no step of unless_program_ending
// runs; returns once a step that was running has finished. Called before the
// desktop is taken down.
void mark_program_ending();

// Back to running, for the next test.
void reset_program_end_for_test();

}
