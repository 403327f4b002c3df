#pragma once
// Starting the crash-report client for this process, the test report of the
// command line ("--test-report") and the report of a panic.

#include "reports/crash_client.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// While it lives the process's client is active: `report_once` and panics
// send through it. Dropping it shuts the client down.
class CrashReportsGuard {
public:
    explicit CrashReportsGuard(std::shared_ptr<CrashClient> client);
    ~CrashReportsGuard();
    CrashReportsGuard(const CrashReportsGuard&) = delete;
    CrashReportsGuard& operator=(const CrashReportsGuard&) = delete;

    CrashClient& client() { return *client_; }

private:
    std::shared_ptr<CrashClient> client_;
};

// "tovrin@<product version>".
std::string release_name();

// With `enabled` false: none, and nothing is ever sent. Otherwise starts the
// client with the build's DSN, the release name and the scrubber as its
// before-send hook; none when the build has no DSN or it is not a valid
// https DSN.
std::unique_ptr<CrashReportsGuard> init_crash_reports(bool enabled);
// The same with the DSN given.
std::unique_ptr<CrashReportsGuard> start_crash_reports(bool enabled, std::string_view dsn);

// The client that `report_once` and panics send through, if any.
std::shared_ptr<CrashClient> active_crash_client();

// True when one of the arguments after the program's path is exactly
// "--test-report".
bool wants_test_report(const std::vector<std::string>& arguments);

// Sends "test report" at level Info, waits up to 2 s for it to be confirmed
// and writes the outcome line to `out`. Returns the exit status: 0 when it
// was confirmed, 1 when the build has no DSN or delivery was not confirmed.
int run_test_report(std::string_view dsn, std::FILE* out);
int run_test_report();

// Sends a panic (its message and the source place, file empty when unknown)
// through the active client as a crash and waits up to 2 s for it; nothing
// without a client.
void report_panic(std::string_view message, std::string_view file, uint32_t line, uint32_t column);

}
