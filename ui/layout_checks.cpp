// The layout self-checks.

#include "ui/layout_checks.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "texts/localisation.h"
#include "ui/shared_controls.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tovrin {

namespace {

// Measures a window's views and its place on the screen, with the log as the only result. The
// wizard and settings checks both lead into check_window_layout, which takes a snapshot for the
// view checks and then compares the outer frame with the work area. The view check walks the tree
// once, testing each shown control by itself and collecting it, and afterwards compares the
// collected controls in pairs. Comparisons allow half a point, so small rounding differences are
// not reported.
constexpr double TOLERANCE_POINTS = 0.5;

std::string whole(double value) { return format_number(round_to<int64_t>(value)); }

// Pop-ups and pull-downs are buttons that open a menu; they need a label as
// any button does.
bool needs_label(ViewKind kind)
{
    return kind == ViewKind::Button || kind == ViewKind::Switch || kind == ViewKind::SegmentedControl
        || kind == ViewKind::PopUpButton || kind == ViewKind::PullDownButton;
}

struct Pending {
    const ViewSnapshot* view;
    // The view's origin in the content view's coordinates.
    double x;
    double y;
    // True when a view further up is hidden, which hides this one even if its own flag is clear.
    bool hidden_above;
    // The index in `shown` of the nearest control this view lies inside (none: -1).
    ptrdiff_t control_above;
};

// A shown control with its frame in the content view's coordinates.
struct Shown {
    // Points into the snapshot being checked, which has to outlive the list.
    const ViewSnapshot* view;
    PointRect frame;
    ptrdiff_t control_above;
};

bool lies_inside(const std::vector<Shown>& shown, size_t inner, size_t outer)
{
    // A container is collected before the controls in it, so each step goes to a smaller index and
    // the climb ends at -1.
    for (ptrdiff_t at = shown[inner].control_above; at >= 0; at = shown[static_cast<size_t>(at)].control_above)
        if (static_cast<size_t>(at) == outer)
            return true;
    return false;
}

bool covers(const PointRect& outer, const PointRect& inner)
{
    return inner.x >= outer.x - TOLERANCE_POINTS && inner.y >= outer.y - TOLERANCE_POINTS
        && inner.x + inner.width <= outer.x + outer.width + TOLERANCE_POINTS
        && inner.y + inner.height <= outer.y + outer.height + TOLERANCE_POINTS;
}

// Two controls overlap when their frames share more than the tolerance in
// both directions, unless one lies inside the other as its container, or
// stands wholly on a picture (a backdrop or a badge behind it).
bool overlap(const std::vector<Shown>& shown, size_t a, size_t b)
{
    const PointRect& one = shown[a].frame;
    const PointRect& other = shown[b].frame;
    // The shared width: frames at x 0 and 90, 100 and 50 wide, give min(100, 140) - max(0, 90) =
    // 10. Frames that stand apart give a negative value.
    double across = std::min(one.x + one.width, other.x + other.width) - std::max(one.x, other.x);
    double up = std::min(one.y + one.height, other.y + other.height) - std::max(one.y, other.y);
    if (across <= TOLERANCE_POINTS || up <= TOLERANCE_POINTS)
        return false;
    // Either index may be the container, so both directions are asked.
    if (lies_inside(shown, a, b) || lies_inside(shown, b, a))
        return false;
    // The picture has to cover the other control completely; one that only partly reaches under it
    // is still reported.
    if ((shown[a].view->kind == ViewKind::ImageView && covers(one, other))
        || (shown[b].view->kind == ViewKind::ImageView && covers(other, one)))
        return false;
    return true;
}

}

void check_layout_snapshot(const ViewSnapshot& content, std::string_view tag)
{
    const double width = content.frame.width;
    const double height = content.frame.height;
    size_t controls = 0;
    size_t problems = 0;
    std::vector<Shown> shown;
    std::vector<Pending> stack { { &content, 0, 0, false, -1 } };
    while (!stack.empty()) {
        Pending pending = stack.back();
        stack.pop_back();
        const ViewSnapshot& view = *pending.view;
        bool hidden_here = pending.hidden_above || view.hidden;
        // The content view is measured from its own bounds.
        double left = &view == &content ? 0 : pending.x;
        double bottom = &view == &content ? 0 : pending.y;
        bool counted = !hidden_here && is_control_kind(view.kind);
        // This is the index the control gets from the push below, so it is taken first. A view
        // that isn't counted passes on the index from above: a label in a plain view inside
        // control 2 still gets 2.
        ptrdiff_t inside = counted ? static_cast<ptrdiff_t>(shown.size()) : pending.control_above;
        if (counted)
            shown.push_back({ &view, { left, bottom, view.frame.width, view.frame.height }, pending.control_above });
        // Child frames are relative to their parent: a child at 5 in a view at 20 stands at 25.
        // This comes before the `continue` below, or controls inside plain containers would never
        // be reached.
        for (const ViewSnapshot& child : view.subviews)
            stack.push_back({ &child, pending.x + child.frame.x, pending.y + child.frame.y, hidden_here, inside });
        if (!counted)
            continue;
        ++controls;

        // A needed size of zero or less leaves that direction unchecked.
        PointSize need = view.intrinsic_size;
        if ((need.width > 0 && need.width - view.frame.width > TOLERANCE_POINTS)
            || (need.height > 0 && need.height - view.frame.height > TOLERANCE_POINTS)) {
            log_line(fmt::format("ui-check {}: CLIPPED \"{}\" needs {}x{} has {}x{}", tag, view.text, whole(need.width),
                whole(need.height), whole(view.frame.width), whole(view.frame.height)));
            ++problems;
        }
        if (left < -TOLERANCE_POINTS || bottom < -TOLERANCE_POINTS || left + view.frame.width > width + TOLERANCE_POINTS
            || bottom + view.frame.height > height + TOLERANCE_POINTS) {
            log_line(fmt::format("ui-check {}: OUTSIDE \"{}\"", tag, view.text));
            ++problems;
        }
        // A label made only of white space counts as missing.
        if (needs_label(view.kind)
            && (!view.accessibility_label || trim_unicode_white_space(*view.accessibility_label).empty())) {
            log_line(fmt::format("ui-check {}: NO-LABEL {}", tag, view.class_name));
            ++problems;
        }
    }
    // Starting `b` after `a` compares each pair once and never a control with itself.
    for (size_t a = 0; a < shown.size(); ++a)
        for (size_t b = a + 1; b < shown.size(); ++b)
            if (overlap(shown, a, b)) {
                log_line(fmt::format("ui-check {}: OVERLAP \"{}\" \"{}\"", tag, shown[a].view->text, shown[b].view->text));
                ++problems;
            }
    // Also written when no control is shown, with controls=0.
    if (problems == 0)
        log_line(fmt::format("ui-check {} lang={}: ok controls={}", tag, lang_code(ui_language()), controls));
}

void check_window_fit(PointRect outer, const std::vector<ScreenInfo>& screens, std::string_view tag)
{
    // Without a work area there is nothing to compare with, and no line is written.
    const std::optional<PointRect> found = work_area_for(outer, screens);
    if (!found)
        return;
    const PointRect& work = *found;
    if (outer.x >= work.x - TOLERANCE_POINTS && outer.y >= work.y - TOLERANCE_POINTS
        && outer.x + outer.width <= work.x + work.width + TOLERANCE_POINTS
        && outer.y + outer.height <= work.y + work.height + TOLERANCE_POINTS)
        return;
    auto rect = [](const PointRect& r) {
        return fmt::format("({},{} {}x{})", whole(r.x), whole(r.y), whole(r.width), whole(r.height));
    };
    log_line(fmt::format("ui-check {}: WINDOW-OUTSIDE-WORK-AREA window={} work-area={}", tag, rect(outer), rect(work)));
}

void check_window_layout(UiWindow& window, std::string_view tag)
{
    // The temporary snapshot lives until the call returns, which keeps the pointers taken into it
    // valid.
    check_layout_snapshot(window.snapshot(), tag);
    check_window_fit(window.outer_frame(), current_screens(), tag);
}

void check_wizard(WindowHandle wizard_window)
{
    if (wizard_window)
        check_window_layout(*wizard_window, "wizard");
}

void check_settings_window(UiWindow& window, uint64_t current_pane, const std::function<void(uint64_t pane)>& select_pane)
{
    for (uint64_t pane = 0; pane < SETTINGS_PANE_IDENTIFIERS.size(); ++pane) {
        // The window is measured straight after this call, so the pane has to be in place when it
        // returns.
        select_pane(pane);
        std::string_view identifier = SETTINGS_PANE_IDENTIFIERS[pane];
        check_window_layout(window, fmt::format("settings:{}", identifier));
        PointSize content = window.content_size();
        log_line(fmt::format("ui-size settings:{} content={}x{}", identifier, whole(content.width), whole(content.height)));
    }
    // The loop ends on the last pane, so the one given by the caller is put back.
    select_pane(current_pane);
}

}
