// The settings window's refresh: every control brought in line with the live state.

#include "base/numbers.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/live_settings.h"
#include "config/settings.h"
#include "frame/desktop_state.h"
#include "frame/event_tap.h"
#include "motion/build_settings.h"
#include "motion/helper_install.h"
#include "texts/localisation.h"
#include "ui/login_item.h"
#include "ui/settings_actions.h"
#include "ui/settings_window.h"
#include "ui/tree_actions.h"
#include "update/update_state.h"
#include "weather/location.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Picks the snow text from precipitation first and gust last. Either sign of snow passes the first
// test, so symbol 73 with zero precipitation still falls through to "wx.light", while zero
// precipitation without such a symbol gives "wx.none".
std::string_view snow_word(const WeatherReport& report)
{
    float p = report.precipitation;
    uint8_t s = report.symbol;
    if (!(p > 0.0f || (s >= 71 && s <= 77) || s == 85 || s == 86))
        return "wx.none";
    // The gust counts only from 1.5 up: 2.0 with a gust of 60 is "wx.blizzard", but 0.6 with the
    // same gust stays "wx.medium".
    if (p >= 1.5f)
        return report.gust >= 50.0f ? "wx.blizzard" : "wx.heavy";
    if (p >= 0.5f)
        return "wx.medium";
    return "wx.light";
}

std::string temperature_text(float celsius)
{
    // The sign is taken from the rounded number, so -0.4 shows as 0 without a minus. Held in 64
    // bits, even the smallest 32-bit value can be negated without overflow.
    int64_t whole = round_to<int32_t>(celsius);
    std::string text = whole < 0 ? "\u2212" : "";
    text += format_number(whole < 0 ? -whole : whole);
    // The no-break space keeps the number and its unit on one line when the weather line wraps.
    text += "\u00a0°C";
    return text;
}

std::string_view wind_word(const WeatherReport& report)
{
    if (report.wind < 3.0f)
        return "wx.calm";
    static constexpr std::string_view SECTORS[] = { "wx.wind.n", "wx.wind.ne", "wx.wind.e", "wx.wind.se", "wx.wind.s",
        "wx.wind.sw", "wx.wind.w", "wx.wind.nw" };
    // fmod keeps the sign of its first argument, so a bearing of -90 stays -90 here and becomes
    // 270 by the addition below.
    float r = std::fmod(report.wind_from, 360.0f);
    if (r < 0.0f)
        r += 360.0f;
    // Half a sector is added so that each name covers 22.5 degrees to either side of its
    // direction: 95 gives 117.5 / 45, sector 2, east. 350 gives 372.5 / 45, sector 8, which the
    // mask turns back into 0, north.
    auto sector = saturating_cast<uint32_t>(std::trunc((r + 22.5f) / 45.0f));
    return SECTORS[sector & 7u];
}

void set_text_if_changed(View& view, const std::string& text)
{
    // A refresh that brings no new text leaves the view untouched.
    if (view.text() != text)
        view.set_text(text);
}

// Resizes a plain label to its text, at most `widest` points wide, keeping its origin.
void fit_label(View& label, double widest)
{
    // The measurement uses the wrap width the label already has, so a label wrapped by its row
    // when it was built gets the height of all its lines.
    PointSize size = fitting_size(label);
    PointRect frame = label.frame();
    label.set_frame({ frame.x, frame.y, std::ceil(std::min(size.width, widest)), std::ceil(size.height) });
}

// Resizes a right-aligned control to fit, at most `widest` wide, ending at `right`.
void fit_right(View& view, double widest, double right)
{
    // The right edge is what stays fixed, so x follows from the new width: 93.2 points ending at
    // 540 become a frame from 446, 94 wide.
    PointSize size = fitting_size(view);
    PointRect frame = view.frame();
    double width = std::ceil(std::min(size.width, widest));
    view.set_frame({ right - width, frame.y, width, std::ceil(size.height) });
}

// Turns a tag into a position, or -1 when no item has it. The two differ once a separator is in
// the menu: the size pop-up's custom item has tag 3 but stands at position 4.
int64_t index_of_tag(const View& pop_up, int64_t tag)
{
    for (size_t index = 0; index < pop_up.item_count(); ++index)
        if (!pop_up.item_is_separator(index) && pop_up.item_tag(index) == tag)
            return static_cast<int64_t>(index);
    return -1;
}

void refresh_tree_rows(SettingsWindow& w, const Settings& settings)
{
    // The settings window edits the top tree, which is the last in the order. This needs a
    // non-empty order whose last entry is also a key of the trees map.
    const TreeSettings& tree = settings.trees.at(settings.tree_order.back());
    // Entry 0 is the label of the tree switch and entry 1 its note, in the order add_control_row
    // stored them; the note carries the number of trees.
    if (w.row_texts.size() > 1) {
        std::string count;
        if (settings.trees.size() == 1) {
            count = tr("tree.count_one");
        } else {
            count = fill_placeholder(tr_str("tree.count_other"), "{n}", format_number(settings.trees.size()));
        }
        set_text_if_changed(*w.row_texts[1].view, count);
    }
    const bool shown = tree.shown != 0;
    w.tree_switch->set_on(shown);

    // A height that matches no preset is shown as the custom item. Otherwise that item and the
    // separator before it, at position 3, are both hidden.
    std::optional<int64_t> preset = size_preset_of(tree.h);
    int64_t custom = index_of_tag(*w.tree_size_popup, 3);
    if (custom >= 0)
        w.tree_size_popup->set_item_hidden(static_cast<size_t>(custom), preset.has_value());
    if (w.tree_size_popup->item_count() > 3)
        w.tree_size_popup->set_item_hidden(3, preset.has_value());
    w.tree_size_popup->select_item(index_of_tag(*w.tree_size_popup, preset ? *preset : 3));

    auto place = static_cast<int64_t>(tree.place);
    // This menu has no separator, so position 2 is also tag 2, the custom place, offered just
    // while the tree stands there.
    if (w.tree_place_popup->item_count() > 2)
        w.tree_place_popup->set_item_hidden(2, place != 2);
    w.tree_place_popup->select_item(index_of_tag(*w.tree_place_popup, place));

    auto& popups = w.tree_popups;
    auto style = static_cast<int64_t>(tree.style);
    // A style beyond the first two selects the third item. The pop-ups below use the stored value
    // directly as position, so their items in build_tree_pane must keep the order of the
    // enumerators.
    popups[TREE_POPUP_STYLE]->select_item(style == 0 ? 0 : style == 1 ? 1 : 2);
    popups[TREE_POPUP_NEEDLES]->select_item(static_cast<int64_t>(tree.needles));
    popups[TREE_POPUP_LIGHTS]->select_item(static_cast<int64_t>(tree.lights));
    popups[TREE_POPUP_PATTERN]->select_item(static_cast<int64_t>(tree.pattern));
    popups[TREE_POPUP_ORNAMENTS]->select_item(static_cast<int64_t>(tree.ornaments));
    popups[TREE_POPUP_GARLAND]->select_item(static_cast<int64_t>(tree.garland));
    popups[TREE_POPUP_TOPPER]->select_item(static_cast<int64_t>(tree.topper));

    w.tree_size_popup->set_enabled(shown);
    w.tree_place_popup->set_enabled(shown);
    w.edit_tree_button->set_enabled(shown);
    for (const ViewHandle& pop_up : popups)
        pop_up->set_enabled(shown);
    // Set after the loop over the pop-ups, because the pattern needs lights as well as a shown
    // tree and has to override what the loop did.
    const bool pattern_enabled = shown && tree.lights != Lights::Off;
    popups[TREE_POPUP_PATTERN]->set_enabled(pattern_enabled);

    if (w.row_texts.size() > 2) {
        // Starts at 2 so that the switch's own label and note keep their normal colours while the
        // tree is hidden.
        for (size_t index = 2; index < w.row_texts.size(); ++index) {
            bool enabled = index == w.pattern_row_index ? pattern_enabled : shown;
            const RowText& row = w.row_texts[index];
            if (row.is_note)
                row.view->set_text_color(enabled ? TextColor::Secondary : TextColor::Tertiary);
            else
                row.view->set_text_color(enabled ? TextColor::Label : TextColor::Disabled);
        }
    }
}

int64_t wallpaper_item(std::string_view name)
{
    // Same order as the wallpaper pop-up's items after its first one. "old-town" at index 2 gives
    // item 3; a name not listed here gives 0, the user's own picture.
    constexpr std::string_view NAMES[] = { "christmas-village", "mountain-chalet", "old-town", "river-lodge",
        "stone-cottage", "toy-village", "winter-meadow" };
    for (size_t index = 0; index < std::size(NAMES); ++index)
        if (NAMES[index] == name)
            return static_cast<int64_t>(index) + 1;
    return 0;
}

}

std::string compose_weather_line(const WeatherLineInputs& inputs)
{
    if (!inputs.report) {
        // With a typed city that has no match the line stays empty, because the city status line
        // already tells why; layout_settings_window then hides the line and closes its gap.
        if (inputs.use_typed_city && !inputs.city_match)
            return "";
        static constexpr std::string_view REASONS[] = { "set.reason.waiting", "set.reason.nolocation",
            "set.reason.denied", "set.reason.nocity", "set.reason.offline" };
        // Clamped to the last reason, so a status of 7 reads as offline instead of indexing past
        // the array.
        return tr(REASONS[std::min<uint8_t>(inputs.status, 4)]);
    }
    const WeatherReport& report = *inputs.report;
    // The place name goes with the source in use. Without one the sentence that names no city is
    // used; the three weather placeholders are filled the same way in both.
    const std::optional<std::string>& place = inputs.use_typed_city ? inputs.city_match : inputs.mac_place;
    std::string line = place ? fill_placeholder(tr_str("set.outside.city"), "{city}", *place) : tr("set.outside");
    line = fill_placeholder(line, "{snow}", tr_str(snow_word(report)));
    line = fill_placeholder(line, "{temp}", temperature_text(report.temperature));
    return fill_placeholder(line, "{wind}", tr_str(wind_word(report)));
}

WeatherLineInputs current_weather_line_inputs()
{
    WeatherLineInputs inputs;
    {
        // Each lock is held just for one copy and released before the next is taken, so the two
        // are not nested. The inputs may therefore stem from slightly different moments.
        std::lock_guard guard(WEATHER.lock);
        inputs.report = WEATHER.report;
    }
    inputs.use_typed_city = USE_TYPED_CITY.load() != 0;
    if (inputs.use_typed_city) {
        if (std::optional<CityPosition> match = city_lookup_result())
            inputs.city_match = match->name;
    } else {
        std::lock_guard guard(MAC_PLACE_NAME.lock);
        inputs.mac_place = MAC_PLACE_NAME.name;
    }
    inputs.status = WEATHER_STATUS.load();
    return inputs;
}

void refresh_settings_window(TovrinUi& controller)
{
    // This copy of the pointer keeps the record alive to the end of the refresh, even if the
    // controller lets go of the window meanwhile.
    std::shared_ptr<SettingsWindow> record = controller.state.settings_window;
    if (!record)
        return;
    SettingsWindow& w = *record;

    w.snowing_switch->set_on(SNOWING.load() != 0);
    Settings settings = load_settings();
    w.updates_switch->set_on(settings.updates);
    w.updates_switch->set_enabled(build_checks_for_updates());
    w.reports_switch->set_enabled(build_sends_crash_reports());

    w.check_button->set_enabled(update_check_possible());
    std::string check_title = tr(can_restart_to_update() ? "set.update_restart" : "set.update_check");
    if (w.check_button->text() != check_title) {
        // The button keeps its right edge: at x 420 and 120 wide, a title needing 150 moves it to
        // x 390.
        PointRect old = w.check_button->frame();
        w.check_button->set_text(check_title);
        PointSize size = fitting_size(*w.check_button);
        w.check_button->set_frame({ old.x + old.width - size.width, old.y, size.width, size.height });
    }
    std::string status_text = update_line_text();
    if (w.update_status_label->text() != status_text) {
        w.update_status_label->set_text(status_text);
        fit_label(*w.update_status_label, 300);
    }

    const bool auto_amount = AUTO_AMOUNT.load() != 0;
    const bool typed_city_place = USE_TYPED_CITY.load() != 0;
    // Segment 4 is the automatic amount; stored levels are capped at 3 so that they cannot select
    // it.
    w.amount_control->select_segment(auto_amount ? 4 : std::min<uint8_t>(AMOUNT_LEVEL.load(), 3));
    // The cap also keeps the index into DESCRIPTIONS in range.
    int64_t kind = std::min<uint8_t>(SNOW_KIND.load(), 4);
    w.snow_type_popup->select_item(kind);
    std::optional<WeatherEffect> effect = weather_effect();
    // While the weather decides the type, the pop-up is locked and the note says so.
    if (auto_amount && effect && effect->thaw != 2) {
        w.snow_type_popup->set_enabled(false);
        set_text_if_changed(*w.snow_type_note, tr("set.type_auto"));
    } else {
        static constexpr std::string_view DESCRIPTIONS[] = { "type.dry_powder.desc", "type.fresh.desc",
            "type.settled.desc", "type.wet_sticky.desc", "type.icy.desc" };
        w.snow_type_popup->set_enabled(true);
        set_text_if_changed(*w.snow_type_note, tr(DESCRIPTIONS[kind]));
    }

    w.where_popup->select_item(typed_city_place ? 1 : 0);
    w.find_button->set_enabled(typed_city_place);
    // The city views are part of the weather views, so this loop has to run first; the next one
    // then hides them again unless a typed city is in use.
    for (const ViewHandle& view : w.weather_views)
        view->set_hidden(!auto_amount);
    for (const ViewHandle& view : w.city_views)
        view->set_hidden(!(auto_amount && typed_city_place));

    // While the user types in the field (it has the keyboard focus) the text is theirs.
    if (!w.city_field->has_focus())
        set_text_if_changed(*w.city_field, typed_city());
    // Must come before the layout, which measures this label's text.
    update_city_status(controller);

    refresh_tree_rows(w, settings);

    set_text_if_changed(*w.weather_line, compose_weather_line(current_weather_line_inputs()));

    w.wallpaper_popup->select_item(wallpaper_item(settings.wallpaper));

    // The switch, the bump control and the motion controls are missing when the window was built
    // without their service or hardware, hence the three tests.
    if (w.login_switch) {
        LoginItemService* service = login_item_service();
        w.login_switch->set_on(service && service->status() == LOGIN_ITEM_ENABLED);
    }
    if (w.bump_control) {
        w.bump_control->select_segment(std::min<uint8_t>(BUMP_LEVEL.load(), 2));
        w.bump_control->set_enabled(MOTION_ENABLED.load() != 0);
    }
    if (w.motion_controls) {
        const MotionControls& motion = *w.motion_controls;
        bool installed = helper_installed(motion_build_settings().script_root);
        // A running helper job locks both the switch and the remove button, so that no second job
        // is asked for meanwhile.
        bool job_running = HELPER_JOB.load() == HELPER_JOB_RUNNING;
        motion.motion_switch->set_on(MOTION_ENABLED.load() != 0);
        motion.motion_switch->set_enabled(!job_running);
        motion.remove_helper_button->set_enabled(installed && !job_running);
        set_text_if_changed(*motion.helper_status_label, tr(installed ? "set.helper_installed" : "set.helper_missing"));
        fit_label(*motion.helper_status_label, 230);
    }

    const bool translocated = RUNNING_TRANSLOCATED.load();
    // A translocated copy counts as not allowed even when the permission is there; the button then
    // asks to move the application first.
    const bool allowed = AX_TRUSTED.load() && !translocated;
    w.snowballs_allowed_label->set_hidden(!allowed);
    w.snowballs_allow_button->set_hidden(allowed);
    w.snowballs_note->set_hidden(!allowed);
    set_text_if_changed(*w.snowballs_allowed_label, tr(allowed && EVENT_TAP_RUNNING.load() ? "set.allowed" : "set.starting"));
    set_text_if_changed(*w.snowballs_allow_button, tr(translocated ? "set.move_first" : "set.allow"));
    fit_right(*w.snowballs_allowed_label, 380, w.right_edge);
    fit_right(*w.snowballs_allow_button, 380, w.right_edge);

    // Comes last because the layout works from the hidden flags and text heights set above.
    layout_settings_window(controller);
}

}
