/*
 * Pins how version texts are read and put in order. Tables of texts go through parse_version,
 * whose result must equal a hand-built Version or be empty; parsed pairs then go through
 * compare_versions, and the yes-or-no helpers are tried on texts that parse and texts that do not.
 * The cases share no state and can run in any order.
 */
#include "update/versions.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(Versions, ParseAcceptsThreeNumbersAndAPlainPreRelease)
{
    struct Case {
        std::string_view text;
        // Empty means the text must be refused.
        std::optional<Version> expected;
    };
    // White space is dropped around the text, U+3000 included, but not inside it.
    // 18446744073709551615 is the largest 64-bit value; one more must be refused, not wrap to 0.
    const Case cases[] = {
        { "1.2.4", Version { 1, 2, 4, {} } },
        { " \t1.2.4\u3000", Version { 1, 2, 4, {} } },
        { "01.002.0", Version { 1, 2, 0, {} } },
        { "1.3.0-beta.2", Version { 1, 3, 0, { "beta", "2" } } },
        { "1.3.0-a..b", Version { 1, 3, 0, { "a", "", "b" } } },
        { "18446744073709551615.0.0", Version { UINT64_MAX, 0, 0, {} } },
        { "18446744073709551616.0.0", std::nullopt },
        { "1.2", std::nullopt },
        { "1.2.4.0", std::nullopt },
        { "1.2.x", std::nullopt },
        { "+1.2.4", std::nullopt },
        { "1.+2.4", std::nullopt },
        { "1.2.4-", std::nullopt },
        { "1.2.4-beta-2", std::nullopt },
        { "1.2.4-beta_2", std::nullopt },
        { "1..4", std::nullopt },
        { "", std::nullopt },
        { "1.2.4 ", Version { 1, 2, 4, {} } },
        { "1.2. 4", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(Versions, OrderFollowsNumbersThenPreReleases)
{
    // Numeric parts compare as numbers (2 before 10) and sort before words, a shorter list before
    // its extension, and a pre-release before its release.
    const char* ascending[] = { "1.2.3", "1.2.4", "1.2.10", "1.3.0-0", "1.3.0-2", "1.3.0-10", "1.3.0-alpha", "1.3.0-alpha.1",
        "1.3.0-beta", "1.3.0-beta.2", "1.3.0-beta.11", "1.3.0-rc.1", "1.3.0", "2.0.0" };
    const size_t count = std::size(ascending);
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < count; ++j) {
            // Dereferenced unchecked, so each text in the list must parse.
            int order = compare_versions(*parse_version(ascending[i]), *parse_version(ascending[j]));
            int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ((order > 0) - (order < 0), expected) << ascending[i] << " vs " << ascending[j];
        }
    }
    EXPECT_EQ(compare_versions(*parse_version("1.2.04"), *parse_version("1.2.4")), 0);
}

// A text that does not parse makes either answer false, whichever side it is on.
TEST(Versions, NewerAndAtMostNeedBothTextsToParse)
{
    EXPECT_TRUE(is_newer_version("1.3.0-beta", "1.2.4"));
    EXPECT_FALSE(is_newer_version("1.3.0-beta", "1.3.0"));
    EXPECT_FALSE(is_newer_version("1.2.4", "1.2.4"));
    EXPECT_FALSE(is_newer_version("9.9.9", "word"));
    EXPECT_FALSE(is_newer_version("word", "1.0.0"));
    EXPECT_TRUE(version_at_most("1.2.4", "1.2.4"));
    EXPECT_TRUE(version_at_most("1.2.3", "1.2.4"));
    EXPECT_FALSE(version_at_most("1.2.5", "1.2.4"));
    EXPECT_FALSE(version_at_most("word", "1.2.4"));
    EXPECT_FALSE(version_at_most("1.2.4", "word"));
}

}
}
