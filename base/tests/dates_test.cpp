/*
 * Checks the turning of day counts and wall-clock times into dates, and the base64 decoder,
 * against tables of inputs and expected results. The calendar arithmetic is tested by itself
 * first; today_date takes its time from the installed clock, so that test installs a manual one
 * and sets it before each call. A failing row prints its input and the loop goes on to the next.
 */
#include "base/base64.h"
#include "base/clock.h"
#include "base/dates.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

constexpr int64_t NS = 1'000'000'000;

TEST(CivilFromDays, MatchesTheGregorianCalendar)
{
    struct Case {
        int64_t days;
        CivilDate date;
    };
    const Case cases[] = {
        { 0, { 1970, 1, 1 } }, { 59, { 1970, 3, 1 } }, { 19'782, { 2024, 2, 29 } }, { 19'783, { 2024, 3, 1 } },
        { 11'016, { 2000, 2, 29 } }, { -1, { 1969, 12, 31 } }, { -719'468, { 0, 3, 1 } },
        { 47'482, { 2100, 1, 1 } }, { 2'932'896, { 9999, 12, 31 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
    EXPECT_EQ(format_date({ 2026, 12, 15 }), "2026-12-15");
    EXPECT_EQ(format_date({ 10000, 1, 2 }), "10000-01-02");
}

TEST(TodayDate, IsTheUtcDateOfTheWallClockAndNeverBefore1970)
{
    struct Case {
        int64_t wall_ns;
        std::string_view date;
    };
    // 1709251199 is the last second of 29 February 2024: even with 999,999,999 ns added it is
    // still that day, and one nanosecond more makes it 1 March.
    const Case cases[] = {
        { 0, "1970-01-01" }, { -86'400 * 400 * NS, "1970-01-01" }, { -1, "1970-01-01" },
        { 1'709'164'800 * NS, "2024-02-29" }, { 1'709'251'199 * NS + 999'999'999, "2024-02-29" },
        { 1'709'251'200 * NS, "2024-03-01" }, { 1'765'756'800 * NS, "2025-12-15" },
    };
    ManualClock manual;
    // Declared after the clock it is given, so it is destroyed before that clock is.
    ScopedClock scoped(manual);
    for (const auto& c : cases) {
        manual.set_wall_ns(c.wall_ns);
        EXPECT_EQ(today_date(), c.date) << c.wall_ns;
    }
}

std::vector<uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

TEST(DecodeBase64, IsLenientAboutPaddingAndStrictAboutTheAlphabet)
{
    struct Case {
        std::string_view text;
        std::optional<std::vector<uint8_t>> decoded;
    };
    // Bits that don't fill a byte are dropped: five characters carry 30 bits, which make three
    // bytes with six bits over. Refused text gives no value, whereas text with nothing to decode
    // gives an empty vector.
    const Case cases[] = {
        { "aGVsbG8=", bytes("hello") },
        { "aGVsbG8", bytes("hello") },
        { "aGVsbG8===", bytes("hello") },
        { "  aGVsbG8=\n", bytes("hello") },
        { "aGVs\nbG8=", std::nullopt },        // a line feed inside
        { "aGV=sbG8", std::nullopt },          // "=" inside
        { "-_8=", std::nullopt },              // URL-safe alphabet
        { "+/8=", std::vector<uint8_t> { 0xFB, 0xFF } },
        { "a", std::vector<uint8_t> {} },      // one character: no byte
        { "aGVsb", bytes("hel") },             // five characters: three bytes
        { "", std::vector<uint8_t> {} },
        { " == ", std::vector<uint8_t> {} },
        { "aGVsbG8=\xC2\xA0", bytes("hello") }, // Unicode white space at the end
        { "aGVsbG\xC3\xA9", std::nullopt },     // non-ASCII inside
        { "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
            std::vector<uint8_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                22, 23, 24, 25, 26, 27, 28, 29, 30, 31 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_base64(c.text), c.decoded) << c.text;
}

}
}
