#pragma once
// The hosts of the forecast and geocoding services and the product's web
// address sent in their user agent, as the build sets them.

#include <string_view>

namespace tovrin {

std::string_view forecast_host();
std::string_view geocoder_host();
std::string_view product_web_address();

}
