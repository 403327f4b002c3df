#pragma once
// A decorated tree's persisted choices, as the settings file stores them:
// where it stands, how tall it is, whether trees are shown, and six
// decoration choices, each with the name written in the file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// The kind of a tree's placement. `None` never names a placement; records
// that may hold no tree use it.
enum class TreePlaceKind : int32_t {
    None = -1,
    Left = 0,
    Right = 1,
    At = 2,
};

// Where a tree stands: at the left or right edge of the tree area, or
// centred at a fraction `x` (0..1) of its width.
struct TreePlace {
    TreePlaceKind kind { TreePlaceKind::Right };
    float x { 0.0f };

    static TreePlace left() { return { TreePlaceKind::Left, 0.0f }; }
    static TreePlace right() { return { TreePlaceKind::Right, 0.0f }; }
    static TreePlace at(float fraction) { return { TreePlaceKind::At, fraction }; }

    // The fraction only counts for `At`.
    friend bool operator==(const TreePlace& a, const TreePlace& b)
    {
        return a.kind == b.kind && (a.kind != TreePlaceKind::At || a.x == b.x);
    }
};

enum class TreeStyle : uint8_t { Fir = 0, Nordic = 1, Storybook = 2 };
enum class Needles : uint8_t { Pine = 0, Spruce = 1, Frosted = 2, Gold = 3 };
enum class Lights : uint8_t { Warm = 0, Colorful = 1, Icy = 2, Off = 3 };
enum class LightPattern : uint8_t { Steady = 0, Twinkle = 1, Breathe = 2, Chase = 3 };
enum class Ornaments : uint8_t { Baubles = 0, Candy = 1, Snowflakes = 2, None = 3 };
enum class Garland : uint8_t { None = 0, Ribbon = 1, Tinsel = 2, Pearls = 3 };
enum class Topper : uint8_t { Star = 0, Snowflake = 1, Angel = 2, None = 3 };

inline constexpr float TREE_HEIGHT_DEFAULT = 0.26f;
inline constexpr float TREE_HEIGHT_MIN = 0.12f;
inline constexpr float TREE_HEIGHT_MAX = 0.6f;

struct TreeSettings {
    TreePlaceKind place { TreePlaceKind::Right };
    float x { 0.0f };                 // fraction of the tree area's width, for `At` only
    float h { TREE_HEIGHT_DEFAULT };  // fraction of the tree area's height, 0.12..0.6
    uint8_t shown { 0 };              // the same on every tree of a layout
    TreeStyle style { TreeStyle::Fir };
    Needles needles { Needles::Pine };
    Lights lights { Lights::Warm };
    LightPattern pattern { LightPattern::Twinkle };
    Ornaments ornaments { Ornaments::Baubles };
    Garland garland { Garland::None };
    Topper topper { Topper::Star };

    TreePlace tree_place() const { return { place, place == TreePlaceKind::At ? x : 0.0f }; }
    void set_tree_place(TreePlace value)
    {
        place = value.kind;
        x = value.kind == TreePlaceKind::At ? value.x : 0.0f;
    }

    // `x` only counts when the tree stands at a fraction.
    friend bool operator==(const TreeSettings& a, const TreeSettings& b)
    {
        return a.tree_place() == b.tree_place() && a.h == b.h && a.shown == b.shown && a.style == b.style
            && a.needles == b.needles && a.lights == b.lights && a.pattern == b.pattern
            && a.ornaments == b.ornaments && a.garland == b.garland && a.topper == b.topper;
    }
};

// The names the settings file stores, value n being the n-th name.
template<typename Enum>
struct TreeEnumNames;
template<>
struct TreeEnumNames<TreeStyle> {
    static constexpr std::array<std::string_view, 3> names { "fir", "nordic", "storybook" };
};
template<>
struct TreeEnumNames<Needles> {
    static constexpr std::array<std::string_view, 4> names { "pine", "spruce", "frosted", "gold" };
};
template<>
struct TreeEnumNames<Lights> {
    static constexpr std::array<std::string_view, 4> names { "warm", "colorful", "icy", "off" };
};
template<>
struct TreeEnumNames<LightPattern> {
    static constexpr std::array<std::string_view, 4> names { "steady", "twinkle", "breathe", "chase" };
};
template<>
struct TreeEnumNames<Ornaments> {
    static constexpr std::array<std::string_view, 4> names { "baubles", "candy", "snowflakes", "none" };
};
template<>
struct TreeEnumNames<Garland> {
    static constexpr std::array<std::string_view, 4> names { "none", "ribbon", "tinsel", "pearls" };
};
template<>
struct TreeEnumNames<Topper> {
    static constexpr std::array<std::string_view, 4> names { "star", "snowflake", "angel", "none" };
};

// The stored name of a value; the first name for a value outside the list.
template<typename Enum>
constexpr std::string_view stored_name(Enum value)
{
    const auto& names = TreeEnumNames<Enum>::names;
    auto index = static_cast<size_t>(value);
    return index < names.size() ? names[index] : names[0];
}

// The value whose stored name is exactly `text`.
template<typename Enum>
constexpr std::optional<Enum> parse_stored_name(std::string_view text)
{
    const auto& names = TreeEnumNames<Enum>::names;
    for (size_t index = 0; index < names.size(); ++index) {
        if (names[index] == text)
            return static_cast<Enum>(index);
    }
    return std::nullopt;
}

// How many values an enumeration has.
template<typename Enum>
constexpr size_t value_count()
{
    return TreeEnumNames<Enum>::names.size();
}

// A fraction in its shortest decimal form without exponent: "0.26", "1", "0.00001".
std::string format_tree_fraction(float value);

// The diagnostic text of a placement: "Left", "Right", "At(0.25)", "At(1.0)".
std::string format_tree_place(TreePlace place);

}
