// Language codes of the interface languages.

#include "config/lang.h"

#include <string>

namespace tovrin {

std::string_view lang_code(Lang lang)
{
    switch (lang) {
    case Lang::En: return "en";
    case Lang::Uk: return "uk";
    case Lang::Ja: return "ja";
    case Lang::Pl: return "pl";
    case Lang::Es: return "es";
    case Lang::Fr: return "fr";
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new language lacks its line.
    return "en";
}

std::string_view lang_variant_name(Lang lang)
{
    switch (lang) {
    case Lang::En: return "En";
    case Lang::Uk: return "Uk";
    case Lang::Ja: return "Ja";
    case Lang::Pl: return "Pl";
    case Lang::Es: return "Es";
    case Lang::Fr: return "Fr";
    }
    return "En";
}

Lang parse_language_code(std::string_view code)
{
    // Without a separator the position is npos and substr takes the whole code; "fr-CA" is cut to
    // "fr".
    size_t cut = code.find_first_of("_-");
    std::string base(code.substr(0, cut));
    // Lowers ASCII letters only, whatever the locale.
    for (char& character : base) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    // A new language is recognised only once it is in ALL_LANGS too.
    for (Lang lang : ALL_LANGS) {
        if (base == lang_code(lang))
            return lang;
    }
    return Lang::En;
}

}
