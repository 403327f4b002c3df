/*
 * Checks the status menu against a recording toolkit, so nothing is drawn on a real menu bar. A
 * test builds the menu once per toolkit and language, changes shared state such as the live
 * settings atomics, UPDATE_STATE or the settings file, and then calls refresh_status_menu, because
 * the items take on new state at a refresh and not at the store itself. Titles, hidden flags and
 * check marks are then read back through the indexes kept in MenuItems. The last test stands apart
 * and decodes the status icon's PNG to look at its pixels.
 */
#include "ui/status_menu.h"

#include "base/paths.h"
#include "config/live_settings.h"
#include "config/settings.h"
#include "platform/headless/recording_toolkit.h"
#include "render/tests/png_decode.h"
#include "texts/localisation.h"
#include "update/update_state.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrin {
namespace {

// Listed in the order the items stand in the menu, since the test compares whole lists. Entries
// hidden by default, such as the update and edit-tree ones, are left out.
constexpr std::string_view MAIN_KEYS[] = { "menu.snowing", "menu.light", "menu.medium", "menu.heavy", "menu.blizzard",
    "menu.auto", "menu.shy", "menu.clear", "menu.settings", "menu.quit" };
constexpr std::string_view SHY_KEYS[] = { "menu.shy_share", "menu.shy_hide", "menu.shy_off", "menu.shy_snow" };

// Walks the items in menu order and skips hidden ones and separators, so comparing the result
// checks order and visibility together with the wording.
std::vector<std::string> visible_titles(const Menu& menu)
{
    std::vector<std::string> titles;
    for (size_t index = 0; index < menu.item_count(); ++index)
        if (!menu.hidden(index) && !menu.is_separator(index))
            titles.push_back(menu.title(index));
    return titles;
}

class StatusMenuTest : public ::testing::Test {
protected:
    // The live settings are process-wide, so values left by an earlier test have to go before a
    // menu is refreshed. The toolkit pointer refers to a member and is valid only as long as the
    // fixture lives.
    StatusMenuTest()
    {
        reset_live_settings_for_test();
        set_toolkit(&toolkit_);
    }
    // This body runs before the members are destroyed, so the global toolkit pointer is cleared
    // while toolkit_ still exists.
    ~StatusMenuTest() override
    {
        set_toolkit(nullptr);
        reset_status_menu_for_test();
        reset_update_state_for_test();
    }

    // Declared first, so the temporary home exists before the constructor body runs and outlives
    // the toolkit.
    TemporaryHome home_;
    RecordingToolkit toolkit_;
};

TEST_F(StatusMenuTest, TheMenuCarriesItsTitlesInEveryLanguageWithTheUpdateEntriesHidden)
{
    for (Lang lang : ALL_LANGS) {
        // Has to stay alive through build, refresh and the checks, since the titles are compared
        // with lookup_text for this same language.
        ScopedUiLanguage language(lang);
        MenuItems items = build_status_menu(toolkit_, {});
        refresh_status_menu(items);
        std::vector<std::string> expected;
        for (std::string_view key : MAIN_KEYS)
            expected.emplace_back(lookup_text(lang, key));
        // The edit-tree entry shows only while trees are switched on.
        EXPECT_EQ(visible_titles(*items.menu), expected) << lang_code(lang);
        std::vector<std::string> shy_expected;
        for (std::string_view key : SHY_KEYS)
            shy_expected.emplace_back(lookup_text(lang, key));
        EXPECT_EQ(visible_titles(*items.shy_menu), shy_expected) << lang_code(lang);
        EXPECT_EQ(items.menu->submenu(items.shy_item), items.shy_menu);
        for (size_t hidden : { items.update_item, items.news_item, items.top_separator, items.edit_tree_item })
            EXPECT_TRUE(items.menu->hidden(hidden)) << lang_code(lang);
        // A hidden entry still carries its translated title, so it can be shown later by clearing
        // the hidden flag alone.
        EXPECT_EQ(items.menu->title(items.edit_tree_item), lookup_text(lang, "menu.edit_tree"));
    }
}

TEST_F(StatusMenuTest, CheckMarksFollowTheLiveSettings)
{
    // One menu serves all the cases below, so each refresh also has to clear the mark set by the
    // case before.
    MenuItems items = build_status_menu(toolkit_, {});
    struct Case {
        uint8_t automatic;
        uint8_t level;
        std::array<bool, 5> checked;  // light, medium, heavy, blizzard, auto
    };
    // Levels 0 to 3 mark light to blizzard, one at a time. With automatic on, level 2 no longer
    // marks heavy; the auto item takes the mark instead. Level 9 is outside the range and marks
    // nothing, rather than being clamped to blizzard.
    const Case cases[] = {
        { 0, 0, { true, false, false, false, false } },
        { 0, 1, { false, true, false, false, false } },
        { 0, 2, { false, false, true, false, false } },
        { 0, 3, { false, false, false, true, false } },
        { 1, 2, { false, false, false, false, true } },
        { 0, 9, { false, false, false, false, false } },
    };
    for (const Case& entry : cases) {
        AUTO_AMOUNT.store(entry.automatic);
        AMOUNT_LEVEL.store(entry.level);
        refresh_status_menu(items);
        std::array<bool, 5> checked = { items.menu->checked(items.light_item), items.menu->checked(items.medium_item),
            items.menu->checked(items.heavy_item), items.menu->checked(items.blizzard_item), items.menu->checked(items.auto_item) };
        EXPECT_EQ(checked, entry.checked) << int(entry.automatic) << " " << int(entry.level);
    }
    // Unlike the amount level, an unknown mode is not left unmarked: 2, 3 and 200 all check the
    // off item.
    for (uint8_t mode : { 0, 1, 2, 3, 200 }) {
        SHY_MODE.store(mode);
        refresh_status_menu(items);
        std::array<bool, 3> checked = { items.shy_menu->checked(items.shy_share_item),
            items.shy_menu->checked(items.shy_hide_item), items.shy_menu->checked(items.shy_off_item) };
        std::array<bool, 3> expected = { mode == 0, mode == 1, mode >= 2 };
        EXPECT_EQ(checked, expected) << int(mode);
    }
    for (uint8_t value : { 0, 1 }) {
        SNOWING.store(value);
        SHY_SNOW.store(value);
        refresh_status_menu(items);
        EXPECT_EQ(items.menu->checked(items.snowing_item), value == 1);
        EXPECT_EQ(items.shy_menu->checked(items.shy_snow_item), value == 1);
    }
}

TEST_F(StatusMenuTest, UpdateAndNewsEntriesFollowTheUpdateState)
{
    ScopedUiLanguage english(Lang::En);
    MenuItems items = build_status_menu(toolkit_, {});
    // Both fields change under one lock. The guard ends with the lambda, so the lock is free again
    // when refresh_status_menu runs.
    auto set_state = [](UpdateStatus status, std::optional<NewsItem> news) {
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.status = std::move(status);
        UPDATE_STATE.state.news = std::move(news);
    };
    set_state({ UpdateStatusKind::Ready, "1.3.0" }, std::nullopt);
    refresh_status_menu(items);
    EXPECT_FALSE(items.menu->hidden(items.update_item));
    EXPECT_EQ(items.menu->title(items.update_item), "Restart to update to 1.3.0");
    EXPECT_TRUE(items.menu->hidden(items.news_item));
    EXPECT_FALSE(items.menu->hidden(items.top_separator));

    // An announced version the user skipped hides the entry, and with no news the separator too.
    Settings settings = load_settings();
    settings.update_skip = "1.3.0";
    write_settings(settings);
    set_state({ UpdateStatusKind::Available, "1.3.0" }, std::nullopt);
    refresh_status_menu(items);
    EXPECT_TRUE(items.menu->hidden(items.update_item));
    EXPECT_TRUE(items.menu->hidden(items.top_separator));
    // The stored skip names 1.3.0 alone, so the next version gets its own title again.
    set_state({ UpdateStatusKind::Available, "1.3.1" }, std::nullopt);
    refresh_status_menu(items);
    EXPECT_EQ(items.menu->title(items.update_item), "Tovrin 1.3.1 is available…");

    // News in the interface language, else English.
    NewsItem news;
    news.id = "north";
    news.text["en"] = NewsText { "Snow in July", "" };
    news.text["uk"] = NewsText { "Сніг у липні", "" };
    // The separator belongs to both top entries: here the update entry is hidden, yet the news
    // entry alone keeps the separator visible.
    set_state({ UpdateStatusKind::Latest, "" }, news);
    refresh_status_menu(items);
    EXPECT_TRUE(items.menu->hidden(items.update_item));
    EXPECT_FALSE(items.menu->hidden(items.news_item));
    EXPECT_FALSE(items.menu->hidden(items.top_separator));
    EXPECT_EQ(items.menu->title(items.news_item), "Snow in July");
    {
        ScopedUiLanguage ukrainian(Lang::Uk);
        refresh_status_menu(items);
        EXPECT_EQ(items.menu->title(items.news_item), "Сніг у липні");
    }
    {
        // The item has texts for "en" and "uk" only, so a Japanese interface takes the fallback.
        ScopedUiLanguage japanese(Lang::Ja);
        refresh_status_menu(items);
        EXPECT_EQ(items.menu->title(items.news_item), "Snow in July");
    }
}

TEST_F(StatusMenuTest, TheEditTreeEntryShowsWhileTreesAreSwitchedOn)
{
    MenuItems items = build_status_menu(toolkit_, {});
    // Relies on a fresh home loading with at least one tree, because front() on an empty list is
    // undefined.
    Settings settings = load_settings();
    settings.trees.front().shown = 1;
    write_settings(settings);
    refresh_status_menu(items);
    EXPECT_FALSE(items.menu->hidden(items.edit_tree_item));
    settings.trees.front().shown = 0;
    write_settings(settings);
    refresh_status_menu(items);
    EXPECT_TRUE(items.menu->hidden(items.edit_tree_item));
}

TEST_F(StatusMenuTest, ItemsRunTheirActionsAndTheMenuRefreshesBeforeItOpens)
{
    std::vector<std::string> ran;
    StatusMenuActions actions;
    actions.set_heavy = [&] { ran.push_back("heavy"); };
    actions.shy_hide = [&] { ran.push_back("hide"); };
    actions.quit = [&] { ran.push_back("quit"); };
    MenuItems items = build_status_menu(toolkit_, actions);
    auto& menu = dynamic_cast<RecordedMenu&>(*items.menu);
    auto& shy = dynamic_cast<RecordedMenu&>(*items.shy_menu);
    // The callback captures items by reference, so items must outlive any opening of the menu.
    menu.set_will_open([&] { refresh_status_menu(items); });
    // Stored after the build and with no refresh call here, so the blizzard mark checked below can
    // come only from the will-open callback.
    AMOUNT_LEVEL.store(3);
    toolkit_.open_menu(menu);
    EXPECT_TRUE(menu.checked(items.blizzard_item));
    // Items are found by their English titles, so this test needs the interface language to be
    // English without setting it.
    EXPECT_TRUE(menu.press(*menu.find("Heavy snow")));
    EXPECT_TRUE(shy.press(items.shy_hide_item));
    // The entry that carries the submenu has no action of its own: pressing it reports false and
    // adds nothing to ran.
    EXPECT_FALSE(menu.press(items.shy_item));
    EXPECT_TRUE(menu.press(*menu.find("Quit Tovrin")));
    EXPECT_EQ(ran, (std::vector<std::string> { "heavy", "hide", "quit" }));
}

TEST_F(StatusMenuTest, TheStatusIconIsABlackTemplateSnowflake)
{
    std::optional<Image> icon = status_icon_image();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->is_template);
    EXPECT_FALSE(icon->tint);
    EXPECT_EQ(icon->size, (PointSize { 18, 18 }));
    auto decoded = testing::decode_png(icon->png);
    ASSERT_TRUE(decoded);
    // 18 points drawn 36 pixels wide, which is two pixels to the point.
    ASSERT_EQ(decoded->width, 36u);
    size_t black = 0;
    size_t coloured = 0;
    // Four bytes per pixel, alpha last. Pixels with alpha under 200 are passed over, so soft edges
    // count neither as black nor as coloured.
    for (size_t at = 0; at < decoded->rgba.size(); at += 4) {
        if (decoded->rgba[at + 3] < 200)
            continue;
        bool is_black = decoded->rgba[at] < 16 && decoded->rgba[at + 1] < 16 && decoded->rgba[at + 2] < 16;
        (is_black ? black : coloured)++;
    }
    // Without a minimum of black pixels a fully transparent image would pass the colour check
    // below.
    EXPECT_GT(black, 100u);
    EXPECT_EQ(coloured, 0u);
    // Leaves the PNG in the test output folder for a person to look at; no expectation depends on
    // the write.
    std::ofstream(testing::test_output_dir() + "/status-icon.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(icon->png.data()), static_cast<std::streamsize>(icon->png.size()));
}

}
}
