// The test route: compiled twice, as the program's (no route, ever) and as
// the test copies' (tovrin_test_route, which reads the environment).

#include "config/endpoints/test_route.h"

#include "base/child_process.h"

#ifdef TOVRIN_TEST_ROUTE
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#endif

namespace tovrin {

#ifdef TOVRIN_TEST_ROUTE

// Reads the environment on every call and keeps nothing, so a changed variable counts from the
// next call on.
std::optional<TestRoute> test_route()
{
    const char* authority = std::getenv("TOVRIN_TEST_SERVER");
    // A variable that is set but empty counts as no route.
    if (authority == nullptr || *authority == '\0')
        return std::nullopt;
    const char* ca_file = std::getenv("CURL_CA_BUNDLE");
    // Both values are copied into strings, because a later setenv may invalidate the pointers
    // getenv gave.
    return TestRoute { authority, ca_file != nullptr ? ca_file : "" };
}

std::string route_url(std::string_view url)
{
    std::optional<TestRoute> route = test_route();
    if (!route)
        return std::string(url);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> target(curl_url(), curl_url_cleanup);
    if (!handle || !target)
        return std::string(url);
    std::string text(url);
    std::string target_text = "https://" + route->authority + "/";
    char* host = nullptr;
    char* port = nullptr;
    // The chain stops at the first failure, and then host or port may still be null.
    bool parsed = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK
        && curl_url_set(target.get(), CURLUPART_URL, target_text.c_str(), 0) == CURLUE_OK
        && curl_url_get(target.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(target.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK
        && curl_url_set(handle.get(), CURLUPART_HOST, host, 0) == CURLUE_OK
        && curl_url_set(handle.get(), CURLUPART_PORT, port, 0) == CURLUE_OK;
    // Freed on success and failure alike: curl_url_set has made its own copies, and curl_free
    // accepts null.
    curl_free(host);
    curl_free(port);
    char* routed = nullptr;
    if (!parsed || curl_url_get(handle.get(), CURLUPART_URL, &routed, 0) != CURLUE_OK)
        return std::string(url);
    std::string result(routed);
    curl_free(routed);
    return result;
}

#else

std::optional<TestRoute> test_route()
{
    return std::nullopt;
}

std::string route_url(std::string_view url)
{
    return std::string(url);
}

#endif

std::vector<std::string> route_curl_environment()
{
    std::optional<TestRoute> route = test_route();
    if (!route || route->ca_file.empty())
        return {};
    return { "CURL_CA_BUNDLE=" + route->ca_file };
}

void give_curl_environment(ChildRequest& request)
{
    // All three fields are assigned, so whatever environment the caller had put in the request is
    // replaced; call this before adding variables of your own.
    request.clean_environment = true;
    request.kept_environment = CURL_KEPT_VARIABLES;
    request.environment = route_curl_environment();
}

}
