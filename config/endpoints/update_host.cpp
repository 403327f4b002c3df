// The update host the build passes in.

#include "config/endpoints/update_host.h"

namespace tovrin {

std::string_view update_host()
{
    return TOVRIN_UPDATE_HOST_VALUE;
}

}
