#pragma once
// Reading tovrin's overlay window on the test desktop: how much of a strip
// has snow, and where the tree's needles are, for end-to-end tests.

#include "platform/linux/tests/x_test_support.h"

#include <cstdint>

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

}
