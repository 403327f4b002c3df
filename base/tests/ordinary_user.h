#pragma once
// Permissions do not bind root: a test of what happens to a file this
// process may not read runs as an ordinary user. Run as root, the test runs
// itself again as "nobody" (through setpriv) and passes when that run passes.

#include "base/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unistd.h>

namespace tovrin::testing {

// True when the caller must return at once: the test ran again as an
// ordinary user (its failures are this run's), or it was skipped because
// root cannot become one here. False when the caller is not root and goes on.
inline bool ran_as_ordinary_user()
{
    if (::geteuid() != 0)
        return false;
    constexpr const char* SETPRIV = "/usr/bin/setpriv";
    std::array<char, 4096> executable {};
    ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size() - 1);
    if (!is_executable_file(SETPRIV) || length <= 0) {
        [] { GTEST_SKIP() << "runs as root, and without /usr/bin/setpriv it cannot run as an ordinary user"; }();
        return true;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    ChildResult result = run_child({
        .program = SETPRIV,
        .arguments = { "--reuid=65534", "--regid=65534", "--clear-groups", "--",
            std::string(executable.data(), static_cast<size_t>(length)), "--gtest_filter=" + filter },
        .time_limit_seconds = 120,
    });
    EXPECT_TRUE(result.succeeded()) << result.error << "\n" << result.output;
    // A filter that matched nothing would pass without running anything.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    return true;
}

}
