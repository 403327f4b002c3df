// The desktop's reduce-motion setting as the main thread reads and follows
// it, with GSettings kept in memory for this process.

#include "platform/linux/reduce_motion_setting.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tovrin {
namespace {

// Runs this thread's main context, where the change signal comes, until
// `setting` answers `wanted` or a generous time passed.
bool main_loop_until(const ReduceMotionSetting& setting, bool wanted)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (setting.reduce_motion() != wanted && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return setting.reduce_motion() == wanted;
}

// What another thread (the render thread) reads, without entering GSettings.
bool read_on_another_thread(const ReduceMotionSetting& setting)
{
    bool value = false;
    std::thread reader([&] { value = setting.reduce_motion(); });
    reader.join();
    return value;
}

TEST(ReduceMotionSetting, ReadsTheDesktopsSettingAtStartAndFollowsItsChangesForOtherThreads)
{
    // Before GIO picks its settings backend: the memory one, so that the
    // machine's own dconf and session bus take no part.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema)
        GTEST_SKIP() << "the desktop's interface settings (gsettings-desktop-schemas) are not installed";
    g_settings_schema_unref(schema);
    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(desktop, "enable-animations", FALSE);

    {
        // Read once at start: animations off is reduced motion.
        ReduceMotionSetting setting;
        EXPECT_TRUE(setting.followed());
        EXPECT_TRUE(setting.reduce_motion());
        EXPECT_TRUE(read_on_another_thread(setting));

        // Changed while it runs: the main context hands the new value over.
        g_settings_set_boolean(desktop, "enable-animations", TRUE);
        EXPECT_TRUE(main_loop_until(setting, false));
        EXPECT_FALSE(read_on_another_thread(setting));
        g_settings_set_boolean(desktop, "enable-animations", FALSE);
        EXPECT_TRUE(main_loop_until(setting, true));
        EXPECT_TRUE(read_on_another_thread(setting));

        // Another key of the same schema leaves it as it is.
        g_settings_set_boolean(desktop, "enable-hot-corners", FALSE);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_TRUE(setting.reduce_motion());
    }

    // Gone, it no longer follows: a change after it is dropped reaches
    // nothing (under the sanitizers a handler left connected would read
    // freed memory here).
    g_settings_set_boolean(desktop, "enable-animations", TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(desktop);
}

}
}
