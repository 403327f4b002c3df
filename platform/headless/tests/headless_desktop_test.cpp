// The scripted desktop shows the frame loop exactly what the script did.

#include <gtest/gtest.h>

#include <thread>

#include "platform/headless/headless_desktop.h"

namespace tovrin {
namespace {

// Takes the window numbers out in list order. A list that failed (no value) makes value() throw,
// so it fails the test and can't pass for an empty desktop.
std::vector<int64_t> numbers(const std::optional<std::vector<WindowRecord>>& list)
{
    std::vector<int64_t> result;
    for (const auto& record : list.value())
        result.push_back(record.number);
    return result;
}

// Process id 42 is what the accessibility test asks for below, so the two must stay the same.
ScriptedWindow editor_window(PointRect bounds)
{
    ScriptedWindow window;
    window.owner_pid = 42;
    window.owner_name = "Editor";
    window.bounds = bounds;
    return window;
}

TEST(HeadlessDesktop, WindowsListFrontFirstAndFollowTheScript)
{
    HeadlessDesktop desktop;
    int64_t back = desktop.open_window(editor_window({ 0, 0, 400, 300 }));
    int64_t front = desktop.open_window(editor_window({ 50, 50, 400, 300 }));
    EXPECT_EQ(numbers(desktop.on_screen_windows()), (std::vector<int64_t> { front, back }));

    desktop.raise_window(back);
    EXPECT_EQ(numbers(desktop.on_screen_windows()), (std::vector<int64_t> { back, front }));

    // Minimising takes the window off the on-screen list, but it keeps its place in the full list:
    // back was raised before, so it still comes first there.
    desktop.minimise_window(back);
    EXPECT_EQ(numbers(desktop.on_screen_windows()), (std::vector<int64_t> { front }));
    EXPECT_EQ(numbers(desktop.all_windows()), (std::vector<int64_t> { back, front }));

    desktop.restore_window(back);
    desktop.close_window(front);
    EXPECT_EQ(numbers(desktop.all_windows()), (std::vector<int64_t> { back }));

    desktop.move_window(back, { 10, 20, 30, 40 });
    desktop.set_window_alpha(back, 0.5);
    // The record is copied, because the list it comes from is a temporary that ends with this
    // statement.
    auto record = desktop.on_screen_windows()->front();
    EXPECT_EQ(record.bounds, (PointRect { 10, 20, 30, 40 }));
    EXPECT_EQ(record.alpha, 0.5);

    // The scripted failure hits the on-screen list alone; the full list still answers.
    desktop.fail_window_list(true);
    EXPECT_FALSE(desktop.on_screen_windows().has_value());
    EXPECT_TRUE(desktop.all_windows().has_value());
}

TEST(HeadlessDesktop, AccessibilityAnswersPerApplicationUnlessUnreachable)
{
    HeadlessDesktop desktop;
    int64_t number = desktop.open_window(editor_window({ 0, 0, 400, 300 }));
    desktop.set_window_accessibility(number, true, true, "AXDialog", "");
    auto answer = desktop.application_windows(42, 0.1);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_TRUE(answer->front().has_toolbar);
    EXPECT_EQ(answer->front().subrole, "AXDialog");
    // Process 7 owns no window: that is an empty answer, unlike the missing one an unreachable
    // application gives.
    EXPECT_TRUE(desktop.application_windows(7, 0.1)->empty());

    desktop.set_accessibility_unreachable(42, true);
    EXPECT_FALSE(desktop.application_windows(42, 0.1).has_value());
    desktop.set_accessibility_trusted(false);
    EXPECT_FALSE(desktop.application_windows(7, 0.1).has_value());
    // Counts the four calls above, including the two that got no answer.
    EXPECT_EQ(desktop.accessibility_queries(), 4);
}

TEST(HeadlessDesktop, MainQueueRunsJobsInOrderOnTheMainThreadOnlyWhenDrained)
{
    HeadlessDesktop desktop;
    std::vector<int> ran;
    std::thread other([&] {
        EXPECT_FALSE(desktop.is_main_thread());
        desktop.post([&] {
            ran.push_back(1);
            // Posted while the queue is being drained, so it lands behind job 2 and still runs in
            // that same drain: three jobs run although two were pending.
            desktop.post([&] { ran.push_back(3); });
        });
        desktop.post([&] { ran.push_back(2); });
    });
    other.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(desktop.pending_jobs(), 2u);
    EXPECT_TRUE(desktop.is_main_thread());
    EXPECT_EQ(desktop.drain_main_queue(), 3u);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3 }));
}

TEST(HeadlessDesktop, InstalledAsThePlatform)
{
    // Declared before the scope that installs its table, so the desktop outlives the installation.
    HeadlessDesktop desktop;
    ScopedPlatform installed(desktop.table());
    desktop.lock_screen(true);
    desktop.set_bundle_pid("com.apple.dock", 77);
    EXPECT_TRUE(platform().session->screen_locked());
    EXPECT_EQ(platform().processes->pid_for_bundle_id("com.apple.dock"), 77);
    // A bundle id the script never set gives -1.
    EXPECT_EQ(platform().processes->pid_for_bundle_id("com.apple.WindowManager"), -1);
}

}
}
