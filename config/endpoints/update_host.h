#pragma once
// The host of the update feed, as the build sets it.

#include <string_view>

namespace tovrin {

std::string_view update_host();

}
