/*
 * Checks which signed feeds are accepted, which error a refused one gives, and what is read out of
 * an accepted one. The fixture tests write a payload as JSON, have it signed with keys from fixed
 * seeds, and pass the envelope to verify_feed together with the anchors that trust_anchors makes
 * from a stored revocation list. The variant that comes back holds either a FeedError, which
 * error_of takes out, or the FeedPayload whose parts are then compared. The tests outside the
 * fixture call the download parser, the revocation list helpers and the SHA-256 function directly,
 * with no feed around them.
 */
#include "update/feed.h"

#include "base/base64.h"
#include "update/tests/feed_signer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace tovrin {
namespace {

using nlohmann::json;
using test::TestKey;

// The same digest in both letter cases. valid_payload gives the upper-case one to the tar download
// and the lower-case one to the zip, and both are expected to be read as lower case.
const std::string DIGEST_UPPER = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
const std::string DIGEST_LOWER = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// Tests search this text for exact fragments such as "1.3.0" or linux"], and feed_with inserts in
// front of its last character. It therefore has to stay free of extra spaces and to end with the
// closing brace of the outer object.
std::string valid_payload()
{
    return R"({"schema":1,"release":{"version":"1.3.0","notes":{"en":"Deeper snow","uk":"Глибший сніг"},)"
           R"("platforms":{"linux":{"url":"https://example.org/tovrin.tar","sha256":")" + DIGEST_UPPER + R"(","size":4096,)"
           R"("zip":{"url":"https://example.org/tovrin.zip","sha256":")" + DIGEST_LOWER + R"(","size":2048}}},)"
           R"("min_from":"1.0.0","page":"https://example.org/release"},)"
           R"("news":[{"id":"winter-1","until":"2026-12-31","from":"2026-12-01","platforms":["linux"],)"
           R"("min_version":"1.2.0","link":"https://example.org/news","text":{"en":{"title":"Snow","body":"More snow"}}}]})";
}

// Keys in three roles: two roots that the test builds trust, one key that counts only through a
// "keys" entry in the feed, and one that nothing vouches for. Tests get other outcomes by changing
// who signs, who certifies and what is revoked.
class FeedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_crypto()); }

    const TestKey payload_root = test::test_key(test::PAYLOAD_ROOT_SEED);
    const TestKey key_root = test::test_key(test::KEY_SIGNING_ROOT_SEED);
    // Not a root, so a feed signed by it alone passes only if the payload holds an entry for it
    // signed by key_root; an entry signed by payload_root is not enough.
    const TestKey certified = test::test_key(0x33);
    const TestKey stranger = test::test_key(0x44);

    // A payload with extra members, signed by the given keys.
    std::string feed_with(std::string_view extra_members, const std::vector<TestKey>& signers)
    {
        // The extra members go in before the last brace and before signing, so the signature
        // covers them: {"schema":1,...} with "keys":[] becomes {"schema":1,...,"keys":[]}. Only
        // whole members without a leading comma may be passed in.
        std::string payload = valid_payload();
        payload.insert(payload.size() - 1, std::string(",") + std::string(extra_members));
        return test::signed_feed(payload, signers);
    }

    // The signed text is given apart from the ids, so a test can list ids in any order, repeat
    // them, or sign a text that does not match the list.
    std::string revocation(const std::vector<std::string>& ids, const TestKey& by, std::string_view signed_text)
    {
        json list = { { "ids", ids }, { "by", test::sign_base64(by, revocation_signing_context(), signed_text) } };
        return R"("revoked":)" + list.dump();
    }

    // Entries are pasted in as raw JSON, which lets a test put junk such as 1 or null beside real
    // certificates.
    std::string keys_member(const std::vector<std::string>& entries)
    {
        std::string text = R"("keys":[)";
        // The comma goes before each entry but the first, so an empty list gives "keys":[] and two
        // entries give [a,b].
        for (size_t i = 0; i < entries.size(); ++i)
            text += (i ? "," : "") + entries[i];
        return text + "]";
    }
};

// An empty result means the feed was accepted, so tables can state success as std::nullopt.
// Callers that go on to std::get<FeedPayload> should check this first, as std::get throws when the
// variant holds an error.
std::optional<FeedError> error_of(const FeedVerification& result)
{
    if (const FeedError* error = std::get_if<FeedError>(&result))
        return *error;
    return std::nullopt;
}

TEST_F(FeedTest, OutcomesOfATableOfFeeds)
{
    const std::string payload_root_id = key_id(payload_root.public_key);
    const std::string key_root_id = key_id(key_root.public_key);
    const std::string certified_id = key_id(certified.public_key);
    const std::string signed_schema_2 = test::signed_feed(R"({"schema":2})", { key_root });
    // A good signature over valid_payload(), for envelopes written by hand below. With it in
    // place, such a row is decided by the shape of the envelope and not by a wrong signature.
    const std::string first_sig = json::parse(test::signed_feed(valid_payload(), { payload_root }))["sigs"][0];

    struct Case {
        const char* name;
        std::string feed;
        // The revoked key ids as the settings keep them; empty when nothing is revoked.
        std::string stored_revoked;
        std::optional<FeedError> expected;
    };
    // The rows also fix which answer wins. A signer that is known but revoked gives RevokedKey, an
    // unknown one Signature, and one good signature beside a revoked one is enough. The settings
    // cannot revoke the key-signing root, while a feed that tries to is refused with
    // RevokesRootKey even if its signer is revoked as well. Eight junk entries stand before the
    // certificate in the "ninth" row, which must then not count. Schema has to be the integer 1:
    // 1.0 and "1" are refused.
    const Case cases[] = {
        { "signed by the payload root", test::signed_feed(valid_payload(), { payload_root }), "", std::nullopt },
        { "signed by the key-signing root", test::signed_feed(valid_payload(), { key_root }), "", std::nullopt },
        { "signed by an unknown key", test::signed_feed(valid_payload(), { stranger }), "", FeedError::Signature },
        { "no signatures", test::signed_feed(valid_payload(), {}), "", FeedError::Signature },
        { "no sigs member", R"({"payload":")" + test::encode_base64(valid_payload()) + R"("})", "", FeedError::Malformed },
        { "sigs not an array", R"({"payload":")" + test::encode_base64(valid_payload()) + R"(","sigs":")" + first_sig + R"("})",
            "", FeedError::Malformed },
        { "signatures that do not decode are skipped",
            R"({"payload":")" + test::encode_base64(valid_payload()) + R"(","sigs":[7,"%%%",")" + first_sig + R"("]})", "",
            std::nullopt },
        { "payload not base64", R"({"payload":"#not base64#","sigs":[]})", "", FeedError::Malformed },
        { "payload not a string", R"({"payload":5,"sigs":[]})", "", FeedError::Malformed },
        { "not JSON", "{\"payload\":", "", FeedError::Malformed },
        { "an array", "[]", "", FeedError::Malformed },
        { "empty", "", "", FeedError::Malformed },
        { "envelope not UTF-8", "{\"payload\":\"\xff\",\"sigs\":[]}", "", FeedError::Malformed },
        { "envelope with a duplicate key",
            R"({"payload":")" + test::encode_base64(valid_payload()) + R"(","sigs":[")" + first_sig + R"("],"sigs":[]})", "",
            FeedError::Malformed },
        { "payload root revoked in the settings", test::signed_feed(valid_payload(), { payload_root }), payload_root_id,
            FeedError::RevokedKey },
        { "payload root revoked, key-signing root signs too", test::signed_feed(valid_payload(), { payload_root, key_root }),
            payload_root_id, std::nullopt },
        { "the key-signing root cannot be revoked by the settings", test::signed_feed(valid_payload(), { key_root }),
            key_root_id, std::nullopt },
        { "certified key signs", feed_with(keys_member({ test::certified_key_entry(certified, key_root) }), { certified }), "",
            std::nullopt },
        { "key certified by the payload root only",
            feed_with(keys_member({ test::certified_key_entry(certified, payload_root) }), { certified }), "",
            FeedError::Signature },
        { "certified key revoked in the settings",
            feed_with(keys_member({ test::certified_key_entry(certified, key_root) }), { certified }), certified_id,
            FeedError::RevokedKey },
        { "certified key ninth in the list",
            feed_with(keys_member({ "1", "{}", "[]", "null", R"({"key":"AAAA"})", "2", "3", "4",
                          test::certified_key_entry(certified, key_root) }),
                { certified }),
            "", FeedError::Signature },
        { "the feed revokes its own signer",
            feed_with(revocation({ payload_root_id }, key_root, payload_root_id), { payload_root }), "", FeedError::RevokedKey },
        { "the feed revokes the key-signing root",
            feed_with(revocation({ key_root_id }, key_root, key_root_id), { key_root }), "", FeedError::RevokesRootKey },
        { "revoking the root is decided before a revoked signer",
            feed_with(revocation({ key_root_id }, key_root, key_root_id), { payload_root }), payload_root_id,
            FeedError::RevokesRootKey },
        { "revocation signed by the payload root is ignored",
            feed_with(revocation({ payload_root_id }, payload_root, payload_root_id), { payload_root }), "", std::nullopt },
        { "signed payload not JSON", test::signed_feed("{\"schema\":1", { payload_root }), "", FeedError::Malformed },
        { "signed payload not UTF-8", test::signed_feed("{\"schema\":1,\"x\":\"\xc3\"}", { payload_root }), "",
            FeedError::Malformed },
        { "signed payload with a duplicate key", test::signed_feed(R"({"schema":1,"schema":1})", { payload_root }), "",
            FeedError::Malformed },
        { "schema 2", signed_schema_2, "", FeedError::Schema },
        { "schema 1.0", test::signed_feed(R"({"schema":1.0})", { payload_root }), "", FeedError::Schema },
        { "schema as text", test::signed_feed(R"({"schema":"1"})", { payload_root }), "", FeedError::Schema },
        { "schema missing", test::signed_feed(R"({"release":{}})", { payload_root }), "", FeedError::Schema },
        { "payload an array", test::signed_feed("[1]", { payload_root }), "", FeedError::Schema },
        { "bare schema", test::signed_feed(R"({"schema":1})", { payload_root }), "", std::nullopt },
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row it was.
    for (const Case& c : cases) {
        FeedVerification result = verify_feed(c.feed, trust_anchors(c.stored_revoked));
        EXPECT_EQ(error_of(result), c.expected) << c.name;
    }
}

TEST_F(FeedTest, AnyChangedByteOfASignedFeedIsRefused)
{
    const std::string payload = valid_payload();
    const std::string feed = test::signed_feed(payload, { payload_root });
    // The untouched feed has to pass first; otherwise the refusals below would prove nothing about
    // the changed bytes.
    ASSERT_FALSE(error_of(verify_feed(feed, trust_anchors(""))));
    const std::string signature = json::parse(feed)["sigs"][0];

    // One byte of each field's value in the payload, signed as it was.
    for (std::string_view field : { "\"schema\":1", "1.3.0", "Deeper", "tovrin.tar", "ABCDEF", "4096", "tovrin.zip", "2048",
             "1.0.0", "release\"", "winter-1", "2026-12-31", "linux\"]", "https://example.org/news", "More snow" }) {
        // Finds the first place the fragment occurs. A fragment that is no longer in
        // valid_payload() stops the test here instead of indexing past the end of the text.
        size_t at = payload.find(field);
        ASSERT_NE(at, std::string::npos) << field;
        std::string changed = payload;
        // Flips the lowest bit of the fragment's last byte: "1.3.0" becomes "1.3.1" and "4096"
        // becomes "4097", which are still well-formed values that only the signature can give
        // away. In linux"] the bracket becomes a backslash and breaks the JSON, yet Signature is
        // expected and not Malformed, so the signature must be judged before the payload is
        // parsed.
        changed[at + field.size() - 1] ^= 0x01;
        // The inner braces make "sigs" an array of one text. A bare string there would be refused
        // as Malformed and hide what is tested.
        json envelope = { { "payload", test::encode_base64(changed) }, { "sigs", { signature } } };
        EXPECT_EQ(error_of(verify_feed(envelope.dump(), trust_anchors(""))), FeedError::Signature) << field;
    }
    // Every byte of the signature.
    std::vector<uint8_t> signature_bytes = *decode_base64(signature);
    // An Ed25519 signature is 64 bytes: 32 for the point R, then 32 for the scalar S. The loop
    // below changes one byte at a time, so both halves are covered.
    ASSERT_EQ(signature_bytes.size(), 64u);
    for (size_t i = 0; i < signature_bytes.size(); ++i) {
        std::vector<uint8_t> changed = signature_bytes;
        // Changes the top bit of one byte of a fresh copy, so earlier changes do not add up.
        changed[i] ^= 0x80;
        json envelope = { { "payload", test::encode_base64(payload) }, { "sigs", { test::encode_base64(changed) } } };
        EXPECT_EQ(error_of(verify_feed(envelope.dump(), trust_anchors(""))), FeedError::Signature) << i;
    }
}

TEST_F(FeedTest, ABuildWithoutRootKeysRefusesEveryFeed)
{
    // Default anchors hold no root keys. Both signatures are good ones, so the refusal can come
    // only from there being no key to check them against.
    for (const TestKey& signer : { payload_root, key_root })
        EXPECT_EQ(error_of(verify_feed(test::signed_feed(valid_payload(), { signer }), TrustAnchors {})), FeedError::Signature);
}

TEST_F(FeedTest, RFC8032TestVectorOneVerifiesAndAnyChangeDoesNot)
{
    const std::string public_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    const std::string signature_hex = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
                                      "701cf9b46bd25bf5f0595bbe24655141438e7a100b";
    // Reads two digits per byte, so "d75a" gives 0xd7 and 0x5a. The text must have an even number
    // of digits, and std::stoi throws if a pair does not start with a hex digit.
    auto from_hex = [](const std::string& hex) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    const std::vector<uint8_t> key = from_hex(public_hex);
    const std::vector<uint8_t> signature = from_hex(signature_hex);
    const std::vector<uint8_t> empty_message;
    // The vector signs an empty message, and with an empty context nothing is put in front of it.
    // The context "x" below makes the signed bytes "x" instead, so the same signature must fail.
    EXPECT_TRUE(ed25519_verifies(signature, "", empty_message, key));

    std::vector<uint8_t> flipped = signature;
    flipped[10] ^= 0x04;
    EXPECT_FALSE(ed25519_verifies(flipped, "", empty_message, key));
    EXPECT_FALSE(ed25519_verifies(signature, "x", empty_message, key));
    // Wrong lengths have to give false, not a read past the end of the span. The calls from here
    // on try 63 and 65 bytes for a signature of 64, 31 for a key of 32, and nothing at all for
    // both.
    EXPECT_FALSE(ed25519_verifies(std::span(signature).first(63), "", empty_message, key));
    std::vector<uint8_t> longer = signature;
    longer.push_back(0);
    EXPECT_FALSE(ed25519_verifies(longer, "", empty_message, key));
    EXPECT_FALSE(ed25519_verifies(signature, "", empty_message, std::span(key).first(31)));
    EXPECT_FALSE(ed25519_verifies({}, "", empty_message, {}));
}

TEST_F(FeedTest, RevocationListsAreSortedDeduplicatedAndAllOrNothing)
{
    const std::string id_a = key_id(test::test_key(0x51).public_key);
    const std::string id_b = key_id(test::test_key(0x52).public_key);
    const std::string id_c = key_id(test::test_key(0x53).public_key);
    // The order of the ids does not follow from the seeds, so they are sorted here, and the
    // indexes below mean smallest, middle and largest.
    std::vector<std::string> sorted { id_a, id_b, id_c };
    std::sort(sorted.begin(), sorted.end());
    // The text a revocation signature has to cover: the ids in ascending order, each once, joined
    // by commas without spaces.
    const std::string joined = sorted[0] + "," + sorted[1] + "," + sorted[2];

    // Listed unsorted and twice: the signature covers the sorted, unique text.
    FeedVerification result = verify_feed(
        feed_with(revocation({ sorted[2], sorted[0], sorted[1], sorted[0] }, key_root, joined), { payload_root }),
        trust_anchors(sorted[1]));
    ASSERT_FALSE(error_of(result));
    // sorted[1] was already in the stored list, so only the other two count as new, and they come
    // back in ascending order.
    EXPECT_EQ(std::get<FeedPayload>(result).new_revoked_ids, (std::vector<std::string> { sorted[0], sorted[2] }));

    // Non-strings are skipped; one upper-case id makes the whole list void.
    json with_number = { { "ids", { 5, sorted[0] } }, { "by", test::sign_base64(key_root, revocation_signing_context(), sorted[0]) } };
    // The signature covers sorted[0] alone, so the number 5 must be left out before the signed
    // text is built; otherwise the revocation would not verify.
    result = verify_feed(feed_with(R"("revoked":)" + with_number.dump(), { payload_root }), trust_anchors(""));
    EXPECT_EQ(std::get<FeedPayload>(result).new_revoked_ids, std::vector<std::string> { sorted[0] });

    std::string upper = sorted[0];
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // An id made only of digits would look the same in upper case, and the check below would then
    // test nothing.
    ASSERT_NE(upper, sorted[0]);
    // Upper-case letters sort before lower-case ones, so which id comes first depends on their
    // values. Signing the properly sorted text makes sure the list is dropped for its upper-case
    // id and not for a bad signature.
    std::string upper_joined = std::min(upper, sorted[1]) + "," + std::max(upper, sorted[1]);
    result = verify_feed(feed_with(revocation({ upper, sorted[1] }, key_root, upper_joined), { payload_root }), trust_anchors(""));
    ASSERT_FALSE(error_of(result));
    EXPECT_TRUE(std::get<FeedPayload>(result).new_revoked_ids.empty());

    // Signed over another text: ignored, no error.
    result = verify_feed(feed_with(revocation({ sorted[0] }, key_root, sorted[1]), { payload_root }), trust_anchors(""));
    EXPECT_TRUE(std::get<FeedPayload>(result).new_revoked_ids.empty());
}

TEST_F(FeedTest, ReleaseAndNewsAreReadWithInvalidPartsDropped)
{
    FeedVerification result = verify_feed(test::signed_feed(valid_payload(), { payload_root }), trust_anchors(""));
    ASSERT_FALSE(error_of(result));
    const FeedPayload& payload = std::get<FeedPayload>(result);
    ASSERT_TRUE(payload.release);
    EXPECT_EQ(payload.release->version, "1.3.0");
    EXPECT_EQ(payload.release->notes.at("uk"), "Глибший сніг");
    ASSERT_TRUE(payload.release->platforms.contains("linux"));
    const PlatformBuild& build = payload.release->platforms.at("linux");
    // The payload gives this digest in upper case; the comparison with DIGEST_LOWER shows it is
    // lowered while reading.
    EXPECT_EQ(build.download, (Download { "https://example.org/tovrin.tar", DIGEST_LOWER, 4096 }));
    EXPECT_EQ(build.zip, (Download { "https://example.org/tovrin.zip", DIGEST_LOWER, 2048 }));
    EXPECT_EQ(payload.release->min_from, "1.0.0");
    EXPECT_EQ(payload.release->page, "https://example.org/release");
    ASSERT_EQ(payload.news.size(), 1u);
    EXPECT_EQ(payload.news[0].id, "winter-1");
    EXPECT_EQ(payload.news[0].platforms, std::vector<std::string> { "linux" });
    EXPECT_EQ(payload.news[0].link, "https://example.org/news");

    // A two-part version makes the release absent; news still come through.
    std::string news_only = valid_payload();
    // The searched text is 7 characters with its quotes. Including them keeps the replacement to
    // the whole version value.
    news_only.replace(news_only.find(R"("1.3.0")"), 7, R"("1.3")");
    result = verify_feed(test::signed_feed(news_only, { payload_root }), trust_anchors(""));
    EXPECT_FALSE(std::get<FeedPayload>(result).release);
    EXPECT_EQ(std::get<FeedPayload>(result).news.size(), 1u);
}

TEST_F(FeedTest, TextsAreCutByCharactersAndOnlyHttpsLinksKept)
{
    // Repeats whole UTF-8 characters of 2, 3 and 4 bytes, so a cut counted in bytes would give
    // another length or split a character: 240 times "ж" is 480 bytes.
    auto repeat = [](std::string_view piece, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // Faults sit at two levels here. Some cost only the part they are in, such as the note that is
    // a number, the plain http links, the text "none" for a zip or the French text without a body.
    // Others cost the whole entry: an id of 65 characters or with a space, no "until", no English
    // text, or a version limit that is a number.
    json payload = {
        { "schema", 1 },
        { "release",
            { { "version", "2.0.0" }, { "notes", { { "en", repeat("ж", 300) }, { "ja", 5 } } }, { "page", "http://example.org" },
                { "min_from", "soon" },
                { "platforms",
                    { { "linux", { { "url", "https://x.org/a" }, { "sha256", DIGEST_LOWER }, { "size", 0 }, { "zip", "none" } } },
                        { "other", { { "url", "http://x.org/a" }, { "sha256", DIGEST_LOWER }, { "size", 1 } } } } } } },
        { "news",
            json::array({
                { { "id", "long" }, { "until", "2030-01-01" }, { "link", "http://example.org" },
                    { "text",
                        { { "en", { { "title", repeat("❄", 70) }, { "body", repeat("🎄", 250) } } },
                            { "fr", { { "title", "sans corps" } } } } } },
                { { "id", repeat("a", 65) }, { "until", "2030-01-01" }, { "text", { { "en", { { "title", "t" }, { "body", "b" } } } } } },
                { { "id", "no-until" }, { "text", { { "en", { { "title", "t" }, { "body", "b" } } } } } },
                { { "id", "no-en" }, { "until", "2030-01-01" }, { "text", { { "uk", { { "title", "t" }, { "body", "b" } } } } } },
                { { "id", "bad id" }, { "until", "2030-01-01" }, { "text", { { "en", { { "title", "t" }, { "body", "b" } } } } } },
                { { "id", "bad-limit" }, { "until", "2030-01-01" }, { "max_version", 2 },
                    { "text", { { "en", { { "title", "t" }, { "body", "b" } } } } } },
                "not an object",
                { { "id", "last_1" }, { "until", "2030-01-01" }, { "platforms", { "linux", 3 } },
                    { "text", { { "en", { { "title", "t" }, { "body", "b" } } } } } },
            }) },
    };
    FeedVerification result = verify_feed(test::signed_feed(payload.dump(), { payload_root }), trust_anchors(""));
    ASSERT_FALSE(error_of(result));
    const FeedPayload& read = std::get<FeedPayload>(result);
    ASSERT_TRUE(read.release);
    EXPECT_EQ(read.release->notes.at("en"), repeat("ж", 240));
    EXPECT_FALSE(read.release->notes.contains("ja"));
    EXPECT_FALSE(read.release->page);
    EXPECT_FALSE(read.release->min_from);
    // "other" goes because its only URL is plain http. "linux" stays, as a size of 0 is allowed
    // and an unusable zip leaves just the zip empty.
    ASSERT_EQ(read.release->platforms.size(), 1u);
    EXPECT_EQ(read.release->platforms.at("linux").download.size, 0u);
    EXPECT_FALSE(read.release->platforms.at("linux").zip);

    // Of the eight entries only the first and the last survive, so a bad entry does not end the
    // reading of those after it.
    ASSERT_EQ(read.news.size(), 2u);
    EXPECT_EQ(read.news[0].id, "long");
    EXPECT_EQ(read.news[0].text.at("en").title, repeat("❄", 60));
    EXPECT_EQ(read.news[0].text.at("en").body, repeat("🎄", 240));
    EXPECT_FALSE(read.news[0].text.contains("fr"));
    EXPECT_FALSE(read.news[0].link);
    EXPECT_EQ(read.news[1].id, "last_1");
    // The number 3 is dropped from the platform list without costing the entry.
    EXPECT_EQ(read.news[1].platforms, std::vector<std::string> { "linux" });
}

TEST(Downloads, OnlyHttpsUrlsFullDigestsAndNonNegativeIntegerSizes)
{
    struct Case {
        const char* name;
        json value;
        std::optional<Download> expected;
    };
    const Case cases[] = {
        { "upper-case digest lowered", { { "url", "https://a.b/c" }, { "sha256", DIGEST_UPPER }, { "size", 7 } },
            Download { "https://a.b/c", DIGEST_LOWER, 7 } },
        { "size 0", { { "url", "https://" }, { "sha256", DIGEST_LOWER }, { "size", 0 } }, Download { "https://", DIGEST_LOWER, 0 } },
        { "largest size", { { "url", "https://a" }, { "sha256", DIGEST_LOWER }, { "size", UINT64_MAX } },
            Download { "https://a", DIGEST_LOWER, UINT64_MAX } },
        { "plain http", { { "url", "http://a.b/c" }, { "sha256", DIGEST_LOWER }, { "size", 7 } }, std::nullopt },
        { "upper-case scheme", { { "url", "HTTPS://a.b/c" }, { "sha256", DIGEST_LOWER }, { "size", 7 } }, std::nullopt },
        { "short digest", { { "url", "https://a" }, { "sha256", DIGEST_LOWER.substr(1) }, { "size", 7 } }, std::nullopt },
        { "digest not hex", { { "url", "https://a" }, { "sha256", "g" + DIGEST_LOWER.substr(1) }, { "size", 7 } }, std::nullopt },
        { "negative size", { { "url", "https://a" }, { "sha256", DIGEST_LOWER }, { "size", -1 } }, std::nullopt },
        { "fractional size", { { "url", "https://a" }, { "sha256", DIGEST_LOWER }, { "size", 1.5 } }, std::nullopt },
        { "size as text", { { "url", "https://a" }, { "sha256", DIGEST_LOWER }, { "size", "7" } }, std::nullopt },
        { "no size", { { "url", "https://a" }, { "sha256", DIGEST_LOWER } }, std::nullopt },
        { "not an object", json::array({ "https://a" }), std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_download(c.value), c.expected) << c.name;
}

TEST(RevokedKeyList, StoredIdsNeverDropAndNewOnesJoinWhileRoomRemains)
{
    // Makes a 16-digit id whose last two digits are n in hex: id(100) ends in 64, since 100 is 6 *
    // 16 + 4. n has to lie between 0 and 255, or the digit lookup leaves its table.
    auto id = [](int n) {
        std::string text = "00000000000000" + std::string(1, "0123456789abcdef"[n / 16]) + std::string(1, "0123456789abcdef"[n % 16]);
        return text;
    };
    std::string sixty_four;
    // Built from 63 down to 0, so the result can equal the ascending list only if the stored ids
    // are sorted.
    for (int n = 63; n >= 0; --n)
        sixty_four += (sixty_four.empty() ? "" : ",") + id(n);
    std::string sorted_sixty_four;
    for (int n = 0; n < 64; ++n)
        sorted_sixty_four += (sorted_sixty_four.empty() ? "" : ",") + id(n);

    // With 64 ids stored there is no room left: both new ones are turned away and no stored one
    // makes way for them.
    EXPECT_EQ(store_revoked_ids(sixty_four, std::vector<std::string> { id(100), id(101) }), sorted_sixty_four);
    // The repeated id is kept once, and the upper-case and the short text are not ids, so two of
    // the five remain.
    EXPECT_EQ(store_revoked_ids("", std::vector<std::string> { id(3), id(1), id(3), "ABCDEF0123456789", "short" }),
        id(1) + "," + id(3));
    // Junk in the stored text is dropped as well, while the good id between it is kept and sorted
    // in with the new one.
    EXPECT_EQ(store_revoked_ids("junk,," + id(9) + ",X", std::vector<std::string> { id(2) }), id(2) + "," + id(9));

    // Empty pieces vanish, but spaces are part of a piece and are not trimmed.
    EXPECT_EQ(split_list(",a,,b ,, c,"), (std::vector<std::string> { "a", "b ", " c" }));
    EXPECT_TRUE(split_list("").empty());
    EXPECT_TRUE(split_list(",,,").empty());

    for (std::string_view good : { "0123456789abcdef", "ffffffffffffffff" })
        EXPECT_TRUE(is_key_id(good)) << good;
    // In order: upper case, 15 digits, 17 digits, a letter beyond f, and nothing.
    for (std::string_view bad : { "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", "" })
        EXPECT_FALSE(is_key_id(bad)) << bad;
}

TEST(Sha256, KnownDigests)
{
    // "abc" and the empty text are the usual reference inputs; the second shows that empty input
    // has a digest and is no error.
    EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}
}
