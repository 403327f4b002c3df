#pragma once
// The loopback HTTPS server for tests (tests/https_server/https_server.py),
// started and stopped by the test that uses it.
//
// How a test reaches it - one rule for the crash reports, the forecast and
// the update feed:
// - The service addresses (the crash-report DSN, the forecast host, the
//   update host) are build settings: CMake cache variables compiled into
//   config/endpoints. The program itself never reads them from anywhere else.
// - The server listens on 127.0.0.1 on a free port it picks itself, so tests
//   run in parallel without a resource lock.
// - A test copy of a library or of the tovrin executable links the object
//   library `tovrin_test_route` (config/endpoints/test_route.h). Only there
//   does the program read the environment variable TOVRIN_TEST_SERVER
//   ("127.0.0.1:PORT"): `route_url` then sends every request of a service to
//   that address instead of the built-in host, path and query unchanged.
//   Every other build ignores the variable.
// - Certificate checks stay on. The CA file is the server's `ca_file()`:
//   our libcurl client takes it from `test_route()` (the variable
//   CURL_CA_BUNDLE, read only in test copies); /usr/bin/curl children read the
//   same CURL_CA_BUNDLE from the environment they inherit. No argument is
//   added to curl.
// - `environment()` gives both variables; pass them to a child, or
//   `apply_to_this_process()` before any thread starts for an in-process test.
//   Give children no proxy variables (https_proxy and the like).
// - A test copy that must send crash reports also links `tovrin_test_dsn`
//   (a DSN whose host the route replaces); `tovrin_no_dsn` gives a copy
//   without one. `tovrin_test_copy` (tests/CMakeLists.txt) is the tovrin
//   executable built so: run it with environment() added to its own.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::testing {

struct RecordedRequest {
    std::string method;
    std::string path;                                          // with the query
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server does with requests for one path ("*" for every path).
struct AnswerRule {
    std::string path { "*" };              // without the query
    std::chrono::milliseconds delay { 0 }; // waited before answering
    std::optional<int> status;             // instead of 200/404
    std::optional<std::string> body;       // instead of the fixture
    bool drop { false };                   // close the connection without an answer
};

class HttpsTestServer {
public:
    HttpsTestServer();
    ~HttpsTestServer();  // stops the server and removes its folder
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Makes the certificates and starts listening; false (with the reason in
    // `error`) when the server did not come up.
    bool start(std::string& error);
    void stop();

    int port() const { return port_; }
    std::string authority() const;                 // "127.0.0.1:PORT"
    std::string url(std::string_view path) const;  // "https://127.0.0.1:PORT/path"
    std::string ca_file() const;

    // "TOVRIN_TEST_SERVER=127.0.0.1:PORT" and "CURL_CA_BUNDLE=<ca file>".
    std::vector<std::string> environment() const;
    // Sets both variables in this process (call before threads start).
    void apply_to_this_process() const;

    // GET and HEAD of `path` answer with these bytes.
    void add_fixture(std::string_view path, std::string_view bytes);
    // Replaces the rules; the first rule whose path matches a request holds.
    void set_rules(const std::vector<AnswerRule>& rules);

    // Every request so far, in the order they came.
    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have come; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    std::string state_;
    pid_t pid_ { -1 };
    int port_ { 0 };
};

}
