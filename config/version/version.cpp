// The one place the product version is read from; the build passes it in.

#include "config/version/version.h"

#ifndef TOVRIN_PRODUCT_VERSION
#error "the build sets TOVRIN_PRODUCT_VERSION"
#endif

namespace tovrin {

std::string_view product_version()
{
    return TOVRIN_PRODUCT_VERSION;
}

}
