/*
 * Checks the decisions the frame loop takes from plain inputs: how hard it snows, what a motion
 * script says, whether the session pauses and which snow an argument asks for. Most are called
 * with values alone, so no render thread or overlay is needed; the pause reasons read a scripted
 * desktop. The last test covers values picked when the render thread starts. Much of what is
 * pinned down is precedence, so the order of cases and arguments matters.
 */
#include "frame/frame_function.h"
#include "frame/render_thread.h"

#include "platform/headless/headless_desktop.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(IntensityTest, AmountWeatherPowerAndTheOption)
{
    struct Case {
        const char* name;
        bool snowing;
        uint8_t amount;
        bool weather;
        bool weather_snowing;
        uint8_t weather_level;
        bool battery;
        bool low_power;
        std::optional<float> option;
        float intensity;
        std::optional<uint8_t> level;
    };
    // Battery or Low Power Mode halves the intensity: amount 2 gives 1.1 instead of 2.2, and
    // amount 3 gives 1.6 instead of 3.2. The level stays unhalved. The option replaces the figure
    // but cannot make it snow when snowing is off. With weather on, its level replaces the amount,
    // and weather without snow leaves no level at all.
    const Case cases[] = {
        { "medium", true, 1, false, false, 0, false, false, std::nullopt, 1.0f, 1 },
        { "heavy on battery", true, 2, false, false, 0, true, false, std::nullopt, 1.1f, 2 },
        { "blizzard in Low Power Mode", true, 3, false, false, 0, false, true, std::nullopt, 1.6f, 3 },
        { "levels above blizzard count as blizzard", true, 9, false, false, 0, false, false, std::nullopt, 3.2f, 3 },
        { "not snowing", false, 3, false, false, 0, false, false, 7.0f, 0.0f, 3 },
        { "the option wins and is not halved", true, 0, false, false, 0, true, true, 7.0f, 7.0f, 0 },
        { "weather without snow", true, 3, true, false, 2, false, false, std::nullopt, 0.0f, std::nullopt },
        { "weather's level", true, 0, true, true, 2, false, false, std::nullopt, 2.2f, 2 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Intensity result = snow_intensity(test.snowing, test.amount, test.weather, test.weather_snowing, test.weather_level,
            test.battery, test.low_power, test.option);
        EXPECT_FLOAT_EQ(result.intensity, test.intensity);
        EXPECT_EQ(result.level, test.level);
    }
}

TEST(ScriptedMotionTest, SegmentsSetValuesWhileTheyLast)
{
    Script script;
    // The segment covers 2 s up to but not including 4 s, so 3 s is inside and 4 s is back to the
    // defaults. The unknown name is ignored.
    script.segments.push_back(ScriptSegment { 2.0f, 4.0f, { { "tilt", 30.0f }, { "jolt", 0.5f }, { "unknown", 9.0f } } });
    ScriptedMotion during = scripted_motion(script, 3.0f);
    // A tilt of 30 degrees splits gravity into sin 30 = 0.5 across and cos 30 = 0.866 down.
    EXPECT_NEAR(during.gravity_x, 0.5f, 1e-6f);
    EXPECT_NEAR(during.gravity_y, 0.866f, 1e-3f);
    EXPECT_EQ(during.jolt, 0.5f);
    ScriptedMotion after = scripted_motion(script, 4.0f);
    EXPECT_EQ(after.gravity_x, 0.0f);
    EXPECT_EQ(after.gravity_y, 1.0f);
    EXPECT_EQ(after.jolt, 0.0f);
    // A closed lid has no gravity in the screen's plane.
    script.segments.push_back(ScriptSegment { 0.0f, 10.0f, { { "lid", 0.0f } } });
    // At 5 s only the lid segment is still running, so the earlier tilt cannot affect the result.
    EXPECT_EQ(scripted_motion(script, 5.0f).gravity_y, 0.0f);
}

TEST(SessionPauseReasonTest, LockThenSleepThenScreenSaver)
{
    HeadlessDesktop desktop;
    // Each state is added while the earlier ones stay on, so every new answer shows that the later
    // state wins over those before it.
    EXPECT_FALSE(session_pause_reason(desktop, false));
    desktop.set_screen_saver(true);
    EXPECT_EQ(session_pause_reason(desktop, false), "screen saver");
    desktop.set_display_asleep(true);
    EXPECT_EQ(session_pause_reason(desktop, false), "display asleep");
    desktop.lock_screen(true);
    EXPECT_EQ(session_pause_reason(desktop, false), "screen locked");
    // With "--ignore-lock" a locked screen counts only for what else it shows.
    EXPECT_EQ(session_pause_reason(desktop, true), "display asleep");
    desktop.set_display_asleep(false);
    desktop.set_screen_saver(false);
    EXPECT_FALSE(session_pause_reason(desktop, true));
}

TEST(SnowOptionTest, FirstMatchingArgumentWins)
{
    auto icy = lookup_snow_kind("icy");
    auto fresh = lookup_snow_kind("fresh");
    ASSERT_TRUE(icy);
    ASSERT_TRUE(fresh);
    using Arguments = std::vector<std::string>;
    // A missing value, an empty one, an unknown kind and a longer option name all give no
    // override.
    EXPECT_FALSE(snow_override_from_arguments(Arguments { "--cpu", "--snow" }));
    EXPECT_FALSE(snow_override_from_arguments(Arguments { "--snow=" }));
    EXPECT_FALSE(snow_override_from_arguments(Arguments { "--snow=slush" }));
    EXPECT_FALSE(snow_override_from_arguments(Arguments { "--snowy", "icy" }));
    EXPECT_EQ(snow_override_from_arguments(Arguments { "--snow", "icy" }), icy);
    // Position decides, not spelling: whichever of the two forms comes first is used.
    EXPECT_EQ(snow_override_from_arguments(Arguments { "--snow=icy", "--snow", "fresh" }), icy);
    EXPECT_EQ(snow_override_from_arguments(Arguments { "--snowy", "--snow", "fresh", "--snow=icy" }), fresh);
}

TEST(RenderThreadStartTest, CornerRadiiAndSeed)
{
    EXPECT_EQ(corner_radii_for(15).plain, 10.0f);
    EXPECT_EQ(corner_radii_for(15).toolbar, 10.0f);
    EXPECT_EQ(corner_radii_for(26).plain, 16.0f);
    // The larger toolbar radius holds for 26 but not for 27, so this is no simple "from 26 on"
    // rule.
    EXPECT_EQ(corner_radii_for(26).toolbar, 26.0f);
    EXPECT_EQ(corner_radii_for(27).toolbar, 16.0f);
    // A negative input gets a fixed seed. Otherwise an even value comes out one higher and an odd
    // one such as 7 is kept.
    EXPECT_EQ(world_seed(-1), 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(world_seed(1'000'000'000), 1'000'000'001u);
    EXPECT_EQ(world_seed(7), 7u);
}

}
}
