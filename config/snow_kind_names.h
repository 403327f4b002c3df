#pragma once
// The names of the snow kinds, as the settings file stores them and "--snow"
// accepts them, in kind-number order (0 "dry_powder" .. 4 "icy").

#include <array>
#include <string_view>

namespace tovrin {

inline constexpr int SNOW_KIND_COUNT = 5;

inline constexpr std::array<std::string_view, SNOW_KIND_COUNT> SNOW_KIND_NAMES {
    "dry_powder", "fresh", "settled", "wet_sticky", "icy",
};

}
