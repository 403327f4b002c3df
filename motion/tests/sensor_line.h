#pragma once
// Builds the helper's 64-byte lines for tests: the text padded with spaces
// and a line feed.

#include <string>
#include <string_view>

namespace tovrin::testing {

inline std::string sensor_line(std::string_view text)
{
    std::string line(text);
    if (line.size() < 63)
        line.resize(63, ' ');
    return line + "\n";
}

}
