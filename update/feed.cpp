// Verifying the signed update feed and reading its release and news.

#include "update/feed.h"

#include "base/base64.h"
#include "base/text.h"
#include "update/versions.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <set>

namespace tovrin {

using nlohmann::json;

namespace {

// Both LOOKED_AT limits count list entries as they come, malformed ones included, so junk entries
// use up the allowance as well.
inline constexpr size_t MAX_CERTIFIED_KEYS_LOOKED_AT = 8;
inline constexpr size_t MAX_REVOKED_IDS_LOOKED_AT = 64;
// Once this many ids are held, store_revoked_ids takes in no new one; ids already stored stay even
// above the limit.
inline constexpr size_t MAX_STORED_REVOKED_IDS = 64;
// Changing this length makes is_key_id refuse the ids that settings already hold, and
// store_revoked_ids would then drop them.
inline constexpr size_t KEY_ID_LENGTH = 16;
inline constexpr size_t NOTE_MAX_CHARACTERS = 240;
inline constexpr size_t NEWS_TITLE_MAX_CHARACTERS = 60;
inline constexpr size_t NEWS_BODY_MAX_CHARACTERS = 240;
inline constexpr size_t NEWS_ID_MAX_BYTES = 64;
inline constexpr std::string_view SECURE_SCHEME = "https://";

using Bytes = std::vector<uint8_t>;

// Parses a whole text as JSON. A text that is not JSON, not UTF-8, or that
// names one key twice in an object gives nothing: two readers of such a
// document may disagree on which value was signed.
std::optional<json> parse_json(std::string_view text)
{
    // One set of names per object still open, innermost last, so a name may recur in a nested or
    // neighbouring object: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> keys_of_open_objects;
    bool duplicate_key = false;
    auto watch_keys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            keys_of_open_objects.emplace_back();
        else if (event == json::parse_event_t::object_end && !keys_of_open_objects.empty())
            keys_of_open_objects.pop_back();
        else if (event == json::parse_event_t::key && !keys_of_open_objects.empty()
            && !keys_of_open_objects.back().insert(parsed.get<std::string>()).second)
            duplicate_key = true;
        // Returning false would discard the value from the result; a duplicate is noted in the
        // flag instead and judged once parsing ends.
        return true;
    };
    // The last argument turns parse exceptions off: a syntax error comes back as a discarded
    // value, which the next test catches.
    json value = json::parse(text.begin(), text.end(), watch_keys, false);
    if (value.is_discarded() || duplicate_key)
        return std::nullopt;
    return value;
}

// The member `key` of an object, or null when the value is no object or lacks it.
const json* member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The pointer leads into `object`, which must outlive it. A missing member and one of another type
// look the same here; where the difference matters, use `member` as read_optional_text does.
const std::string* string_member(const json& object, const char* key)
{
    const json* value = member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A missing member, a non-string and text that does not decode all give nothing, so callers need
// one test.
std::optional<Bytes> decoded_member(const json& object, const char* key)
{
    const std::string* text = string_member(object, key);
    if (!text)
        return std::nullopt;
    return decode_base64(*text);
}

// A non-negative JSON integer; fractions and negative numbers give nothing.
std::optional<uint64_t> non_negative_integer(const json& value)
{
    // The parser stores non-negative integers as unsigned, so this branch takes values up to the
    // top of uint64_t; the next one covers values held as signed. A number written 5.0 is a float
    // and passes neither.
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

// The first `limit` Unicode characters of a text; nothing when it is not UTF-8.
std::optional<std::string> cut_characters(std::string_view text, size_t limit)
{
    if (!is_valid_utf8(text))
        return std::nullopt;
    // A byte offset that advances by whole characters, so the cut cannot split one. With limit 2,
    // "éab" moves it from 0 to 2 to 3 and gives "éa".
    size_t index = 0;
    for (size_t characters = 0; characters < limit && index < text.size(); ++characters) {
        char32_t code_point = 0;
        index += decode_utf8_at(text, index, code_point);
    }
    return std::string(text.substr(0, index));
}

bool starts_secure(std::string_view text)
{
    return text.starts_with(SECURE_SCHEME);
}

// A link that fails the test is simply left out; the release or news item that holds it stays.
std::optional<std::string> secure_link(const json& object, const char* key)
{
    const std::string* text = string_member(object, key);
    if (!text || !starts_secure(*text))
        return std::nullopt;
    return *text;
}

// Takes both cases because make_download lowers the digits afterwards; is_key_id is stricter.
bool is_hex_digit(char character)
{
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f')
        || (character >= 'A' && character <= 'F');
}

// Gives false for an empty key list, so without a key-signing root no certification and no
// revocation list holds.
bool verifies_under_any(std::span<const uint8_t> signature, std::string_view context,
    std::span<const uint8_t> message, std::span<const FeedPublicKey> keys)
{
    return std::any_of(keys.begin(), keys.end(),
        [&](const FeedPublicKey& key) { return ed25519_verifies(signature, context, message, key); });
}

// Compares whole keys, not their shortened ids.
bool is_key_signing_root(const FeedPublicKey& key, const TrustAnchors& anchors)
{
    return std::find(anchors.key_signing_roots.begin(), anchors.key_signing_roots.end(), key)
        != anchors.key_signing_roots.end();
}

// Starts from the root keys and adds those the payload lists with a key-signing root's signature
// over their raw 32 bytes. It runs before the payload's own signature is checked, so an entry
// counts by its certification alone. A null payload leaves just the roots.
std::vector<FeedPublicKey> trusted_keys(const json* payload, const TrustAnchors& anchors)
{
    std::vector<FeedPublicKey> keys = anchors.root_keys;
    const json* certified = payload ? member(*payload, "keys") : nullptr;
    if (!certified || !certified->is_array())
        return keys;
    size_t looked_at = 0;
    for (const json& entry : *certified) {
        // The count is compared before it grows: entries 1 to 8 are handled and the ninth ends the
        // loop.
        if (looked_at++ == MAX_CERTIFIED_KEYS_LOOKED_AT)
            break;
        std::optional<Bytes> key_bytes = decoded_member(entry, "key");
        std::optional<Bytes> certification = decoded_member(entry, "by");
        // The length must be tested before the copy below, which writes as many bytes as it is
        // given into a fixed-size key.
        if (!key_bytes || key_bytes->size() != 32 || !certification)
            continue;
        if (!verifies_under_any(*certification, key_signing_context(), *key_bytes, anchors.key_signing_roots))
            continue;
        FeedPublicKey key;
        std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
        // A root key that is listed again, or an entry given twice, is added once, so verify_feed
        // tries each key a single time.
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    return keys;
}

// The feed's verified revoked ids: sorted, without duplicates; empty when the
// list is missing, malformed or not signed by a key-signing root.
std::vector<std::string> verified_revoked_ids(const json* payload, const TrustAnchors& anchors)
{
    // The list carries its own signature in "by", apart from those on the feed, so whoever signs a
    // feed cannot revoke keys without a key-signing root.
    const json* revoked = payload ? member(*payload, "revoked") : nullptr;
    const json* ids = revoked ? member(*revoked, "ids") : nullptr;
    if (!ids || !ids->is_array())
        return {};
    std::vector<std::string> listed;
    size_t looked_at = 0;
    for (const json& id : *ids) {
        if (looked_at++ == MAX_REVOKED_IDS_LOOKED_AT)
            break;
        if (!id.is_string())
            continue;
        // One string that is not a key id voids the whole list, while a non-string entry is passed
        // over. Accepted ids hold no comma, so the joined text below splits in just one way.
        if (!is_key_id(id.get_ref<const std::string&>()))
            return {};
        listed.push_back(id.get<std::string>());
    }
    // The signature covers the sorted ids without repeats, joined by commas, so order and repeats
    // in the feed do not matter: ids B, A, B are checked as "A,B". The binary search in
    // verify_feed also depends on this order.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::string joined;
    for (const std::string& id : listed)
        joined += (joined.empty() ? "" : ",") + id;

    std::optional<Bytes> signature = decoded_member(*revoked, "by");
    std::span<const uint8_t> message(reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
    if (!signature || !verifies_under_any(*signature, revocation_signing_context(), message, anchors.key_signing_roots))
        return {};
    return listed;
}

// The platform's entry is itself the download, with the archive nested under "zip". A bad outer
// download drops the platform; a bad "zip" costs the archive alone.
std::optional<PlatformBuild> parse_platform_build(const json& value)
{
    std::optional<Download> download = parse_download(value);
    if (!download)
        return std::nullopt;
    PlatformBuild build { *download, std::nullopt };
    if (const json* zip = member(value, "zip"))
        build.zip = parse_download(*zip);
    return build;
}

// A usable version is the one requirement. Notes, platforms and the page are read piece by piece,
// and a bad piece is left out without losing the release.
std::optional<Release> read_release(const json& payload)
{
    const json* release_value = member(payload, "release");
    const std::string* version = release_value ? string_member(*release_value, "version") : nullptr;
    if (!version || !parse_version(*version))
        return std::nullopt;

    Release release;
    release.version = *version;
    if (const json* notes = member(*release_value, "notes"); notes && notes->is_object()) {
        for (const auto& [language, note] : notes->items()) {
            if (!note.is_string())
                continue;
            if (std::optional<std::string> cut = cut_characters(note.get_ref<const std::string&>(), NOTE_MAX_CHARACTERS))
                release.notes[language] = std::move(*cut);
        }
    }
    if (const json* platforms = member(*release_value, "platforms"); platforms && platforms->is_object()) {
        for (const auto& [platform, entry] : platforms->items()) {
            if (std::optional<PlatformBuild> build = parse_platform_build(entry))
                release.platforms[platform] = std::move(*build);
        }
    }
    if (const std::string* min_from = string_member(*release_value, "min_from"); min_from && parse_version(*min_from))
        release.min_from = *min_from;
    release.page = secure_link(*release_value, "page");
    return release;
}

bool is_news_id(std::string_view text)
{
    // Explicit ASCII ranges keep the result independent of the locale. As accepted characters are
    // single bytes, the byte limit is also a character limit.
    return !text.empty() && text.size() <= NEWS_ID_MAX_BYTES
        && std::all_of(text.begin(), text.end(), [](char character) {
               return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
                   || (character >= '0' && character <= '9') || character == '-' || character == '_';
           });
}

// "2026-12-24": four, two and two ASCII digits joined by hyphens.
bool is_date_text(std::string_view text)
{
    // The length test comes first because it keeps the indexes 4 and 7 inside the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

// An optional text field: absent is fine, present must be a string. A
// wrong-typed limit (dates, versions, platforms) would otherwise widen who
// sees the item, so such an item is dropped instead.
bool read_optional_text(const json& object, const char* key, std::optional<std::string>& out)
{
    const json* value = member(object, key);
    if (!value)
        return true;
    if (!value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

// Stricter than read_release: a bad id, date or version field, or missing English text, drops the
// whole item. A faulty translation or link is merely left out.
std::optional<NewsItem> read_news_item(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    NewsItem item;
    const std::string* id = string_member(value, "id");
    const std::string* until = string_member(value, "until");
    if (!id || !is_news_id(*id) || !until || !is_date_text(*until))
        return std::nullopt;
    item.id = *id;
    item.until = *until;
    // An absent "from" passes both tests and stays empty; a present one must be a string in date
    // form.
    if (!read_optional_text(value, "from", item.from) || (item.from && !is_date_text(*item.from)))
        return std::nullopt;

    const json* texts = member(value, "text");
    if (!texts || !texts->is_object())
        return std::nullopt;
    for (const auto& [language, entry] : texts->items()) {
        const std::string* title = string_member(entry, "title");
        const std::string* body = string_member(entry, "body");
        // A language needs both title and body; half an entry is passed over so that no reader
        // meets a title without its text.
        if (!title || !body)
            continue;
        std::optional<std::string> cut_title = cut_characters(*title, NEWS_TITLE_MAX_CHARACTERS);
        std::optional<std::string> cut_body = cut_characters(*body, NEWS_BODY_MAX_CHARACTERS);
        if (cut_title && cut_body)
            item.text[language] = NewsText { std::move(*cut_title), std::move(*cut_body) };
    }
    // Tested after the loop because an English entry that was incomplete has been skipped there
    // and must count as missing.
    if (!item.text.contains("en"))
        return std::nullopt;

    // An absent list leaves the item open to every platform; a value that is not an array drops
    // the item rather than widening its audience.
    if (const json* platforms = member(value, "platforms")) {
        if (!platforms->is_array())
            return std::nullopt;
        for (const json& platform : *platforms) {
            if (platform.is_string())
                item.platforms.push_back(platform.get<std::string>());
        }
    }
    if (!read_optional_text(value, "min_version", item.min_version)
        || !read_optional_text(value, "max_version", item.max_version))
        return std::nullopt;
    item.link = secure_link(value, "link");
    return item;
}

// A bad item is dropped by itself and its neighbours keep their feed order. A missing or
// wrong-typed list gives no news, not an error.
std::vector<NewsItem> read_news(const json& payload)
{
    std::vector<NewsItem> news;
    const json* items = member(payload, "news");
    if (!items || !items->is_array())
        return news;
    for (const json& value : *items) {
        if (std::optional<NewsItem> item = read_news_item(value))
            news.push_back(std::move(*item));
    }
    return news;
}

// The value must be the integer 1: "1" and 1.0 are both refused.
bool schema_is_one(const json& payload)
{
    const json* schema = member(payload, "schema");
    return schema && schema->is_number_unsigned() && schema->get<uint64_t>() == 1;
}

}

bool init_crypto()
{
    // sodium_init gives 0 at first, 1 when already initialised and -1 on failure, so a repeated
    // call still reports success.
    return sodium_init() >= 0;
}

bool ed25519_verifies(std::span<const uint8_t> signature, std::string_view context, std::span<const uint8_t> message,
    std::span<const uint8_t> key)
{
    // libsodium reads exactly 64 and 32 bytes: shorter input never reaches it.
    if (signature.size() != crypto_sign_BYTES || key.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // The detached check takes one contiguous message, so context and message are joined in a
    // buffer. This ties a signature to its purpose: the same message checked under another context
    // gives different bytes.
    Bytes signed_bytes(context.begin(), context.end());
    signed_bytes.insert(signed_bytes.end(), message.begin(), message.end());
    return crypto_sign_verify_detached(signature.data(), signed_bytes.data(), signed_bytes.size(), key.data()) == 0;
}

std::string_view feed_error_text(FeedError error)
{
    // With no default case, a compiler can warn when a new error lacks its text; the return after
    // the switch covers values outside the enumeration.
    switch (error) {
    case FeedError::Malformed:
        return "malformed";
    case FeedError::Signature:
        return "signature";
    case FeedError::Schema:
        return "schema";
    case FeedError::RevokedKey:
        return "revoked key";
    case FeedError::RevokesRootKey:
        return "revokes the root key";
    }
    return "malformed";
}

// The payload is parsed early because it holds the certified keys and revocations needed to judge
// the signers. What that parse found wrong is held back until the signature and revocation steps
// are done, and release and news are read last.
FeedVerification verify_feed(std::string_view feed_bytes, const TrustAnchors& anchors)
{
    std::optional<json> envelope = parse_json(feed_bytes);
    if (!envelope || !envelope->is_object())
        return FeedError::Malformed;
    // The payload travels as base64 text, so the signatures cover its exact bytes and no agreed
    // way of formatting JSON is needed.
    std::optional<Bytes> payload_bytes = decoded_member(*envelope, "payload");
    if (!payload_bytes)
        return FeedError::Malformed;
    const json* sigs = member(*envelope, "sigs");
    if (!sigs || !sigs->is_array())
        return FeedError::Malformed;
    // Entries that are not strings or do not decode are passed over, as one good signature is
    // enough. If none remains, the feed ends as a signature error.
    std::vector<Bytes> signatures;
    for (const json& sig : *sigs) {
        if (!sig.is_string())
            continue;
        if (std::optional<Bytes> decoded = decode_base64(sig.get_ref<const std::string&>()))
            signatures.push_back(std::move(*decoded));
    }

    std::string_view payload_text(reinterpret_cast<const char*>(payload_bytes->data()), payload_bytes->size());
    std::optional<json> payload = parse_json(payload_text);
    // Null both when the payload did not parse and when it is no object; trusted_keys and
    // verified_revoked_ids read null as "nothing listed".
    const json* payload_object = payload && payload->is_object() ? &*payload : nullptr;

    // Collects every key that signed instead of stopping at the first, because all_signers_revoked
    // has to know whether an unrevoked one is among them.
    std::vector<FeedPublicKey> signers;
    for (const FeedPublicKey& key : trusted_keys(payload_object, anchors)) {
        bool signed_by_key = std::any_of(signatures.begin(), signatures.end(), [&](const Bytes& signature) {
            return ed25519_verifies(signature, payload_signing_context(), *payload_bytes, key);
        });
        if (signed_by_key)
            signers.push_back(key);
    }
    if (signers.empty())
        return FeedError::Signature;

    // The feed's own list applies to the feed that brings it, so a revocation takes effect before
    // its ids reach the settings.
    std::vector<std::string> feed_revoked = verified_revoked_ids(payload_object, anchors);
    // Only key-signing roots are looked up here. The other root key can be revoked by id just like
    // a certified key.
    for (const FeedPublicKey& root : anchors.key_signing_roots) {
        if (std::binary_search(feed_revoked.begin(), feed_revoked.end(), key_id(root)))
            return FeedError::RevokesRootKey;
    }
    // One unrevoked signer is enough: a feed signed by an old revoked key and a current one
    // passes.
    if (all_signers_revoked(signers, anchors, feed_revoked))
        return FeedError::RevokedKey;

    // Reported this late so that broken bytes without a valid signature count as a signature
    // error, and "malformed" here means a signed payload that is not JSON.
    if (!payload)
        return FeedError::Malformed;
    if (!payload_object || !schema_is_one(*payload_object))
        return FeedError::Schema;

    FeedPayload result;
    // Nothing is saved here; the ids are handed back, and store_revoked_ids builds the new
    // settings text.
    result.new_revoked_ids = new_revoked_ids(feed_revoked, anchors);
    result.release = read_release(*payload_object);
    result.news = read_news(*payload_object);
    return result;
}

TrustAnchors trust_anchors(std::string_view revoked_keys)
{
    TrustAnchors anchors;
    std::span<const FeedPublicKey> roots = feed_root_keys();
    anchors.root_keys.assign(roots.begin(), roots.end());
    // With any other number of roots there is no key-signing root, and the feed can then neither
    // certify nor revoke keys.
    if (roots.size() == 2)
        anchors.key_signing_roots.push_back(roots[1]);
    // The pieces are not checked here; one that is no key id simply matches no key.
    anchors.stored_revoked_ids = split_list(revoked_keys);
    return anchors;
}

std::string key_id(const FeedPublicKey& key)
{
    // Hashes the key's raw bytes, not a text form of it.
    return sha256_hex(std::span<const uint8_t>(key)).substr(0, KEY_ID_LENGTH);
}

bool is_key_id(std::string_view text)
{
    // Upper-case digits are refused because ids are compared as plain text against the lower-case
    // output of key_id.
    return text.size() == KEY_ID_LENGTH && std::all_of(text.begin(), text.end(), [](char character) {
        return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f');
    });
}

bool all_signers_revoked(std::span<const FeedPublicKey> signers, const TrustAnchors& anchors,
    std::span<const std::string> feed_revoked_ids)
{
    auto named = [](std::span<const std::string> ids, const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // This is true for an empty signer list, which verify_feed has already turned into a signature
    // error before it asks.
    return std::all_of(signers.begin(), signers.end(), [&](const FeedPublicKey& signer) {
        // The key-signing root counts as unrevoked even when the stored ids name it, so a feed it
        // signed passes this step.
        if (is_key_signing_root(signer, anchors))
            return false;
        std::string id = key_id(signer);
        return named(anchors.stored_revoked_ids, id) || named(feed_revoked_ids, id);
    });
}

std::vector<std::string> new_revoked_ids(std::span<const std::string> feed_revoked_ids, const TrustAnchors& anchors)
{
    std::vector<std::string> fresh;
    for (const std::string& id : feed_revoked_ids) {
        const auto& stored = anchors.stored_revoked_ids;
        if (std::find(stored.begin(), stored.end(), id) == stored.end())
            fresh.push_back(id);
    }
    return fresh;
}

std::string store_revoked_ids(std::string_view stored, std::span<const std::string> new_ids)
{
    std::vector<std::string> ids;
    for (std::string& piece : split_list(stored)) {
        // Stored pieces that are not key ids are dropped here, so damaged settings text is tidied
        // at the next store.
        if (is_key_id(piece))
            ids.push_back(std::move(piece));
    }
    for (const std::string& id : new_ids) {
        // The search runs over the growing list, so an id given twice in `new_ids` goes in once.
        if (!is_key_id(id) || std::find(ids.begin(), ids.end(), id) != ids.end())
            continue;
        // The limit applies in the given order, before sorting: with 63 ids held and two new ones,
        // the first goes in and the second is left out.
        if (ids.size() < MAX_STORED_REVOKED_IDS)
            ids.push_back(id);
    }
    // Sorting last makes the text independent of the order in which ids arrived.
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const std::string& id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    return joined;
}

std::vector<std::string> split_list(std::string_view text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // For "a,,b" the start moves 0, 2, 3, 5: "a" is taken, the empty piece at 2 is skipped, "b" is
    // taken, and 5 lies past the end. Empty text runs the loop once and adds nothing.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start)
            pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::optional<Download> parse_download(const json& value)
{
    const std::string* url = string_member(value, "url");
    const std::string* sha256 = string_member(value, "sha256");
    const json* size = member(value, "size");
    if (!url || url->size() < SECURE_SCHEME.size() || !starts_secure(*url))
        return std::nullopt;
    if (!sha256 || sha256->size() != 64 || !std::all_of(sha256->begin(), sha256->end(), is_hex_digit))
        return std::nullopt;
    // A missing size and one of the wrong type both end as nothing, so a download without a usable
    // size is refused.
    std::optional<uint64_t> bytes = size ? non_negative_integer(*size) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    Download download = make_download(*url, *sha256, *bytes);
    if (const json* unpacked = member(value, "unpacked_size")) {
        download.unpacked_size = non_negative_integer(*unpacked);
        // A present but unusable value refuses the download instead of quietly falling back to the
        // default bound.
        if (!download.unpacked_size)
            return std::nullopt;
    }
    return download;
}

uint64_t unpacked_bound(const Download& download)
{
    // A stated 0 is kept as 0; the default of 512 MiB, 536,870,912 bytes, stands in only when the
    // feed gave no value.
    return download.unpacked_size.value_or(DEFAULT_UNPACKED_BOUND);
}

// Checks neither the link nor the digits; parse_download does that before calling. Lowering lets
// the digest be compared as text with what sha256_hex and sha256_file give.
Download make_download(std::string url, std::string_view sha256, uint64_t size)
{
    std::string lowered(sha256);
    for (char& character : lowered) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    // The unpacked size is left empty here; parse_download fills it in afterwards.
    return Download { std::move(url), std::move(lowered), size };
}

namespace {

std::string digest_hex(std::span<const uint8_t, crypto_hash_sha256_BYTES> digest)
{
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (uint8_t byte : digest) {
        // The high four bits come first, so the byte 0xA7 becomes "a7".
        text += HEX_DIGITS[byte >> 4];
        text += HEX_DIGITS[byte & 0x0F];
    }
    return text;
}

}

std::string sha256_hex(std::span<const uint8_t> bytes)
{
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    return digest_hex(digest);
}

std::optional<FileDigest> sha256_file(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor from being inherited by a program started while the file is
    // being read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<uint8_t> block(64 * 1024);
    FileDigest result;
    while (true) {
        ssize_t got = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal before it delivered data is tried again; other errors
        // close the file and give nothing.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        // A read may fill just part of the block, so only the bytes received are hashed. Counting
        // the same bytes makes size and digest describe one reading, even if the file changes
        // meanwhile.
        crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(got));
        result.size += static_cast<uint64_t>(got);
    }
    ::close(fd);
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    result.sha256 = digest_hex(digest);
    return result;
}

std::string sha256_hex(std::string_view bytes)
{
    // The explicit span of bytes selects the other overload; passing the text itself would make
    // this function call itself.
    return sha256_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}
