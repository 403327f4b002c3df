// Text forms of a tree's placement and fractions.

#include "config/tree_settings.h"

#include <charconv>

namespace tovrin {

std::string format_tree_fraction(float value)
{
    // Fixed notation spells out every zero, so tiny floats need dozens of characters; 128 leaves
    // room for any float.
    char buffer[128];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc {})
        return "0";
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buffer, end);
}

std::string format_tree_place(TreePlace place)
{
    switch (place.kind) {
    case TreePlaceKind::Left: return "Left";
    case TreePlaceKind::Right: return "Right";
    case TreePlaceKind::At: {
        std::string fraction = format_tree_fraction(place.x);
        // The letters catch "nan" and "inf", which must not become "inf.0".
        if (fraction.find_first_of(".naif") == std::string::npos)
            fraction += ".0";
        return "At(" + fraction + ")";
    }
    case TreePlaceKind::None: return "None";
    }
    return "None";
}

}
