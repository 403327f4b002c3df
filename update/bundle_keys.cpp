// The bundle signing and notary keys the build sets, checked while compiling.

#include "update/bundle_manifest.h"

#ifndef TOVRIN_BUNDLE_SIGNING_KEY
#error "the build sets the bundle keys (update/CMakeLists.txt)"
#endif

namespace tovrin {

namespace {

// Turns the two key texts set by the build into optional 32-byte keys: an empty text gives no key,
// and anything but 64 hexadecimal digits stops the compilation.
constexpr bool key_well_formed(std::string_view text)
{
    return text.empty() || is_hex_key(text);
}

// Relies on the assertions below, as hex_key checks neither length nor digits and has no way to
// report an error.
constexpr std::optional<FeedPublicKey> parse_key(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return hex_key(text);
}

constexpr std::string_view SIGNING_KEY_TEXT = TOVRIN_BUNDLE_SIGNING_KEY;
constexpr std::string_view NOTARY_KEY_TEXT = TOVRIN_NOTARY_KEY;
static_assert(key_well_formed(SIGNING_KEY_TEXT), "the bundle signing key is 64 hex digits or empty");
static_assert(key_well_formed(NOTARY_KEY_TEXT), "the notary key is 64 hex digits or empty");

}

std::optional<FeedPublicKey> bundle_signing_key()
{
    return parse_key(SIGNING_KEY_TEXT);
}

std::optional<FeedPublicKey> notary_key()
{
    return parse_key(NOTARY_KEY_TEXT);
}

}
