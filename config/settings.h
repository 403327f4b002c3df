#pragma once
// The settings file: every persistent setting in one text file,
// "settings.txt" in the application-data folder, one "key=value" per line.
// Nothing is kept in memory between uses but a change that could not be
// saved yet and the text last read or written, for a file that turns
// unreadable: a user loads its own copy, and a writer holds SETTINGS_LOCK
// around the load, its change and the write.

#include "config/snow_kind_names.h"
#include "config/tree_settings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

inline constexpr uint8_t SNOW_KIND_FRESH = 1;

// The name of a snow kind code; codes above 4 are "icy".
std::string_view snow_kind_name(uint8_t code);
// The code of a snow kind name; any other text is fresh.
uint8_t snow_kind_code(std::string_view name);

// Longest texts kept, in characters.
inline constexpr size_t CITY_MAX_CHARS = 80;

inline constexpr size_t MAX_TREES = 4;

// One screen's own desktop picture, remembered when a wallpaper is set.
struct ScreenPicture {
    uint32_t screen { 0 };
    std::string path;
    friend bool operator==(const ScreenPicture&, const ScreenPicture&) = default;
};

struct Settings {
    bool snowing { true };
    uint8_t intensity { 1 };       // 0 light, 1 medium, 2 heavy, 3 blizzard
    bool renderer { false };       // true: the CPU rasteriser ("cpu"), false: the GPU ("metal")
    std::string snow { "fresh" };  // one of SNOW_KIND_NAMES
    bool welcomed { false };
    bool intro { false };
    bool move_asked { false };
    bool motion { false };
    bool auto_amount { false };    // key "auto": the amount follows the weather
    bool place { false };          // true: the typed city ("city"), false: this computer ("mac")
    std::string city;
    bool reports { true };
    bool updates { true };
    uint8_t shy { 0 };             // 0 "share", 1 "hide", 2 "off"
    bool shy_snow { true };
    std::string update_told;
    std::string update_skip;
    std::string news_seen;
    std::string news_told;
    std::string revoked_keys;
    std::string update_failed;
    std::string update_pending;
    std::vector<TreeSettings> trees { TreeSettings {} };
    std::vector<size_t> tree_order { 0 };  // indexes into `trees`, each once
    uint8_t tree_hints { 0 };      // 0..3
    uint8_t bump { 1 };            // 0 "low", 1 "normal", 2 "high"
    uint32_t review_days { 0 };
    uint32_t review_day { 0 };
    std::string review_asked;
    std::string wallpaper;
    std::vector<ScreenPicture> mine;
    // The screens' own pictures for the dark style, where the desktop keeps
    // one apart from the light picture; remembered and put back with `mine`.
    std::vector<ScreenPicture> mine_dark;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Every key/value pair of a file; a later line of the same key replaces an earlier one.
using SettingsMap = std::map<std::string, std::string, std::less<>>;

// Serialises every read-change-write transaction on the settings file. It is
// the outer lock: inside it only the typed-city lock, the tree undo snapshot
// and the pending tree command may be taken, one after another, for a copy.
extern std::mutex SETTINGS_LOCK;

// <application-data folder>/settings.txt
std::string settings_path();

// A settings file larger than this is not read: no hand-written file comes
// near it, and a link to an endless device must not fill the memory.
inline constexpr size_t SETTINGS_MAX_BYTES = 1024 * 1024;

// The settings file as read.
struct SettingsRead {
    Settings settings;
    // Why the file that is there could not be read as settings ("not UTF-8",
    // "not a regular file", the system's error text...). None when it was
    // read or is missing; the record then holds the defaults.
    std::optional<std::string> unreadable;
};

// Reads the settings file without waiting on it: anything but a regular
// file (or a link to one) of at most SETTINGS_MAX_BYTES of UTF-8 text is
// unreadable. Logs nothing.
SettingsRead read_settings_file();

// The settings of the file (or the ones that could not be saved yet). A
// missing file gives the defaults; a file that is there but cannot be read
// gives the settings this process last read from it or wrote to it (the
// defaults when it has none), so that a file broken while the program runs
// does not turn the next write into the defaults.
// Why a file could not be read is logged, once until the reason changes.
// Takes no lock and never fails.
Settings load_settings();

// Reads the text of a settings file. Never fails: bad values fall back as
// each key's rule says, unknown keys are ignored.
Settings parse_settings(std::string_view text);

// The value of a tree's key: index 0 (or a key not starting with "tree_")
// uses the name as given, index 1..3 uses "tree{index+1}_{rest}".
std::optional<std::string> lookup_tree_key(const SettingsMap& map, size_t index, std::string_view key);

// The file's text for a record, in the file's fixed key order. A value
// holding a line feed or carriage return is left out (its key keeps its
// default), so no value can add a line of its own and the text reads back
// as the same record.
std::string render_settings(const Settings& settings);

// Replaces the settings file with the record through a temporary file and a
// rename, so a reader or a crash never sees half a file; a settings file that
// is a symbolic link keeps pointing at its target, which gets the new text,
// and a file keeps its permissions. A file that is there but cannot be read
// as settings is never replaced: it is first moved aside as
// "settings.txt.unreadable", or under the lowest free name
// "settings.txt.unreadable.N" (N from 2 to 9; when all are taken the oldest
// numbered one goes), and where it went is logged; when it cannot be moved,
// the write is refused (logged), so the user's own text is never lost. A write that fails (a full disk) is logged once until its reason
// changes; its text stays in memory, read by load_settings in place of the
// file, and is written again at the next change or by save_unsaved_settings.
// The caller holds SETTINGS_LOCK.
void write_settings(const Settings& settings);

// Writes settings that could not be saved before, if any (at quit). Takes
// SETTINGS_LOCK.
void save_unsaved_settings();

// The same when SETTINGS_LOCK is free at once, for an end that may come on
// any thread at any moment (a lost display): a thread that holds the lock
// may itself be stuck. False when it was held and nothing was written.
bool save_unsaved_settings_unless_busy();

// True while a change waits to be saved.
bool has_unsaved_settings();

// Forgets which unreadable-file reasons and write errors were logged, any
// unsaved settings and the settings last read or written.
void reset_settings_log_for_test();

// The city as stored: control characters (U+0000..U+001F, U+007F..U+009F)
// dropped, the first 80 characters kept, white space trimmed.
std::string filter_city(std::string_view text);

}
