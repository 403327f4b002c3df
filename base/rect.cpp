// The debug text of a rectangle.

#include "base/rect.h"

#include <fmt/format.h>

namespace tovrin {

std::string debug_rect(const Rect& rect)
{
    return fmt::format("Rect {{ l: {}, t: {}, r: {}, b: {} }}", rect.l, rect.t, rect.r, rect.b);
}

}
