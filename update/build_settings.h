#pragma once
// What the build fixes for the updater: the feed's root keys and signing
// contexts, the platform whose builds this copy installs, and the maker's
// team identifier. Each value comes from a CMake cache variable of
// update/CMakeLists.txt; test programs link their own values.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovrin {

using FeedPublicKey = std::array<uint8_t, 32>;

// The two root keys in their fixed order (the second alone also certifies
// keys and signs revocations), or none in a build without real keys, which
// then refuses every feed.
std::span<const FeedPublicKey> feed_root_keys();

// The prefixes placed before the bytes that each kind of signature signs:
// 17, 21 and 24 bytes, all different.
std::string_view payload_signing_context();
std::string_view key_signing_context();
std::string_view revocation_signing_context();

// The name of this system in a release's "platforms" and in news items
// ("linux" here, so a Linux build never picks another system's archive).
std::string_view update_platform();

// The maker's team identifier; a build without a well-formed one only
// announces updates.
std::string_view team_id();

}
