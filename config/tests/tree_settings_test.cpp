/*
 * Checks the text forms, equality and stored names of the tree settings. The placement and
 * fraction tests compare exact strings, so a change in number formatting shows up here. The enum
 * tests share one template that walks a list of names in value order and converts each one both
 * ways.
 */
#include "config/tree_settings.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(TreePlaceText, NamesTheKindAndShowsTheFractionWithAPoint)
{
    struct Case {
        TreePlace place;
        std::string_view text;
    };
    // A whole fraction gains ".0" here, so 1.0f gives "At(1.0)", while format_tree_fraction alone
    // gives "1" for the same value.
    const Case cases[] = {
        { TreePlace::left(), "Left" }, { TreePlace::right(), "Right" }, { TreePlace::at(0.25f), "At(0.25)" },
        { TreePlace::at(1.0f), "At(1.0)" }, { TreePlace::at(0.0f), "At(0.0)" }, { TreePlace::at(0.5f), "At(0.5)" },
        { TreePlace::at(0.1f), "At(0.1)" }, { TreePlace::at(0.00001f), "At(0.00001)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_tree_place(c.place), c.text);
}

TEST(TreeFraction, IsTheShortestDecimalWithoutExponent)
{
    EXPECT_EQ(format_tree_fraction(0.26f), "0.26");
    EXPECT_EQ(format_tree_fraction(1.0f), "1");
    EXPECT_EQ(format_tree_fraction(0.6f), "0.6");
    EXPECT_EQ(format_tree_fraction(1e-7f), "0.0000001");
}

TEST(TreeSettingsEquality, IgnoresTheFractionUnlessTheTreeStandsAtOne)
{
    TreeSettings a;
    TreeSettings b;
    a.x = 0.3f; // ignored for Right
    EXPECT_EQ(a, b);
    a.set_tree_place(TreePlace::at(0.3f));
    b.set_tree_place(TreePlace::at(0.4f));
    EXPECT_NE(a, b);
    b.set_tree_place(TreePlace::at(0.3f));
    EXPECT_EQ(a, b);
    b.topper = Topper::None;
    EXPECT_NE(a, b);
    // Equality skips x for Left as well, so a leftover 0.9 makes no difference.
    EXPECT_EQ(TreePlace::left(), (TreePlace { TreePlaceKind::Left, 0.9f }));
}

template<typename Enum>
void expect_names_round_trip(std::initializer_list<std::string_view> names)
{
    // Adding an enum value without extending the list stops the helper here.
    ASSERT_EQ(value_count<Enum>(), names.size());
    // Values are counted up from 0, so the list must follow the enum's numeric order without gaps.
    size_t value = 0;
    for (std::string_view name : names) {
        EXPECT_EQ(stored_name(static_cast<Enum>(value)), name);
        EXPECT_EQ(parse_stored_name<Enum>(name), static_cast<Enum>(value));
        ++value;
    }
    EXPECT_EQ(parse_stored_name<Enum>("bogus"), std::nullopt);
    // 200 lies beyond the listed values, and such a value takes the first name.
    EXPECT_EQ(stored_name(static_cast<Enum>(200)), *names.begin());
}

TEST(TreeEnumNames, AreTheFileNamesInValueOrder)
{
    expect_names_round_trip<TreeStyle>({ "fir", "nordic", "storybook" });
    expect_names_round_trip<Needles>({ "pine", "spruce", "frosted", "gold" });
    expect_names_round_trip<Lights>({ "warm", "colorful", "icy", "off" });
    expect_names_round_trip<LightPattern>({ "steady", "twinkle", "breathe", "chase" });
    expect_names_round_trip<Ornaments>({ "baubles", "candy", "snowflakes", "none" });
    expect_names_round_trip<Garland>({ "none", "ribbon", "tinsel", "pearls" });
    expect_names_round_trip<Topper>({ "star", "snowflake", "angel", "none" });
}

}
}
