/*
 * Pins down the edges of the number helpers: casts from floating point that clamp instead of
 * overflowing, rounding, and conversion between numbers and text. Many cases sit where a plain C++
 * cast has no defined result or where a type runs out of range. The tests share no state, so their
 * order does not matter.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovrin {
namespace {

TEST(SaturatingCast, TruncatesTowardsZeroAndClampsAtTheTypeBounds)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(saturating_cast<int32_t>(2.9f), 2);
    EXPECT_EQ(saturating_cast<int32_t>(-2.9f), -2);
    // In C++ a plain cast of NaN, or of a value outside the target's range, is undefined. The
    // helper has to sort these out before it casts: NaN gives 0, the others the nearer bound.
    EXPECT_EQ(saturating_cast<int32_t>(nan), 0);
    EXPECT_EQ(saturating_cast<int32_t>(1e30f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<int32_t>(-1e30f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturating_cast<int32_t>(inf), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<uint8_t>(-5.0f), 0);
    EXPECT_EQ(saturating_cast<uint8_t>(300.0f), 255);
    EXPECT_EQ(saturating_cast<int64_t>(1e30), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(saturating_cast<uint64_t>(-1.0), 0u);
}

TEST(SaturatingCast, ValuesNextToTheBoundsStayExact)
{
    EXPECT_EQ(saturating_cast<int32_t>(2147483520.0f), 2147483520); // the largest float below 2^31
    // The int32_t maximum, 2^31 - 1, rounds up to 2^31 as a float. A test for "greater than
    // float(max)" would therefore let this value through to an overflowing cast.
    EXPECT_EQ(saturating_cast<int32_t>(2147483648.0f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<int32_t>(2147483647.9), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<int32_t>(-2147483648.5), std::numeric_limits<int32_t>::min());
    // Truncation brings this back into range, one above the minimum, so it must not be clamped.
    EXPECT_EQ(saturating_cast<int32_t>(-2147483647.5), -2147483647);
    EXPECT_EQ(saturating_cast<uint32_t>(4294967040.0f), 4294967040u);
    EXPECT_EQ(saturating_cast<uint32_t>(4294967295.5), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(saturating_cast<uint32_t>(-0.9f), 0u);
    // This is 2^63 - 1024; doubles just below 2^63 lie 1024 apart, so it is the last one that
    // fits.
    EXPECT_EQ(saturating_cast<int64_t>(9223372036854774784.0), 9223372036854774784); // below 2^63
    EXPECT_EQ(saturating_cast<int64_t>(-9.3e18), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(saturating_cast<uint8_t>(255.9f), 255);
    EXPECT_EQ(saturating_cast<int8_t>(-128.7f), -128);
    EXPECT_EQ(saturating_cast<int8_t>(127.5f), 127);
}

TEST(RoundTo, RoundsHalfAwayFromZero)
{
    EXPECT_EQ(round_to<int32_t>(0.5f), 1);
    EXPECT_EQ(round_to<int32_t>(-0.5f), -1);
    // Rounding half to even would give 2 here.
    EXPECT_EQ(round_to<int32_t>(2.5), 3);
    EXPECT_EQ(round_to<int32_t>(-2.5), -3);
    EXPECT_EQ(round_to<int32_t>(2.4999f), 2);
    EXPECT_EQ(round_to<int32_t>(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ParseNumber, AcceptsALeadingPlusButNoWhiteSpaceOrTrailingText)
{
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // Dropping a plus and parsing the rest would read "+-7" as -7, so a second sign needs its own
    // refusal. Integers beyond the range give no value, unlike the clamping casts.
    const Case cases[] = {
        { "42", 42 }, { "+42", 42 }, { "-7", -7 }, { "+-7", std::nullopt }, { "++1", std::nullopt },
        { "", std::nullopt }, { "+", std::nullopt }, { " 1", std::nullopt }, { "1 ", std::nullopt },
        { "1x", std::nullopt }, { "99999999999999999999", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_number<int64_t>(c.text), c.value) << c.text;
}

TEST(ParseNumber, ReadsFloatsWithoutTheLocale)
{
    EXPECT_EQ(parse_number<float>("0.5"), 0.5f);
    EXPECT_EQ(parse_number<float>("+1.25"), 1.25f);
    EXPECT_EQ(parse_number<float>(".5"), 0.5f);
    EXPECT_EQ(parse_number<float>("1e3"), 1000.0f);
    EXPECT_FALSE(parse_number<float>("0,5"));
    EXPECT_TRUE(std::isinf(*parse_number<float>("inf")));
    EXPECT_TRUE(std::isnan(*parse_number<float>("NaN")));
}

TEST(ParseNumber, FloatsBeyondTheRangeBecomeInfinityOrZero)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(parse_number<float>("1e400"), inf);
    EXPECT_EQ(parse_number<float>("-1e39"), -inf);
    EXPECT_EQ(parse_number<float>("1e99999"), inf);
    EXPECT_EQ(parse_number<float>("1e-50"), 0.0f);
    EXPECT_GT(*parse_number<float>("1e-40"), 0.0f); // subnormal, not zero
    // -0.0 compares equal to 0.0, so the kept sign shows only through signbit.
    EXPECT_TRUE(std::signbit(*parse_number<float>("-1e-99999")));
    EXPECT_EQ(parse_number<double>("1e400"), std::numeric_limits<double>::infinity());
    // Trailing text is refused even when the number before it overflows.
    EXPECT_FALSE(parse_number<float>("1e400x"));
    EXPECT_EQ(parse_number<float>("3.4e38"), 3.4e38f);
}

TEST(FormatNumber, WritesTheShortestRoundTripForm)
{
    EXPECT_EQ(format_number(0.1f), "0.1");
    EXPECT_EQ(format_number(-3), "-3");
    EXPECT_EQ(format_number(1.0f), "1");
    EXPECT_EQ(format_fixed(2.345, 1), "2.3");
    EXPECT_EQ(format_fixed(-0.5, 2), "-0.50");
}

}
}
