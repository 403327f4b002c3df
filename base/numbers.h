#pragma once
// Number conversions shared by every subsystem: float-to-integer casts that
// saturate instead of invoking undefined behaviour, rounding half away from
// zero, and locale-independent reading and writing of numbers (GTK sets the
// C locale to the user's, where printf and strtof would use a decimal comma).

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tovrin {

// Truncates towards zero and clamps to the integer type's range; NaN gives 0.
// The bounds are compared as powers of two, which every floating type holds
// exactly, so the conversion itself is one truncating instruction (this runs
// per pixel in the rasteriser).
template<std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float value)
{
    if (std::isnan(value))
        return 0;
    constexpr auto lowest = std::numeric_limits<Int>::min();
    constexpr auto highest = std::numeric_limits<Int>::max();
    // 2^(bits) for unsigned, 2^(bits - 1) for signed: the first value past the top.
    constexpr Float past_top = static_cast<Float>(highest / 2 + 1) * Float(2);
    if (value <= static_cast<Float>(lowest))
        return lowest;
    if (value >= past_top)
        return highest;
    return static_cast<Int>(value);
}

// round(x) of the system: half away from zero, as std::round does.
template<std::floating_point Float>
constexpr Float round_half_away(Float value)
{
    return std::round(value);
}

// Rounds half away from zero, then saturates into Int (NaN gives 0).
template<std::integral Int, std::floating_point Float>
constexpr Int round_to(Float value)
{
    return saturating_cast<Int>(std::round(value));
}

// The value of a well-formed decimal number that from_chars found out of
// range for Float: a signed infinity or a signed zero.
template<std::floating_point Float>
Float out_of_range_float(std::string_view text)
{
    bool negative = !text.empty() && text.front() == '-';
    long double wide = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wide);
    (void)end;
    bool overflow;
    if (error == std::errc {}) {
        overflow = std::fabs(wide) > static_cast<long double>(std::numeric_limits<Float>::max());
        if (!overflow)
            return static_cast<Float>(wide); // in range: a subnormal or zero
    } else {
        size_t exponent = text.find_first_of("eE");
        overflow = exponent == std::string_view::npos || exponent + 1 >= text.size() || text[exponent + 1] != '-';
    }
    Float magnitude = overflow ? std::numeric_limits<Float>::infinity() : Float(0);
    return negative ? -magnitude : magnitude;
}

// Reads a whole text as a number the way the settings file and the command
// line expect: an optional leading "+" (not followed by "-"), no white space,
// nothing left over. Floats also accept "inf", "infinity" and "nan".
template<typename Number>
std::optional<Number> parse_number(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    Number value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size())
        return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>) {
        // A well-formed number beyond the type's range reads the way IEEE
        // rounding has it: infinity when too large, zero when too small.
        if (error == std::errc::result_out_of_range)
            return out_of_range_float<Number>(text);
    }
    if (error != std::errc {})
        return std::nullopt;
    return value;
}

// Writes an integer or a float in its shortest round-trip form ("0.5", "1e+20").
template<typename Number>
std::string format_number(Number value)
{
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc {})
        return {};
    return std::string(buffer, end);
}

// Writes a float with a fixed number of decimals, independent of the locale.
std::string format_fixed(double value, int decimals);

}
