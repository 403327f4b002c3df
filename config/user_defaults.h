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

// <folder>/defaults.json
std::string user_defaults_path(std::string_view app_data_folder);

// The first entry of `AppleLanguages`, when the file holds an object whose
// value under that key is an array that begins with a string. A missing or
// unreadable file, another JSON type or an empty array give none.
std::optional<std::string> read_preferred_language(const std::string& path);

// Sets `AppleLanguages` to an array holding only `code`, keeping every other
// key of the file. Returns the error text when the file cannot be written.
std::optional<std::string> store_preferred_language(const std::string& path, std::string_view code);

// Removes `AppleLanguages` (the language follows the system again), keeping
// every other key. Returns the error text when the file cannot be written.
std::optional<std::string> clear_preferred_language(const std::string& path);

}
