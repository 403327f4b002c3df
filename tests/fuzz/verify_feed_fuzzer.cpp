// Fuzzes the feed verifier two ways: the input as the whole feed, and, when
// it starts with "!", the rest as a payload signed by a root key, so the
// release and news readers see arbitrary documents too.

#include "update/feed.h"
#include "update/tests/feed_signer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tovrin;
    static const bool crypto_ready = init_crypto();
    static const test::TestKey signer = test::test_key(test::PAYLOAD_ROOT_SEED);
    static const TrustAnchors anchors = trust_anchors("0123456789abcdef,,junk");
    if (!crypto_ready)
        std::abort();

    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.starts_with('!')) {
        (void)verify_feed(input, anchors);
        return 0;
    }
    std::string feed = test::signed_feed(input.substr(1), { signer });
    FeedVerification result = verify_feed(feed, anchors);
    // A payload signed by a root key can never fail its signature check.
    if (const FeedError* error = std::get_if<FeedError>(&result); error && *error == FeedError::Signature)
        std::abort();
    return 0;
}
