/*
 * Checks the atomics that hold the settings while the program runs, and their way to and from the
 * settings file. publish_live_settings() turns a Settings record into small codes, and
 * save_live_settings() puts the codes back into the stored record, leaving alone the keys it has
 * no code for. Whoever changes the file directly must hold SETTINGS_LOCK from load to write, or a
 * save in between is lost.
 */
#include "config/live_settings.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovrin {
namespace {

class LiveSettings : public ::testing::Test {
protected:
    void SetUp() override { reset_live_settings_for_test(); }
    void TearDown() override { reset_live_settings_for_test(); }

    // A member outlives TearDown(), so both resets run while the temporary home is still in place.
    TemporaryHome home;
};

TEST_F(LiveSettings, StartAtTheSettingsDefaults)
{
    EXPECT_EQ(SNOWING.load(), 1);
    EXPECT_EQ(AMOUNT_LEVEL.load(), 1);
    EXPECT_EQ(SNOW_KIND.load(), 1);
    EXPECT_EQ(BUMP_LEVEL.load(), 1);
    EXPECT_EQ(REPORTS_ENABLED.load(), 1);
    EXPECT_EQ(SHY_SNOW.load(), 1);
    EXPECT_EQ(WELCOMED.load() + MOVE_ASKED.load() + MOTION_ENABLED.load() + AUTO_AMOUNT.load()
            + USE_TYPED_CITY.load() + SHY_MODE.load() + WEATHER_CHANGED.load(),
        0);
    EXPECT_EQ(typed_city(), "");
}

TEST_F(LiveSettings, PublishingConvertsOutOfRangeFields)
{
    Settings settings;
    settings.snowing = false;
    settings.intensity = 2;
    settings.snow = "slush"; // only a writer can put this there
    settings.shy = 5;
    settings.bump = 9;
    settings.city = "Київ";
    settings.place = true;
    settings.auto_amount = true;
    // Converts on the way in: the unknown kind becomes 1, fresh, and shy 5 and bump 9 are clamped
    // to 2, the highest code.
    publish_live_settings(settings);
    EXPECT_EQ(SNOWING.load(), 0);
    EXPECT_EQ(AMOUNT_LEVEL.load(), 2);
    EXPECT_EQ(SNOW_KIND.load(), 1);
    EXPECT_EQ(SHY_MODE.load(), 2);
    EXPECT_EQ(BUMP_LEVEL.load(), 2);
    EXPECT_EQ(USE_TYPED_CITY.load(), 1);
    EXPECT_EQ(AUTO_AMOUNT.load(), 1);
    EXPECT_EQ(typed_city(), "Київ");

    settings.snow = "wet_sticky";
    publish_live_settings(settings);
    EXPECT_EQ(SNOW_KIND.load(), 3);

    // The first save writes a kind name the file can hold.
    settings.snow = "slush";
    publish_live_settings(settings);
    save_live_settings();
    EXPECT_EQ(load_settings().snow, "fresh");
}

TEST_F(LiveSettings, SavingClampsCodesAndKeepsTheOtherKeys)
{
    {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.trees[0].shown = 1;
        settings.update_skip = "2.0";
        settings.wallpaper = "lodge";
        write_settings(settings);
    }
    SNOW_KIND.store(7);
    BUMP_LEVEL.store(5);
    SHY_MODE.store(9);
    SNOWING.store(0);
    AMOUNT_LEVEL.store(3);
    MOTION_ENABLED.store(1);
    REPORTS_ENABLED.store(0);
    // The line break is dropped on the way to the file. Left in, the text after it would be read
    // as a line of its own and turn updates off.
    set_typed_city("Lviv\nupdates=0");
    save_live_settings();

    Settings saved = load_settings();
    EXPECT_EQ(saved.snow, "icy");
    EXPECT_EQ(saved.bump, 2);
    EXPECT_EQ(saved.shy, 2);
    EXPECT_FALSE(saved.snowing);
    EXPECT_EQ(saved.intensity, 3);
    EXPECT_TRUE(saved.motion);
    EXPECT_FALSE(saved.reports);
    EXPECT_EQ(saved.city, "Lvivupdates=0");
    EXPECT_TRUE(saved.updates);
    EXPECT_EQ(saved.trees[0].shown, 1);
    EXPECT_EQ(saved.update_skip, "2.0");
    EXPECT_EQ(saved.wallpaper, "lodge");
}

TEST_F(LiveSettings, ATreeChangedBetweenTwoSavesSurvivesThem)
{
    constexpr int rounds = 40;
    std::thread render([] {
        for (int round = 0; round < rounds; ++round) {
            std::lock_guard guard(SETTINGS_LOCK);
            Settings settings = load_settings();
            // Each thread changes fields the other leaves alone, so a lost update shows up as an
            // old value. The last round is 39, which gives a height of 0.239, and 39 % 4 = 3 for
            // both the hints and the intensity.
            settings.trees[0].h = 0.2f + 0.001f * static_cast<float>(round);
            settings.tree_hints = static_cast<uint8_t>(round % 4);
            write_settings(settings);
        }
    });
    for (int round = 0; round < rounds; ++round) {
        AMOUNT_LEVEL.store(static_cast<uint8_t>(round % 4));
        save_live_settings();
    }
    render.join();
    Settings saved = load_settings();
    EXPECT_EQ(saved.trees[0].h, 0.2f + 0.001f * static_cast<float>(rounds - 1));
    EXPECT_EQ(saved.tree_hints, (rounds - 1) % 4);
    EXPECT_EQ(saved.intensity, (rounds - 1) % 4);
}

TEST_F(LiveSettings, WeatherChangedIsTakenOnceForSeveralRaises)
{
    EXPECT_FALSE(take_weather_changed());
    raise_weather_changed();
    raise_weather_changed();
    // Taking the flag also clears it, and two raises before a take count as one.
    EXPECT_TRUE(take_weather_changed());
    EXPECT_FALSE(take_weather_changed());
}

}
}
