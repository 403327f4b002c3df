#pragma once
// The interface languages.

#include <cstdint>
#include <string_view>

namespace tovrin {

enum class Lang : uint8_t {
    En = 0,
    Uk = 1,
    Ja = 2,
    Pl = 3,
    Es = 4,
    Fr = 5,
};

inline constexpr Lang ALL_LANGS[] = { Lang::En, Lang::Uk, Lang::Ja, Lang::Pl, Lang::Es, Lang::Fr };

// The two-letter ISO 639-1 code: "en", "uk", "ja", "pl", "es", "fr".
std::string_view lang_code(Lang lang);

// The variant's name as debug texts show it: "En", "Uk", "Ja", "Pl", "Es", "Fr".
std::string_view lang_variant_name(Lang lang);

// "fr-CA", "FR" and "es_419" give French, French and Spanish; anything that is
// not one of the six languages gives English.
Lang parse_language_code(std::string_view code);

}
