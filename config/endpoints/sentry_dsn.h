#pragma once
// The crash-report service's DSN, as the build sets it; empty when the build
// has none.

#include <string_view>

namespace tovrin {

std::string_view sentry_dsn();

}
