#pragma once
// The product version, as the build sets it ("1.2.4").

#include <string_view>

namespace tovrin {

std::string_view product_version();

}
