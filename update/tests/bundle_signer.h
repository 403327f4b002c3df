#pragma once
// Test bundles: an application folder laid out as the updater expects it,
// signed and notarised with keys made from fixed seeds.

#include "update/bundle_manifest.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin::testing {

inline constexpr uint8_t TEST_BUNDLE_SIGNING_SEED = 0x33;
inline constexpr uint8_t TEST_NOTARY_SEED = 0x44;
inline constexpr uint8_t OTHER_SEED = 0x55;

// The public key of a seed of 32 equal bytes, as 64 hex digits.
std::string public_key_hex(uint8_t seed_byte);

struct BundleSpec {
    std::string version { "1.2.5" };
    std::string identifier { "app.tovrin.Tovrin" };
    std::string team { "TEAM123456" };
    // The executable's bytes, or the path of a program to copy in.
    std::string executable_text { "#!/bin/sh\nexit 0\n" };
    std::string executable_source;
    // A folder whose files are copied into Contents/Resources (the shipped
    // files a real bundle carries); none when empty.
    std::string resources_source;
    uint8_t signing_seed { TEST_BUNDLE_SIGNING_SEED };
    bool notarize { true };
    uint8_t notary_seed { TEST_NOTARY_SEED };
};

// Makes FOLDER/Tovrin.app (Contents/MacOS/Tovrin, Contents/Resources,
// Contents/Info.plist) and signs it; returns the bundle's path.
std::string make_signed_bundle(const std::string& folder, const BundleSpec& spec);

// Signs (and notarises) an existing bundle folder.
void sign_bundle(const std::string& bundle, const BundleSpec& spec);

std::string info_plist_text(std::string_view version);

// A release as the update server offers it: the signed bundle `spec` made
// afresh in `folder` and packed as the zip at `archive`, and the feed that
// announces it as 1.2.5, signed with the key of `feed_seed`. The zip is empty
// when it could not be packed.
struct ReleaseFiles {
    std::string zip;
    std::string feed;
};
ReleaseFiles make_release(const std::string& folder, const std::string& archive, const BundleSpec& spec, uint8_t feed_seed);

}
