// The defaults file: read whole, changed key by key, and replaced atomically
// through a temporary file so that a reader never sees half of it.

#include "config/user_defaults.h"

#include "base/file_io.h"
#include "base/log.h"

#include "base/paths.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <mutex>

namespace tovrin {

namespace {

// A defaults file is a few lines of JSON; anything this large is not one.
constexpr size_t USER_DEFAULTS_MAX_BYTES = 1024 * 1024;
// Nor is anything nested this deep; the bound keeps the memory and the
// recursion of handling such a file small.
constexpr int USER_DEFAULTS_MAX_DEPTH = 16;

using Json = nlohmann::json;

// The last unreadable-file reason logged, so that a file that stays broken
// is logged once and not at every look at the language.
std::mutex LOGGED_REASON_LOCK;
std::optional<std::string> LOGGED_REASON;

struct DefaultsRead {
    Json defaults = Json::object();
    // Why a file that is there could not be used: its keys would be lost if
    // it were written over.
    std::optional<std::string> unreadable;
};

DefaultsRead read_defaults_file(const std::string& path)
{
    FileRead file = read_regular_file(path, USER_DEFAULTS_MAX_BYTES);
    if (!file.text)
        return { Json::object(), file.missing ? std::nullopt : std::optional<std::string>(file.error) };
    bool too_deep = false;
    Json parsed = Json::parse(
        *file.text,
        [&too_deep](int depth, Json::parse_event_t, Json&) {
            too_deep = too_deep || depth > USER_DEFAULTS_MAX_DEPTH;
            // Nothing of a file nested too deep is kept.
            return !too_deep;
        },
        false);
    if (too_deep)
        return { Json::object(), fmt::format("nested deeper than {} levels", USER_DEFAULTS_MAX_DEPTH) };
    if (parsed.is_discarded())
        return { Json::object(), "not JSON" };
    if (!parsed.is_object())
        return { Json::object(), "not a JSON object" };
    return { std::move(parsed), std::nullopt };
}

// The file's object; anything else (no file, broken JSON, another type)
// counts as an empty set of defaults. Why a file that is there could not be
// used is logged, once until the reason changes.
DefaultsRead read_defaults(const std::string& path)
{
    DefaultsRead read = read_defaults_file(path);
    std::lock_guard guard(LOGGED_REASON_LOCK);
    if (read.unreadable && read.unreadable != LOGGED_REASON)
        log_line(fmt::format("defaults: can't read {}: {}; using the system's language", path, *read.unreadable));
    LOGGED_REASON = read.unreadable;
    return read;
}

// Before a file that could not be read is replaced, it is kept beside it
// under its own name, never over an earlier one; the new file takes its
// permissions (`mode`). The error text when it cannot be kept (and must not
// be replaced).
std::optional<std::string> keep_unreadable(const std::string& path, const DefaultsRead& read, mode_t& mode)
{
    if (!read.unreadable)
        return std::nullopt;
    KeptAside kept = keep_unreadable_file(path, path + std::string(USER_DEFAULTS_UNREADABLE_SUFFIX), *read.unreadable);
    if (!kept.path_free)
        return kept.note;
    if (kept.note)
        log_line("defaults: " + *kept.note);
    mode = kept.mode.value_or(mode);
    return std::nullopt;
}

std::optional<std::string> write_defaults(const std::string& path, const Json& defaults, mode_t mode)
{
    // Compact: indented text grows with the square of the nesting.
    std::string text = defaults.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    return replace_file(path, text, mode);
}

}

std::string user_defaults_path(std::string_view app_data_folder)
{
    return join_path(app_data_folder, USER_DEFAULTS_FILE);
}

std::optional<std::string> read_preferred_language(const std::string& path)
{
    Json defaults = read_defaults(path).defaults;
    auto entry = defaults.find(std::string(APPLE_LANGUAGES_KEY));
    if (entry == defaults.end() || !entry->is_array() || entry->empty())
        return std::nullopt;
    const Json& first = entry->front();
    if (!first.is_string())
        return std::nullopt;
    return first.get<std::string>();
}

std::optional<std::string> store_preferred_language(const std::string& path, std::string_view code)
{
    DefaultsRead read = read_defaults(path);
    mode_t mode = 0666;
    if (auto error = keep_unreadable(path, read, mode))
        return error;
    read.defaults[std::string(APPLE_LANGUAGES_KEY)] = Json::array({ std::string(code) });
    return write_defaults(path, read.defaults, mode);
}

std::optional<std::string> clear_preferred_language(const std::string& path)
{
    DefaultsRead read = read_defaults(path);
    mode_t mode = 0666;
    if (auto error = keep_unreadable(path, read, mode))
        return error;
    read.defaults.erase(std::string(APPLE_LANGUAGES_KEY));
    return write_defaults(path, read.defaults, mode);
}

}
