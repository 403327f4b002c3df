/*
 * Checks the text helpers: trimming Unicode white space, the debug forms of values, and the
 * checking and repair of UTF-8. Most tests walk a table of inputs and expected results. Malformed
 * bytes appear throughout, because trimming must leave them alone while replacement must turn them
 * into valid text.
 */
#include "base/rect.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovrin {
namespace {

TEST(TrimUnicodeWhiteSpace, RemovesEveryWhiteSpaceCodePointAtBothEndsOnly)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // The cut-off E2 80 also begins U+2029, which is white space, so matching the first bytes of a
    // sequence is not enough to trim it.
    const Case cases[] = {
        { "  abc\t\n", "abc" },
        { "\u00A0\u3000Київ\u2029", "Київ" },
        { "a b", "a b" },
        { "\u200B x", "\u200B x" }, // zero-width space is not White_Space
        { " \u0085", "" },
        { "", "" },
        { "\xE2\x80 ", "\xE2\x80" }, // a cut-off sequence is kept
        { "\xC2", "\xC2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

TEST(DebugText, FloatsShowAFractionalDigitAndSwitchToExponentsAtTheEdges)
{
    struct Case {
        float value;
        const char* text;
    };
    // Plain notation runs from 1e-4 up to below 1e16. It gets ".0" when there is no fraction,
    // while the exponent form does not: 3.0e38f reads "3e38".
    const Case cases[] = {
        { 1.0f, "1.0" }, { 0.1f, "0.1" }, { -2.5f, "-2.5" }, { 0.0f, "0.0" }, { -0.0f, "-0.0" },
        { 1e-4f, "0.0001" }, { 1e-5f, "1e-5" }, { 1.5e-5f, "1.5e-5" }, { 1e15f, "1000000000000000.0" },
        { 1e16f, "1e16" }, { 3.0e38f, "3e38" }, { 16.667f, "16.667" },
        { std::numeric_limits<float>::quiet_NaN(), "NaN" }, { std::numeric_limits<float>::infinity(), "inf" },
        { -std::numeric_limits<float>::infinity(), "-inf" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_f32(c.value), c.text);
    EXPECT_EQ(debug_f64(0.1), "0.1");
}

TEST(DebugText, QuotedStringsEscapeQuotesBackslashesAndControls)
{
    EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(debug_quoted("x\ny\r\t"), "\"x\\ny\\r\\t\"");
    // The length is needed: a view made from the bare literal would end at the leading NUL and be
    // empty.
    EXPECT_EQ(debug_quoted(std::string_view("\0\x1b", 2)), "\"\\0\\u{1b}\"");
    EXPECT_EQ(debug_quoted("Київ"), "\"Київ\"");
}

TEST(DebugText, OptionsAndRectsReadLikeTheLogExpects)
{
    EXPECT_EQ(debug_option(debug_quoted("b")), "Some(\"b\")");
    EXPECT_EQ(debug_option(std::nullopt), "None");
    EXPECT_EQ(debug_rect(Rect { 0, 25, 2880, 1800 }), "Rect { l: 0, t: 25, r: 2880, b: 1800 }");
    EXPECT_EQ(debug_bool(true), "true");
}

}
}

namespace tovrin {
namespace {

TEST(Utf8, RejectsOverlongFormsSurrogatesAndCutSequences)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    // C0 A0 is an overlong blank and E0 80 AF an overlong slash, ED A0 80 encodes the surrogate
    // U+D800, and F4 90 80 80 lies just past U+10FFFF.
    const Case cases[] = {
        { "Київ", true }, { "", true }, { "\xF0\x9F\x8E\x84", true }, { "\xC0\xA0", false },
        { "\xED\xA0\x80", false }, { "\xF4\x90\x80\x80", false }, { "\xE2\x80", false }, { "\xFF", false },
        { "\xE0\x80\xAF", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << debug_quoted(c.text);
    // An overlong blank is not white space.
    EXPECT_EQ(trim_unicode_white_space("\xC0\xA0x"), "\xC0\xA0x");
}


TEST(Utf8, InvalidBytesAreReplacedOneByOneAndValidTextIsKept)
{
    struct Case {
        std::string text;
        std::string replaced;
    };
    // EF BF BD is U+FFFD, put in once for each bad byte: the two bytes of a cut-off sequence give
    // two, the three of a surrogate give three. The explicit length of 6 keeps the NUL inside the
    // string.
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xC3\xA9 \xE2\x9D\x84", "caf\xC3\xA9 \xE2\x9D\x84" },
        { "bad \xFF byte", "bad \xEF\xBF\xBD byte" },
        { "cut \xE2\x9D", "cut \xEF\xBF\xBD\xEF\xBF\xBD" },
        { "overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD" },
        { "surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { std::string("nul\0in", 6), std::string("nul\0in", 6) },
    };
    for (const Case& c : cases) {
        std::string replaced = replace_invalid_utf8(c.text);
        EXPECT_EQ(replaced, c.replaced) << c.text;
        EXPECT_TRUE(is_valid_utf8(replaced)) << c.text;
    }
}

}
}
