// The one place the weather's service hosts are read from; the build passes them in.

#include "config/endpoints/weather_services.h"

#ifndef TOVRIN_FORECAST_HOST
#error "the build sets TOVRIN_FORECAST_HOST"
#endif
#ifndef TOVRIN_GEOCODER_HOST
#error "the build sets TOVRIN_GEOCODER_HOST"
#endif
#ifndef TOVRIN_WEB_ADDRESS
#error "the build sets TOVRIN_WEB_ADDRESS"
#endif

namespace tovrin {

std::string_view forecast_host()
{
    return TOVRIN_FORECAST_HOST;
}

std::string_view geocoder_host()
{
    return TOVRIN_GEOCODER_HOST;
}

std::string_view product_web_address()
{
    return TOVRIN_WEB_ADDRESS;
}

}
