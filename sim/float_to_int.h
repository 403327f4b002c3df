#pragma once
// Saturating float-to-integer conversions for the simulation's hot loops:
// truncation towards zero, clamped to the integer's range, NaN giving 0 —
// the same results as saturating_cast, without its long double arithmetic.

#include <cstdint>
#include <limits>

namespace tovrin {

inline int32_t saturating_i32(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline int64_t saturating_i64(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 9223372036854775808.0f)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0f)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}
