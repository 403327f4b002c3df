/*
 * Checks how the route variables change the addresses and the environment that curl is given. The
 * tests set the variables in this process and call the route functions, which read them afresh
 * each time. For the environment, a real child is started with the prepared request and prints
 * what it received, so the check covers run_child as well. Since the environment is shared by the
 * whole process, the fixture clears the route variables after each test.
 */
#include "config/endpoints/test_route.h"

#include "base/child_process.h"
#include "base/tests/scoped_variable.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // The CA file alone makes no route; the server variable decides.
    EXPECT_FALSE(test_route());
    EXPECT_EQ(route_url("https://api.example.com/v1/forecast?a=1"), "https://api.example.com/v1/forecast?a=1");
}

TEST_F(TestRouteTest, TheRouteReplacesHostAndPortOnly)
{
    ::setenv("TOVRIN_TEST_SERVER", "127.0.0.1:4433", 1);
    ::setenv("CURL_CA_BUNDLE", "/tmp/ca.pem", 1);
    // An assertion that stops the test, since the next lines dereference the optional.
    ASSERT_TRUE(test_route());
    EXPECT_EQ(test_route()->authority, "127.0.0.1:4433");
    EXPECT_EQ(test_route()->ca_file, "/tmp/ca.pem");
    struct Case {
        const char* built;
        const char* routed;
    };
    // The cases cover a kept query, a kept user part with an explicit port 8443 that gives way to
    // 4433, a plain path, and text that does not parse and comes back unchanged.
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

// What a curl child started through give_curl_environment finds in its
// environment, one "NAME=value" a line.
std::vector<std::string> curl_child_environment()
{
    // Run without arguments, env prints its own environment, which is exactly what the child was
    // given.
    ChildRequest request { .program = "/usr/bin/env" };
    give_curl_environment(request);
    ChildResult result = run_child(request);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_TRUE(result.succeeded()) << result.error;
    std::vector<std::string> lines;
    for (std::string_view line : split_text(result.output, '\n')) {
        if (!line.empty())
            lines.emplace_back(line);
    }
    return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(TestRouteTest, ACurlChildKeepsTheProxyAndTheCertificatesTheUserChoseAndNothingElse)
{
    using testing::ScopedVariable;
    // Four variables the child must receive, then LD_PRELOAD and HOME, which must not reach it.
    ScopedVariable file("SSL_CERT_FILE", "/etc/company/ca.pem");
    ScopedVariable folder("SSL_CERT_DIR", "/etc/company/certs");
    ScopedVariable bundle("CURL_CA_BUNDLE", "/etc/company/bundle.pem");
    ScopedVariable proxy("https_proxy", "http://proxy.company.example:3128");
    ScopedVariable preload("LD_PRELOAD", "/tmp/evil.so");
    ScopedVariable home("HOME", "/home/ann");

    std::vector<std::string> lines = curl_child_environment();
    for (const char* line : { "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "SSL_CERT_FILE=/etc/company/ca.pem", "SSL_CERT_DIR=/etc/company/certs",
             "CURL_CA_BUNDLE=/etc/company/bundle.pem", "https_proxy=http://proxy.company.example:3128" })
        EXPECT_TRUE(holds(lines, line)) << line;
    // The opposite check: every name the child has must be PATH, LANG or on the kept list, so a
    // leaked HOME fails here.
    for (const std::string& line : lines) {
        std::string name = line.substr(0, line.find('='));
        EXPECT_TRUE(name == "PATH" || name == "LANG"
            || std::find(CURL_KEPT_VARIABLES.begin(), CURL_KEPT_VARIABLES.end(), name) != CURL_KEPT_VARIABLES.end())
            << line;
    }

    // A test copy's route names the certificate of the loopback server, once.
    ::setenv("TOVRIN_TEST_SERVER", "127.0.0.1:4433", 1);
    ::setenv("CURL_CA_BUNDLE", "/tmp/test-ca.pem", 1);
    lines = curl_child_environment();
    // The kept list and the route both supply this name; the child must see one entry, the
    // route's.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("CURL_CA_BUNDLE="); }), 1);
    EXPECT_TRUE(holds(lines, "CURL_CA_BUNDLE=/tmp/test-ca.pem"));
    // The route replaces only its own variable; the user's other certificate settings stay.
    EXPECT_TRUE(holds(lines, "SSL_CERT_FILE=/etc/company/ca.pem"));
}

}
}
