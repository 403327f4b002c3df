// The updater's build settings, checked while compiling: the contexts'
// lengths and difference, and the form of the root keys.

#include "update/build_settings.h"

#ifndef TOVRIN_PAYLOAD_SIGNING_CONTEXT
#error "the build sets the updater's settings (update/CMakeLists.txt)"
#endif

namespace tovrin {

namespace {

constexpr std::string_view PAYLOAD_SIGNING_CONTEXT = TOVRIN_PAYLOAD_SIGNING_CONTEXT;
constexpr std::string_view KEY_SIGNING_CONTEXT = TOVRIN_KEY_SIGNING_CONTEXT;
constexpr std::string_view REVOCATION_SIGNING_CONTEXT = TOVRIN_REVOCATION_SIGNING_CONTEXT;

static_assert(PAYLOAD_SIGNING_CONTEXT.size() == 17, "the payload signing context is 17 bytes");
static_assert(KEY_SIGNING_CONTEXT.size() == 21, "the key signing context is 21 bytes");
static_assert(REVOCATION_SIGNING_CONTEXT.size() == 24, "the revocation signing context is 24 bytes");
// Different lengths already keep one prefix from being another; keeping
// every byte sequence apart too leaves no message valid in two roles.
static_assert(PAYLOAD_SIGNING_CONTEXT != KEY_SIGNING_CONTEXT.substr(0, 17)
        && PAYLOAD_SIGNING_CONTEXT != REVOCATION_SIGNING_CONTEXT.substr(0, 17)
        && KEY_SIGNING_CONTEXT != REVOCATION_SIGNING_CONTEXT.substr(0, 21),
    "no signing context starts another");

// The root keys are given as two runs of 64 hexadecimal digits joined by a
// comma, or as an empty text.
constexpr std::string_view ROOT_KEYS_TEXT = TOVRIN_FEED_ROOT_KEYS;

constexpr bool root_keys_well_formed(std::string_view text)
{
    if (text.empty())
        return true;
    return text.size() == 129 && text[64] == ',' && is_hex_key(text.substr(0, 64)) && is_hex_key(text.substr(65));
}
static_assert(root_keys_well_formed(ROOT_KEYS_TEXT), "the root keys are two runs of 64 hex digits joined by a comma");

constexpr size_t ROOT_KEY_COUNT = ROOT_KEYS_TEXT.empty() ? 0 : 2;

constexpr std::array<FeedPublicKey, 2> parse_root_keys(std::string_view text)
{
    if (text.empty())
        return {};
    return { hex_key(text.substr(0, 64)), hex_key(text.substr(65)) };
}

constexpr std::array<FeedPublicKey, 2> ROOT_KEYS = parse_root_keys(ROOT_KEYS_TEXT);
static_assert(ROOT_KEY_COUNT == 0 || ROOT_KEYS[0] != ROOT_KEYS[1], "the two root keys differ");

}

std::span<const FeedPublicKey> feed_root_keys()
{
    return std::span<const FeedPublicKey>(ROOT_KEYS.data(), ROOT_KEY_COUNT);
}

std::string_view payload_signing_context()
{
    return PAYLOAD_SIGNING_CONTEXT;
}

std::string_view key_signing_context()
{
    return KEY_SIGNING_CONTEXT;
}

std::string_view revocation_signing_context()
{
    return REVOCATION_SIGNING_CONTEXT;
}

std::string_view update_platform()
{
    return TOVRIN_UPDATE_PLATFORM;
}

std::string_view team_id()
{
    return TOVRIN_TEAM_ID;
}

}
