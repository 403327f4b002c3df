#pragma once
// Where a test copy of the program sends its HTTPS requests: to the loopback
// test server named by TOVRIN_TEST_SERVER, trusting the CA file named by
// CURL_CA_BUNDLE. Only test copies read these variables (they link the
// object library tovrin_test_route); in every other build there is no route
// and every address is used as built. tests/https_server/https_test_server.h
// has the whole rule.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct ChildRequest;

struct TestRoute {
    std::string authority;  // "127.0.0.1:PORT"
    std::string ca_file;    // empty: the system's authorities
};

// None outside test copies, and in a test copy without TOVRIN_TEST_SERVER.
std::optional<TestRoute> test_route();

// What a curl child started with a clean environment must be given besides:
// the route's CA file as "CURL_CA_BUNDLE=...", in a test copy with a route;
// nothing elsewhere.
std::vector<std::string> route_curl_environment();

// Starts the curl child of `request` in a clean environment that holds the
// user's proxy settings, the certificate authorities the user chose
// (CURL_KEPT_VARIABLES) and route_curl_environment(), nothing else of ours:
// what curl fetches is untrusted until it is checked.
void give_curl_environment(ChildRequest& request);

// `url` with its host and port replaced by the route's; `url` itself when
// there is no route or it does not parse.
std::string route_url(std::string_view url);

}
