// The one place the crash-report DSN is read from; the build passes it in.

#include "config/endpoints/sentry_dsn.h"

#ifndef TOVRIN_SENTRY_DSN_VALUE
#error "the build sets TOVRIN_SENTRY_DSN_VALUE"
#endif

namespace tovrin {

std::string_view sentry_dsn()
{
    return TOVRIN_SENTRY_DSN_VALUE;
}

}
