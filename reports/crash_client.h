#pragma once
// The crash-report client: events go to the service as envelopes over HTTPS
// (libcurl), sent in order by one upload thread from a bounded queue.
// Capturing never blocks the caller: a full queue drops the event. Every
// event passes through the before-send hook on the upload thread.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tovrin {

enum class ReportLevel { Debug, Info, Warning, Error, Fatal };

std::string_view report_level_name(ReportLevel level);

// A DSN: https://<public key>@<host>[:port][/<path>]/<project id>, the key
// being 32 lower-case hexadecimal digits.
struct Dsn {
    std::string public_key;
    std::string envelope_url;  // https://<host>[:port][/<path>]/api/<project id>/envelope/
};

// None when the text is not such a DSN (another scheme included).
std::optional<Dsn> parse_dsn(std::string_view text);

struct CrashClientOptions {
    std::string dsn;
    std::string release;
    std::function<nlohmann::json(nlohmann::json)> before_send;
    // Test copies only: the certificate authority to trust instead of the
    // system's (the loopback test server's).
    std::string ca_file;
    std::size_t queue_capacity { 64 };
    // How long shutting down waits for what is queued to be delivered.
    std::chrono::milliseconds shutdown_timeout { 2000 };
    // How long one upload may take before it counts as failed.
    std::chrono::milliseconds request_timeout { 30000 };
};

class CrashClient {
public:
    // None when the DSN does not parse or the upload thread cannot start.
    static std::unique_ptr<CrashClient> start(CrashClientOptions options);

    // Shuts down: waits up to the shutdown time-out for the queue to be
    // delivered, then abandons what is left.
    ~CrashClient();
    CrashClient(const CrashClient&) = delete;
    CrashClient& operator=(const CrashClient&) = delete;

    // Queues a message event; false when it was dropped (queue full, or the
    // client is shutting down).
    bool capture_message(std::string_view text, ReportLevel level);
    // Queues a crash: an exception of type "panic" with the message as its
    // value and the source place as its one frame (file empty: no frame).
    bool capture_panic(std::string_view message, std::string_view file, uint32_t line, uint32_t column);

    // Waits until everything captured before the call has had its answer,
    // for at most `timeout`. True only when all of it came back with a 2xx
    // status and nothing captured since the previous flush was dropped.
    bool flush(std::chrono::milliseconds timeout);

private:
    // What every event carries before the hook runs.
    nlohmann::json make_event(ReportLevel level) const;
    explicit CrashClient(CrashClientOptions options, Dsn dsn);
    bool enqueue(nlohmann::json event);
    void run_uploads();
    bool upload(void* curl, const nlohmann::json& event);

    CrashClientOptions options_;
    Dsn dsn_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<uint64_t, nlohmann::json>> queue_;
    uint64_t queued_ { 0 };         // sequence number of the last event queued
    uint64_t answered_ { 0 };       // every event up to this one has had its answer
    uint64_t last_failed_ { 0 };    // the last event not answered with 2xx
    uint64_t flushed_up_to_ { 0 };  // what the previous flush covered
    uint64_t dropped_ { 0 };        // events dropped so far
    uint64_t dropped_at_flush_ { 0 };
    bool busy_ { false };
    bool closing_ { false };
    bool stopping_ { false };
    std::atomic<bool> abort_transfer_ { false };
    std::thread uploader_;
};

}
