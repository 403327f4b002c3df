#pragma once
// Reading tovrin's overlay window on the test desktop: how much of a strip
// has snow, where the tree's needles are, and what a failed test leaves
// behind, for end-to-end tests.

#include "platform/linux/tests/x_test_support.h"
#include "tests/e2e_support.h"

#include <cstdint>
#include <string>

namespace tovrin::e2e {

// The share of the columns of `area` on the overlay that have snow (alpha of
// at least 128) in one of its rows or more; 0 when its pixels cannot be read.
double snow_columns(TestDisplay& display, uint64_t overlay, const XRect& area);

// The tree's needles, opaque and green, in the lower right of the overlay,
// where the tree stands on the ground: how many, and their summed positions.
struct TreeNeedles {
    int64_t count { 0 };
    int64_t sum_x { 0 };
    int64_t sum_y { 0 };
};
TreeNeedles tree_needles(TestDisplay& display, uint64_t overlay);

// Once the running test has failed: a picture of the screen, the overlay's
// own pixels over black (the snow its checks read, which a picture of the
// screen without a compositing manager does not show), tovrin's log and what
// it wrote to its standard output and error, under the test output folder,
// named after the test and `label`; their paths, and whether tovrin still
// runs, on standard error. Nothing while the test has not failed. Call it
// before tovrin and the desktop are stopped.
void keep_what_failed(const TestDesktop& desktop, TestDisplay& display, TovrinProcess& tovrin, const std::string& label = "");

}
