// Reading and writing the settings file.

#include "config/settings.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tovrin {

std::mutex SETTINGS_LOCK;

namespace {

constexpr std::string_view SETTINGS_FILE = "settings.txt";
constexpr std::string_view SETTINGS_UNREADABLE_FILE = "settings.txt.unreadable";

// The last unreadable-file reason logged by load_settings, so that a file
// that stays broken is not logged by every reader.
std::mutex LOGGED_REASON_LOCK;
std::optional<std::string> LOGGED_REASON;

// The text of the last write that did not reach the disk (a full disk, a
// folder that cannot be written): readers see it in place of the file, and
// the next change or the quit writes it again. The error last logged for it.
std::mutex UNSAVED_LOCK;
std::optional<std::string> UNSAVED_TEXT;
std::optional<std::string> LOGGED_WRITE_ERROR;

// The settings text this process last read from the file or wrote to it,
// with the file's path, under UNSAVED_LOCK. A file that is there but cannot
// be read any more (swapped for other bytes, its permissions taken away)
// reads as this text rather than as the defaults, which the next write would
// otherwise store, losing the trees, the updater's bookkeeping and the first
// start's state. A missing file reads as the defaults and forgets it.
struct KnownText {
    std::string path;
    std::string text;
};
std::optional<KnownText> KNOWN_TEXT;
// Counts the writes that reached the disk, so that a reader that read the
// file before a write does not put its older text in place of the written one.
uint64_t WRITES_SAVED = 0;

// Longest bookkeeping texts of the updater and the review keys, in characters.
constexpr size_t SHORT_TEXT_MAX = 40;
constexpr size_t NEWS_TOLD_MAX = 70;
constexpr size_t UPDATE_PENDING_MAX = 90;
constexpr size_t REVOKED_KEYS_MAX = 1100;
constexpr size_t NEWS_SEEN_MAX = 1400;

// Keeps only the visible ASCII characters "!" to "~", at most `limit` of them.
std::string visible_ascii(std::string_view value, size_t limit)
{
    std::string kept;
    for (char character : value) {
        if (kept.size() == limit)
            break;
        if (character >= '!' && character <= '~')
            kept += character;
    }
    return kept;
}

template<typename Number>
std::optional<Number> parse_unsigned(std::string_view text)
{
    return parse_number<Number>(text);
}

// True when a value holds neither a line feed nor a carriage return. Values
// that do are skipped both when read and when written, so a value reads back
// as it was written.
bool single_line(std::string_view value)
{
    return value.find_first_of("\r\n") == std::string_view::npos;
}

struct Line {
    std::string_view key;
    std::string_view value;
};

std::vector<Line> split_lines(std::string_view text)
{
    std::vector<Line> lines;
    for (std::string_view raw : split_text(text, '\n')) {
        // A carriage return before the line feed is white space and goes with the trim.
        std::string_view line = trim_unicode_white_space(raw);
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        lines.push_back({ line.substr(0, equals), line.substr(equals + 1) });
    }
    return lines;
}

template<typename Enum>
Enum read_tree_enum(const SettingsMap& map, size_t index, std::string_view key)
{
    auto value = lookup_tree_key(map, index, key);
    if (!value)
        return static_cast<Enum>(0);
    return parse_stored_name<Enum>(*value).value_or(static_cast<Enum>(0));
}

TreeSettings read_tree(const SettingsMap& map, size_t index, uint8_t shown)
{
    TreeSettings tree;
    tree.shown = shown;

    tree.h = TREE_HEIGHT_DEFAULT;
    if (auto value = lookup_tree_key(map, index, "tree_h")) {
        auto height = parse_number<float>(trim_unicode_white_space(*value));
        if (height && std::isfinite(*height))
            tree.h = std::clamp(*height, TREE_HEIGHT_MIN, TREE_HEIGHT_MAX);
    }

    tree.set_tree_place(TreePlace::right());
    if (auto value = lookup_tree_key(map, index, "tree_place")) {
        std::string_view place = trim_unicode_white_space(*value);
        if (place == "left") {
            tree.set_tree_place(TreePlace::left());
        } else if (place != "right") {
            auto fraction = parse_number<float>(place);
            if (fraction && *fraction >= 0.0f && *fraction <= 1.0f)
                tree.set_tree_place(TreePlace::at(*fraction));
        }
    }

    tree.style = read_tree_enum<TreeStyle>(map, index, "tree_style");
    tree.needles = read_tree_enum<Needles>(map, index, "tree_needles");
    tree.lights = read_tree_enum<Lights>(map, index, "tree_lights");
    tree.ornaments = read_tree_enum<Ornaments>(map, index, "tree_ornaments");
    tree.garland = read_tree_enum<Garland>(map, index, "tree_garland");
    tree.topper = read_tree_enum<Topper>(map, index, "tree_topper");

    std::optional<LightPattern> pattern;
    if (auto value = lookup_tree_key(map, index, "tree_pattern"))
        pattern = parse_stored_name<LightPattern>(*value);
    if (!pattern) {
        // Older files only said whether the lights twinkle.
        auto twinkle = lookup_tree_key(map, index, "tree_twinkle");
        pattern = twinkle && *twinkle == "0" ? LightPattern::Steady : LightPattern::Twinkle;
    }
    tree.pattern = *pattern;
    return tree;
}

std::vector<size_t> read_tree_order(const SettingsMap& map, size_t count)
{
    std::vector<size_t> identity(count);
    for (size_t index = 0; index < count; ++index)
        identity[index] = index;
    auto found = map.find("tree_order");
    if (found == map.end())
        return identity;
    std::vector<std::string_view> pieces = split_text(found->second, ',');
    if (pieces.size() != count)
        return identity;
    std::vector<size_t> order;
    std::vector<bool> seen(count, false);
    for (std::string_view piece : pieces) {
        auto number = parse_unsigned<uint64_t>(trim_unicode_white_space(piece));
        if (!number || *number < 1 || *number > count || seen[*number - 1])
            return identity;
        seen[*number - 1] = true;
        order.push_back(static_cast<size_t>(*number - 1));
    }
    return order;
}

void read_trees(const SettingsMap& map, Settings& settings)
{
    size_t count = 1;
    if (auto found = map.find("tree_count"); found != map.end()) {
        auto number = parse_unsigned<uint64_t>(trim_unicode_white_space(found->second));
        if (number && *number > 0)
            count = *number > MAX_TREES ? MAX_TREES : static_cast<size_t>(*number);
    }
    auto shown_value = map.find("tree");
    uint8_t shown = shown_value != map.end() && shown_value->second == "1" ? 1 : 0;
    settings.trees.clear();
    for (size_t index = 0; index < count; ++index)
        settings.trees.push_back(read_tree(map, index, shown));
    settings.tree_order = read_tree_order(map, count);
}

void apply_line(Settings& settings, std::string_view key, std::string_view value)
{
    std::string_view trimmed = trim_unicode_white_space(value);
    if (key == "snowing")
        settings.snowing = value != "0";
    else if (key == "reports")
        settings.reports = value != "0";
    else if (key == "updates")
        settings.updates = value != "0";
    else if (key == "shy_snow")
        settings.shy_snow = value != "0";
    else if (key == "welcomed")
        settings.welcomed = value == "1";
    else if (key == "intro")
        settings.intro = value == "1";
    else if (key == "move_asked")
        settings.move_asked = value == "1";
    else if (key == "motion")
        settings.motion = value == "1";
    else if (key == "auto")
        settings.auto_amount = value == "1";
    else if (key == "renderer")
        settings.renderer = value == "cpu";
    else if (key == "place")
        settings.place = value == "city";
    else if (key == "intensity")
        settings.intensity = std::min<uint8_t>(parse_unsigned<uint8_t>(value).value_or(1), 3);
    else if (key == "snow") {
        for (std::string_view name : SNOW_KIND_NAMES) {
            if (trimmed == name)
                settings.snow = name;
        }
    } else if (key == "shy")
        settings.shy = trimmed == "hide" ? 1 : trimmed == "off" ? 2 : 0;
    else if (key == "bump")
        settings.bump = trimmed == "low" ? 0 : trimmed == "high" ? 2 : 1;
    else if (key == "tree_hints")
        settings.tree_hints = std::min<uint8_t>(parse_unsigned<uint8_t>(trimmed).value_or(0), 3);
    else if (key == "review_days")
        settings.review_days = parse_unsigned<uint32_t>(trimmed).value_or(0);
    else if (key == "review_day")
        settings.review_day = parse_unsigned<uint32_t>(trimmed).value_or(0);
    else if (key == "city")
        settings.city = filter_city(value);
    else if (key == "update_told")
        settings.update_told = visible_ascii(value, SHORT_TEXT_MAX);
    else if (key == "update_skip")
        settings.update_skip = visible_ascii(value, SHORT_TEXT_MAX);
    else if (key == "update_failed")
        settings.update_failed = visible_ascii(value, SHORT_TEXT_MAX);
    else if (key == "review_asked")
        settings.review_asked = visible_ascii(value, SHORT_TEXT_MAX);
    else if (key == "news_told")
        settings.news_told = visible_ascii(value, NEWS_TOLD_MAX);
    else if (key == "update_pending")
        settings.update_pending = visible_ascii(value, UPDATE_PENDING_MAX);
    else if (key == "revoked_keys")
        settings.revoked_keys = visible_ascii(value, REVOKED_KEYS_MAX);
    else if (key == "news_seen")
        settings.news_seen = visible_ascii(value, NEWS_SEEN_MAX);
    else if (key == "wallpaper") {
        if (single_line(trimmed))
            settings.wallpaper = trimmed;
    } else if (key.starts_with("mine.")) {
        auto screen = parse_unsigned<uint32_t>(key.substr(5));
        if (screen && !value.empty() && single_line(value))
            settings.mine.push_back({ *screen, std::string(value) });
    } else if (key.starts_with("mine_dark.")) {
        auto screen = parse_unsigned<uint32_t>(key.substr(10));
        if (screen && !value.empty() && single_line(value))
            settings.mine_dark.push_back({ *screen, std::string(value) });
    }
}

void add_line(std::string& text, std::string_view key, std::string_view value)
{
    // A line feed would end the line early and let the rest pass for another
    // key; a carriage return would not read back. Such a value is not written,
    // just as it is not read.
    if (!single_line(value))
        return;
    text += key;
    text += '=';
    text += value;
    text += '\n';
}

std::string tree_key(size_t index, std::string_view key)
{
    if (index == 0)
        return std::string(key);
    return "tree" + std::to_string(index + 1) + "_" + std::string(key.substr(5));
}


}

std::string_view snow_kind_name(uint8_t code)
{
    return SNOW_KIND_NAMES[std::min<size_t>(code, SNOW_KIND_NAMES.size() - 1)];
}

uint8_t snow_kind_code(std::string_view name)
{
    for (size_t code = 0; code < SNOW_KIND_NAMES.size(); ++code) {
        if (SNOW_KIND_NAMES[code] == name)
            return static_cast<uint8_t>(code);
    }
    return SNOW_KIND_FRESH;
}

std::string filter_city(std::string_view text)
{
    std::string kept;
    size_t characters = 0;
    size_t index = 0;
    while (index < text.size() && characters < CITY_MAX_CHARS) {
        char32_t code_point = 0;
        size_t length = decode_utf8_at(text, index, code_point);
        if (length == 0) {
            // Not UTF-8: the byte cannot be a character of a city name.
            ++index;
            continue;
        }
        bool control = code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
        if (!control) {
            kept.append(text.substr(index, length));
            ++characters;
        }
        index += length;
    }
    return std::string(trim_unicode_white_space(kept));
}

std::optional<std::string> lookup_tree_key(const SettingsMap& map, size_t index, std::string_view key)
{
    std::string name = index == 0 || !key.starts_with("tree_") ? std::string(key) : tree_key(index, key);
    auto found = map.find(name);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

Settings parse_settings(std::string_view text)
{
    std::vector<Line> lines = split_lines(text);
    SettingsMap map;
    for (const Line& line : lines)
        map.insert_or_assign(std::string(line.key), std::string(line.value));

    Settings settings;
    // The tree keys are not among these; they come from the map below.
    for (const Line& line : lines)
        apply_line(settings, line.key, line.value);
    read_trees(map, settings);
    return settings;
}

std::string settings_path() { return join_path(app_data_dir(), SETTINGS_FILE); }

namespace {

// The settings file's text, when it is there and can be read as settings.
struct SettingsText {
    std::optional<std::string> text;
    // As SettingsRead::unreadable.
    std::optional<std::string> unreadable;
};

SettingsText read_settings_text()
{
    SettingsText result;
    FileRead file = read_regular_file(settings_path(), SETTINGS_MAX_BYTES);
    if (file.text && is_valid_utf8(*file.text))
        result.text = std::move(file.text);
    else if (file.text)
        result.unreadable = "not UTF-8";
    else if (!file.missing)
        result.unreadable = file.error;
    return result;
}

}

SettingsRead read_settings_file()
{
    SettingsText read = read_settings_text();
    SettingsRead result;
    if (read.text)
        result.settings = parse_settings(*read.text);
    result.unreadable = std::move(read.unreadable);
    return result;
}

Settings load_settings()
{
    uint64_t writes_before = 0;
    {
        std::lock_guard guard(UNSAVED_LOCK);
        if (UNSAVED_TEXT)
            return parse_settings(*UNSAVED_TEXT);
        writes_before = WRITES_SAVED;
    }
    std::string path = settings_path();
    SettingsText read = read_settings_text();
    std::optional<std::string> known;
    {
        std::lock_guard guard(UNSAVED_LOCK);
        if (read.unreadable) {
            if (KNOWN_TEXT && KNOWN_TEXT->path == path)
                known = KNOWN_TEXT->text;
        } else if (WRITES_SAVED == writes_before) {
            if (read.text)
                KNOWN_TEXT = KnownText { path, *read.text };
            else
                KNOWN_TEXT.reset();
        }
    }
    {
        std::lock_guard guard(LOGGED_REASON_LOCK);
        if (read.unreadable && read.unreadable != LOGGED_REASON) {
            log_line(fmt::format("settings: can't read {}: {}; using {}", path, *read.unreadable,
                known ? "the settings last read or written" : "the defaults"));
        }
        LOGGED_REASON = read.unreadable;
    }
    if (read.text)
        return parse_settings(*read.text);
    return known ? parse_settings(*known) : Settings {};
}

void reset_settings_log_for_test()
{
    {
        std::lock_guard guard(LOGGED_REASON_LOCK);
        LOGGED_REASON.reset();
    }
    std::lock_guard guard(UNSAVED_LOCK);
    UNSAVED_TEXT.reset();
    LOGGED_WRITE_ERROR.reset();
    KNOWN_TEXT.reset();
}

std::string render_settings(const Settings& settings)
{
    auto flag = [](bool value) { return value ? "1" : "0"; };
    std::string text;
    add_line(text, "snowing", flag(settings.snowing));
    add_line(text, "intensity", std::to_string(settings.intensity));
    add_line(text, "renderer", settings.renderer ? "cpu" : "metal");
    add_line(text, "snow", settings.snow);
    add_line(text, "welcomed", flag(settings.welcomed));
    add_line(text, "intro", flag(settings.intro));
    add_line(text, "move_asked", flag(settings.move_asked));
    add_line(text, "motion", flag(settings.motion));
    add_line(text, "auto", flag(settings.auto_amount));
    add_line(text, "place", settings.place ? "city" : "mac");
    add_line(text, "city", filter_city(settings.city));
    add_line(text, "reports", flag(settings.reports));
    add_line(text, "updates", flag(settings.updates));
    add_line(text, "shy", settings.shy == 0 ? "share" : settings.shy == 1 ? "hide" : "off");
    add_line(text, "shy_snow", flag(settings.shy_snow));

    const std::pair<std::string_view, const std::string*> updater_keys[] = {
        { "update_told", &settings.update_told }, { "update_skip", &settings.update_skip },
        { "news_seen", &settings.news_seen }, { "news_told", &settings.news_told },
        { "revoked_keys", &settings.revoked_keys }, { "update_failed", &settings.update_failed },
        { "update_pending", &settings.update_pending },
    };
    for (const auto& [key, value] : updater_keys) {
        if (!value->empty())
            add_line(text, key, *value);
    }

    for (size_t index = 0; index < settings.trees.size(); ++index) {
        const TreeSettings& tree = settings.trees[index];
        if (index == 0)
            add_line(text, "tree", flag(tree.shown != 0));
        add_line(text, tree_key(index, "tree_h"), format_tree_fraction(tree.h));
        std::string place = tree.place == TreePlaceKind::Left ? "left"
            : tree.place == TreePlaceKind::At                 ? format_tree_fraction(tree.x)
                                                              : "right";
        add_line(text, tree_key(index, "tree_place"), place);
        add_line(text, tree_key(index, "tree_style"), stored_name(tree.style));
        add_line(text, tree_key(index, "tree_needles"), stored_name(tree.needles));
        add_line(text, tree_key(index, "tree_lights"), stored_name(tree.lights));
        add_line(text, tree_key(index, "tree_pattern"), stored_name(tree.pattern));
        add_line(text, tree_key(index, "tree_ornaments"), stored_name(tree.ornaments));
        add_line(text, tree_key(index, "tree_garland"), stored_name(tree.garland));
        add_line(text, tree_key(index, "tree_topper"), stored_name(tree.topper));
    }
    if (settings.trees.size() >= 2) {
        add_line(text, "tree_count", std::to_string(settings.trees.size()));
        std::string order;
        for (size_t index : settings.tree_order) {
            if (!order.empty())
                order += ',';
            order += std::to_string(index + 1);
        }
        add_line(text, "tree_order", order);
    }

    if (settings.tree_hints != 0)
        add_line(text, "tree_hints", std::to_string(settings.tree_hints));
    if (settings.bump != 1)
        add_line(text, "bump", settings.bump == 0 ? "low" : "high");
    // Each review key on its own: a day kept while the count is 0 must not be lost.
    if (settings.review_days != 0)
        add_line(text, "review_days", std::to_string(settings.review_days));
    if (settings.review_day != 0)
        add_line(text, "review_day", std::to_string(settings.review_day));
    if (!settings.review_asked.empty())
        add_line(text, "review_asked", settings.review_asked);
    if (!settings.wallpaper.empty())
        add_line(text, "wallpaper", settings.wallpaper);
    for (const ScreenPicture& picture : settings.mine)
        add_line(text, "mine." + std::to_string(picture.screen), picture.path);
    for (const ScreenPicture& picture : settings.mine_dark)
        add_line(text, "mine_dark." + std::to_string(picture.screen), picture.path);
    return text;
}

void write_settings(const Settings& settings)
{
    std::string text = render_settings(settings);
    std::string folder = app_data_dir();
    std::string path = join_path(folder, SETTINGS_FILE);
    {
        // Whatever happens below, this text is what the program now runs
        // with until it reaches the disk.
        std::lock_guard guard(UNSAVED_LOCK);
        UNSAVED_TEXT = text;
    }
    // The file's text may hold the user's settings even when this process
    // cannot read them (a hand edit in another encoding, a file swapped for
    // something else): it is kept, never replaced by the defaults. The new
    // file takes the kept one's permissions.
    mode_t mode = 0666;
    if (auto unreadable = read_settings_text().unreadable) {
        KeptAside kept = keep_unreadable_file(path, join_path(folder, SETTINGS_UNREADABLE_FILE), *unreadable);
        if (!kept.path_free) {
            // Refused the same way at every change: said once, as a failed
            // write is, until the reason changes or a save succeeds.
            std::lock_guard guard(UNSAVED_LOCK);
            if (kept.note && kept.note != LOGGED_WRITE_ERROR)
                log_line("settings: " + *kept.note);
            LOGGED_WRITE_ERROR = kept.note;
            return;
        }
        if (kept.note)
            log_line("settings: " + *kept.note);
        mode = kept.mode.value_or(mode);
    }
    std::optional<std::string> error = replace_file(path, text, mode);
    std::lock_guard guard(UNSAVED_LOCK);
    if (!error) {
        UNSAVED_TEXT.reset();
        KNOWN_TEXT = KnownText { path, std::move(text) };
        ++WRITES_SAVED;
        if (LOGGED_WRITE_ERROR)
            log_line("settings: saved " + path);
        LOGGED_WRITE_ERROR.reset();
        return;
    }
    // A full disk fails every change the same way: one line until the
    // reason changes or a save succeeds.
    if (error != LOGGED_WRITE_ERROR)
        log_line(fmt::format("settings: {}; the changes are kept until they can be saved", *error));
    LOGGED_WRITE_ERROR = error;
}

namespace {

// The caller holds SETTINGS_LOCK.
void write_unsaved_settings()
{
    std::optional<std::string> text;
    {
        std::lock_guard guard(UNSAVED_LOCK);
        text = UNSAVED_TEXT;
    }
    if (text)
        write_settings(parse_settings(*text));
}

}

void save_unsaved_settings()
{
    std::lock_guard settings_guard(SETTINGS_LOCK);
    write_unsaved_settings();
}

bool save_unsaved_settings_unless_busy()
{
    std::unique_lock settings_guard(SETTINGS_LOCK, std::try_to_lock);
    if (!settings_guard.owns_lock())
        return false;
    write_unsaved_settings();
    return true;
}

bool has_unsaved_settings()
{
    std::lock_guard guard(UNSAVED_LOCK);
    return UNSAVED_TEXT.has_value();
}

}
