// Starting, steering and reading the loopback HTTPS test server.

#include "tests/https_server/https_test_server.h"

#include "base/base64.h"
#include "base/file_io.h"
#include "base/paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TOVRIN_HTTPS_SERVER_SCRIPT
#error "the build sets TOVRIN_HTTPS_SERVER_SCRIPT"
#endif

namespace tovrin::testing {

namespace {

// posix_spawn takes this path as it stands and searches no PATH, so it must be absolute.
constexpr const char* PYTHON = "/usr/bin/python3";
constexpr auto START_TIMEOUT = std::chrono::seconds(60);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);

// The bytes go to a neighbouring temporary file that is then renamed over the target, so a reader
// that opens `path` gets the old content or the new, never half of it. The result is false when
// opening, writing or renaming fails.
bool write_file_atomically(const std::string& path, std::string_view bytes)
{
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = write_all(fd, bytes);
    ::close(fd);
    return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

}

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        // The sizes are compared first because a string_view need not end in a zero: "Host" can't
        // match "Hostname", and strncasecmp stays within both texts.
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

HttpsTestServer::HttpsTestServer()
{
    std::error_code error;
    std::string parent = std::filesystem::temp_directory_path(error).string();
    if (error || parent.empty())
        parent = "/tmp";
    // mkdtemp replaces the six X's in this very string, which is why it must be writable and why
    // it holds the folder's real name afterwards.
    std::string pattern = join_path(parent, "tovrin-https-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    state_ = pattern;
}

HttpsTestServer::~HttpsTestServer()
{
    // The server is ended and reaped before its folder goes, as it could otherwise still write
    // there during the removal.
    stop();
    remove_all_for_test(state_);
}

bool HttpsTestServer::start(std::string& error)
{
    if (pid_ > 0)
        return true;
    std::string parent = std::to_string(::getpid());
    std::vector<std::string> arguments { PYTHON, TOVRIN_HTTPS_SERVER_SCRIPT, "--state", state_, "--parent", parent };
    std::vector<char*> argv;
    // The loop takes references because argv keeps pointers into these strings; a copy would leave
    // them dangling. `arguments` must stay unchanged until the spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // A clean environment: no proxy settings, no Python start-up files.
    std::vector<std::string> environment { "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8" };
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number instead of setting errno, and leaves the pid
    // unspecified on failure, hence the reset to -1 below.
    int spawned = ::posix_spawn(&pid_, PYTHON, nullptr, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
        pid_ = -1;
        error = "can't start " + std::string(PYTHON) + ": " + std::strerror(spawned);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    std::string port_path = join_path(state_, "port");
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::optional<std::string> text = read_whole_file(port_path)) {
            int port = 0;
            auto [end, result] = std::from_chars(text->data(), text->data() + text->size(), port);
            // The whole text must be one positive number: "44330" is taken, while an empty file or
            // "44330\n" is not and the loop polls again.
            if (result == std::errc() && end == text->data() + text->size() && port > 0) {
                port_ = port;
                return true;
            }
        }
        int status = 0;
        // WNOHANG gives 0 while the child runs. Once it has ended this call reaps it, so `pid_` is
        // cleared to keep stop() from signalling a number the system may reuse.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "the test server ended before it listened (is openssl installed?)";
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    error = "the test server did not listen within a minute";
    stop();
    return false;
}

void HttpsTestServer::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waiting for the child leaves no zombie behind. A signal that interrupts the wait only
    // repeats it; another error ends the loop.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    port_ = 0;
}

std::string HttpsTestServer::authority() const { return "127.0.0.1:" + std::to_string(port_); }

// "feed" and "/feed" give the same address, and an empty path gives the root "/".
std::string HttpsTestServer::url(std::string_view path) const
{
    std::string text = "https://" + authority();
    if (path.empty() || path.front() != '/')
        text += '/';
    text += path;
    return text;
}

std::string HttpsTestServer::ca_file() const { return join_path(state_, "ca.pem"); }

// The port is read at the time of the call, so call this after start() has succeeded; before that
// the address ends in ":0".
std::vector<std::string> HttpsTestServer::environment() const
{
    return { "TOVRIN_TEST_SERVER=" + authority(), "CURL_CA_BUNDLE=" + ca_file() };
}

void HttpsTestServer::apply_to_this_process() const
{
    ::setenv("TOVRIN_TEST_SERVER", authority().c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", ca_file().c_str(), 1);
}

void HttpsTestServer::add_fixture(std::string_view path, std::string_view bytes)
{
    // The leading slash is cut because appending an absolute path with `/` would replace the left
    // side: "/a/b.txt" would land outside the state folder.
    std::filesystem::path full = std::filesystem::path(join_path(state_, "fixtures")) / std::string(path).substr(path.starts_with('/') ? 1 : 0);
    std::filesystem::create_directories(full.parent_path());
    write_file_atomically(full.string(), bytes);
}

void HttpsTestServer::set_rules(const std::vector<AnswerRule>& rules)
{
    // An explicit array makes an empty rule set come out as [] rather than null.
    nlohmann::json list = nlohmann::json::array();
    for (const AnswerRule& rule : rules) {
        nlohmann::json entry { { "path", rule.path }, { "delay_ms", rule.delay.count() }, { "drop", rule.drop } };
        // The key is left out when unset, so an empty body or a chosen status stays distinct from
        // no choice at all.
        if (rule.status)
            entry["status"] = *rule.status;
        if (rule.body)
            entry["body"] = *rule.body;
        list.push_back(entry);
    }
    write_file_atomically(join_path(state_, "rules.json"), nlohmann::json { { "rules", list } }.dump());
}

// The log is read from its start on each call, so the result holds the earlier requests too; with
// no log file yet it is empty.
std::vector<RecordedRequest> HttpsTestServer::requests() const
{
    std::vector<RecordedRequest> requests;
    std::optional<std::string> text = read_whole_file(join_path(state_, "requests.jsonl"));
    if (!text)
        return requests;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line still being written has no end yet and is left for later.
        if (lines.eof())
            break;
        // With exceptions off, a line that isn't valid JSON comes back as discarded and is
        // skipped, without losing the lines after it.
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded())
            continue;
        RecordedRequest request;
        request.method = entry.value("method", "");
        request.path = entry.value("path", "");
        for (const auto& header : entry.value("headers", nlohmann::json::array()))
            request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
        // A body that can't be decoded leaves `body` empty, but the request still counts.
        if (auto body = decode_base64(entry.value("body_base64", "")))
            request.body.assign(body->begin(), body->end());
        requests.push_back(std::move(request));
    }
    return requests;
}

// `count` is a total, not the number of new requests: with 2 already logged, waiting for one more
// needs 3. The log is checked before the deadline, so even a zero time-out looks once.
bool HttpsTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (requests().size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

}
