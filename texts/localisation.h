#pragma once
// Every text the user sees comes from the built-in tables here, in six
// languages. The interface language is decided once per process; a lookup
// falls back to English when a language lacks a key, and gives the key
// itself when no table knows it. Texts keep their "{v}"-style placeholders:
// the callers fill them in.

#include "config/lang.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrin {

// A row of the main table: the key with its English and Ukrainian texts.
struct TranslationRow {
    std::string_view key;
    std::string_view en;
    std::string_view uk;
};

// A row of one of the Japanese, Polish, Spanish and French tables.
struct LanguageTextRow {
    std::string_view key;
    std::string_view text;
};

inline constexpr size_t TEXT_KEY_COUNT = 235;

// The main table, in its fixed key order.
std::span<const TranslationRow> main_text_table();

// The table of Japanese, Polish, Spanish or French; empty for English and
// Ukrainian, whose texts are columns of the main table.
std::span<const LanguageTextRow> language_text_table(Lang lang);

// The text of `key` in `lang`: English when that language has no row for the
// key, the key itself when the main table has none.
std::string_view lookup_text(Lang lang, std::string_view key);

// The same search over given tables: `main` for the key and its English and
// Ukrainian texts, `language` for the other languages' text.
std::string_view find_text(std::span<const TranslationRow> main, std::span<const LanguageTextRow> language, Lang lang,
    std::string_view key);

// The text of `key` in the interface language (`UI_LANGUAGE`). A view into the
// constant tables, or `key` itself when it is unknown. Any thread.
std::string_view tr_str(std::string_view key);

// The same lookup as an owned text, the way the toolkit takes it: GTK wants
// NUL-terminated UTF-8, which `c_str()` of the result is.
std::string tr(std::string_view key);

// `text` with every `placeholder` ("{city}") replaced by `value`, from left to
// right; an inserted value is never searched again.
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value);

// What the interface language is decided from, in order of precedence.
struct LanguageSources {
    std::optional<Lang> option;                   // "--lang"
    std::optional<std::string> preferred;          // first entry of `AppleLanguages` in our defaults
    std::function<std::optional<std::string>(std::string_view name)> environment;  // getenv
};

// The environment variables that name the user's language, in the order they
// are consulted.
inline constexpr std::string_view LANGUAGE_ENVIRONMENT_VARIABLES[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };

// The decision itself: the option, else the defaults entry, else the first
// environment variable that states a preference (the first entry of a colon
// list; unset, empty, "C" and "POSIX" state none), else English.
Lang choose_ui_language(const LanguageSources& sources);

// The once-initialiser of `UI_LANGUAGE`: gathers the real sources (`OPTS`,
// the defaults file in the application-data folder, the environment) and
// stores the decision unless one is stored already.
void detect_ui_language();

// `UI_LANGUAGE`: the interface language, decided at the first call on any
// thread (the others wait for it) and fixed for the life of the process.
Lang ui_language();

// Sets `UI_LANGUAGE_CODE` to the two-letter code of `UI_LANGUAGE`, deciding
// the language first when needed; does nothing once the code is set.
void publish_ui_language_code();

// `UI_LANGUAGE_CODE`: "en", "uk", "ja", "pl", "es" or "fr"; "en" until
// `publish_ui_language_code` has run.
std::string_view ui_language_code();

// Forgets the decided language and code, so the next lookup decides again.
void reset_localisation_for_test();

// Fixes `UI_LANGUAGE` (and its code) for the life of the object, then forgets
// both again.
class ScopedUiLanguage {
public:
    explicit ScopedUiLanguage(Lang lang);
    ~ScopedUiLanguage();
    ScopedUiLanguage(const ScopedUiLanguage&) = delete;
    ScopedUiLanguage& operator=(const ScopedUiLanguage&) = delete;
};

}
