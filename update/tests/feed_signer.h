#pragma once
// A small signing tool for tests: keys from fixed seeds, signatures in the
// feed's contexts, and whole signed feeds. Test programs only.

#include "update/build_settings.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::test {

struct TestKey {
    FeedPublicKey public_key {};
    std::array<uint8_t, 64> secret_key {};
};

// The key pair whose seed is 32 bytes of `seed_byte`. The test builds' root
// keys are those of 0x11 (payload root) and 0x22 (key-signing root).
TestKey test_key(uint8_t seed_byte);
inline constexpr uint8_t PAYLOAD_ROOT_SEED = 0x11;
inline constexpr uint8_t KEY_SIGNING_ROOT_SEED = 0x22;

std::string encode_base64(std::span<const uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

// The base64 signature of `context` followed by `message`.
std::string sign_base64(const TestKey& key, std::string_view context, std::string_view message);

// A "keys" entry certifying `certified`, signed by `by`.
std::string certified_key_entry(const TestKey& certified, const TestKey& by);

// The feed envelope for a payload text, signed by each key in order.
std::string signed_feed(std::string_view payload, const std::vector<TestKey>& signers);

// A feed payload announcing `version`, whose zip at https://example.org/<version>.zip
// has this SHA-256 (hex) and size.
std::string release_payload(std::string_view version, std::string_view zip_sha, uint64_t zip_size);

}
