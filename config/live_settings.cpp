// The live settings, their publication at launch and their save.

#include "config/live_settings.h"

#include <algorithm>

namespace tovrin {

// Readers see these values until publish_live_settings has run.
std::atomic<uint8_t> SNOWING { 1 };
std::atomic<uint8_t> AMOUNT_LEVEL { 1 };
std::atomic<uint8_t> SNOW_KIND { SNOW_KIND_FRESH };
std::atomic<uint8_t> WELCOMED { 0 };
std::atomic<uint8_t> MOVE_ASKED { 0 };
std::atomic<uint8_t> MOTION_ENABLED { 0 };
std::atomic<uint8_t> BUMP_LEVEL { 1 };
std::atomic<uint8_t> AUTO_AMOUNT { 0 };
std::atomic<uint8_t> USE_TYPED_CITY { 0 };
std::atomic<uint8_t> REPORTS_ENABLED { 1 };
std::atomic<uint8_t> SHY_MODE { 0 };
std::atomic<uint8_t> SHY_SNOW { 1 };
std::atomic<uint8_t> WEATHER_CHANGED { 0 };

TypedCity TYPED_CITY;

std::string typed_city()
{
    // The returned copy is made before the guard lets go, so no writer can change the text halfway
    // through.
    std::lock_guard guard(TYPED_CITY.lock);
    return TYPED_CITY.text;
}

void set_typed_city(std::string_view city)
{
    std::lock_guard guard(TYPED_CITY.lock);
    TYPED_CITY.text = city;
}

// The values are stored one after another, so a thread reading meanwhile can see some new and some
// old ones. WEATHER_CHANGED is left alone.
void publish_live_settings(const Settings& settings)
{
    SNOWING.store(settings.snowing ? 1 : 0);
    AMOUNT_LEVEL.store(settings.intensity);
    SNOW_KIND.store(snow_kind_code(settings.snow));
    WELCOMED.store(settings.welcomed ? 1 : 0);
    MOVE_ASKED.store(settings.move_asked ? 1 : 0);
    REPORTS_ENABLED.store(settings.reports ? 1 : 0);
    SHY_SNOW.store(settings.shy_snow ? 1 : 0);
    MOTION_ENABLED.store(settings.motion ? 1 : 0);
    AUTO_AMOUNT.store(settings.auto_amount ? 1 : 0);
    USE_TYPED_CITY.store(settings.place ? 1 : 0);
    // 0 and 1 pass through and anything larger becomes 2, so a stored 7 reads as 2.
    SHY_MODE.store(settings.shy <= 1 ? settings.shy : 2);
    BUMP_LEVEL.store(std::min<uint8_t>(settings.bump, 2));
    set_typed_city(settings.city);
}

void save_live_settings()
{
    // Held from the load to the write; otherwise another transaction's change made in between
    // would be overwritten with the old contents.
    std::lock_guard guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    settings.snowing = SNOWING.load() != 0;
    settings.intensity = AMOUNT_LEVEL.load();
    settings.snow = snow_kind_name(SNOW_KIND.load());
    settings.welcomed = WELCOMED.load() != 0;
    settings.move_asked = MOVE_ASKED.load() != 0;
    settings.motion = MOTION_ENABLED.load() != 0;
    settings.bump = std::min<uint8_t>(BUMP_LEVEL.load(), 2);
    settings.auto_amount = AUTO_AMOUNT.load() != 0;
    settings.place = USE_TYPED_CITY.load() != 0;
    // Takes the city's lock while SETTINGS_LOCK is held, so nobody may ask for SETTINGS_LOCK while
    // holding the city's lock, or the two could deadlock.
    settings.city = typed_city();
    settings.reports = REPORTS_ENABLED.load() != 0;
    settings.shy = std::min<uint8_t>(SHY_MODE.load(), 2);
    settings.shy_snow = SHY_SNOW.load() != 0;
    write_settings(settings);
}

void raise_weather_changed() { WEATHER_CHANGED.store(1); }

// Reads and clears in one step, so a raise that arrives meanwhile is either taken now or left for
// the next call. Several raises before a take count as one.
bool take_weather_changed() { return WEATHER_CHANGED.exchange(0) != 0; }

void reset_live_settings_for_test()
{
    publish_live_settings(Settings {});
    // Publishing does not touch this flag, so it is cleared separately.
    WEATHER_CHANGED.store(0);
}

}
