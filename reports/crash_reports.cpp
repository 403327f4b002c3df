// The process's crash-report client: start-up, the test report, panics.

#include "reports/crash_reports.h"

#include "base/log.h"
#include "config/endpoints/sentry_dsn.h"
#include "config/endpoints/test_route.h"
#include "config/version/version.h"
#include "reports/scrub.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>

namespace tovrin {

namespace {

// The outcome line in run_test_report spells this limit out as "2 s", so the two change together.
constexpr auto FLUSH_TIMEOUT = std::chrono::seconds(2);

// The slot shares ownership with the guard; `lock` covers only reads and swaps of the pointer, not
// captures or flushes.
struct ActiveClient {
    std::mutex lock;
    std::shared_ptr<CrashClient> client;
};

// A function-local static is built on first use, thread-safely, so callers need no set-up order.
ActiveClient& active()
{
    static ActiveClient slot;
    return slot;
}

}

CrashReportsGuard::CrashReportsGuard(std::shared_ptr<CrashClient> client)
    : client_(std::move(client))
{
    std::lock_guard guard(active().lock);
    // A later guard takes over the slot from an earlier one.
    active().client = client_;
}

CrashReportsGuard::~CrashReportsGuard()
{
    {
        std::lock_guard guard(active().lock);
        // Clears the slot only if it still holds this guard's client: with guards A then B,
        // dropping A leaves B's client active.
        if (active().client == client_)
            active().client.reset();
    }
    // The last holder shuts the client down (here, unless a report is being
    // captured on another thread right now).
    client_.reset();
}

std::string release_name()
{
    return fmt::format("tovrin@{}", product_version());
}

std::unique_ptr<CrashReportsGuard> start_crash_reports(bool enabled, std::string_view dsn)
{
    // A missing DSN is silent, while one that fails to start is logged below.
    if (!enabled || dsn.empty())
        return nullptr;
    CrashClientOptions options;
    options.dsn = route_url(dsn);
    options.release = release_name();
    options.before_send = scrub_event;
    if (std::optional<TestRoute> route = test_route())
        options.ca_file = route->ca_file;
    std::unique_ptr<CrashClient> client = CrashClient::start(std::move(options));
    if (!client) {
        // The DSN itself carries the project's key: never written out.
        log_line("crash reports: the built-in DSN is not a valid https DSN, reports stay off");
        return nullptr;
    }
    // Shared ownership lets a report in progress outlive the guard, whose constructor makes the
    // client active.
    return std::make_unique<CrashReportsGuard>(std::shared_ptr<CrashClient>(std::move(client)));
}

std::unique_ptr<CrashReportsGuard> init_crash_reports(bool enabled)
{
    return start_crash_reports(enabled, sentry_dsn());
}

// Returns a copy, so the client stays alive for the caller after the lock is released.
std::shared_ptr<CrashClient> active_crash_client()
{
    std::lock_guard guard(active().lock);
    return active().client;
}

bool wants_test_report(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--test-report") != arguments.end();
}

int run_test_report(std::string_view dsn, std::FILE* out)
{
    std::unique_ptr<CrashReportsGuard> reports = start_crash_reports(true, dsn);
    if (!reports) {
        std::fputs("no DSN compiled in (build with TOVRIN_SENTRY_DSN=...)\n", out);
        std::fflush(out);
        return 1;
    }
    reports->client().capture_message("test report", ReportLevel::Info);
    // The capture's result can be ignored above, because a dropped event also makes this false.
    bool confirmed = reports->client().flush(FLUSH_TIMEOUT);
    std::fputs(fmt::format("test report {}\n", confirmed ? "sent" : "not confirmed within 2 s").c_str(), out);
    std::fflush(out);
    // Shutting down may wait again, so the outcome is written first.
    reports.reset();
    return confirmed ? 0 : 1;
}

int run_test_report()
{
    return run_test_report(sentry_dsn(), stderr);
}

void report_panic(std::string_view message, std::string_view file, uint32_t line, uint32_t column)
{
    std::shared_ptr<CrashClient> client = active_crash_client();
    if (!client)
        return;
    // A dropped panic leaves nothing to wait for. Otherwise events queued earlier share the same
    // two seconds, as uploads go in order.
    if (client->capture_panic(message, file, line, column))
        client->flush(FLUSH_TIMEOUT);
}

}
