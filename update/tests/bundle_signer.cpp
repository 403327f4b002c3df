// Test bundles signed with keys from fixed seeds.

#include "update/tests/bundle_signer.h"

#include "base/child_process.h"
#include "base/file_io.h"
#include "update/feed.h"
#include "update/tests/feed_signer.h"

#include <sodium.h>

#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

namespace tovrin::testing {

namespace fs = std::filesystem;

namespace {

struct KeyPair {
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key {};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_key {};
};

// Fills the whole seed with one byte, so the same `seed_byte` gives the same pair on every run,
// and a public key from `public_key_hex` fits the signatures `sign` makes.
KeyPair key_pair(uint8_t seed_byte)
{
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init failed");
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed {};
    seed.fill(seed_byte);
    KeyPair pair;
    crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
    return pair;
}

// Signs the context followed by the message, so a manifest signature doesn't pass for a notary one
// even when both seeds are equal. The result is the raw 64 bytes, not hex.
std::string sign(uint8_t seed_byte, std::string_view context, std::string_view message)
{
    KeyPair pair = key_pair(seed_byte);
    std::string signed_bytes = std::string(context) + std::string(message);
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size(), pair.secret_key.data());
    return signature;
}

void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}

std::string public_key_hex(uint8_t seed_byte)
{
    KeyPair pair = key_pair(seed_byte);
    std::string hex;
    for (uint8_t byte : pair.public_key)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// The version goes in without XML escaping, so it must not hold "&" or "<". The identifier is
// fixed: a different `spec.identifier` reaches the manifest only.
std::string info_plist_text(std::string_view version)
{
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "\t<key>CFBundleIdentifier</key>\n\t<string>app.tovrin.Tovrin</string>\n"
                       "\t<key>CFBundleShortVersionString</key>\n\t<string>{}</string>\n</dict>\n</plist>\n",
        version);
}

// Call this once the bundle's other files are in place, since the manifest is made from the bundle
// as it stands.
void sign_bundle(const std::string& bundle, const BundleSpec& spec)
{
    // Signing again starts afresh; otherwise an earlier notarization would remain when
    // `spec.notarize` is false.
    fs::remove_all(fs::path(bundle) / std::string(MANIFEST_FOLDER));
    std::optional<BundleManifest> manifest = manifest_of_bundle(bundle, spec.identifier, spec.team);
    if (!manifest)
        throw std::runtime_error("bundle cannot be listed: " + bundle);
    std::string text = render_manifest(*manifest);
    fs::path folder = fs::path(bundle) / std::string(MANIFEST_FOLDER);
    write_file(folder / "manifest", text);
    write_file(folder / "signature", sign(spec.signing_seed, MANIFEST_SIGNING_CONTEXT, text));
    if (spec.notarize)
        write_file(folder / "notarization", sign(spec.notary_seed, NOTARY_SIGNING_CONTEXT, text));
}

// Files already in the folder's Tovrin.app stay and are there when it is signed; `make_release`
// empties the folder first.
std::string make_signed_bundle(const std::string& folder, const BundleSpec& spec)
{
    fs::path bundle = fs::path(folder) / "Tovrin.app";
    fs::path executable = bundle / "Contents" / "MacOS" / "Tovrin";
    fs::create_directories(executable.parent_path());
    fs::create_directories(bundle / "Contents" / "Resources");
    if (!spec.resources_source.empty())
        fs::copy(spec.resources_source, bundle / "Contents" / "Resources", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (!spec.executable_source.empty())
        fs::copy_file(spec.executable_source, executable, fs::copy_options::overwrite_existing);
    else
        write_file(executable, spec.executable_text);
    // A file written from `executable_text` gets no execute permission by itself, so mode 755 is
    // set for both sources.
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    write_file(bundle / "Contents" / "Info.plist", info_plist_text(spec.version));
    sign_bundle(bundle.string(), spec);
    return bundle.string();
}

// Deletes all of `folder` first, because `unpack_update` accepts just one visible entry in the
// archive. Keep `archive` outside it, since "." packs everything there. When packing fails, the
// result comes back unfilled.
ReleaseFiles make_release(const std::string& folder, const std::string& archive, const BundleSpec& spec, uint8_t feed_seed)
{
    fs::remove_all(folder);
    make_signed_bundle(folder, spec);
    fs::remove(archive);
    ReleaseFiles release;
    // With -a, bsdtar picks the format from the archive's suffix, so the name must end in ".zip"
    // to give a zip.
    ChildResult zipped = run_child({ .program = "/usr/bin/bsdtar", .arguments = { "-a", "-c", "-f", archive, "-C", folder, "." } });
    if (!zipped.succeeded())
        return release;
    release.zip = read_whole_file(archive).value_or("");
    // The feed says 1.2.5 whatever `spec.version` is: a bundle made with 1.2.4 gets "version
    // 1.2.4" from `verify_app_signature` when 1.2.5 is expected. Only the zip's digest and size
    // are taken from the archive.
    std::string payload = fmt::format(R"({{"schema":1,"release":{{"version":"1.2.5","notes":{{"en":"Deeper snow"}},)"
                                      R"("platforms":{{"linux":{{"url":"https://updates.tovrin.app/tovrin-1.2.5.tar","sha256":"{}","size":1,)"
                                      R"("zip":{{"url":"https://updates.tovrin.app/1.2.5.zip","sha256":"{}","size":{}}}}}}}}}}})",
        std::string(64, '0'), sha256_hex(release.zip), release.zip.size());
    release.feed = test::signed_feed(payload, { test::test_key(feed_seed) });
    return release;
}

}
