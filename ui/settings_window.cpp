// The settings window: building its rows, the toolbar, pane switching and the layout.

#include "ui/settings_window.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "config/user_defaults.h"
#include "motion/helper_install.h"
#include "texts/localisation.h"
#include "ui/layout_checks.h"
#include "ui/login_item.h"
#include "ui/settings_actions.h"
#include "ui/shared_controls.h"
#include "ui/tree_actions.h"
#include "update/update_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Built coordinates: x from the left edge, y growing downward. The right
// edge of the controls is 540 at least, further right when a row's label and
// control need more room in the interface language (the window widens).
constexpr double LEFT = 40;
// Also the right edge of the first build. With the margin the window is then 580 points wide, its
// smallest width.
constexpr double SMALLEST_RIGHT = 540;
constexpr double RIGHT_MARGIN = 40;
// The least room between a row's label and its control, counted in every request for a wider
// window.
constexpr double LABEL_GAP = 16;
// Applies to the rows made by add_control_row, where it lines up short pop-ups; other pop-ups take
// the width they need.
constexpr double SMALLEST_POP_UP_WIDTH = 184;
constexpr double SMALLEST_SWITCH_ROW_HEIGHT = 24;
constexpr double SMALLEST_FIELD_HEIGHT = 24;
// Built coordinates run through all four panes in one column, and the layout subtracts the shown
// pane's top, so this value does not show on screen.
constexpr double FIRST_PANE_TOP = 28;
// The top of a pane's first row stands this far below the top of the content.
constexpr double PANE_TOP_MARGIN = 24;

// An empty member counts as a yes: see build_checks_for_updates and build_sends_crash_reports.
SettingsHooks HOOKS;
std::optional<SettingsEnvironment> ENVIRONMENT_FOR_TEST;

double ceil_at_least_zero(double value) { return std::ceil(std::max(value, 0.0)); }

// `target` is in the tree of `root`, and neither it nor a view it is in is hidden.
bool shown_under(const View& root, const View* target)
{
    if (root.hidden())
        return false;
    if (&root == target)
        return true;
    // Goes depth first and returns at a hidden view before looking at its children, so a visible
    // view inside a hidden one is not found. A target outside the tree gives false.
    for (const ViewHandle& child : root.subviews())
        if (shown_under(*child, target))
            return true;
    return false;
}

SettingsEnvironment settings_environment()
{
    if (ENVIRONMENT_FOR_TEST)
        return *ENVIRONMENT_FOR_TEST;
    // The functions probe when they are called, not here, so each build of the window sees the
    // hardware and login service of that moment.
    return { [] { return probe_motion_hardware(); }, [] { return login_item_service() != nullptr; } };
}

// The language pop-up's item for the application's own language preference.
int64_t language_item_for_preference()
{
    // Item 0 stands for the system language and the listed languages follow it, hence the + 1
    // below. No preference, or one for a language not in the list, selects item 0.
    std::optional<std::string> preferred = read_preferred_language(user_defaults_path(app_data_dir()));
    if (!preferred)
        return 0;
    const Lang lang = parse_language_code(*preferred);
    for (size_t index = 0; index < LANGUAGE_ITEMS.size(); ++index)
        if (LANGUAGE_ITEMS[index].lang == lang)
            return static_cast<int64_t>(index) + 1;
    return 0;
}

// Lays the rows of the four panes out into the content view.
class RowBuilder {
public:
    // The window and the content view are held by reference and must outlive the builder. With
    // `right` at 540 the full line width is 500.
    RowBuilder(SettingsWindow& window, View& content, std::weak_ptr<TovrinUi> controller, double right)
        : w_(window)
        , content_(content)
        , controller_(std::move(controller))
        , right_(right)
        , line_width_(right - LEFT)
    {
    }

    void build_all();

    // The right edge every row would fit beside its label with.
    double needed_right() const { return needed_right_; }

    // Section titles and the lines that end a pane. They are compared by address after the build,
    // to give them NO_PANE instead of a pane number.
    std::vector<const View*> decorations;

private:
    // Wraps a plain action function for a control. The weak pointer avoids a cycle, as the
    // controller owns the window, which owns the controls and these actions; once the controller
    // is gone the action does nothing.
    Action act(void (*action)(TovrinUi&)) const
    {
        return [weak = controller_, action] {
            if (std::shared_ptr<TovrinUi> controller = weak.lock())
                action(*controller);
        };
    }
    ViewHandle make(ViewKind kind) const { return toolkit().make_view(kind); }
    // Views are appended in call order. build_snow_pane relies on this when it cuts its groups out
    // of the subview list by position.
    void add(const ViewHandle& view, PointRect frame)
    {
        view->set_frame(frame);
        content_.add_subview(view);
    }
    size_t subview_count() const { return content_.subviews().size(); }

    static PointSize rounded_fit(const View& view)
    {
        PointSize size = fitting_size(view);
        return { std::ceil(size.width), std::ceil(size.height) };
    }
    // The room a row label gets beside a control `control_width` wide: its
    // column, or less where the control needs the room, but never less than
    // its text needs on one line (up to the column). A row that cannot have
    // that asks for a wider window.
    double label_width_beside(View& label, double column, double control_width);
    // A label of `column` points at most beside `control` at the right edge,
    // each centred on the other from `y`; the row's height.
    double add_beside(const ViewHandle& label, double column, const ViewHandle& control, double y, PointSize control_size);

    void add_section_title(std::string_view key, double y);
    void add_separator(double y);
    void add_visible_separator(double y);
    double add_control_row(std::string_view label_key, std::optional<std::string_view> note_key, double y,
        const ViewHandle& control);
    ViewHandle make_pop_up(std::initializer_list<std::string_view> item_keys, Action action);
    ViewHandle make_tree_popup(std::initializer_list<std::string_view> item_keys, std::string_view label_key);
    ViewHandle make_switch(Action action);
    ViewHandle make_button(const std::string& title, Action action);
    ViewHandle make_plain_label(const std::string& text, double font_size, TextColor color);
    // A switch row: label and switch centred on each other; the next row's y.
    double add_switch_row(std::string_view label_key, const ViewHandle& control, double y, double gap);
    // A row of a label at most `label_width` wide and the control it names at
    // the right edge, centred on each other; the row's height.
    double add_labelled_control(std::string_view label_key, double label_width, const ViewHandle& control, double y);

    double build_snow_pane();
    double build_tree_pane(double top);
    double build_reactions_pane(double top);
    double build_general_pane(double top);

    SettingsWindow& w_;
    View& content_;
    std::weak_ptr<TovrinUi> controller_;
    double right_;
    double line_width_;
    // The largest request of any row so far. It only grows during a build, so the next width needs
    // a new builder.
    double needed_right_ { 0 };
};

// Example with the right edge at 540, a column of 100 and a label 70 wide: a control of 380 leaves
// 104, so the label gets its full 100 and 506 is needed. A control of 420 leaves 64, so the label
// gets the 70 its text needs and the request is 546, which makes build_settings_window build
// again.
double RowBuilder::label_width_beside(View& label, double column, double control_width)
{
    const double wrap = 0;
    // Without a wrap width the label reports the width of its text on one line. A wrap width left
    // from before would give a smaller number.
    label.set_wrap_width(wrap);
    const double wanted = std::min(ceil_at_least_zero(label.intrinsic_size().width), column);
    needed_right_ = std::max(needed_right_, LEFT + wanted + LABEL_GAP + control_width);
    const double room = right_ - control_width - LABEL_GAP - LEFT;
    const double width = std::max(std::min(column, room), wanted);
    // Leaves the label wrapped at its final width, so the callers can measure its height right
    // after this call.
    label.set_wrap_width(width);
    return width;
}

// The width has to be settled before the height is measured, since a narrower label wraps onto
// more lines.
double RowBuilder::add_beside(const ViewHandle& label, double column, const ViewHandle& control, double y,
    PointSize control_size)
{
    const double width = label_width_beside(*label, column, control_size.width);
    const double label_height = ceil_at_least_zero(label->intrinsic_size().height);
    const double row_height = std::max(label_height, control_size.height);
    // The taller of the two starts at y and the other is moved down by half the difference: beside
    // a label of 34 a control of 22 starts 6 lower. Rounding keeps both on whole points.
    add(label, { LEFT, y + round_half_away((row_height - label_height) * 0.5), width, label_height });
    add(control,
        { right_ - control_size.width, y + round_half_away((row_height - control_size.height) * 0.5), control_size.width,
            control_size.height });
    return row_height;
}

void RowBuilder::add_section_title(std::string_view key, double y)
{
    ViewHandle title = make_plain_label(tr(key), 15, TextColor::Label);
    // The font is changed before the title is measured, so that the frame fits the final look;
    // titles are cut at 120 points.
    title->set_font({ 15, true });
    PointSize size = fitting_size(*title);
    add(title, { LEFT, y, std::ceil(std::min(size.width, 120.0)), std::ceil(size.height) });
    decorations.push_back(title.get());
}

// The line that ends a pane. As a decoration it takes part in the build but belongs to no pane,
// unlike the line of add_visible_separator, which is shown with the rows around it.
void RowBuilder::add_separator(double y)
{
    ViewHandle line = make(ViewKind::Separator);
    add(line, { LEFT, y, line_width_, 1 });
    decorations.push_back(line.get());
}

// The line sits one point above y and so takes no height; callers add their own gap below it.
void RowBuilder::add_visible_separator(double y) { add(make(ViewKind::Separator), { LEFT, y - 1, line_width_, 1 }); }

// The row of the tree pane: control at the right, label beside it and an optional note under the
// label. Returns where the next row starts, 18 points below the lowest of the three.
double RowBuilder::add_control_row(std::string_view label_key, std::optional<std::string_view> note_key, double y,
    const ViewHandle& control)
{
    PointSize fit = fitting_size(*control);
    double smallest = control->kind() == ViewKind::PopUpButton ? SMALLEST_POP_UP_WIDTH : 0;
    double width = std::ceil(std::max(fit.width, smallest));
    double height = std::ceil(fit.height);
    add(control, { right_ - width, y, width, height });

    ViewHandle label = make_wrapping_label(tr(label_key), false, TextColor::Label, 13, 0);
    // The column is all the room left of the control, so the width needed comes to `right_` at
    // most. These rows wrap long labels and do not make the window wider.
    double label_width = label_width_beside(*label, (right_ - width) - LABEL_GAP - LEFT, width);
    double label_height = ceil_at_least_zero(label->intrinsic_size().height);
    // A label taller than the control starts level with it instead of above the row: 24 against 34
    // gives -5, raised to 0.
    double label_y = y + std::max(round_half_away((height - label_height) * 0.5), 0.0);
    add(label, { LEFT, label_y, label_width, label_height });
    // The label goes in before its note. refresh_tree_rows finds the tree count and the pattern
    // row by position in this list, so adding or moving a row shifts those positions.
    w_.row_texts.push_back({ label, false });
    double bottom = label_y + label_height;

    if (note_key) {
        // The note wraps at the label's width and so stays clear of the control, even where it
        // reaches below it.
        ViewHandle note = make_wrapping_label(tr(*note_key), false, TextColor::Secondary, 12, label_width);
        double note_height = ceil_at_least_zero(note->intrinsic_size().height);
        add(note, { LEFT, bottom + 2, label_width, note_height });
        w_.row_texts.push_back({ note, true });
        bottom = bottom + 2 + note_height;
    }
    return std::max(bottom, y + height) + 18;
}

// Tags count up from 0 and equal the positions, until a caller adds a separator.
ViewHandle RowBuilder::make_pop_up(std::initializer_list<std::string_view> item_keys, Action action)
{
    ViewHandle pop_up = make(ViewKind::PopUpButton);
    int64_t tag = 0;
    for (std::string_view key : item_keys)
        pop_up->add_item(tr(key), tag++);
    pop_up->set_action(std::move(action));
    return pop_up;
}

ViewHandle RowBuilder::make_tree_popup(std::initializer_list<std::string_view> item_keys, std::string_view label_key)
{
    // All tree pop-ups share one action, because set_tree applies every tree control at once.
    ViewHandle pop_up = make_pop_up(item_keys, act(set_tree));
    pop_up->set_accessibility_label(tr(label_key));
    return pop_up;
}

ViewHandle RowBuilder::make_switch(Action action)
{
    ViewHandle control = make(ViewKind::Switch);
    control->set_action(std::move(action));
    return control;
}

ViewHandle RowBuilder::make_button(const std::string& title, Action action)
{
    ViewHandle button = make(ViewKind::Button);
    button->set_text(title);
    button->set_action(std::move(action));
    return button;
}

ViewHandle RowBuilder::make_plain_label(const std::string& text, double font_size, TextColor color)
{
    return make_wrapping_label(text, false, color, font_size, 0);
}

// Returns the y of the next row, while add_labelled_control below returns the height of its own
// row. Rows lower than 24 points still take 24.
double RowBuilder::add_switch_row(std::string_view label_key, const ViewHandle& control, double y, double gap)
{
    std::string text = tr(label_key);
    // The control has no text of its own, so it is given the label's text for screen readers.
    control->set_accessibility_label(text);
    ViewHandle label = make_wrapping_label(text, false, TextColor::Label, 13, 0);
    double height = add_beside(label, 230, control, y, rounded_fit(*control));
    return y + std::max(height, SMALLEST_SWITCH_ROW_HEIGHT) + gap;
}

double RowBuilder::add_labelled_control(std::string_view label_key, double label_width, const ViewHandle& control, double y)
{
    std::string text = tr(label_key);
    control->set_accessibility_label(text);
    ViewHandle label = make_wrapping_label(text, false, TextColor::Label, 13, 0);
    return add_beside(label, label_width, control, y, rounded_fit(*control));
}

// Lays the pane out as if everything were shown, with fixed room for texts that change later. The
// positions kept here let layout_settings_window close the gaps of hidden or shorter parts without
// building again.
double RowBuilder::build_snow_pane()
{
    const double top = FIRST_PANE_TOP;
    add_section_title("set.snow", top);

    w_.snowing_switch = make_switch(act(set_snowing));
    double y1 = add_switch_row("menu.snowing", w_.snowing_switch, top, 18);

    w_.amount_control = make(ViewKind::SegmentedControl);
    // The automatic amount has to stay the fifth segment, since the refresh selects it as number
    // 4.
    w_.amount_control->set_segments(
        { tr("amount.light"), tr("amount.medium"), tr("amount.heavy"), tr("amount.blizzard"), tr("amount.auto") });
    w_.amount_control->set_action(act(set_amount));
    double y2 = y1 + add_labelled_control("set.amount", 100, w_.amount_control, y1) + 18;

    // The type's note stands under the row, below the taller of label and pop-up.
    std::string type_text = tr("set.type");
    w_.snow_type_popup
        = make_pop_up({ "type.dry_powder", "type.fresh", "type.settled", "type.wet_sticky", "type.icy" }, act(set_snow_type));
    w_.snow_type_popup->set_accessibility_label(type_text);
    ViewHandle type_label = make_wrapping_label(type_text, false, TextColor::Label, 13, 0);
    double type_height = add_beside(type_label, 200, w_.snow_type_popup, y2, rounded_fit(*w_.snow_type_popup));
    // Stays empty until the refresh writes the type's description. The 48 points below are
    // reserved for it, so rows further down do not depend on its length.
    w_.snow_type_note = make_wrapping_label("", false, TextColor::Secondary, 12, line_width_);
    add(w_.snow_type_note, { LEFT, y2 + type_height + 6, line_width_, 48 });
    double y3 = y2 + type_height + 6 + 48 + 12;

    // The marks are positions in the subview list. Views added from a to d are shown with the
    // automatic amount; those from b to c, the city rows, need a typed city too. A view added in
    // between joins the group.
    size_t mark_a = subview_count();
    w_.where_row_y = y3;
    w_.where_popup = make_pop_up({ "set.where.mac", "set.where.city" }, act(set_place));
    double where_height = add_labelled_control("set.where", 200, w_.where_popup, y3);
    size_t mark_b = subview_count();

    w_.city_row_y = y3 + where_height + 10;
    w_.find_button = make_button(tr("set.city_find"), act(set_city));
    w_.find_button->set_accessibility_label(w_.find_button->text());
    // fitting_size rounds a button up to whole points, so this size is used as it is.
    PointSize find = fitting_size(*w_.find_button);
    w_.city_field = make(ViewKind::TextField);
    w_.city_field->set_placeholder(tr("set.city_hint"));
    w_.city_field->set_action(act(set_city));
    w_.city_field->set_text_changed(act(city_text_did_change));
    w_.city_field->set_accessibility_label(tr("set.where.city"));
    double field_height = std::max(std::ceil(fitting_size(*w_.city_field).height), SMALLEST_FIELD_HEIGHT);
    double row_height = std::max({ find.height, field_height, SMALLEST_SWITCH_ROW_HEIGHT });
    // The field takes what the button leaves, with 8 points between: a button of 60 and a right
    // edge of 540 give a field 432 wide.
    add(w_.city_field,
        { LEFT, w_.city_row_y + (row_height - field_height) * 0.5, (right_ - find.width) - 8 - LEFT, field_height });
    add(w_.find_button, { right_ - find.width, w_.city_row_y + (row_height - find.height) * 0.5, find.width, find.height });

    w_.city_status_y = w_.city_row_y + row_height + 6;
    w_.city_spinner = make(ViewKind::Spinner);
    add(w_.city_spinner, { LEFT, w_.city_status_y, 16, 16 });
    w_.city_status_label = make_wrapping_label(tr("set.city_how"), false, TextColor::Secondary, 12, line_width_);
    // Two lines are reserved. The layout takes back what a shorter status leaves, using the same
    // 32.
    add(w_.city_status_label, { LEFT, w_.city_status_y, line_width_, 32 });
    size_t mark_c = subview_count();

    // The 32 points of the status label and a gap of 8.
    w_.weather_line_y = w_.city_status_y + 40;
    w_.weather_line = make_wrapping_label("", false, TextColor::Secondary, 13, line_width_);
    add(w_.weather_line, { LEFT, w_.weather_line_y, line_width_, 56 });

    ViewHandle credit = make_plain_label(tr("set.credit"), 12, TextColor::Secondary);
    // The 56 points reserved for the weather line and a gap of 4. The layout computes with the
    // same numbers, so a change here must be made there too.
    double credit_y = w_.weather_line_y + 60;
    add(credit, { LEFT, credit_y, line_width_, std::ceil(fitting_size(*credit).height) });
    size_t mark_d = subview_count();

    double clear_y = credit_y + 30;
    w_.clear_button = make_button(tr("set.clear"), act(clear_snow_action));
    double end = clear_y + add_labelled_control("menu.clear", 230, w_.clear_button, clear_y) + 20;
    add_separator(end);

    // Taken once all views of the pane are in, since the marks index into this list.
    std::vector<ViewHandle> views = content_.subviews();
    w_.weather_views.assign(views.begin() + static_cast<ptrdiff_t>(mark_a), views.begin() + static_cast<ptrdiff_t>(mark_d));
    w_.city_views.assign(views.begin() + static_cast<ptrdiff_t>(mark_b), views.begin() + static_cast<ptrdiff_t>(mark_c));
    // How far the clear row rises when the amount is not automatic: it then stands where the place
    // row was built.
    w_.clear_row_offset = clear_y - y3;
    // The height of the city rows with their gaps, closed when the location of the computer is
    // used.
    w_.weather_line_offset = w_.weather_line_y - w_.city_row_y;
    return end;
}

// The controls are made first and placed afterwards, because the order of the rows differs from
// that of the popups array. Each add_control_row hands on the y for the next.
double RowBuilder::build_tree_pane(double top)
{
    w_.tree_switch = make_switch(act(set_tree));
    w_.tree_switch->set_accessibility_label(tr("tree.on"));
    auto& popups = w_.tree_popups;
    popups[TREE_POPUP_STYLE] = make_tree_popup({ "tree.s.fir", "tree.s.nordic", "tree.s.storybook" }, "tree.style");
    popups[TREE_POPUP_NEEDLES]
        = make_tree_popup({ "tree.n.pine", "tree.n.spruce", "tree.n.frosted", "tree.n.gold" }, "tree.needles");
    popups[TREE_POPUP_LIGHTS]
        = make_tree_popup({ "tree.l.warm", "tree.l.colorful", "tree.l.icy", "tree.l.off" }, "tree.lights");
    popups[TREE_POPUP_PATTERN]
        = make_tree_popup({ "tree.p.steady", "tree.p.twinkle", "tree.p.breathe", "tree.p.chase" }, "tree.pattern");
    popups[TREE_POPUP_ORNAMENTS]
        = make_tree_popup({ "tree.o.baubles", "tree.o.candy", "tree.o.snowflakes", "tree.o.none" }, "tree.ornaments");
    popups[TREE_POPUP_GARLAND]
        = make_tree_popup({ "tree.g.none", "tree.g.ribbon", "tree.g.tinsel", "tree.g.pearls" }, "tree.garland");
    popups[TREE_POPUP_TOPPER]
        = make_tree_popup({ "tree.t.star", "tree.t.snowflake", "tree.t.angel", "tree.t.none" }, "tree.topper");

    w_.tree_size_popup = make_tree_popup({ "tree.small", "tree.medium", "tree.large" }, "tree.size");
    w_.tree_size_popup->add_separator_item();
    // The custom item takes tag 3 at position 4, behind the separator. It is disabled because it
    // only reports a size that matches no preset and cannot be chosen.
    size_t custom = w_.tree_size_popup->add_item(tr("tree.custom"), 3);
    w_.tree_size_popup->set_item_enabled(custom, false);
    w_.tree_place_popup = make_tree_popup({ "tree.left", "tree.right", "tree.custom" }, "tree.place");

    // The note's text is a first filling; refresh_tree_rows replaces it when there is more than
    // one tree.
    double y = add_control_row("tree.on", "tree.count_one", top, w_.tree_switch);
    y = add_control_row("tree.style", std::nullopt, y, popups[TREE_POPUP_STYLE]);
    y = add_control_row("tree.size", "tree.size_note", y, w_.tree_size_popup);
    y = add_control_row("tree.place", "tree.place_note", y, w_.tree_place_popup);
    add_visible_separator(y);
    y += 18;
    y = add_control_row("tree.needles", std::nullopt, y, popups[TREE_POPUP_NEEDLES]);
    y = add_control_row("tree.lights", std::nullopt, y, popups[TREE_POPUP_LIGHTS]);
    // Read just before the row is added, so it is the index of the pattern label. With the rows
    // above it is 9.
    w_.pattern_row_index = w_.row_texts.size();
    y = add_control_row("tree.pattern", std::nullopt, y, popups[TREE_POPUP_PATTERN]);
    y = add_control_row("tree.ornaments", std::nullopt, y, popups[TREE_POPUP_ORNAMENTS]);
    y = add_control_row("tree.garland", std::nullopt, y, popups[TREE_POPUP_GARLAND]);
    y = add_control_row("tree.topper", std::nullopt, y, popups[TREE_POPUP_TOPPER]);
    add_visible_separator(y);
    y += 18;

    w_.edit_tree_button = make_button(tr("tree.edit_button"), act(edit_tree));
    w_.edit_tree_button->set_accessibility_label(tr("tree.edit"));
    double end = add_control_row("tree.edit", "tree.edit_note", y, w_.edit_tree_button);
    add_separator(end);
    return end;
}

// The motion rows at the end are left out without the hardware; their members then stay empty,
// which the refresh tests before using them.
double RowBuilder::build_reactions_pane(double top)
{
    add_section_title("set.reactions", top);
    std::string snowballs_text = tr("set.snowballs");
    w_.snowballs_allowed_label = make_plain_label(tr("set.allowed"), 13, TextColor::Secondary);
    w_.snowballs_allowed_label->set_accessibility_label(snowballs_text);
    PointSize allowed = rounded_fit(*w_.snowballs_allowed_label);
    w_.snowballs_allow_button = make_button(tr("set.allow"), act(allow_snowballs_action));
    w_.snowballs_allow_button->set_accessibility_label(snowballs_text);
    PointSize allow = rounded_fit(*w_.snowballs_allow_button);
    // The label and the button share the row's right end (the refresh shows one of them).
    ViewHandle snowballs_label = make_wrapping_label(snowballs_text, false, TextColor::Label, 13, 0);
    // The wider of the two sets the room, so the label clears whichever of them is shown.
    double label_width = label_width_beside(*snowballs_label, 200, std::max(allowed.width, allow.width));
    double label_height = ceil_at_least_zero(snowballs_label->intrinsic_size().height);
    double row_height = std::max({ label_height, allowed.height, allow.height });
    auto centred = [&](double height) { return top + round_half_away((row_height - height) * 0.5); };
    add(snowballs_label, { LEFT, centred(label_height), label_width, label_height });
    add(w_.snowballs_allowed_label, { right_ - allowed.width, centred(allowed.height), allowed.width, allowed.height });
    add(w_.snowballs_allow_button, { right_ - allow.width, centred(allow.height), allow.width, allow.height });
    // Nothing else tells how a snowball is made where no permission is asked for.
    const double label_bottom = centred(label_height) + label_height;
    w_.snowballs_note = make_wrapping_label(tr("set.snowballs_note"), false, TextColor::Secondary, 12, label_width);
    const double note_height = ceil_at_least_zero(w_.snowballs_note->intrinsic_size().height);
    add(w_.snowballs_note, { LEFT, label_bottom + 2, label_width, note_height });
    // The note's height is counted even while the refresh hides it, so the rows below do not move
    // when the permission changes.
    double y = std::max(top + row_height, label_bottom + 2 + note_height) + 18;

    if (settings_environment().has_motion_hardware()) {
        // Filled locally and moved into the window at the end, so the window does not hold a
        // half-built set.
        MotionControls motion;
        motion.motion_switch = make_switch(act(set_motion));
        double bump_y = add_switch_row("set.motion", motion.motion_switch, y, 12);

        w_.bump_control = make(ViewKind::SegmentedControl);
        w_.bump_control->set_segments({ tr("set.bump.low"), tr("set.bump.normal"), tr("set.bump.high") });
        w_.bump_control->set_action(act(set_bump));
        double helper_y = bump_y + add_labelled_control("set.bump", 150, w_.bump_control, bump_y) + 12;

        // Starts with the text for a missing helper; the refresh puts in the real state and fits
        // the label again.
        motion.helper_status_label = make_plain_label(tr("set.helper_missing"), 13, TextColor::Secondary);
        motion.remove_helper_button = make_button(tr("set.helper_remove"), act(remove_helper));
        motion.remove_helper_button->set_accessibility_label(motion.remove_helper_button->text());
        y = helper_y
            + add_beside(motion.helper_status_label, 230, motion.remove_helper_button, helper_y,
                rounded_fit(*motion.remove_helper_button))
            + 18;
        w_.motion_controls = std::move(motion);
    }
    add_separator(y);
    return y;
}

// Returns the end of the last row with its gap. Unlike the other panes it adds no closing
// separator, as no pane follows.
double RowBuilder::build_general_pane(double top)
{
    add_section_title("set.general", top);

    // The order has to match the names in wallpaper_item, which takes item 0 for everything it
    // does not know.
    w_.wallpaper_popup = make_pop_up({ "wall.mine", "wall.village", "wall.chalet", "wall.oldtown", "wall.lodge",
                                         "wall.cottage", "wall.toy", "wall.meadow" },
        act(set_wallpaper_action));
    double y = top + add_labelled_control("set.wallpaper", 200, w_.wallpaper_popup, top);
    if (!desktop_pictures_available()) {
        // A choice would only fall back to "Keep mine": the row says why instead.
        w_.wallpaper_popup->set_enabled(false);
        w_.wallpaper_note = make_wrapping_label(tr("set.wallpaper_unavailable"), false, TextColor::Secondary, 12, 200);
        const double note_height = ceil_at_least_zero(w_.wallpaper_note->intrinsic_size().height);
        add(w_.wallpaper_note, { LEFT, y + 2, 200, note_height });
        y += 2 + note_height;
    }
    y += 18;

    w_.language_popup = make(ViewKind::PopUpButton);
    w_.language_popup->add_item(tr("lang.system"), 0);
    int64_t tag = 1;
    for (const LanguageItem& item : LANGUAGE_ITEMS)
        w_.language_popup->add_item(std::string(item.name), tag++);
    // Chosen at build time only: the refresh does not touch this pop-up, because a new language
    // takes effect with a restart.
    w_.language_popup->select_item(language_item_for_preference());
    w_.language_popup->set_action(act(set_language));
    y += add_labelled_control("set.language", 200, w_.language_popup, y) + 18;

    // Without a login service there is no row and login_switch stays empty.
    if (settings_environment().has_login_item()) {
        w_.login_switch = make_switch(act(set_login));
        y = add_switch_row("set.login", w_.login_switch, y, 18);
    }
    w_.reports_switch = make_switch(act(set_reports));
    // Position and state are set here; later refreshes change only whether the switch is enabled.
    w_.reports_switch->set_on(REPORTS_ENABLED.load() != 0);
    w_.reports_switch->set_enabled(build_sends_crash_reports());
    if (build_sends_crash_reports()) {
        y = add_switch_row("set.reports", w_.reports_switch, y, 18);
    } else {
        // Placed as the update line is under its switch.
        y = add_switch_row("set.reports", w_.reports_switch, y, 12);
        w_.reports_note = make_wrapping_label(tr("set.no_reports"), false, TextColor::Secondary, 13, 300);
        const double note_height = ceil_at_least_zero(w_.reports_note->intrinsic_size().height);
        add(w_.reports_note, { LEFT, y, 300, note_height });
        y += note_height + 18;
    }
    w_.updates_switch = make_switch(act(set_updates));
    w_.updates_switch->set_on(load_settings().updates);
    w_.updates_switch->set_enabled(build_checks_for_updates());
    double y4 = add_switch_row("set.updates", w_.updates_switch, y, 12);

    // It wraps at 300 points: some languages' status texts are longer than that.
    w_.update_status_label = make_wrapping_label(update_line_text(), false, TextColor::Secondary, 13, 0);
    w_.check_button = make_button(tr("set.update_check"), act(check_updates));
    w_.check_button->set_accessibility_label(w_.check_button->text());
    w_.check_button->set_enabled(update_check_possible());
    // 300 is both the label's column here and the widest the refresh lets it become, so a longer
    // status wraps instead of running under the button.
    double y5 = y4 + add_beside(w_.update_status_label, 300, w_.check_button, y4, rounded_fit(*w_.check_button)) + 18;

    w_.welcome_button = make_button(tr("set.open"), act(show_welcome_action));
    return y5 + add_labelled_control("set.welcome_again", 230, w_.welcome_button, y5) + 18;
}

// Panes are stacked from top to bottom in pane order, 21 points apart. build_settings_window finds
// a view's pane by comparing its y with these tops, so they must keep rising.
void RowBuilder::build_all()
{
    double e0 = build_snow_pane();
    double tree_top = e0 + 21;
    double e1 = build_tree_pane(tree_top);
    double reactions_top = e1 + 21;
    double e2 = build_reactions_pane(reactions_top);
    double general_top = e2 + 21;
    double e3 = build_general_pane(general_top);
    w_.pane_tops = { FIRST_PANE_TOP, tree_top, reactions_top, general_top };
    // A height runs from a pane's top to its end and leaves out the gap of 21.
    w_.pane_heights = { e0 - FIRST_PANE_TOP, e1 - tree_top, e2 - reactions_top, e3 - general_top };
}

std::vector<ToolbarItem> toolbar_items()
{
    std::vector<ToolbarItem> items;
    for (const SettingsPane& pane : SETTINGS_PANES) {
        // Titles are translated when the window is built, while the identifier stays the same in
        // all languages; the toolbar hands it back to select_pane_action.
        std::string title = tr(pane.title_key);
        // The tree's picture is drawn by the program; the others come from the icon theme.
        items.push_back({ std::string(pane.identifier), title, symbol_image(pane.symbol, "", 20) });
    }
    return items;
}

// True for views whose hidden flag is set by the refresh according to settings or permission. The
// layout must not simply show these with their pane, as it does with the others.
bool is_managed(const SettingsWindow& w, const View* view)
{
    auto in = [view](const std::vector<ViewHandle>& list) {
        return std::any_of(list.begin(), list.end(), [view](const ViewHandle& item) { return item.get() == view; });
    };
    return in(w.weather_views) || in(w.city_views) || view == w.snowballs_allowed_label.get()
        || view == w.snowballs_allow_button.get() || view == w.snowballs_note.get();
}

}

// The number of a pane is its position in SETTINGS_PANES; the same number indexes pane_tops and
// pane_heights.
std::optional<uint64_t> settings_pane_for_identifier(std::string_view identifier)
{
    for (uint64_t pane = 0; pane < SETTINGS_PANES.size(); ++pane)
        if (SETTINGS_PANES[pane].identifier == identifier)
            return pane;
    return std::nullopt;
}

PointSize fitting_size(const View& view)
{
    // A negative measure is raised to zero, so callers can add sizes without checking. Only
    // buttons are rounded up here; other callers round for themselves.
    PointSize size = view.intrinsic_size();
    size = { std::max(size.width, 0.0), std::max(size.height, 0.0) };
    if (view.kind() == ViewKind::Button)
        size = { std::ceil(size.width), std::ceil(size.height) };
    return size;
}

void set_settings_environment_for_test(std::optional<SettingsEnvironment> environment)
{
    ENVIRONMENT_FOR_TEST = std::move(environment);
}

// Builds the record and returns it without storing it in the controller; open_settings_window does
// that. The height of 600 is provisional and replaced once the panes are measured.
std::shared_ptr<SettingsWindow> build_settings_window(const std::shared_ptr<TovrinUi>& controller)
{
    auto record = std::make_shared<SettingsWindow>();
    SettingsWindow& w = *record;
    WindowSpec spec;
    spec.content_rect = { 0, 0, SMALLEST_RIGHT + RIGHT_MARGIN, 600 };
    spec.style = WINDOW_TITLED | WINDOW_CLOSABLE | WINDOW_MINIATURIZABLE;
    spec.title = tr("set.title");
    w.window = toolkit().make_window(spec);
    std::weak_ptr<TovrinUi> weak = controller;
    // A plain pointer, because a shared one held by the window's own callback would keep the
    // window alive for good. It tells the controller which window closes.
    const UiWindow* window = w.window.get();
    w.window->set_will_close([weak, window] {
        if (std::shared_ptr<TovrinUi> owner = weak.lock())
            owner->window_will_close(window);
    });
    w.window->set_toolbar(toolbar_items(), [weak](const std::string& identifier) {
        if (std::shared_ptr<TovrinUi> owner = weak.lock())
            select_pane_action(*owner, identifier);
    });
    w.window->select_toolbar_item("snow");

    View& content = *w.window->content_view();
    // Built once at the smallest width; when a row's label and control need
    // more room in this language and font, built again with the right edge
    // far enough out for every row.
    auto builder = std::make_unique<RowBuilder>(w, content, weak, SMALLEST_RIGHT);
    builder->build_all();
    // Half a point of tolerance, so that rounding does not cause a second build.
    if (builder->needed_right() > SMALLEST_RIGHT + 0.5) {
        const double right = std::ceil(builder->needed_right());
        // The first build is cleared away before the second. row_texts is appended to, so old
        // entries would leave the refresh colouring labels no longer in the window; the optional
        // controls are reset and filled again where they apply.
        content.remove_all_subviews();
        w.row_texts.clear();
        w.motion_controls.reset();
        w.bump_control.reset();
        w.login_switch.reset();
        builder = std::make_unique<RowBuilder>(w, content, weak, right);
        builder->build_all();
        w.right_edge = right;
    }

    std::vector<ViewHandle> views = content.subviews();
    for (const ViewHandle& view : views) {
        // The y from the build is kept for good, because each layout overwrites the frame.
        // Positions are computed from it anew and do not drift.
        double y = view->frame().y;
        w.placed_views.push_back({ view, y });
        uint64_t pane = 0;
        // Decorations are sorted out first, since their y alone would put them into a pane. The
        // rest is tested from the lowest pane up, so the first top at or above the view decides;
        // with 0.5 tolerance a view exactly at a top belongs to the pane it opens.
        if (std::find(builder->decorations.begin(), builder->decorations.end(), view.get()) != builder->decorations.end())
            pane = NO_PANE;
        else if (y >= w.pane_tops[3] - 0.5)
            pane = 3;
        else if (y >= w.pane_tops[2] - 0.5)
            pane = 2;
        else if (y >= w.pane_tops[1] - 0.5)
            pane = 1;
        w.view_panes.push_back(pane);
    }
    // The snow pane is the first one shown. This height still has its full reserved room, which
    // the first layout closes.
    w.window->set_content_size({ w.right_edge + RIGHT_MARGIN, w.pane_heights[0] + PANE_TOP_MARGIN });
    w.current_pane = 0;
    w.picked_by_user = false;
    // The tree actions refresh this window and apply its tree controls once it exists.
    set_tree_action_hooks({ [weak] {
                               if (std::shared_ptr<TovrinUi> owner = weak.lock())
                                   refresh_settings_window(*owner);
                           },
        [weak] {
            std::shared_ptr<TovrinUi> owner = weak.lock();
            return owner && owner->state.settings_window != nullptr;
        } });
    return record;
}

// Opens the window or brings the existing one forward. Content and size are brought up to date
// before it is centred and ordered in, so it does not appear with old values or jump.
void open_settings_window(const std::shared_ptr<TovrinUi>& controller)
{
    UiState& state = controller->state;
    if (!state.settings_window) {
        std::shared_ptr<SettingsWindow> built = build_settings_window(controller);
        // Looked at again after the build: a window stored in the meantime is kept and the new one
        // dropped.
        if (!state.settings_window)
            state.settings_window = std::move(built);
    }
    std::optional<uint64_t> tab;
    // The pane from the command line counts for the first opening only; later ones keep the pane
    // last shown. An identifier that names no pane leads to a plain refresh.
    if (!state.settings_shown_before && OPTS->settings_tab)
        tab = settings_pane_for_identifier(*OPTS->settings_tab);
    // One branch is enough, because selecting a pane ends with a refresh of its own.
    if (tab)
        select_settings_pane(*controller, *tab, false);
    else
        refresh_settings_window(*controller);
    toolkit().activate_application();
    UiWindow& window = *state.settings_window->window;
    // Centred just once, so a window the user has moved stays where it was put.
    if (!state.settings_shown_before)
        window.center();
    state.settings_shown_before = true;
    window.order_front(true);
    log_line(fmt::format("ui: settings window #{}", window.number()));
}

void open_settings_window(TovrinUi& controller)
{
    // Gives nothing, and so opens nothing, when the controller is not owned by a shared pointer or
    // is being destroyed.
    if (std::shared_ptr<TovrinUi> owner = controller.weak_from_this().lock())
        open_settings_window(owner);
}

void select_settings_pane(TovrinUi& controller, uint64_t pane, bool picked_by_user)
{
    SettingsWindow* w = controller.state.settings_window.get();
    if (!w)
        return;
    // A number past the last pane selects the last, which also keeps the table lookups of this
    // pane in range.
    w->current_pane = std::min<uint64_t>(pane, 3);
    // Has to be set before the refresh, whose layout reads it and clears it again.
    w->picked_by_user = picked_by_user;
    const SettingsPane& row = SETTINGS_PANES[w->current_pane];
    w->window->select_toolbar_item(std::string(row.identifier));
    w->window->set_title(tr(row.title_key));
    refresh_settings_window(controller);
}

// Turns the built positions into real ones for the current pane: works out which gaps close,
// resizes the window, then shows and places each view. It depends on texts and hidden flags being
// current and is therefore called at the end of a refresh.
void layout_settings_window(TovrinUi& controller)
{
    SettingsWindow* wp = controller.state.settings_window.get();
    if (!wp)
        return;
    SettingsWindow& w = *wp;

    // Views built at the threshold or below it move up by `shift`; those above it stay. A view
    // below several thresholds adds up their shifts.
    struct Shift {
        double threshold;
        double shift;
    };
    std::vector<Shift> shifts;
    if (AUTO_AMOUNT.load()) {
        std::string status_text = w.city_status_label->text();
        double status_height
            = status_text.empty() ? 16 : std::max(std::ceil(w.city_status_label->intrinsic_size().height), 16.0);
        // With a typed city only the spare room of the status goes: a one-line status of 16 gives
        // back 16 of its 32. Otherwise the threshold is the weather line itself, which moves up
        // over the whole city block.
        if (USE_TYPED_CITY.load())
            shifts.push_back({ w.city_status_y + 32, 32 - status_height });
        else
            shifts.push_back({ w.city_row_y + w.weather_line_offset, w.weather_line_offset });
        PointRect status = w.city_status_label->frame();
        w.city_status_label->set_frame({ status.x, status.y, status.width, status_height });

        double weather_height
            = w.weather_line->text().empty() ? 0 : std::ceil(w.weather_line->intrinsic_size().height);
        // The threshold is the credit line, built 60 below the weather line. A text 32 high gives
        // back 24; an empty one gives back all 60, so the credit takes its place.
        shifts.push_back({ w.weather_line_y + 56 + 4, weather_height == 0 ? 60 : 56 - weather_height });
        PointRect line = w.weather_line->frame();
        w.weather_line->set_frame({ line.x, line.y, line.width, std::max(weather_height, 16.0) });
        w.weather_line->set_hidden(weather_height == 0);
    } else {
        // Without the automatic amount the threshold is the clear row, which rises to where the
        // place row was built.
        shifts.push_back({ w.where_row_y + w.clear_row_offset, w.clear_row_offset });
    }

    // The shifts belong to rows of the snow pane, so other panes keep their full height.
    double collapse = 0;
    if (w.current_pane == 0)
        for (const Shift& entry : shifts)
            collapse += entry.shift;
    const double height = w.pane_heights[w.current_pane] + PANE_TOP_MARGIN - collapse;
    const double old_height = w.window->content_size().height;
    const bool picked = w.picked_by_user;
    // Cleared at once, so the next plain refresh does not treat its resize as the user's choice of
    // a pane.
    w.picked_by_user = false;

    // Stays empty for each view unless the views are hidden for a resize below; an empty entry
    // means the flag from the refresh still holds.
    std::vector<std::optional<bool>> remembered(w.placed_views.size());
    if (std::abs(height - old_height) > 0.5) {
        if (picked) {
            // After a choice in the toolbar the views are hidden while the window changes size, so
            // the old pane is not seen in the new frame. Their flags are kept for the loop below.
            for (size_t index = 0; index < w.placed_views.size(); ++index) {
                remembered[index] = w.placed_views[index].view->hidden();
                w.placed_views[index].view->set_hidden(true);
            }
        }
        PointRect frame = w.window->frame();
        double grow = height - old_height;
        // The y of a window grows upward, so the origin drops by what the height gains and the top
        // edge stays put: y 300 and 120 more points give y 180.
        w.window->set_frame({ frame.x, frame.y - grow, frame.width, frame.height + grow }, picked);
    }

    const double pane_top = w.pane_tops[w.current_pane];
    size_t count = std::min(w.placed_views.size(), w.view_panes.size());
    for (size_t index = 0; index < count; ++index) {
        const PlacedView& placed = w.placed_views[index];
        View& view = *placed.view;
        // Views of other panes are hidden, ordinary ones of this pane shown. Managed ones get back
        // the flag remembered before the resize, or keep what the refresh gave them.
        if (w.view_panes[index] != w.current_pane) {
            view.set_hidden(true);
        } else if (!is_managed(w, &view)) {
            view.set_hidden(false);
        } else if (remembered[index]) {
            view.set_hidden(*remembered[index]);
        }
        double shift = 0;
        // The half point lets a row built exactly at the threshold move too, despite rounding in
        // the sums.
        if (w.current_pane == 0)
            for (const Shift& entry : shifts)
                if (entry.threshold - 0.5 <= placed.built_y)
                    shift += entry.shift;
        PointRect frame = view.frame();
        // Changes from y counted down from the pane's top to y counted up from the content's
        // bottom. With a height of 400, a view 24 high at the very top of its pane gets 400 - 24 -
        // 24 = 352, so its upper edge is 24 below the content's; a shift adds to y and so moves
        // the view up.
        frame.y = shift - (placed.built_y + PANE_TOP_MARGIN - pane_top) + height - frame.height;
        view.set_frame(frame);
    }

    // Typing must not go on into a view that was hidden (the city field of
    // another pane): the focus moves on to a view that is shown.
    ViewHandle focused = w.window->focused_view();
    ViewHandle content = w.window->content_view();
    if (focused && content && !shown_under(*content, focused.get()))
        w.window->select_next_key_view();
}

void check_settings(TovrinUi& controller)
{
    SettingsWindow* w = controller.state.settings_window.get();
    if (!w)
        return;
    // The check switches panes through the callback, which lays each one out at once and does not
    // count as a choice by the user.
    check_settings_window(*w->window, w->current_pane,
        [&controller](uint64_t pane) { select_settings_pane(controller, pane, false); });
}

void set_settings_hooks(SettingsHooks hooks) { HOOKS = std::move(hooks); }
const SettingsHooks& settings_hooks() { return HOOKS; }

std::string update_line_text()
{
    // Tested first, so that a build without update checks shows its own text and not the state of
    // a check.
    if (!build_checks_for_updates())
        return tr("upd.no_check");
    return update_status_text();
}

// No hook set means that the build checks for updates.
bool build_checks_for_updates() { return !HOOKS.checks_for_updates || HOOKS.checks_for_updates(); }

bool build_sends_crash_reports() { return !HOOKS.sends_crash_reports || HOOKS.sends_crash_reports(); }

bool update_check_possible()
{
    // False while a check runs, which keeps the button disabled and prevents a second check beside
    // it.
    return build_checks_for_updates() && update_status().kind != UpdateStatusKind::Checking;
}

void reset_settings_window_for_test()
{
    // Empty hooks bring back the defaults, and without a test environment the next build probes
    // the real hardware and login service again.
    HOOKS = {};
    ENVIRONMENT_FOR_TEST.reset();
}

}
