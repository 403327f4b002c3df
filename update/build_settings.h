#pragma once
// What the build fixes for the updater: the feed's root keys and signing
// contexts, the platform whose builds this copy installs, and the maker's
// team identifier. Each value comes from a CMake cache variable of
// update/CMakeLists.txt; test programs link their own values.

#include "base/text.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovrin {

using FeedPublicKey = std::array<uint8_t, 32>;

// Whether a key the build gives is 64 hexadecimal digits.
constexpr bool is_hex_key(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char character : text) {
        if (hex_digit_value(character) < 0)
            return false;
    }
    return true;
}

// The key of 64 hexadecimal digits (see is_hex_key).
constexpr FeedPublicKey hex_key(std::string_view text)
{
    FeedPublicKey key {};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(hex_digit_value(text[2 * i]) * 16 + hex_digit_value(text[2 * i + 1]));
    return key;
}

// The two root keys in their fixed order (the second alone also certifies
// keys and signs revocations), or none in a build without real keys, which
// then never checks for updates.
std::span<const FeedPublicKey> feed_root_keys();

// The prefixes placed before the bytes that each kind of signature signs:
// 17, 21 and 24 bytes, all different.
std::string_view payload_signing_context();
std::string_view key_signing_context();
std::string_view revocation_signing_context();

// The name of this system in a release's "platforms" and in news items
// ("linux" here, so a Linux build never picks another system's archive).
std::string_view update_platform();

// The maker's team identifier; a build without a well-formed one (or
// without the bundle keys) only announces updates.
std::string_view team_id();

}
