// The General pane's crash-report switch through the real start-up, in a
// build with a crash-report address and in one without (this file is built
// into a test program of each kind, TOVRIN_TEST_BUILD_SENDS_REPORTS saying
// which). Without one the switch shows what the settings hold, greyed out,
// with a line under it that says why, and the settings keep their value;
// with one it is live, and no line shows. The reports stay off at the start
// of the run with an address, so no crash-report client starts.

#include "app/tests/real_start_up.h"
#include "base/file_io.h"
#include "config/endpoints/sentry_dsn.h"
#include "config/settings.h"
#include "texts/localisation.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

constexpr bool BUILD_SENDS_REPORTS = TOVRIN_TEST_BUILD_SENDS_REPORTS;

TEST_F(RealStartUp, TheReportsSwitchIsLiveOnlyInABuildWithACrashReportAddress)
{
    ASSERT_EQ(sentry_dsn().empty(), !BUILD_SENDS_REPORTS) << "the test program carries the address its kind says";
    // Off where a client would start, on where none can.
    const bool reports_at_start = !BUILD_SENDS_REPORTS;
    {
        Settings settings = load_settings();
        settings.reports = reports_at_start;
        write_settings(settings);
    }
    // After the first tick (2 s), which refreshes the settings window.
    run_and_press({ "tovrin", "--cpu", "--show=settings", "--settings-tab=general" }, 2.5, [](RecordingToolkit& kit) {
        std::shared_ptr<RecordedView> reports = control(kit, ViewKind::Switch, tr("set.reports"));
        if (!reports)
            return false;
        const bool says_none = view_with_text(kit, ViewKind::Label, tr("set.no_reports")) != nullptr;
        if (!BUILD_SENDS_REPORTS)
            return says_none && reports->on() && !reports->enabled() && !reports->press() && reports->on();
        return !says_none && !reports->on() && reports->enabled() && reports->press() && reports->on();
    });
    // Pressed where it is live: it applies at the next launch.
    EXPECT_EQ(load_settings().reports, true) << log_text();
    EXPECT_EQ(log_text().find("settings: crash reports toggled (applies at next launch)") != std::string::npos, BUILD_SENDS_REPORTS)
        << log_text();
}

}
}
