#pragma once
// The lenient base64 reader for the signatures and keys of the update feed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrin {

// Decodes standard base64 (RFC 4648, "+" and "/"). White space at both ends
// and any number of "=" at the end are ignored; any other byte outside the
// alphabet gives nullopt. The length is not checked: leftover bits at the end
// are dropped, so one character alone gives no byte.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

}
