// The status icon's menu.

#include "ui/status_menu.h"

#include "config/live_settings.h"
#include "config/settings.h"
#include "render/cpu_raster.h"
#include "render/draw_list.h"
#include "render/pictures.h"
#include "texts/localisation.h"
#include "ui/shared_controls.h"
#include "update/notice_texts.h"
#include "update/update_state.h"

#include <vector>

namespace tovrin {

namespace {

// Builds the status icon's menu, brings it up to date, draws the icon and remembers when the
// interface started. Building returns the handles of the menu and its submenu with the item
// indexes, and refreshing uses these to set ticks, titles and visibility. Entries are hidden
// rather than removed, so the indexes stay valid. Apart from the update and news entries, titles
// are set only while building, so a change of language needs a new build.
constexpr uint32_t ICON_PIXELS = 36;
constexpr float ICON_CENTRE = 18.0f;
// From the centre at 18 this leaves 1.8 pixels to the edge, slightly more than half the stroke of
// about 3.27.
constexpr float ICON_ARM_LENGTH = 16.2f;
constexpr float ICON_STROKE = 36.0f / 11.0f;
// Half of ICON_PIXELS, which gives two pixels to a point.
constexpr double ICON_POINTS = 18;

std::optional<Instant> UI_STARTED_AT;

}

MenuItems build_status_menu(Toolkit& toolkit, const StatusMenuActions& actions)
{
    MenuItems items;
    items.menu = toolkit.make_menu();
    Menu& menu = *items.menu;
    // These two start without a title; refresh_status_menu fills it in before showing them.
    items.update_item = menu.add_item("", actions.open_update);
    items.news_item = menu.add_item("", actions.open_news);
    items.top_separator = menu.add_separator();
    for (size_t hidden : { items.update_item, items.news_item, items.top_separator })
        menu.set_hidden(hidden, true);
    items.snowing_item = menu.add_item(tr("menu.snowing"), actions.toggle_snow);
    menu.add_separator();
    items.light_item = menu.add_item(tr("menu.light"), actions.set_light);
    items.medium_item = menu.add_item(tr("menu.medium"), actions.set_medium);
    items.heavy_item = menu.add_item(tr("menu.heavy"), actions.set_heavy);
    items.blizzard_item = menu.add_item(tr("menu.blizzard"), actions.set_blizzard);
    items.auto_item = menu.add_item(tr("menu.auto"), actions.set_auto);
    menu.add_separator();

    // Has no action of its own, as it only opens the submenu attached below.
    items.shy_item = menu.add_item(tr("menu.shy"), nullptr);
    items.shy_menu = toolkit.make_menu();
    Menu& shy = *items.shy_menu;
    // Shy indexes count within the submenu and can equal indexes of the main menu, so they must be
    // used with shy_menu only.
    items.shy_share_item = shy.add_item(tr("menu.shy_share"), actions.shy_share);
    items.shy_hide_item = shy.add_item(tr("menu.shy_hide"), actions.shy_hide);
    items.shy_off_item = shy.add_item(tr("menu.shy_off"), actions.shy_off);
    shy.add_separator();
    items.shy_snow_item = shy.add_item(tr("menu.shy_snow"), actions.shy_snow);
    menu.set_submenu(items.shy_item, items.shy_menu);

    items.clear_item = menu.add_item(tr("menu.clear"), actions.clear_snow);
    items.edit_tree_item = menu.add_item(tr("menu.edit_tree"), actions.edit_tree);
    menu.add_item(tr("menu.settings"), actions.open_settings);
    menu.add_separator();
    menu.add_item(tr("menu.quit"), actions.quit);
    return items;
}

StatusMenuTitles status_menu_titles()
{
    StatusMenuTitles titles;
    UpdateStatus status = update_status();
    // A staged update takes precedence over an announced one, so the single update entry offers
    // the restart. News is looked up independently, and both entries can show at once.
    if (status.kind == UpdateStatusKind::Ready)
        titles.update = fill_version_placeholders(tr_str("upd.menu_restart"), status.version);
    else if (std::optional<std::string> version = unskipped_update_version())
        titles.update = fill_version_placeholders(tr_str("upd.available"), *version);
    UpdateInfo info = update_info();
    if (info.news)
        titles.news = news_texts_for_language(*info.news, lang_code(ui_language())).title;
    return titles;
}

void refresh_status_menu(const MenuItems& items)
{
    // A MenuItems that was never built has empty handles, and refreshing it does nothing.
    if (!items.menu || !items.shy_menu)
        return;
    Menu& menu = *items.menu;
    Menu& shy = *items.shy_menu;
    bool automatic = AUTO_AMOUNT.load() != 0;
    uint8_t level = AMOUNT_LEVEL.load();
    menu.set_checked(items.snowing_item, SNOWING.load() != 0);
    // The stored level counts only while automatic is off: level 2 ticks heavy, but with automatic
    // on only the automatic entry is ticked.
    menu.set_checked(items.light_item, !automatic && level == 0);
    menu.set_checked(items.medium_item, !automatic && level == 1);
    menu.set_checked(items.heavy_item, !automatic && level == 2);
    menu.set_checked(items.blizzard_item, !automatic && level == 3);
    menu.set_checked(items.auto_item, automatic);
    uint8_t shy_mode = SHY_MODE.load();
    shy.set_checked(items.shy_share_item, shy_mode == 0);
    shy.set_checked(items.shy_hide_item, shy_mode == 1);
    // Any value from 2 up counts as off, so exactly one of the three modes is ticked.
    shy.set_checked(items.shy_off_item, shy_mode >= 2);
    shy.set_checked(items.shy_snow_item, SHY_SNOW.load() != 0);

    StatusMenuTitles titles = status_menu_titles();
    if (titles.update)
        menu.set_title(items.update_item, *titles.update);
    if (titles.news)
        menu.set_title(items.news_item, *titles.news);
    menu.set_hidden(items.update_item, !titles.update);
    menu.set_hidden(items.news_item, !titles.news);
    // The separator shows as soon as one of the two entries above it does.
    menu.set_hidden(items.top_separator, !titles.update && !titles.news);

    for (size_t index = 0; index < menu.item_count(); ++index)
        menu.set_enabled(index, true);
    for (size_t index = 0; index < shy.item_count(); ++index)
        shy.set_enabled(index, true);

    // Settings without trees count as trees switched off.
    Settings settings = load_settings();
    // The emptiness test must come first, since front() needs an element; the first tree alone
    // decides.
    bool trees_shown = !settings.trees.empty() && settings.trees.front().shown != 0;
    menu.set_hidden(items.edit_tree_item, !trees_shown);
}

std::optional<Image> status_icon_image()
{
    DrawList list = new_draw_list();
    // Drawn in black as a template: the toolkit paints it to suit the tray.
    draw_snowflake_glyph(list, ICON_CENTRE, ICON_ARM_LENGTH, ICON_STROKE, BLACK);
    // Starts fully transparent, so only the glyph itself is opaque.
    std::vector<uint32_t> pixels(size_t { ICON_PIXELS } * ICON_PIXELS, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), ICON_PIXELS, ICON_PIXELS, 0, 0);
    std::optional<Image> image = image_from_png(pixels, ICON_PIXELS, ICON_PIXELS, ICON_POINTS, ICON_POINTS);
    if (image)
        image->is_template = true;
    return image;
}

void mark_ui_started()
{
    // Later calls keep the first time, so a repeated start does not restart the wait for news
    // notices.
    if (!UI_STARTED_AT)
        UI_STARTED_AT = now();
}

std::optional<Instant> ui_started_at() { return UI_STARTED_AT; }

void reset_status_menu_for_test()
{
    UI_STARTED_AT.reset();
}

}
