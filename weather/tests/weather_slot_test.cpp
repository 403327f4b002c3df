/*
 * Checks what weather_effect() makes of a published report. The test writes the report straight
 * into the locked global, with no fetch, and reads it back through the effect. The result is empty
 * while no report is stored or while AUTO_AMOUNT is 0.
 */
#include "weather/weather_slot.h"

#include "config/live_settings.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class WeatherEffectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_live_settings_for_test();
        reset_weather_for_test();
    }
    void TearDown() override
    {
        reset_live_settings_for_test();
        reset_weather_for_test();
    }
};

TEST_F(WeatherEffectTest, NoWeatherUnlessTheAmountFollowsItAndAReportIsThere)
{
    AUTO_AMOUNT.store(1);
    EXPECT_FALSE(weather_effect());

    WeatherReport report;
    report.wind_push = -3.5f;
    report.gustiness = 1.25f;
    report.snow_type = 3;
    report.snowing = true;
    report.level = 2;
    report.thaw = true;
    {
        std::lock_guard guard(WEATHER.lock);
        WEATHER.report = report;
    }
    auto effect = weather_effect();
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->wind_push, -3.5f);
    EXPECT_EQ(effect->gustiness, 1.25f);
    EXPECT_EQ(effect->snow_type, 3);
    EXPECT_TRUE(effect->snowing);
    EXPECT_EQ(effect->level, 2);
    EXPECT_EQ(effect->thaw, 1);

    // The report is still stored here, so the setting alone hides it.
    AUTO_AMOUNT.store(0);
    EXPECT_FALSE(weather_effect());
}

}
}
