#pragma once
// The application's own user defaults: a small JSON object in the file
// "defaults.json" in the application-data folder. It holds what the settings
// file does not: today the interface language the user picked, under the key
// `AppleLanguages` as an array of language codes (the first one counts).

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr std::string_view USER_DEFAULTS_FILE = "defaults.json";
inline constexpr std::string_view APPLE_LANGUAGES_KEY = "AppleLanguages";
// A defaults file that could not be read is kept under this added suffix
// before a new one is written; when that name is taken, under the lowest
// free of ".unreadable.2" to ".unreadable.9" (see keep_unreadable_file).
inline constexpr std::string_view USER_DEFAULTS_UNREADABLE_SUFFIX = ".unreadable";

// <folder>/defaults.json
std::string user_defaults_path(std::string_view app_data_folder);

// The first entry of `AppleLanguages`, when the file holds an object whose
// value under that key is an array that begins with a string. A missing or
// unreadable file, another JSON type or an empty array give none.
std::optional<std::string> read_preferred_language(const std::string& path);

// Sets `AppleLanguages` to an array holding only `code`, keeping every other
// key of the file. A file that could not be read is first kept beside it
// (see USER_DEFAULTS_UNREADABLE_SUFFIX). Returns the error text when the file
// cannot be written, or when an unreadable one cannot be kept.
std::optional<std::string> store_preferred_language(const std::string& path, std::string_view code);

// Removes `AppleLanguages` (the language follows the system again), keeping
// every other key, as store_preferred_language keeps them.
std::optional<std::string> clear_preferred_language(const std::string& path);

}
