#pragma once
// The live settings: the settings that other threads read every frame or
// weather round, kept in process-wide atomics (and the typed city behind its
// own lock). They are published from the settings file at launch, changed in
// place by the menu, the settings window, the wizard and the motion code, read
// without locks, and written back to the file by save_live_settings.

#include "config/settings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tovrin {

// Flags hold 0 or 1. Each is stored with a sequentially consistent store and
// read with a plain load; none is changed by a read-modify-write.
extern std::atomic<uint8_t> SNOWING;
extern std::atomic<uint8_t> AMOUNT_LEVEL;    // 0 light, 1 medium, 2 heavy, 3 blizzard
extern std::atomic<uint8_t> SNOW_KIND;       // 0 dry_powder .. 4 icy
extern std::atomic<uint8_t> WELCOMED;
extern std::atomic<uint8_t> MOVE_ASKED;
extern std::atomic<uint8_t> MOTION_ENABLED;
extern std::atomic<uint8_t> BUMP_LEVEL;      // 0 low, 1 normal, 2 high
extern std::atomic<uint8_t> AUTO_AMOUNT;     // the amount follows the weather
extern std::atomic<uint8_t> USE_TYPED_CITY;  // 1 the typed city, 0 this computer's position
extern std::atomic<uint8_t> REPORTS_ENABLED;
extern std::atomic<uint8_t> SHY_MODE;        // 0 share, 1 hide, 2 off
extern std::atomic<uint8_t> SHY_SNOW;

// The weather, the position or a weather setting changed, so the settings
// window's weather lines are stale. Raised by anyone; taken only by the tick.
extern std::atomic<uint8_t> WEATHER_CHANGED;

// The city the user typed. Its lock is taken alone, or inside SETTINGS_LOCK,
// only for a copy in or out.
struct TypedCity {
    std::mutex lock;
    std::string text;
};
extern TypedCity TYPED_CITY;

// A copy of TYPED_CITY, taken under its lock.
std::string typed_city();
void set_typed_city(std::string_view city);

// Copies a loaded record into the live settings (the launch does this once).
void publish_live_settings(const Settings& settings);

// Writes the live settings into the settings file: under SETTINGS_LOCK it
// loads the file, overwrites the live fields and writes it back, so changes
// that other transactions made to the other keys survive.
void save_live_settings();

// Raises WEATHER_CHANGED.
void raise_weather_changed();
// Takes WEATHER_CHANGED: true when it was raised since the last take.
bool take_weather_changed();

// Back to the values before launch (the settings defaults).
void reset_live_settings_for_test();

}
