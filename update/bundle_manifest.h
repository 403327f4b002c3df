#pragma once
// The signed manifest inside an application bundle, our counterpart of a
// code signature: Contents/_CodeSignature/manifest lists the bundle's
// identifier, the maker's team and the SHA-256 of every file; "signature"
// beside it is the maker's Ed25519 signature of it, "notarization" the
// notary's countersignature.

#include "update/build_settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

inline constexpr std::string_view MANIFEST_FOLDER = "Contents/_CodeSignature";
inline constexpr std::string_view MANIFEST_SIGNING_CONTEXT = "tovrin-bundle-manifest-v1";
inline constexpr std::string_view NOTARY_SIGNING_CONTEXT = "tovrin-bundle-notary-v1";

struct BundleManifest {
    std::string identifier;
    std::string team;
    // Relative path and lower-case SHA-256, sorted by path.
    std::vector<std::pair<std::string, std::string>> files;
};

// The manifest's text: "identifier=...", "team=...", then one
// "file=DIGEST PATH" line per file.
std::string render_manifest(const BundleManifest& manifest);
std::optional<BundleManifest> parse_manifest(std::string_view text);

// The manifest of a bundle's current files (every regular file outside the
// manifest folder); none when the bundle holds a symbolic link or anything
// else that is not a file or folder anywhere, or when the manifest folder
// holds anything but the files "manifest", "signature" and "notarization".
std::optional<BundleManifest> manifest_of_bundle(const std::string& bundle, std::string_view identifier, std::string_view team);

// Checks the maker's signature with `signing_key` and that the files are
// exactly the ones listed; fills `manifest` when the signature holds.
bool manifest_signature_holds(const std::string& bundle, std::span<const uint8_t> signing_key, BundleManifest& manifest);
// Checks the notary's countersignature of the manifest.
bool manifest_notarized(const std::string& bundle, std::span<const uint8_t> notary_key);

// The maker's key that signs bundles and the notary's key that countersigns
// them, as the build sets them; none in a build without them, which then
// refuses every downloaded bundle.
std::optional<FeedPublicKey> bundle_signing_key();
std::optional<FeedPublicKey> notary_key();

// CFBundleShortVersionString of an Info.plist in XML form; empty when absent.
std::string info_plist_short_version(std::string_view plist);

}
