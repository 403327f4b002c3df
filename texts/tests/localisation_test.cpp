/*
 * Checks the built-in text tables, the lookup with its fallbacks, the choice of the interface
 * language and the filling of placeholders. The table tests walk the real tables or pass a
 * language to `lookup_text`, so they do not depend on the process-wide language. The tests of that
 * language share one fixture, which resets the stored decision and the options around each test,
 * because a decision once made would otherwise carry over to the next. Where a test needs a
 * defaults file or locale variables, it sets up a temporary home or a scoped environment before
 * the first lookup, since that lookup fixes the language.
 */
#include "texts/localisation.h"

#include "config/options.h"
#include "base/paths.h"
#include "base/text.h"
#include "config/user_defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

// The keys in the order the main table must hold them.
constexpr std::string_view EXPECTED_KEYS[] = {
    "menu.snowing", "menu.light", "menu.medium", "menu.heavy", "menu.blizzard", "menu.auto", "menu.clear", "menu.shy",
    "menu.shy_share", "menu.shy_hide", "menu.shy_off", "menu.shy_snow", "menu.settings", "menu.quit", "menu.close",
    "menu.edit", "menu.undo", "menu.redo", "menu.cut", "menu.copy", "menu.paste", "menu.selectall", "amount.light",
    "amount.medium", "amount.heavy", "amount.blizzard", "amount.auto", "dmg.drag", "move.title", "move.body",
    "move.ok", "move.failed", "move.dismiss", "wiz.continue", "wiz.not_now", "wiz.step_of", "wiz.welcome.title",
    "wiz.welcome.body", "wiz.balls.title", "wiz.balls.body", "wiz.balls.without", "wiz.balls.button",
    "wiz.motion.title", "wiz.motion.body", "wiz.motion.without", "wiz.motion.button", "wiz.weather.title",
    "wiz.weather.body", "wiz.weather.without", "wiz.weather.button", "wiz.done.title", "wiz.done.body",
    "wiz.done.button", "set.title", "set.snow", "set.reactions", "set.general", "set.amount", "set.type",
    "type.dry_powder", "type.fresh", "type.settled", "type.wet_sticky", "type.icy", "type.dry_powder.desc",
    "type.fresh.desc", "type.settled.desc", "type.wet_sticky.desc", "type.icy.desc", "set.type_auto", "set.where",
    "set.where.mac", "set.where.city", "set.city_hint", "set.outside", "set.outside.city", "set.credit",
    "set.reason.waiting", "set.reason.nolocation", "set.reason.denied", "set.reason.nocity", "set.reason.offline",
    "set.where.here", "set.reason.notfound", "set.credit.osm", "set.city_find", "set.city_how", "set.city_looking",
    "set.city_notfound", "set.city_offline", "wx.none", "wx.light", "wx.medium", "wx.heavy", "wx.blizzard", "wx.calm",
    "wx.wind.n", "wx.wind.ne", "wx.wind.e", "wx.wind.se", "wx.wind.s", "wx.wind.sw", "wx.wind.w", "wx.wind.nw",
    "plist.location", "set.clear", "set.snowballs", "set.balls_howto", "set.allowed", "set.allow", "set.starting",
    "set.move_first", "set.motion", "set.bump", "set.bump.low", "set.bump.normal", "set.bump.high",
    "set.helper_installed", "set.helper_missing", "set.helper_remove", "set.helper_remove_title",
    "set.helper_remove_body", "set.helper_remove_ok", "set.helper_old_title", "set.helper_old_body",
    "set.helper_reinstall", "set.helper_refused_title", "set.helper_refused_body", "set.cancel", "set.login",
    "set.reports", "set.updates", "set.update_check", "set.update_restart", "upd.checking", "upd.latest",
    "upd.failed", "upd.ready", "upd.ready.title", "upd.ready.body", "upd.available", "upd.available.title",
    "upd.available.mac", "upd.done", "upd.rolled_back", "upd.menu_restart", "upd.download", "upd.later", "upd.skip",
    "news.open", "news.close", "set.welcome_again", "set.open", "set.wallpaper", "set.language", "lang.system",
    "lang.restart_title", "lang.restart_body", "lang.restart", "lang.later", "dup.title", "dup.body", "dup.ok",
    "wall.mine", "wall.village", "wall.chalet", "wall.oldtown", "wall.lodge", "wall.cottage", "wall.toy",
    "wall.meadow", "plist.accessibility", "set.tree", "tree.on", "tree.size", "tree.size_note", "tree.small",
    "tree.medium", "tree.large", "tree.custom", "tree.place", "tree.place_note", "tree.left", "tree.right",
    "tree.needles", "tree.n.pine", "tree.n.spruce", "tree.n.frosted", "tree.n.gold", "tree.lights", "tree.l.warm",
    "tree.l.colorful", "tree.l.icy", "tree.l.off", "tree.style", "tree.s.fir", "tree.s.nordic", "tree.s.storybook",
    "tree.garland", "tree.g.none", "tree.g.ribbon", "tree.g.tinsel", "tree.g.pearls", "tree.pattern",
    "tree.p.steady", "tree.p.twinkle", "tree.p.breathe", "tree.p.chase", "tree.ornaments", "tree.o.baubles",
    "tree.o.candy", "tree.o.snowflakes", "tree.o.none", "tree.topper", "tree.t.star", "tree.t.snowflake",
    "tree.t.angel", "tree.t.none", "tree.edit", "tree.edit_note", "tree.edit_button", "tree.surprise", "tree.add",
    "tree.remove", "tree.count_one", "tree.count_other", "tree.done", "tree.covered", "tree.edit_hint",
    "menu.edit_tree", "set.wallpaper_unavailable", "upd.no_check", "wiz.done.body_no_tray", "set.snowballs_note",
    "set.no_reports",
};

// The placeholders callers fill in; a text holds no other braces.
const std::set<std::string> KNOWN_PLACEHOLDERS = { "{v}", "{cur}", "{n}", "{m}", "{city}", "{snow}", "{temp}",
    "{wind}", "{bin}", "{plist}" };

// The languages with a table of their own. English and Ukrainian are columns of the main table, so
// `language_text_table` is empty for them.
constexpr Lang TABLE_LANGS[] = { Lang::Ja, Lang::Pl, Lang::Es, Lang::Fr };

// Every "{...}" of a text, as a sorted list so that counts compare too. A brace
// without its partner is kept as it stands, so that it shows in a comparison.
std::vector<std::string> placeholders_of(std::string_view text)
{
    std::vector<std::string> found;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '{') {
            // Without a closing brace only the "{" itself is kept, so "Tovrin {v" yields "{" and
            // cannot equal the "{v}" of a complete text.
            size_t close = text.find('}', index);
            found.emplace_back(text.substr(index, close == std::string_view::npos ? 1 : close - index + 1));
        } else if (text[index] == '}' && (index == 0 || found.empty() || found.back().back() != '}')) {
            // The loop goes on character by character and meets the closing brace of a placeholder
            // it has just stored. The last entry ending in "}" tells that this brace is already
            // accounted for. In "Tovrin }" nothing has been stored yet, so the brace is recorded
            // by itself.
            found.emplace_back("}");
        }
    }
    // Sorting lets a translation put its placeholders in another order than English does, while a
    // missing or repeated one still changes the list.
    std::sort(found.begin(), found.end());
    return found;
}

// Every text of a language in table order, with its key.
std::vector<std::pair<std::string_view, std::string_view>> texts_of(Lang lang)
{
    // The views point into the tables, so the list stays usable after the call. It reads the rows
    // directly, without the English fallback of `find_text`, which would hide a missing
    // translation.
    std::vector<std::pair<std::string_view, std::string_view>> texts;
    if (lang == Lang::En || lang == Lang::Uk) {
        for (const TranslationRow& row : main_text_table())
            texts.emplace_back(row.key, lang == Lang::En ? row.en : row.uk);
    } else {
        for (const LanguageTextRow& row : language_text_table(lang))
            texts.emplace_back(row.key, row.text);
    }
    return texts;
}

// A new key has to be added at the same position in the main table and in `EXPECTED_KEYS`, and
// `TEXT_KEY_COUNT` has to grow with them.
TEST(TextTables, MainTableHoldsEveryKeyOnceInItsOrder)
{
    std::span<const TranslationRow> table = main_text_table();
    // Fatal on purpose: the loop below indexes `EXPECTED_KEYS` by the table's size and would run
    // past its end if the table were longer.
    ASSERT_EQ(table.size(), std::size(EXPECTED_KEYS));
    ASSERT_EQ(table.size(), TEXT_KEY_COUNT);
    for (size_t index = 0; index < table.size(); ++index)
        EXPECT_EQ(table[index].key, EXPECTED_KEYS[index]) << "row " << index;
}

TEST(TextTables, EveryLanguageTableHoldsEveryKeyOfTheMainTableOnce)
{
    std::set<std::string_view> main_keys(std::begin(EXPECTED_KEYS), std::end(EXPECTED_KEYS));
    for (Lang lang : TABLE_LANGS) {
        // Counting in a map finds a repeated key, which `find_text` would never reveal because it
        // stops at the first matching row. The two loops that follow compare the key sets in both
        // directions: no key too many, and none missing.
        std::map<std::string_view, int> seen;
        for (const LanguageTextRow& row : language_text_table(lang))
            ++seen[row.key];
        for (const auto& [key, count] : seen) {
            EXPECT_EQ(count, 1) << lang_code(lang) << " repeats " << key;
            EXPECT_TRUE(main_keys.contains(key)) << lang_code(lang) << " has a key the main table lacks: " << key;
        }
        for (std::string_view key : main_keys)
            EXPECT_TRUE(seen.contains(key)) << lang_code(lang) << " lacks " << key;
    }
    EXPECT_TRUE(language_text_table(Lang::En).empty());
    EXPECT_TRUE(language_text_table(Lang::Uk).empty());
}

TEST(TextTables, NoTextIsEmptyBrokenOrAKeyEcho)
{
    for (Lang lang : ALL_LANGS) {
        for (const auto& [key, text] : texts_of(lang)) {
            EXPECT_FALSE(text.empty()) << lang_code(lang) << " " << key;
            EXPECT_TRUE(is_valid_utf8(text)) << lang_code(lang) << " " << key;
            // A text equal to its key would look on screen just like a failed lookup, for which
            // `find_text` gives the key back.
            EXPECT_NE(text, key) << lang_code(lang) << " echoes its key";
            EXPECT_EQ(trim_unicode_white_space(text), text) << lang_code(lang) << " " << key << " has outer blanks";
            EXPECT_EQ(text.find("  "), std::string_view::npos) << lang_code(lang) << " " << key << " has a double blank";
        }
    }
}

TEST(TextTables, EveryTranslationCarriesExactlyThePlaceholdersOfItsEnglishText)
{
    std::map<std::string_view, std::vector<std::string>> english;
    for (const TranslationRow& row : main_text_table()) {
        // Collects the English placeholders first, as the measure for the other languages, and
        // checks each against the known names. A misspelt name in the English text would otherwise
        // be accepted as long as the translations repeated it.
        english[row.key] = placeholders_of(row.en);
        for (const std::string& placeholder : english[row.key])
            EXPECT_TRUE(KNOWN_PLACEHOLDERS.contains(placeholder)) << row.key << " has " << placeholder;
    }
    // English is compared with itself here, which is harmless. A key absent from the main table
    // would get an empty list from `english[key]`, so any placeholder in its text would be
    // reported.
    for (Lang lang : ALL_LANGS) {
        for (const auto& [key, text] : texts_of(lang))
            EXPECT_EQ(placeholders_of(text), english[key]) << lang_code(lang) << " " << key << ": " << text;
    }
    // The counts matter, not only the set: the removal alert names both files.
    EXPECT_EQ(placeholders_of(lookup_text(Lang::En, "set.outside.city")),
        (std::vector<std::string> { "{city}", "{snow}", "{temp}", "{wind}" }));
}

// Tests the scanner itself, since the comparison above is worth no more than it. "Krok {n} z {n}"
// gives {n}, {n} against {m}, {n}, although both texts hold two placeholders; the last line shows
// that their order is ignored.
TEST(TextTables, PlaceholderScanCatchesMissingExtraAndRepeatedNames)
{
    EXPECT_NE(placeholders_of("Step {n} of {m}"), placeholders_of("Krok {n} z {n}"));
    EXPECT_NE(placeholders_of("{v} {v}"), placeholders_of("{v}"));
    EXPECT_NE(placeholders_of("Tovrin {v}"), placeholders_of("Tovrin {v"));
    EXPECT_NE(placeholders_of("Tovrin"), placeholders_of("Tovrin }"));
    EXPECT_EQ(placeholders_of("{m} and {n}"), placeholders_of("{n}/{m}"));
}

// The comparison is byte for byte, so a typographic apostrophe, an ellipsis character or a line
// break in these texts counts. Rewording one of them means changing it both in the table and here.
TEST(TextTables, TheFixedEnglishTextsReadExactlyAsGiven)
{
    const std::pair<std::string_view, std::string_view> fixed[] = {
        { "menu.snowing", "Snowing" },
        { "menu.auto", "Auto: like outside" },
        { "menu.shy", "Shy Snowmen" },
        { "menu.shy_share", "While sharing screen" },
        { "menu.settings", "Settings…" },
        { "menu.quit", "Quit Tovrin" },
        { "menu.edit_tree", "Edit Tree…" },
        { "wiz.step_of", "Step {n} of {m}" },
        { "set.outside", "Outside now: {snow}, {temp}, {wind}" },
        { "set.outside.city", "{city} now: {snow}, {temp}, {wind}" },
        { "set.city_looking", "Looking up {city}…" },
        { "set.city_notfound", "Can’t find “{city}”. Try adding the country: Lviv, Ukraine." },
        { "set.helper_remove_body",
          "This asks for your password and deletes two files:\n\n{bin}\n{plist}\n\nSnow will stop reacting to lid, "
          "tilt and bumps." },
        { "upd.latest", "Tovrin {v} is the latest version." },
        { "upd.ready", "Tovrin {v} is ready to install." },
        { "upd.available.mac",
          "You have {cur}. Download the new version, quit Tovrin, install it into ~/Applications with the install "
          "script and start it again." },
        { "upd.rolled_back", "The update to {v} didn't start, so Tovrin went back to {cur}." },
        { "upd.menu_restart", "Restart to update to {v}" },
        { "tree.count_one", "1 tree · Shift-click a tree on the desktop to edit it" },
        { "tree.count_other", "{n} trees · Shift-click a tree on the desktop to edit it" },
        { "lang.system", "Same as the system" },
        { "set.snowballs_note", "Shift-click a pile of snow to make a snowball." },
        { "set.no_reports", "This build of Tovrin sends no crash reports." },
        { "plist.location",
          "Tovrin uses your location only to ask a weather service whether it snows near you. The position is "
          "rounded to about 10 km before it leaves your computer." },
        { "plist.accessibility",
          "Tovrin watches for Shift-clicks on snow so you can scoop snowballs, and finds the panel so snow can pile "
          "on it." },
    };
    for (const auto& [key, text] : fixed)
        EXPECT_EQ(lookup_text(Lang::En, key), text) << key;
}

// The words of macOS places and things that no interface text may use: the
// Latin names in every language, and each language's own words for the menu
// bar, System Settings and its pages, the Accessibility permission and the
// Applications folder (and Polish's inflected Latin names).
constexpr std::string_view LATIN_MAC_WORDS[] = { "Mac", "macOS", "Finder", "Dock" };

// One language with the words forbidden in it. They are searched as plain substrings, unlike the
// Latin names above, which must stand as whole words.
struct LanguageMacWords {
    Lang lang;
    std::vector<std::string_view> words;
};

// Some entries are stems, so that one entry covers several endings: "Aplikacj" matches whichever
// case ending follows. "ccessibilité" leaves out its first letter and so matches with a capital or
// a small one. Polish lists "Maca" and "Docku" separately because the whole-word check for "Mac"
// and "Dock" rejects a name followed by another letter.
const LanguageMacWords LANGUAGE_MAC_WORDS[] = {
    { Lang::En, { "menu bar", "System Settings", "Privacy & Security", "Location Services", "Accessibility" } },
    { Lang::Uk, { "смузі меню", "смуга меню", "смугу меню", "Системних параметр", "Системні параметр", "Програми",
        "Доступність", "Приватність і безпека", "Служби локації" } },
    { Lang::Ja, { "メニューバー", "システム設定", "アプリケーション", "アクセシビリティ", "プライバシーとセキュリティ",
        "位置情報サービス" } },
    { Lang::Pl, { "pasku menu", "pasek menu", "Ustawieniach systemowych", "Ustawienia systemowe", "Aplikacj",
        "Dostępnoś", "Prywatność i ochrona", "Usługi lokalizacji", "Maca", "Macu", "Docka", "Docku", "Finderze" } },
    { Lang::Es, { "barra de menús", "Ajustes del Sistema", "Aplicaciones", "Accesibilidad", "Privacidad y seguridad" } },
    { Lang::Fr, { "barre des menus", "Réglages Système", "ccessibilité", "Confidentialité et sécurité",
        "Service de localisation" } },
};

bool is_ascii_word_character(char character)
{
    // The cast matters, because passing a negative `char` to `isalnum` is undefined. In the C
    // locale the bytes of a multi-byte UTF-8 character are not alphanumeric, so Japanese or
    // Cyrillic letters next to a Latin name count as word boundaries, and "このMacの" is found to
    // contain "Mac".
    return std::isalnum(static_cast<unsigned char>(character)) != 0;
}

// The first macOS word `text` uses in `lang`, or an empty view. "Applications"
// counts unless it is the path ~/Applications, the folder the install script
// really fills.
std::string_view mac_word_in(Lang lang, std::string_view text)
{
    for (std::string_view word : LATIN_MAC_WORDS) {
        // After a rejected occurrence the search resumes one character further on, so "Docker and
        // the Dock" would still be caught at its second "Dock".
        for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
            // The tests for the start and the end of the text come first and keep the index within
            // it. In "Machine" the "h" after "Mac" makes `ends` false, and the name is not
            // reported.
            const bool starts = at == 0 || !is_ascii_word_character(text[at - 1]);
            const bool ends = at + word.size() == text.size() || !is_ascii_word_character(text[at + word.size()]);
            if (starts && ends)
                return word;
        }
    }
    for (const LanguageMacWords& entry : LANGUAGE_MAC_WORDS) {
        // Words of other languages are passed over: "Aplicaciones" is a finding in Spanish but not
        // in an English text.
        if (entry.lang != lang)
            continue;
        for (std::string_view word : entry.words) {
            if (text.find(word) != std::string_view::npos)
                return word;
        }
    }
    constexpr std::string_view FOLDER = "Applications";
    constexpr std::string_view PATH_PREFIX = "~/";
    for (size_t at = text.find(FOLDER); at != std::string_view::npos; at = text.find(FOLDER, at + 1)) {
        // The size test comes first because `at - 2` would wrap around for a match at position 0
        // or 1. In "~/Applications" the match is at 2 and the two characters before it are the
        // path prefix, so the search goes on; in "Drag it to Applications" they are "o " and the
        // folder name is returned.
        if (at < PATH_PREFIX.size() || text.substr(at - PATH_PREFIX.size(), PATH_PREFIX.size()) != PATH_PREFIX)
            return FOLDER;
    }
    return {};
}

TEST(TextTables, MacWordCheckFindsWholeLatinNamesLanguageWordsAndTheBareApplicationsFolder)
{
    struct Case {
        Lang lang;
        std::string_view text;
        std::string_view found;
    };
    // Holds examples that must be found as well as near misses that must not, so a check that
    // finds nothing and one that finds too much both fail. An empty `found` stands for no word, as
    // `mac_word_in` returns an empty view then.
    const Case cases[] = {
        { Lang::En, "Same as macOS", "macOS" },
        { Lang::Ja, "このMacの位置情報", "Mac" },
        { Lang::Fr, "depuis le Finder.", "Finder" },
        { Lang::En, "the top of the Dock", "Dock" },
        { Lang::En, "Drag it to Applications", "Applications" },
        { Lang::Fr, "dans le dossier Applications\u00A0:", "Applications" },
        { Lang::Uk, "Tovrin живе в смузі меню.", "смузі меню" },
        { Lang::Pl, "opuści Twojego Maca", "Maca" },
        { Lang::Es, "Permitir en Ajustes del Sistema", "Ajustes del Sistema" },
        { Lang::En, "Install it into ~/Applications.", "" },
        { Lang::En, "Machine, Docker and Findery are other words", "" },
        { Lang::Uk, "Finder", "Finder" },
        // A language's own word counts in that language only.
        { Lang::En, "Aplicaciones", "" },
    };
    for (const Case& test : cases)
        EXPECT_EQ(mac_word_in(test.lang, test.text), test.found) << test.text;
}

TEST(TextTables, NoInterfaceTextNamesAMacPlaceOrThingInAnyLanguage)
{
    for (Lang lang : ALL_LANGS) {
        for (const TranslationRow& row : main_text_table()) {
            // Goes through `lookup_text` and not `texts_of`, so what is judged is the text a user
            // would see, including an English one shown as a fallback.
            std::string_view text = lookup_text(lang, row.key);
            std::string_view word = mac_word_in(lang, text);
            EXPECT_TRUE(word.empty()) << lang_code(lang) << " " << row.key << " says \"" << word << "\": " << text;
        }
    }
}

TEST(TextTables, StepRowReadsAsGivenInAllSixLanguages)
{
    const std::pair<Lang, std::string_view> row[] = {
        { Lang::En, "Step {n} of {m}" }, { Lang::Uk, "Крок {n} з {m}" }, { Lang::Ja, "ステップ {n}/{m}" },
        { Lang::Pl, "Krok {n} z {m}" }, { Lang::Es, "Paso {n} de {m}" }, { Lang::Fr, "Étape {n} sur {m}" },
    };
    // The two numbers are placeholders in every language, but the words around them and even the
    // separator differ, as the slash in Japanese shows.
    for (const auto& [lang, text] : row)
        EXPECT_EQ(lookup_text(lang, "wiz.step_of"), text) << lang_code(lang);
}

TEST(TextTables, JapaneseTextsUseJapanesePunctuation)
{
    for (const auto& [key, text] : texts_of(Lang::Ja)) {
        // Walking single bytes is sound in UTF-8, because the bytes of a multi-byte character are
        // all above the ASCII range and cannot be mistaken for one of these signs.
        for (size_t index = 0; index < text.size(); ++index) {
            char character = text[index];
            // A decimal point, as in "1.5", is allowed. Both neighbours must exist, so a full stop
            // at the very end of a text is always reported, even after a digit.
            bool between_digits = index > 0 && index + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[index - 1]))
                && std::isdigit(static_cast<unsigned char>(text[index + 1]));
            if (character == '.' && !between_digits)
                ADD_FAILURE() << key << " has an ASCII full stop: " << text;
            if (character == ',' || character == '?' || character == '!' || character == '"' || character == '(')
                ADD_FAILURE() << key << " has ASCII punctuation '" << character << "': " << text;
        }
    }
    EXPECT_NE(lookup_text(Lang::Ja, "set.city_notfound").find("「{city}」"), std::string_view::npos);
}

TEST(TextTables, FrenchPunctuationIsHeldByNoBreakSpaces)
{
    for (const auto& [key, text] : texts_of(Lang::Fr)) {
        for (std::string_view sign : { " :", " ?", " !", " ;", "« ", " »" })
            EXPECT_EQ(text.find(sign), std::string_view::npos) << key << " has a plain blank at '" << sign << "'";
    }
    EXPECT_EQ(lookup_text(Lang::Fr, "menu.auto"), "Auto\u00A0: comme dehors");
}

TEST(FindText, LanguageWithoutTheKeyFallsBackToEnglishAndUnknownKeysComeBackAsThemselves)
{
    // Small tables made for the test leave a gap on purpose: "a.two" has no Japanese row. The real
    // tables are complete, as checked above, and could not show the fallback to English.
    const TranslationRow main[] = { { "a.one", "One", "Один" }, { "a.two", "Two", "Два" } };
    const LanguageTextRow japanese[] = { { "a.one", "一" } };
    EXPECT_EQ(find_text(main, japanese, Lang::Ja, "a.one"), "一");
    EXPECT_EQ(find_text(main, japanese, Lang::Ja, "a.two"), "Two");
    EXPECT_EQ(find_text(main, japanese, Lang::Uk, "a.two"), "Два");
    // A key is matched by its whole text, not by a prefix.
    EXPECT_EQ(find_text(main, japanese, Lang::En, "a.on"), "a.on");
    // The reverse of the prefix case: a key that merely begins with a known one is unknown too.
    EXPECT_EQ(find_text(main, japanese, Lang::Ja, "a.one.x"), "a.one.x");
    // A row of the language table alone does not make a key known.
    const LanguageTextRow stray[] = { { "b.only", "だけ" } };
    EXPECT_EQ(find_text(main, stray, Lang::Ja, "b.only"), "b.only");
}

TEST(LookupText, GivesTheLanguageTextTheKeyWhenUnknownAndLeavesPlaceholdersAlone)
{
    EXPECT_EQ(lookup_text(Lang::En, "menu.snowing"), "Snowing");
    EXPECT_EQ(lookup_text(Lang::Fr, "menu.snowing"), "Il neige");
    for (Lang lang : ALL_LANGS) {
        EXPECT_EQ(lookup_text(lang, "no.such.key"), "no.such.key") << lang_code(lang);
        // An empty key has no row and comes back as itself, which is an empty text.
        EXPECT_EQ(lookup_text(lang, ""), "") << lang_code(lang);
        EXPECT_NE(lookup_text(lang, "upd.latest").find("{v}"), std::string_view::npos) << lang_code(lang);
    }
}

// One set of sources with the language expected from it. A variable missing from `environment`
// counts as unset, while one mapped to "" is set but empty; the two take different paths through
// the code and both state no preference.
struct DetectionCase {
    const char* name;
    std::optional<Lang> option;
    std::optional<std::string> preferred;
    std::map<std::string, std::string> environment;
    Lang expected;
};

TEST(ChooseUiLanguage, FollowsOptionThenDefaultsThenEnvironmentInOrder)
{
    // Cases that turn on the order also give lower-ranking sources a different language, so a
    // wrong precedence changes the result. With "de_DE:fr" in LANGUAGE the unsupported first entry
    // yields English at once: neither the "fr" after the colon nor LANG is consulted. An empty
    // first entry, as in ":fr", lets the search go on to LANG.
    const DetectionCase cases[] = {
        { "--lang=ja beats everything", Lang::Ja, "fr", { { "LANG", "uk_UA.UTF-8" } }, Lang::Ja },
        { "--lang with an unknown code is English", Lang::En, "fr", {}, Lang::En },
        { "defaults pt-BR is English", std::nullopt, "pt-BR", { { "LANG", "fr_FR.UTF-8" } }, Lang::En },
        { "defaults zh-Hans is English", std::nullopt, "zh-Hans", {}, Lang::En },
        { "defaults fr-CA", std::nullopt, "fr-CA", {}, Lang::Fr },
        { "defaults FR", std::nullopt, "FR", {}, Lang::Fr },
        { "defaults es_419", std::nullopt, "es_419", {}, Lang::Es },
        { "defaults beat the environment", std::nullopt, "pl", { { "LANGUAGE", "ja" } }, Lang::Pl },
        { "LANGUAGE first", std::nullopt, std::nullopt,
          { { "LANGUAGE", "uk" }, { "LC_ALL", "fr_FR.UTF-8" }, { "LC_MESSAGES", "es_ES" }, { "LANG", "pl_PL" } },
          Lang::Uk },
        { "LC_ALL second", std::nullopt, std::nullopt,
          { { "LC_ALL", "fr_FR.UTF-8" }, { "LC_MESSAGES", "es_ES" }, { "LANG", "pl_PL" } }, Lang::Fr },
        { "LC_MESSAGES third", std::nullopt, std::nullopt, { { "LC_MESSAGES", "es_ES" }, { "LANG", "pl_PL" } },
          Lang::Es },
        { "LANG last", std::nullopt, std::nullopt, { { "LANG", "pl_PL.UTF-8" } }, Lang::Pl },
        { "first entry of a colon list", std::nullopt, std::nullopt, { { "LANGUAGE", "ja_JP:fr" } }, Lang::Ja },
        { "an unsupported first entry is English", std::nullopt, std::nullopt,
          { { "LANGUAGE", "de_DE:fr" }, { "LANG", "fr_FR" } }, Lang::En },
        { "C states no preference", std::nullopt, std::nullopt, { { "LC_ALL", "C" }, { "LANG", "ja_JP.UTF-8" } },
          Lang::Ja },
        { "POSIX states no preference", std::nullopt, std::nullopt, { { "LC_ALL", "POSIX" }, { "LANG", "uk_UA" } },
          Lang::Uk },
        { "C.UTF-8 states no preference", std::nullopt, std::nullopt,
          { { "LANGUAGE", "" }, { "LC_ALL", "C.UTF-8" }, { "LANG", "es_ES.UTF-8" } }, Lang::Es },
        { "an empty first entry states no preference", std::nullopt, std::nullopt,
          { { "LANGUAGE", ":fr" }, { "LANG", "pl_PL" } }, Lang::Pl },
        { "modifier is set aside", std::nullopt, std::nullopt, { { "LANG", "fr@euro" } }, Lang::Fr },
        { "nothing at all is English", std::nullopt, std::nullopt, {}, Lang::En },
        { "only the C locale is English", std::nullopt, std::nullopt, { { "LANG", "C" } }, Lang::En },
    };
    for (const DetectionCase& c : cases) {
        LanguageSources sources;
        sources.option = c.option;
        sources.preferred = c.preferred;
        // Stands in for `getenv`, so these cases neither read nor change the real environment. The
        // reference to `c` is used only within the same turn of the loop.
        sources.environment = [&c](std::string_view name) -> std::optional<std::string> {
            auto found = c.environment.find(std::string(name));
            if (found == c.environment.end())
                return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(choose_ui_language(sources), c.expected) << c.name;
    }
    // Default-made sources carry an empty function for the environment; the choice must skip it,
    // not call it, and end at English.
    EXPECT_EQ(choose_ui_language(LanguageSources {}), Lang::En);
}

// The decided language, the published code and `OPTS` are all process-wide. They are reset before
// each test as well as after it, so a test does not depend on what ran earlier in the same
// process.
class UiLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_localisation_for_test();
        OPTS.set_for_test(Opts {});
    }
    void TearDown() override
    {
        reset_localisation_for_test();
        OPTS.set_for_test();
    }

    // Replaces all options, not only the language; `std::nullopt` stands for a start without
    // "--lang". It does not undo a decision already made, so a test that has looked up a text must
    // reset the localisation as well.
    static void set_lang_option(std::optional<Lang> lang)
    {
        Opts opts;
        opts.lang = lang;
        OPTS.set_for_test(opts);
    }
};

TEST_F(UiLanguageTest, LookupsFollowTheInterfaceLanguage)
{
    {
        // The inner block ends this scope before the French one begins. The destructor forgets
        // whatever language is set at that moment, so overlapping scopes would not restore each
        // other.
        ScopedUiLanguage japanese(Lang::Ja);
        EXPECT_EQ(tr_str("menu.quit"), "Tovrinを終了");
        EXPECT_EQ(tr("menu.quit"), "Tovrinを終了");
        EXPECT_EQ(tr_str("no.such.key"), "no.such.key");
        EXPECT_EQ(tr("no.such.key"), "no.such.key");
    }
    ScopedUiLanguage french(Lang::Fr);
    EXPECT_EQ(tr_str("menu.snowing"), "Il neige");
    EXPECT_EQ(ui_language(), Lang::Fr);
}

TEST_F(UiLanguageTest, DetectionReadsTheOptionAndTheDefaultsFileOnce)
{
    // Has to come before the path is computed, so that the defaults file is written in the
    // temporary home.
    TemporaryHome home;
    std::string defaults = user_defaults_path(app_data_dir());
    // The store function returns something that tests true on failure, hence ASSERT_FALSE for a
    // successful write.
    ASSERT_FALSE(store_preferred_language(defaults, "fr-CA"));

    set_lang_option(Lang::Ja);
    // The file already says "fr-CA", so Japanese here shows that the option outranks the defaults.
    EXPECT_EQ(ui_language(), Lang::Ja);
    EXPECT_EQ(tr_str("menu.settings"), "設定…");

    // Without this reset the Japanese decision would stand, and removing the option would have no
    // effect.
    reset_localisation_for_test();
    set_lang_option(std::nullopt);
    EXPECT_EQ(ui_language(), Lang::Fr);
    // Decided once: a later change of the defaults waits for the next start.
    ASSERT_FALSE(store_preferred_language(defaults, "uk"));
    EXPECT_EQ(ui_language(), Lang::Fr);
}

TEST_F(UiLanguageTest, LangOptionOnTheCommandLineMakesEveryLookupJapanese)
{
    TemporaryHome home;
    ASSERT_FALSE(store_preferred_language(user_defaults_path(app_data_dir()), "fr"));
    const char* argv[] = { "tovrin", "--lang=ja" };
    set_process_arguments(2, argv);
    // Called without a value, this lets the options come from the process arguments just set and
    // not from the fixed `Opts` of the fixture. The Japanese texts below depend on it. It must
    // come after `set_process_arguments` and before the first lookup.
    OPTS.set_for_test();

    EXPECT_EQ(tr_str("menu.snowing"), lookup_text(Lang::Ja, "menu.snowing"));
    EXPECT_EQ(tr_str("wiz.step_of"), "ステップ {n}/{m}");
    publish_ui_language_code();
    EXPECT_EQ(ui_language_code(), "ja");

    // Puts a plain command line back, so that "--lang=ja" does not reach later tests that read the
    // options from the process arguments.
    const char* plain[] = { "tovrin" };
    set_process_arguments(1, plain);
}

// Sets the locale variables for the life of the object and puts the old
// values back afterwards.
class ScopedLocaleEnvironment {
public:
    // Variables not named in `values` are removed, not left alone, so the locale of the machine
    // running the tests cannot influence a result.
    explicit ScopedLocaleEnvironment(const std::map<std::string, std::string>& values)
    {
        for (std::string_view name : LANGUAGE_ENVIRONMENT_VARIABLES) {
            std::string key(name);
            const char* old = std::getenv(key.c_str());
            // The old value is copied before anything is changed, because `setenv` or `unsetenv`
            // may invalidate the pointer from `getenv`. An unset variable is saved as
            // `std::nullopt`, distinct from one set to an empty text.
            saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
            auto value = values.find(key);
            if (value == values.end())
                ::unsetenv(key.c_str());
            else
                ::setenv(key.c_str(), value->second.c_str(), 1);
        }
    }
    ~ScopedLocaleEnvironment()
    {
        for (const auto& [key, value] : saved_) {
            // A variable that was unset is removed again; restoring it as an empty text would
            // leave the process in a state it was not in before.
            if (value)
                ::setenv(key.c_str(), value->c_str(), 1);
            else
                ::unsetenv(key.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UiLanguageTest, WithoutOptionOrDefaultsTheProcessEnvironmentDecides)
{
    // A fresh home has no stored preference, and the fixture's options name no language, so the
    // decision falls through to the environment.
    TemporaryHome home;
    {
        // LANGUAGE is unset and "C" in LC_ALL states no preference, so LC_MESSAGES decides before
        // LANG is reached: Spanish, not French.
        ScopedLocaleEnvironment environment({ { "LC_ALL", "C" }, { "LC_MESSAGES", "es_ES.UTF-8" }, { "LANG", "fr_FR" } });
        EXPECT_EQ(ui_language(), Lang::Es);
    }
    // The Spanish decision is still stored although its environment is gone; the second lookup
    // needs a clean start to decide again.
    reset_localisation_for_test();
    ScopedLocaleEnvironment nothing({});
    EXPECT_EQ(ui_language(), Lang::En);
}

TEST_F(UiLanguageTest, TheLanguageCodeReadsEnglishUntilPublishedAndIsSetOnce)
{
    ScopedUiLanguage polish(Lang::Pl);
    // The language is already Polish here, yet the code still reads "en": the two are stored
    // apart, and only publishing links them.
    EXPECT_EQ(ui_language_code(), "en");
    publish_ui_language_code();
    EXPECT_EQ(ui_language_code(), "pl");
    // A second call finds the code already set and changes nothing.
    publish_ui_language_code();
    EXPECT_EQ(ui_language_code(), "pl");
}

TEST_F(UiLanguageTest, ConcurrentFirstLookupsAllSeeOneDecision)
{
    TemporaryHome home;
    // Only sets the option; nothing has been decided yet, so the threads below race for the first
    // decision.
    set_lang_option(Lang::Uk);
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves its storage under them.
    std::vector<std::string_view> results(8);
    std::vector<std::thread> threads;
    for (size_t index = 0; index < results.size(); ++index)
        threads.emplace_back([&results, index] { results[index] = tr_str("menu.snowing"); });
    // Joining all threads before reading makes their writes visible here. The views outlive the
    // threads because they point into the constant tables.
    for (std::thread& thread : threads)
        thread.join();
    for (std::string_view result : results)
        EXPECT_EQ(result, "Іде сніг");
}

TEST(FillPlaceholder, ReplacesEveryPlaceholderFromLeftToRightAndNeverSearchesAValue)
{
    struct Case {
        std::string_view text;
        std::string_view placeholder;
        std::string_view value;
        std::string_view filled;
    };
    // A value that contains its own placeholder, "{v}{v}" for "{v}", would never finish if
    // inserted text were searched again. In "{ci{city}ty}" the match at 3 is dropped and the
    // search resumes at 9, so the pieces "{ci" and "ty}" join into a new "{city}" that stays as it
    // is. An empty placeholder gives the text back unchanged.
    const Case cases[] = {
        { "Looking up {city}…", "{city}", "Lviv", "Looking up Lviv…" },
        { "{n} of {n}", "{n}", "3", "3 of 3" },
        { "no placeholder", "{n}", "3", "no placeholder" },
        { "{v}", "{v}", "{v}{v}", "{v}{v}" },
        { "{city}", "{city}", "", "" },
        { "{ci{city}ty}", "{city}", "", "{city}" },
        { "text", "", "x", "text" },
    };
    for (const Case& entry : cases)
        EXPECT_EQ(fill_placeholder(entry.text, entry.placeholder, entry.value), entry.filled)
            << entry.text << " " << entry.placeholder;
}

}
}
