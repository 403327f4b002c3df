// Signing feeds for tests with keys made from fixed seeds.

#include "update/tests/feed_signer.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <stdexcept>

namespace tovrin::test {

TestKey test_key(uint8_t seed_byte)
{
    // sodium_init gives 1 when the library is already running, so calling this again for another
    // key is fine and only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    std::array<uint8_t, 32> seed;
    seed.fill(seed_byte);
    TestKey key;
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    return key;
}

std::string encode_base64(std::span<const uint8_t> bytes)
{
    // The macro counts the closing NUL that sodium_bin2base64 writes, so the text starts one
    // character too long and the find below has a NUL to cut at: 3 bytes make 4 characters, a
    // buffer of 5, and a result of 4.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::string encode_base64(std::string_view bytes)
{
    return encode_base64(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string sign_base64(const TestKey& key, std::string_view context, std::string_view message)
{
    // No separator stands between the two parts, so a verifier has to join them in exactly the
    // same way.
    std::string signed_bytes = std::string(context) + std::string(message);
    std::array<uint8_t, crypto_sign_BYTES> signature;
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const uint8_t*>(signed_bytes.data()),
        signed_bytes.size(), key.secret_key.data());
    return encode_base64(signature);
}

std::string certified_key_entry(const TestKey& certified, const TestKey& by)
{
    // The signature covers the 32 raw key bytes, not the base64 text put in "key".
    std::string key_bytes(certified.public_key.begin(), certified.public_key.end());
    nlohmann::json entry = {
        { "key", encode_base64(certified.public_key) },
        { "by", sign_base64(by, key_signing_context(), key_bytes) },
    };
    return entry.dump();
}

std::string signed_feed(std::string_view payload, const std::vector<TestKey>& signers)
{
    // Started as an array so that an empty signer list gives "sigs":[] rather than null.
    nlohmann::json sigs = nlohmann::json::array();
    for (const TestKey& signer : signers)
        sigs.push_back(sign_base64(signer, payload_signing_context(), payload));
    nlohmann::json envelope = { { "payload", encode_base64(payload) }, { "sigs", sigs } };
    return envelope.dump();
}

std::string release_payload(std::string_view version, std::string_view zip_sha, uint64_t zip_size)
{
    // The version and zip_sha are pasted in without escaping, so neither may hold a quote or a
    // backslash.
    const std::string v(version);
    return R"({"schema":1,"release":{"version":")" + v + R"(","notes":{"en":"More snow"},)"
        + R"("platforms":{"linux":{"url":"https://example.org/tovrin.tar","sha256":")" + std::string(64, 'a') + R"(","size":4,)"
        + R"("zip":{"url":"https://example.org/)" + v + R"(.zip","sha256":")" + std::string(zip_sha) + R"(","size":)"
        + std::to_string(zip_size) + "}}}}}";
}

}
