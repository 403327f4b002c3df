/*
 * Checks that language codes resolve by the part before '-' or '_', in either case, and that
 * empty, unknown or longer codes such as "fra" give English.
 */
#include "config/lang.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ParseLanguageCode, TakesTheLanguageBeforeTheRegionCaseInsensitively)
{
    struct Case {
        std::string_view code;
        Lang lang;
    };
    const Case cases[] = {
        { "fr-CA", Lang::Fr }, { "FR", Lang::Fr }, { "es_419", Lang::Es }, { "uk", Lang::Uk },
        { "ja-JP", Lang::Ja }, { "pl", Lang::Pl }, { "pt-BR", Lang::En }, { "zh-Hans", Lang::En },
        { "", Lang::En }, { "-fr", Lang::En }, { "fra", Lang::En },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_language_code(c.code), c.lang) << c.code;
    EXPECT_EQ(lang_code(Lang::Uk), "uk");
}

}
}
