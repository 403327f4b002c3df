// The tree panel: building, refreshing and its keys.

#include "ui/tree_hud.h"

#include "base/log.h"
#include "base/numbers.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "frame/desktop_state.h"
#include "platform/desktop.h"
#include "render/screens.h"
#include "texts/localisation.h"
#include "ui/interface_controller.h"
#include "ui/shared_controls.h"
#include "ui/tree_actions.h"
#include "ui/tree_slots.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace tovrin {
namespace {

// Lays out the floating tree panel and turns its clicks and keys into tree actions. Each refresh
// copies the shared panel state under its lock, then either hides the panel or builds it on first
// need and lays it out again from that copy. The views stay in TREE_HUD between refreshes, so
// hiding orders the window out without destroying it. Menu choices travel as tags of ten times the
// attribute code plus the choice index, which building writes, picking passes on and laying out
// decodes. The tree's box arrives in desktop pixels counted down from the top, while windows are
// placed in points counted up from the bottom.
constexpr double HUD_MARGIN_POINTS = 12;
constexpr int32_t ESCAPE_KEY = 53;

// Null until the first refresh that shows the panel, and set only once every view exists.
std::unique_ptr<TreeHudViews> TREE_HUD;

// The choice keys of each attribute code, index 0 first.
std::span<const std::string_view> choice_keys(int64_t code)
{
    // The position in each array is the choice number: it becomes the last digit of the item's tag
    // and is compared with the stored enum value, so reordering an array changes what a pick
    // means. The arrays are static because the returned span points into them.
    static constexpr std::string_view needles[] = { "tree.n.pine", "tree.n.spruce", "tree.n.frosted", "tree.n.gold" };
    static constexpr std::string_view lights[] = { "tree.l.warm", "tree.l.colorful", "tree.l.icy", "tree.l.off" };
    static constexpr std::string_view ornaments[] = { "tree.o.baubles", "tree.o.candy", "tree.o.snowflakes", "tree.o.none" };
    static constexpr std::string_view topper[] = { "tree.t.star", "tree.t.snowflake", "tree.t.angel", "tree.t.none" };
    // The fourth entry serves only as a heading and for measuring; the menu offers just the first
    // three.
    static constexpr std::string_view size[] = { "tree.small", "tree.medium", "tree.large", "tree.custom" };
    static constexpr std::string_view style[] = { "tree.s.fir", "tree.s.nordic", "tree.s.storybook" };
    static constexpr std::string_view garland[] = { "tree.g.none", "tree.g.ribbon", "tree.g.tinsel", "tree.g.pearls" };
    static constexpr std::string_view pattern[] = { "tree.p.steady", "tree.p.twinkle", "tree.p.breathe", "tree.p.chase" };
    switch (code) {
    case 0:
        return needles;
    case 1:
        return lights;
    case 2:
        return ornaments;
    case 3:
        return topper;
    case 4:
        return size;
    case 5:
        return style;
    case 6:
        return garland;
    default:
        return pattern;
    }
}

std::string_view attribute_name_key(int64_t code)
{
    static constexpr std::string_view names[] = { "tree.needles", "tree.lights", "tree.ornaments", "tree.topper",
        "tree.size", "tree.style", "tree.garland" };
    // Codes 0 to 6 have a name here; any other code gets the size name rather than reading past
    // the array.
    return code >= 0 && code < 7 ? names[code] : "tree.size";
}

// The tree's current choice for an attribute code; the size is its preset (3: custom).
int64_t current_choice(const TreeSettings& tree, int64_t code, std::optional<int64_t> preset)
{
    switch (code) {
    case 0:
        return static_cast<int64_t>(tree.needles);
    case 1:
        return static_cast<int64_t>(tree.lights);
    case 2:
        return static_cast<int64_t>(tree.ornaments);
    case 3:
        return static_cast<int64_t>(tree.topper);
    case 4:
        // Without a preset the answer is 3, which selects "tree.custom" in the size keys.
        return preset.value_or(3);
    case 5:
        // The result is used as an index into the three style keys, so an out-of-range stored
        // style is held to 0..2.
        return std::clamp<int64_t>(static_cast<int64_t>(tree.style), 0, 2);
    case 6:
        return static_cast<int64_t>(tree.garland);
    default:
        return static_cast<int64_t>(tree.pattern);
    }
}

bool on_main_thread()
{
    // Without an installed platform or a main queue the answer is false, and refresh_tree_hud then
    // does nothing.
    Platform* desktop = installed_platform();
    return desktop && desktop->main_queue && desktop->main_queue->is_main_thread();
}

ViewHandle add_hud_button(View& view, std::string_view symbol, std::string_view key, Action action)
{
    ViewHandle button = toolkit().make_view(ViewKind::Button);
    std::string title = tr(key);
    // Only the symbol is displayed, so the title is also given as tooltip and accessibility label
    // to keep the button understandable.
    button->set_text(title);
    button->set_accessibility_label(title);
    button->set_tooltip(title);
    button->set_image(symbol_image(symbol, ""));
    button->set_image_only(true);
    button->set_action(std::move(action));
    view.add_subview(button);
    return button;
}

ViewHandle hud_label(std::string_view key, double size)
{
    ViewHandle label = toolkit().make_view(ViewKind::Label);
    label->set_text(tr(key));
    label->set_font({ size, false });
    label->set_text_color(TextColor::Secondary);
    return label;
}

void build_tree_hud()
{
    // Building happens once per panel, so the observer is not set again on later refreshes.
    toolkit().set_menu_tracking_observer(store_menu_tracking);

    WindowSpec spec;
    spec.content_rect = { 0, 0, 400, 64 };
    spec.style = WINDOW_NON_ACTIVATING;
    spec.panel = true;
    spec.floating = true;
    spec.above_overlays = true;
    spec.dark_appearance = true;
    auto views = std::make_unique<TreeHudViews>();
    views->panel = toolkit().make_window(spec);
    // The window itself is fully transparent; the dark background comes from the content box's
    // fill.
    views->panel->set_background({ 0, 0, 0, 0 });
    // Ctrl-Z undoes only here: in another window (the settings window's city
    // field) it belongs to that window.
    views->panel->set_key_handler(tree_hud_key_down);

    ViewHandle content = toolkit().make_view(ViewKind::Box);
    content->set_fill({ 0, 0, 0, 0.55 }, { 1, 1, 1, 0.15 }, 1, 10);
    content->set_frame({ 0, 0, 400, 64 });
    views->panel->set_content_view(content);

    for (size_t slot = 0; slot < HUD_PULL_DOWN_CODES.size(); ++slot) {
        const int64_t code = HUD_PULL_DOWN_CODES[slot];
        ViewHandle pull_down = toolkit().make_view(ViewKind::PullDownButton);
        // A placeholder: show_tree_hud gives the real frame once the widths and the screen are
        // known.
        pull_down->set_frame({ 0, 0, 10, 10 });
        // Item 0 is the heading, not a choice. It must exist before set_popup_heading is called,
        // which does nothing on an empty pull-down.
        pull_down->add_item("", 0);
        std::span<const std::string_view> keys = choice_keys(code);
        const size_t items = code == 4 ? 3 : keys.size();
        for (size_t index = 0; index < items; ++index)
            pull_down->add_item(tr(keys[index]), 10 * code + static_cast<int64_t>(index));
        // The light patterns share the lights menu under attribute code 7: items 1 to 4 are the
        // lights with tags 10 to 13, item 5 is the separator, and items 6 to 9 are the patterns
        // with tags 70 to 73.
        if (code == 1) {
            pull_down->add_separator_item();
            std::span<const std::string_view> patterns = choice_keys(7);
            for (size_t index = 0; index < patterns.size(); ++index)
                pull_down->add_item(tr(patterns[index]), 70 + static_cast<int64_t>(index));
        }
        // The button holds this action, so the lambda takes a raw pointer; a captured handle would
        // let the button keep itself alive.
        View* raw = pull_down.get();
        pull_down->set_action([raw] {
            // The item index, not the tag, tells the heading from a choice, because the heading
            // and the first needles item both carry tag 0. A negative index means no choice and is
            // ignored too.
            int64_t chosen = raw->chosen_item();
            if (chosen > 0 && static_cast<size_t>(chosen) < raw->item_count())
                pick_tree_decoration(raw->item_tag(static_cast<size_t>(chosen)));
        });
        std::string name = tr(attribute_name_key(code));
        pull_down->set_tooltip(name);
        pull_down->set_accessibility_label(name);
        content->add_subview(pull_down);
        double widest = 0;
        // Every possible heading is tried and the widest kept, so the bar does not shift when the
        // choice changes. This leaves the last key as the heading until show_tree_hud sets the
        // current one.
        for (std::string_view key : keys) {
            set_popup_heading(*pull_down, code, key);
            widest = std::max(widest, pull_down->intrinsic_size().width);
        }
        views->pull_downs[slot] = pull_down;
        views->pull_down_widths[slot] = std::ceil(widest);
    }

    views->add_button = add_hud_button(*content, "plus", "tree.add", add_tree);
    views->remove_button = add_hud_button(*content, "minus", "tree.remove", remove_top_tree);
    views->surprise_button = toolkit().make_view(ViewKind::Button);
    views->surprise_button->set_text(tr("tree.surprise"));
    views->surprise_button->set_accessibility_label(tr("tree.surprise"));
    views->surprise_button->set_image(symbol_image("dice", "shuffle"));
    views->surprise_button->set_action(shuffle_top_tree);
    views->done_button = toolkit().make_view(ViewKind::Button);
    views->done_button->set_text(tr("tree.done"));
    views->done_button->set_accessibility_label(tr("tree.done"));
    // Return triggers Done.
    views->done_button->set_key_equivalent('\r');
    views->done_button->set_action(leave_tree_edit_mode);
    content->add_subview(views->surprise_button);
    content->add_subview(views->done_button);

    views->covered_icon = toolkit().make_view(ViewKind::ImageView);
    views->covered_icon->set_image(symbol_image("eye.slash", "", 13));
    views->covered_label = hud_label("tree.covered", 13);
    views->hint_label = hud_label("tree.edit_hint", 11);
    content->add_subview(views->covered_icon);
    content->add_subview(views->covered_label);
    content->add_subview(views->hint_label);
    for (ViewHandle& separator : views->separators) {
        separator = toolkit().make_view(ViewKind::Separator);
        separator->set_frame({ 0, 0, 1, 18 });
        content->add_subview(separator);
    }
    TREE_HUD = std::move(views);
}

// May be called again while already hidden: each step either checks whether there is something to
// do or repeats harmlessly. The two slots are locked one after the other, never together.
void hide_tree_hud(TreeHudViews& views)
{
    {
        std::lock_guard guard(TREE_HUD_RECT.lock);
        // Clearing the flag is enough to withdraw the rectangle; the old coordinates stay behind
        // it.
        TREE_HUD_RECT.value.shown = 0;
    }
    if (views.key_monitor)
        toolkit().remove_event_monitor(*std::exchange(views.key_monitor, std::nullopt));
    {
        std::lock_guard guard(TREE_UNDO_SNAPSHOT.lock);
        // The undo step lasts only as long as the panel is shown; a later edit session starts with
        // nothing to undo.
        TREE_UNDO_SNAPSHOT.layout.reset();
    }
    if (views.visible)
        views.panel->order_out();
    views.visible = false;
}

// Updates headings and check marks, then lays out the row from left to right, places the window
// over the tree, publishes its rectangle and finally orders it in if it was hidden. The order
// matters: the panel's width is read from the last button's frame.
void show_tree_hud(TreeHudViews& views, const TreeHudState& state)
{
    const TreeSettings& tree = state.settings;
    const std::optional<int64_t> preset = size_preset_of(tree.h);

    for (size_t slot = 0; slot < views.pull_downs.size(); ++slot) {
        View& pull_down = *views.pull_downs[slot];
        const int64_t code = HUD_PULL_DOWN_CODES[slot];
        set_popup_heading(pull_down, code, choice_keys(code)[static_cast<size_t>(current_choice(tree, code, preset))]);
        // Starts at 1 to leave out the heading, whose tag 0 would otherwise be taken for the first
        // needles choice.
        for (size_t index = 1; index < pull_down.item_count(); ++index) {
            if (pull_down.item_is_separator(index))
                continue;
            const int64_t tag = std::max<int64_t>(pull_down.item_tag(index), 0);
            // Undoes the tag arithmetic of build_tree_hud: tag 72 gives attribute 7, choice 2, the
            // third light pattern.
            const int64_t attribute = tag / 10;
            const int64_t choice = tag % 10;
            // Size items are compared with the preset itself, so a custom height leaves all of
            // them unchecked.
            bool checked = (attribute == 4 || tag >= 80) ? (preset && *preset == choice)
                                                         : current_choice(tree, attribute, preset) == choice;
            pull_down.set_item_checked(index, checked);
            // A light pattern has no effect to choose while the lights are off; its check mark
            // still shows the stored pattern.
            if (tag >= 70 && tag <= 79)
                pull_down.set_item_enabled(index, tree.lights != Lights::Off);
        }
    }
    // No haptic feedback on this desktop; the values are kept for the next refresh.
    views.last_size_preset = preset;
    views.last_place_snapped = tree.place == TreePlaceKind::Left || tree.place == TreePlaceKind::Right;

    std::vector<ScreenInfo> screens = current_screens();
    // With no screen there is nothing to place the panel on; the published rectangle and the
    // visible flag stay as they were.
    if (screens.empty())
        return;
    // The lower bound of 1 keeps the divisions below valid when no larger scale is stored.
    const double scale = std::max(1.0f, MAX_BACKING_SCALE.load());
    const double margin = std::ceil(HUD_MARGIN_POINTS * scale);
    const double first_height = screens.front().frame.height;
    const Rect& rect = state.rect;
    // The incoming rectangle is taken to include a margin on each side, which is stripped here; at
    // scale 2 the margin is 24 pixels.
    const double box_x = (rect.l + margin) / scale;
    const double box_width = (static_cast<double>(rect.r) - rect.l - 2 * margin) / scale;
    const double box_height = (static_cast<double>(rect.b) - rect.t - 2 * margin) / scale;
    // Flips the vertical axis about the first screen's height. With a height of 900 points, scale
    // 2 and a bottom edge at 1800 pixels, this is 900 - 1776 / 2 = 12 points above the bottom.
    const double box_bottom = first_height - (rect.b - margin) / scale;
    const double box_top = box_bottom + box_height;
    const double centre_x = box_x + box_width / 2;
    const double centre_y = box_bottom + box_height / 2;
    // The first screen is the fallback when the tree's centre lies on none of them.
    PointRect visible = screens.front().visible_frame;
    for (const ScreenInfo& screen : screens) {
        const PointRect& frame = screen.frame;
        // The far edges are excluded, so a centre on the border between two adjoining screens
        // belongs to one of them only.
        if (centre_x >= frame.x && centre_x < frame.x + frame.width && centre_y >= frame.y
            && centre_y < frame.y + frame.height) {
            visible = screen.visible_frame;
            break;
        }
    }

    const bool hints = TREE_HINTS_VISIBLE.load();
    const double height = hints ? 64 : 44;
    // The centre line of the controls, 22 points below the panel's top in both layouts; the hint
    // adds its 20 points underneath.
    const double row = height - 22;
    auto centred_y = [row](const View& view) { return std::round(row - view.intrinsic_size().height / 2); };

    // Slot 0 is the size pull-down, because HUD_PULL_DOWN_CODES starts with code 4. It shares its
    // place with the covered sign.
    View& size_pull_down = *views.pull_downs[0];
    const double covered_width = std::ceil(views.covered_label->intrinsic_size().width);
    // Wide enough for either occupant, so the rest of the row stays put when the tree becomes
    // covered. The extra 20 are the 18 points from the icon's left edge to the label plus the
    // label's 2 spare points.
    const double first_slot = std::max(views.pull_down_widths[0], covered_width + 20);
    const bool covered = state.covered != 0;
    size_pull_down.set_hidden(covered);
    views.covered_icon->set_hidden(!covered);
    views.covered_label->set_hidden(!covered);
    if (covered) {
        views.covered_icon->set_frame({ 14, std::round(row - 8), 16, 16 });
        views.covered_label->set_frame({ 32, centred_y(*views.covered_label), covered_width + 2,
            views.covered_label->intrinsic_size().height });
    } else {
        // The size keeps its text even in the compact layout, as its slot is reserved at full
        // width anyway.
        size_pull_down.set_image_only(false);
        size_pull_down.set_frame(
            { 14, centred_y(size_pull_down), views.pull_down_widths[0], size_pull_down.intrinsic_size().height });
    }
    double x = 14 + first_slot + 8;
    views.separators[0]->set_frame({ x, std::round(row - 9), 1, 18 });
    x += 9;

    const std::array<View*, 4> buttons { views.add_button.get(), views.remove_button.get(),
        views.surprise_button.get(), views.done_button.get() };
    // Adds up the row as it would be with full headings, using the same gaps as the placement
    // below; a gap changed there must be changed here too. The stored widths are used because the
    // current intrinsic ones may belong to a compact layout.
    double natural = 14 + first_slot + 8 + 9;
    for (size_t slot = 1; slot < views.pull_downs.size(); ++slot)
        natural += views.pull_down_widths[slot] + 4;
    natural += 4 + 9;
    for (View* button : buttons)
        natural += button->intrinsic_size().width + 4;
    // Takes back the gap after the last button and adds the right-hand margin.
    natural += -4 + 8;
    // The 16 points are the 8 kept free at each side of the screen.
    const bool compact = natural > visible.width - 16;

    for (size_t slot = 1; slot < views.pull_downs.size(); ++slot) {
        View& pull_down = *views.pull_downs[slot];
        pull_down.set_image_only(compact);
        const double width = compact ? 44 : views.pull_down_widths[slot];
        pull_down.set_frame({ x, centred_y(pull_down), width, pull_down.intrinsic_size().height });
        x += width + 4;
    }
    x += 4;
    views.separators[1]->set_frame({ x, std::round(row - 9), 1, 18 });
    x += 9;
    const double style_height = views.pull_downs[1]->intrinsic_size().height;
    for (View* button : buttons) {
        PointSize size = button->intrinsic_size();
        // The two symbol-only buttons take the pull-downs' height so that they line up with the
        // row.
        if (button == views.add_button.get() || button == views.remove_button.get())
            size.height = style_height;
        button->set_frame({ x, std::round(row - size.height / 2), size.width, size.height });
        x += size.width + 4;
    }
    // The count comes from the settings because the panel state describes a single tree. Adding
    // stops at four trees, and the last one cannot be removed.
    const size_t tree_count = load_settings().trees.size();
    views.add_button->set_enabled(tree_count < 4);
    views.remove_button->set_enabled(tree_count >= 2);

    views.hint_label->set_hidden(!hints);
    const PointSize hint_size = views.hint_label->intrinsic_size();
    views.hint_label->set_frame({ 14, 8, std::ceil(hint_size.width), hint_size.height });

    const PointRect done = views.done_button->frame();
    // Read from the placed Done button, so it is right for both the compact and the full row.
    double width = done.x + done.width + 8;
    // A short row must still hold the hint, with 14 points on either side.
    if (hints)
        width = std::max(width, std::ceil(hint_size.width) + 28);
    double panel_x = std::min(box_x + (box_width - width) / 2, visible.x + visible.width - width - 8);
    // The left limit is applied after the right one, so a panel wider than the screen overflows on
    // the right and keeps its first controls reachable.
    panel_x = std::max(panel_x, visible.x + 8);
    // Prefers 20 points above the tree but stays 8 below the top of the visible area: on a visible
    // height of 900 starting at 0, a 64 point panel goes no higher than 828. The lower limit comes
    // last and wins.
    double panel_y = std::min(box_top + 20, visible.y + visible.height - height - 8);
    panel_y = std::max(panel_y, visible.y);
    views.panel->content_view()->set_frame({ 0, 0, width, height });
    views.panel->set_frame({ panel_x, panel_y, width, height }, false);

    {
        std::lock_guard guard(TREE_HUD_RECT.lock);
        TREE_HUD_RECT.value.shown = 1;
        // Converts back to pixels counted from the top, so the upper edge uses panel_y plus the
        // height. With a first screen of 900 points, scale 2, panel_y 700 and height 64, top is
        // 272 and bottom 400.
        TREE_HUD_RECT.value.rect = Rect { round_to<int32_t>(panel_x * scale),
            round_to<int32_t>((first_height - panel_y - height) * scale), round_to<int32_t>((panel_x + width) * scale),
            round_to<int32_t>((first_height - panel_y) * scale) };
    }
    // Runs only on the change from hidden to shown; later refreshes move the panel without
    // ordering it in or adding another monitor.
    if (!views.visible) {
        views.visible = true;
        views.panel->order_front(true);
        TREE_HUD_WINDOW_NUMBER.store(views.panel->number());
        // A monitor left from before is removed first, so that one Escape is not handled twice.
        if (views.key_monitor)
            toolkit().remove_event_monitor(*views.key_monitor);
        views.key_monitor = toolkit().add_event_monitor(UI_EVENT_KEY_DOWN, escape_leaves_edit_mode);
        log_line(fmt::format("ui: tree hud #{}", views.panel->number()));
    }
}

}

const TreeHudViews* tree_hud() { return TREE_HUD.get(); }

void set_popup_heading(View& pull_down, int64_t code, std::string_view key)
{
    if (pull_down.item_count() == 0)
        return;
    pull_down.set_item_title(0, tr(key));
    std::optional<Image> image;
    switch (code) {
    case 0:
        image = symbol_image("leaf", "");
        break;
    case 1:
        // The lights are the one attribute whose symbol depends on the choice as well as on the
        // code.
        image = key == "tree.l.off" ? symbol_image("lightbulb.slash", "lightbulb") : symbol_image("lightbulb", "");
        break;
    case 2:
        image = symbol_image("circle.circle", "circle");
        break;
    case 3:
        image = symbol_image("star", "");
        break;
    case 5:
        image = symbol_image("tree", "paintpalette");
        break;
    case 6:
        image = symbol_image("gift", "");
        break;
    // Code 4, the size, is handled here together with any code not listed.
    default:
        image = symbol_image("arrow.up.left.and.arrow.down.right", "");
        break;
    }
    pull_down.set_item_image(0, std::move(image));
}

bool escape_leaves_edit_mode(const UiEvent& event)
{
    // Other keys report false, so they carry on to whichever window they were meant for.
    if (event.type != UI_EVENT_KEY_DOWN || event.key_code != ESCAPE_KEY)
        return false;
    leave_tree_edit_mode();
    return true;
}

bool tree_hud_key_down(const UiEvent& event)
{
    if (escape_leaves_edit_mode(event))
        return true;
    // Ctrl-Shift-Z ("Z") is not undo.
    if (event.type == UI_EVENT_KEY_DOWN && event.command && event.characters == "z")
        return undo_tree_edit();
    return false;
}

void store_menu_tracking(bool tracking) { MENU_TRACKING.store(tracking); }

void refresh_tree_hud()
{
    if (!on_main_thread() || !UI_CONTROLLER)
        return;
    TreeHudState state = no_tree_hud_state();
    {
        // The lock covers only the copy; building and laying out then work on the local state
        // without holding it.
        std::lock_guard guard(TREE_HUD_STATE.lock);
        state = TREE_HUD_STATE.state;
    }
    // Both are needed: edit mode without a placed tree has nothing to edit, and a tree outside
    // edit mode needs no panel.
    const bool show = state.settings.place != TreePlaceKind::None && TREE_EDIT_MODE.load();
    if (!show) {
        if (TREE_HUD)
            hide_tree_hud(*TREE_HUD);
    } else {
        if (!TREE_HUD)
            build_tree_hud();
        show_tree_hud(*TREE_HUD, state);
    }
    // Done whether the panel is shown or hidden. The flag is cleared before the hook runs, so a
    // change raised during the settings refresh is kept for the next call.
    if (TREE_REFRESH_PENDING.exchange(false))
        if (TreeActionHooks hooks = tree_action_hooks(); hooks.refresh_settings_window)
            hooks.refresh_settings_window();
}

void reset_tree_hud_for_test()
{
    TREE_HUD.reset();
    TREE_HUD_WINDOW_NUMBER.store(0);
}

}
