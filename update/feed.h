#pragma once
// The signed update feed: one JSON document naming the newest release with a
// download per platform, news items, certified signing keys and revoked
// keys. `verify_feed` turns the feed's bytes into a `FeedPayload` or a
// `FeedError`; it is a pure function and runs on any thread.

#include "update/build_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrin {

// Prepares libsodium. Called once at process start, before any thread.
bool init_crypto();

// Whether `signature` is an Ed25519 signature by `key` of `context` followed
// by `message`. A signature that is not 64 bytes or a key that is not 32
// bytes never verifies.
bool ed25519_verifies(std::span<const uint8_t> signature, std::string_view context, std::span<const uint8_t> message,
    std::span<const uint8_t> key);

struct Download {
    std::string url;     // begins with "https://"
    std::string sha256;  // 64 lower-case hexadecimal digits
    uint64_t size { 0 };
    // The most the archive may take once unpacked, when the feed says.
    std::optional<uint64_t> unpacked_size;
    friend bool operator==(const Download&, const Download&) = default;
};

// Unpacking an archive whose feed entry names no "unpacked_size" stops at this.
inline constexpr uint64_t DEFAULT_UNPACKED_BOUND = 512ull << 20;
// The feed's "unpacked_size", or the default bound.
uint64_t unpacked_bound(const Download& download);

// One platform's entry of a release: the download a user opens by hand and
// the archive the updater installs, when the feed has one.
struct PlatformBuild {
    Download download;
    std::optional<Download> zip;
    friend bool operator==(const PlatformBuild&, const PlatformBuild&) = default;
};

struct Release {
    std::string version;                          // parses as a Version
    std::map<std::string, std::string> notes;     // language code to text, at most 240 characters each
    std::map<std::string, PlatformBuild> platforms;
    std::optional<std::string> min_from;          // parses as a Version when present
    std::optional<std::string> page;              // begins with "https://"
    friend bool operator==(const Release&, const Release&) = default;
};

struct NewsText {
    std::string title;  // at most 60 characters
    std::string body;   // at most 240 characters
    friend bool operator==(const NewsText&, const NewsText&) = default;
};

struct NewsItem {
    std::string id;                         // 1 to 64 of A-Z a-z 0-9 - _
    std::string until;                      // last day shown, "2026-12-24"
    std::optional<std::string> from;        // first day shown
    std::map<std::string, NewsText> text;   // language code to texts; holds "en"
    std::vector<std::string> platforms;     // empty: every platform
    std::optional<std::string> min_version;
    std::optional<std::string> max_version;
    std::optional<std::string> link;        // begins with "https://"
    friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

struct FeedPayload {
    std::optional<Release> release;
    std::vector<NewsItem> news;  // in feed order
    // Key ids of the feed's verified revocation list that the settings do not
    // hold yet, ascending.
    std::vector<std::string> new_revoked_ids;
    friend bool operator==(const FeedPayload&, const FeedPayload&) = default;
};

enum class FeedError {
    Malformed,
    Signature,
    Schema,
    RevokedKey,
    RevokesRootKey,
};

// "malformed", "signature", "schema", "revoked key", "revokes the root key".
std::string_view feed_error_text(FeedError error);

struct TrustAnchors {
    std::vector<FeedPublicKey> root_keys;          // both root keys, in order
    std::vector<FeedPublicKey> key_signing_roots;  // the second root key alone
    std::vector<std::string> stored_revoked_ids;   // the settings' `revoked_keys`, split
};

using FeedVerification = std::variant<FeedPayload, FeedError>;

// The whole check of a feed, in a fixed order whose first failing step
// decides the error: malformed envelope, no trusted signature, a revocation
// of the key-signing root, every signer revoked, malformed payload or schema.
FeedVerification verify_feed(std::string_view feed_bytes, const TrustAnchors& anchors);

// The build's root keys with the stored revoked ids of `revoked_keys`.
TrustAnchors trust_anchors(std::string_view revoked_keys);

// The first 16 lower-case hexadecimal digits of the key's SHA-256 digest.
std::string key_id(const FeedPublicKey& key);

// Exactly 16 characters of 0-9 and a-f.
bool is_key_id(std::string_view text);

// True when every signer is revoked: not the key-signing root and named by
// the stored or the feed's revoked ids.
bool all_signers_revoked(std::span<const FeedPublicKey> signers, const TrustAnchors& anchors,
    std::span<const std::string> feed_revoked_ids);

// The feed's revoked ids that are not stored yet, in their given order.
std::vector<std::string> new_revoked_ids(std::span<const std::string> feed_revoked_ids, const TrustAnchors& anchors);

// The new `revoked_keys` text: the stored key ids plus the new ones while
// fewer than 64 are held (stored ids are never dropped), sorted, joined by ",".
std::string store_revoked_ids(std::string_view stored, std::span<const std::string> new_ids);

// The pieces between commas, empty pieces left out, nothing trimmed.
std::vector<std::string> split_list(std::string_view text);

// A download entry: an object with an https "url", a 64-digit "sha256", a
// non-negative integer "size" and optionally a non-negative integer
// "unpacked_size"; anything else gives nothing.
std::optional<Download> parse_download(const nlohmann::json& value);

// The record, with the digest's letters lowered.
Download make_download(std::string url, std::string_view sha256, uint64_t size);

// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// A file's size and SHA-256 digest, read in blocks so that a big file never
// sits in memory whole; none when it cannot be read.
struct FileDigest {
    uint64_t size { 0 };
    std::string sha256;
};
std::optional<FileDigest> sha256_file(const std::string& path);

}
