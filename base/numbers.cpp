// Locale-independent fixed-point formatting.

#include "base/numbers.h"

namespace tovrin {

// Writes through std::to_chars into a 400-byte stack buffer; a result that doesn't fit comes back
// as an empty string.
std::string format_fixed(double value, int decimals)
{
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc {})
        return {};
    return std::string(buffer, end);
}

}
