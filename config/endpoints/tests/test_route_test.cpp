#include "config/endpoints/test_route.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovrin {
namespace {

class TestRouteTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::unsetenv("TOVRIN_TEST_SERVER");
        ::unsetenv("CURL_CA_BUNDLE");
    }
};

TEST_F(TestRouteTest, WithoutTheServerVariableEveryAddressIsUsedAsBuilt)
{
    ::setenv("CURL_CA_BUNDLE", "/tmp/ca.pem", 1);
    EXPECT_FALSE(test_route());
    EXPECT_EQ(route_url("https://api.example.com/v1/forecast?a=1"), "https://api.example.com/v1/forecast?a=1");
}

TEST_F(TestRouteTest, TheRouteReplacesHostAndPortOnly)
{
    ::setenv("TOVRIN_TEST_SERVER", "127.0.0.1:4433", 1);
    ::setenv("CURL_CA_BUNDLE", "/tmp/ca.pem", 1);
    ASSERT_TRUE(test_route());
    EXPECT_EQ(test_route()->authority, "127.0.0.1:4433");
    EXPECT_EQ(test_route()->ca_file, "/tmp/ca.pem");
    struct Case {
        const char* built;
        const char* routed;
    };
    const Case cases[] = {
        { "https://api.example.com/v1/forecast?latitude=1.5&longitude=2", "https://127.0.0.1:4433/v1/forecast?latitude=1.5&longitude=2" },
        { "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io:8443/42",
            "https://0123456789abcdef0123456789abcdef@127.0.0.1:4433/42" },
        { "https://updates.example.com/feed/appcast.json", "https://127.0.0.1:4433/feed/appcast.json" },
        { "not a url", "not a url" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(route_url(c.built), c.routed) << c.built;
}

}
}
