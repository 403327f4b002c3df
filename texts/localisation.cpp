// Text lookup and the choice of the interface language.

#include "texts/localisation.h"

#include "config/options.h"
#include "base/paths.h"
#include "texts/text_tables.h"
#include "config/user_defaults.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tovrin {

namespace {

// Must differ from every `Lang` value cast to int, because both atomics below hold either such a
// value or this mark.
constexpr int UNDECIDED = -1;

// The mutex serialises the decision and the reset, while readers of a decided language touch only
// the atomic. The published code has a slot of its own, so deciding the language does not yet
// change `ui_language_code`.
struct LocalisationState {
    std::mutex lock;
    // `UI_LANGUAGE` and `UI_LANGUAGE_CODE` as a `Lang` value, or UNDECIDED.
    std::atomic<int> language { UNDECIDED };
    std::atomic<int> published_code { UNDECIDED };
};

LocalisationState& localisation_state()
{
    // A function-local static is built at first use, safely across threads, so a lookup made
    // during another file's static initialisation still finds it ready.
    static LocalisationState state;
    return state;
}

// What one environment variable says: nothing when it is unset or empty or
// names the C locale; otherwise the language of its first entry, with the
// locale's codeset and modifier ("fr_FR.UTF-8@euro") set aside.
std::optional<Lang> language_from_environment_value(std::string_view value)
{
    // "ja_JP:fr" gives "ja_JP", and ":fr" gives an empty name. The later entries are never tried.
    std::string_view first = value.substr(0, value.find(':'));
    std::string_view name = first.substr(0, first.find_first_of(".@"));
    // Cutting the codeset first lets "C.UTF-8" match "C" here.
    if (name.empty() || name == "C" || name == "POSIX")
        return std::nullopt;
    return parse_language_code(name);
}

std::optional<std::string> process_environment(std::string_view name)
{
    // A view need not end in NUL, which `getenv` requires, hence the temporary string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}

std::span<const TranslationRow> main_text_table()
{
    return english_ukrainian_text_table();
}

std::span<const LanguageTextRow> language_text_table(Lang lang)
{
    switch (lang) {
    case Lang::Ja: return japanese_text_table();
    case Lang::Pl: return polish_text_table();
    case Lang::Es: return spanish_text_table();
    case Lang::Fr: return french_text_table();
    case Lang::En:
    case Lang::Uk:
        break;
    }
    return {};
}

std::string_view lookup_text(Lang lang, std::string_view key)
{
    return find_text(main_text_table(), language_text_table(lang), lang, key);
}

std::string_view find_text(std::span<const TranslationRow> main, std::span<const LanguageTextRow> language, Lang lang,
    std::string_view key)
{
    const TranslationRow* main_row = nullptr;
    for (const TranslationRow& row : main) {
        if (row.key == key) {
            main_row = &row;
            break;
        }
    }
    // The returned view then points at the caller's own characters and lives only as long as they
    // do.
    if (main_row == nullptr)
        return key;
    if (lang == Lang::En)
        return main_row->en;
    if (lang == Lang::Uk)
        return main_row->uk;
    for (const LanguageTextRow& row : language) {
        if (row.key == key)
            return row.text;
    }
    return main_row->en;
}

std::string_view tr_str(std::string_view key)
{
    return lookup_text(ui_language(), key);
}

std::string tr(std::string_view key)
{
    return std::string(tr_str(key));
}

std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value)
{
    // An empty placeholder would be found at `start` every time without moving it on, and the loop
    // would never end.
    if (placeholder.empty())
        return std::string(text);
    std::string result;
    size_t start = 0;
    while (true) {
        size_t found = text.find(placeholder, start);
        // For "{n} of {n}" with "3", the matches at 0 and 7 append "", "3", " of " and "3".
        // `start` is then 10, the text's length, where `substr` still gives an empty tail.
        result.append(text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start));
        if (found == std::string_view::npos)
            return result;
        result.append(value);
        start = found + placeholder.size();
    }
}

Lang choose_ui_language(const LanguageSources& sources)
{
    if (sources.option)
        return *sources.option;
    // A stored preference settles the matter even when its language is unsupported: "pt-BR" gives
    // English and the environment is not asked.
    if (sources.preferred)
        return parse_language_code(*sources.preferred);
    // Calling an empty `std::function` would throw, so sources without an environment skip this
    // step.
    if (sources.environment) {
        for (std::string_view name : LANGUAGE_ENVIRONMENT_VARIABLES) {
            std::optional<std::string> value = sources.environment(name);
            if (!value)
                continue;
            if (std::optional<Lang> lang = language_from_environment_value(*value))
                return *lang;
        }
    }
    return Lang::En;
}

void detect_ui_language()
{
    LocalisationState& state = localisation_state();
    std::lock_guard guard(state.lock);
    // Checked again under the lock, since another thread may have decided while this one waited.
    // The lock is held until the store and is not recursive, so nothing called in between may look
    // up a text in the undecided interface language.
    if (state.language.load(std::memory_order_acquire) != UNDECIDED)
        return;
    LanguageSources sources;
    sources.option = OPTS->lang;
    sources.preferred = read_preferred_language(user_defaults_path(app_data_dir()));
    sources.environment = process_environment;
    Lang lang = choose_ui_language(sources);
    state.language.store(static_cast<int>(lang), std::memory_order_release);
}

Lang ui_language()
{
    LocalisationState& state = localisation_state();
    int value = state.language.load(std::memory_order_acquire);
    if (value == UNDECIDED) {
        detect_ui_language();
        value = state.language.load(std::memory_order_acquire);
    }
    return static_cast<Lang>(value);
}

void publish_ui_language_code()
{
    int lang = static_cast<int>(ui_language());
    int expected = UNDECIDED;
    // The exchange succeeds only from UNDECIDED, so the first published code stays.
    localisation_state().published_code.compare_exchange_strong(expected, lang, std::memory_order_acq_rel);
}

std::string_view ui_language_code()
{
    int value = localisation_state().published_code.load(std::memory_order_acquire);
    if (value == UNDECIDED)
        return "en";
    return lang_code(static_cast<Lang>(value));
}

void reset_localisation_for_test()
{
    LocalisationState& state = localisation_state();
    std::lock_guard guard(state.lock);
    state.language.store(UNDECIDED);
    state.published_code.store(UNDECIDED);
}

ScopedUiLanguage::ScopedUiLanguage(Lang lang)
{
    // Clears the published code as well; storing the language directly then keeps detection from
    // running.
    reset_localisation_for_test();
    localisation_state().language.store(static_cast<int>(lang));
}

ScopedUiLanguage::~ScopedUiLanguage()
{
    reset_localisation_for_test();
}

}
