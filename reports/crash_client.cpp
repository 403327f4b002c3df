// The crash-report client: envelopes over HTTPS from one upload thread.

#include "reports/crash_client.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <sys/utsname.h>

namespace tovrin {

namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Nothing comes back for a part the URL does not have, which parse_dsn uses both to demand parts
// and to refuse them. libcurl allocates the text, so it is copied and freed here.
std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

bool is_public_key(std::string_view key)
{
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool is_project_id(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string random_event_id()
{
    std::random_device random;
    std::string id;
    // Four 32-bit draws padded to eight digits each give 32 hex digits; without the padding a draw
    // of 0x1f would shorten the id.
    for (int i = 0; i < 4; ++i)
        id += fmt::format("{:08x}", static_cast<uint32_t>(random()));
    return id;
}

// The system's name and version: what the "os" context carries.
nlohmann::json os_context()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return { { "name", "Linux" } };
    return { { "name", names.sysname }, { "version", names.release } };
}

// libcurl treats any other count as a write error and fails the transfer; with no callback at all
// it would print the response to stdout.
size_t discard_body(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A non-zero result makes curl_easy_perform return with an error, which lets the destructor cut
// short a transfer in progress.
int abort_when_asked(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}

std::string_view report_level_name(ReportLevel level)
{
    switch (level) {
    case ReportLevel::Debug:
        return "debug";
    case ReportLevel::Info:
        return "info";
    case ReportLevel::Warning:
        return "warning";
    case ReportLevel::Error:
        return "error";
    case ReportLevel::Fatal:
        return "fatal";
    }
    return "error";
}

// The last path segment is the project and what stands before it is kept as a prefix: /base/42
// becomes /base/api/42/envelope/ and plain /42 becomes /api/42/envelope/. A trailing slash leaves
// the project empty and the text is refused.
std::optional<Dsn> parse_dsn(std::string_view text)
{
    Url url(curl_url(), curl_url_cleanup);
    if (!url || text.empty())
        return std::nullopt;
    std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::optional<std::string> scheme = url_part(url.get(), CURLUPART_SCHEME);
    std::optional<std::string> key = url_part(url.get(), CURLUPART_USER);
    std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
    std::optional<std::string> path = url_part(url.get(), CURLUPART_PATH);
    if (scheme != "https" || !key || !is_public_key(*key) || !host || host->empty() || !path)
        return std::nullopt;
    if (url_part(url.get(), CURLUPART_PASSWORD) || url_part(url.get(), CURLUPART_QUERY)
        || url_part(url.get(), CURLUPART_FRAGMENT))
        return std::nullopt;
    size_t last_slash = path->rfind('/');
    std::string_view project = std::string_view(*path).substr(last_slash + 1);
    if (!is_project_id(project))
        return std::nullopt;
    std::string authority = *host;
    if (std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT))
        authority += ":" + *port;
    std::string prefix = path->substr(0, last_slash);
    return Dsn { *key, fmt::format("https://{}{}/api/{}/envelope/", authority, prefix, project) };
}

// Gives null when the DSN is refused or the thread cannot start. The thread starts after the
// constructor, when the members exist, and holds a raw pointer that stays good because the
// destructor joins it.
std::unique_ptr<CrashClient> CrashClient::start(CrashClientOptions options)
{
    std::optional<Dsn> dsn = parse_dsn(options.dsn);
    if (!dsn)
        return nullptr;
    init_curl_once();
    std::unique_ptr<CrashClient> client(new CrashClient(std::move(options), std::move(*dsn)));
    try {
        client->uploader_ = std::thread([raw = client.get()] { raw->run_uploads(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return client;
}

CrashClient::CrashClient(CrashClientOptions options, Dsn dsn)
    : options_(std::move(options))
    , dsn_(std::move(dsn))
{
    // With a capacity of 0 enqueue would refuse every event, since 0 >= 0.
    options_.queue_capacity = std::max<std::size_t>(options_.queue_capacity, 1);
}

// Shuts down in two stages: closing_ refuses new events while the queue gets shutdown_timeout to
// drain, then stopping_ and abort_transfer_ end the thread. Events still queued at that point are
// discarded.
CrashClient::~CrashClient()
{
    {
        std::unique_lock guard(lock_);
        closing_ = true;
        // The event being sent has already left the queue, so an empty queue alone doesn't mean
        // the work is done; busy_ covers it.
        changed_.wait_for(guard, options_.shutdown_timeout, [this] { return queue_.empty() && !busy_; });
        stopping_ = true;
        abort_transfer_.store(true);
    }
    changed_.notify_all();
    if (uploader_.joinable())
        uploader_.join();
}

nlohmann::json CrashClient::make_event(ReportLevel level) const
{
    return {
        { "event_id", random_event_id() },
        { "timestamp", static_cast<double>(clock().wall_ns()) / 1e9 },
        { "platform", "native" },
        { "level", report_level_name(level) },
        { "release", options_.release },
        { "contexts", { { "os", os_context() } } },
    };
}

bool CrashClient::capture_message(std::string_view text, ReportLevel level)
{
    nlohmann::json event = make_event(level);
    event["message"] = replace_invalid_utf8(text);
    return enqueue(std::move(event));
}

// Returns once the event is queued, not sent, so a caller about to end the process needs flush.
// Without a file name the event carries no stack trace.
bool CrashClient::capture_panic(std::string_view message, std::string_view file, uint32_t line, uint32_t column)
{
    nlohmann::json exception { { "type", "panic" }, { "value", replace_invalid_utf8(message) }, { "mechanism", { { "type", "panic" }, { "handled", false } } } };
    if (!file.empty()) {
        std::string path = replace_invalid_utf8(file);
        nlohmann::json frame { { "filename", path }, { "abs_path", path }, { "lineno", line }, { "colno", column } };
        exception["stacktrace"] = { { "frames", nlohmann::json::array({ frame }) } };
    }
    nlohmann::json event = make_event(ReportLevel::Fatal);
    event["exception"] = { { "values", nlohmann::json::array({ exception }) } };
    return enqueue(std::move(event));
}

bool CrashClient::enqueue(nlohmann::json event)
{
    {
        std::lock_guard guard(lock_);
        if (closing_ || queue_.size() >= options_.queue_capacity) {
            ++dropped_;
            return false;
        }
        // Sequence numbers follow queue order, and flush relies on that to tell which events are
        // answered.
        queue_.emplace_back(++queued_, std::move(event));
    }
    changed_.notify_all();
    return true;
}

// Waits for events queued before the call; later ones do not extend the wait. The result is true
// if they were answered in time and nothing failed or was dropped since the previous flush: with
// flushed_up_to_ at 3 and event 4 failed, last_failed_ is 4 and the result is false, even if 5
// arrived.
bool CrashClient::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(lock_);
    uint64_t target = queued_;
    bool answered = changed_.wait_for(guard, timeout, [&] { return answered_ >= target; });
    bool delivered = answered && last_failed_ <= flushed_up_to_ && dropped_ == dropped_at_flush_;
    // After a timeout the mark stops at what was answered, so a failure that comes later still
    // counts in the next flush.
    flushed_up_to_ = std::max(flushed_up_to_, answered ? target : answered_);
    dropped_at_flush_ = dropped_;
    return delivered;
}

// The lock is let go while the hook and the transfer run, so callers can queue events during a
// slow upload.
void CrashClient::run_uploads()
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_lock guard(lock_);
    while (true) {
        changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        auto [sequence, event] = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        guard.unlock();
        bool delivered = false;
        // Nothing one event holds may end this thread, and with it the program.
        try {
            // Without a handle the event still counts as answered, and as failed, so flush does
            // not wait in vain.
            if (curl) {
                nlohmann::json scrubbed = options_.before_send ? options_.before_send(std::move(event)) : std::move(event);
                delivered = upload(curl.get(), scrubbed);
            }
        } catch (const std::exception& error) {
            log_line(std::string("reports: an event was not sent (") + error.what() + ")");
        } catch (...) {
            log_line("reports: an event was not sent");
        }
        guard.lock();
        busy_ = false;
        answered_ = sequence;
        if (!delivered)
            last_failed_ = sequence;
        changed_.notify_all();
    }
}

// True means a 2xx answer; nothing is retried. The handle is reused from event to event, and
// curl_easy_reset clears its options while keeping open connections.
bool CrashClient::upload(void* handle, const nlohmann::json& event)
{
    CURL* curl = static_cast<CURL*>(handle);
    // Texts a hook or a caller put in unchecked are sent with U+FFFD rather
    // than ending the upload.
    std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // value() throws if a hook returned something other than an object; run_uploads catches that
    // and counts the event as failed.
    nlohmann::json header { { "event_id", event.value("event_id", "") } };
    // The length counts the bytes of the payload as dumped, so {"a":1} gives 7, and has to be
    // taken from the final text.
    nlohmann::json item { { "type", "event" }, { "length", payload.size() } };
    std::string envelope = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" + item.dump() + "\n" + payload + "\n";

    std::string auth = fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_client=tovrin-reports/1, sentry_key={}",
        dsn_.public_key);
    curl_slist* headers = nullptr;
    for (const char* line : { "Content-Type: application/x-sentry-envelope", "Expect:" })
        headers = curl_slist_append(headers, line);
    headers = curl_slist_append(headers, auth.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
    if (!headers)
        return false;

    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, dsn_.envelope_url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    // libcurl keeps the pointer and does not copy, so envelope has to live until curl_easy_perform
    // returns; the header list does too.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "tovrin-reports/1");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<int64_t>(options_.request_timeout.count(), 10000)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    // The abort callback is not called while progress is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_asked);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_transfer_);
    if (!options_.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (curl_easy_perform(curl) != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // curl_easy_perform succeeds on an HTTP error as well, and redirects are not followed, so the
    // status decides: 302 or 429 is a failure.
    return status >= 200 && status < 300;
}

}
