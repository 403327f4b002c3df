// The layout self-checks.

#include "ui/layout_checks.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "texts/localisation.h"

#include <fmt/format.h>

#include <vector>

namespace tovrin {

namespace {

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
    bool hidden_above;
};

}

void check_layout_snapshot(const ViewSnapshot& content, std::string_view tag)
{
    const double width = content.frame.width;
    const double height = content.frame.height;
    size_t controls = 0;
    size_t problems = 0;
    std::vector<Pending> stack { { &content, 0, 0, false } };
    while (!stack.empty()) {
        Pending pending = stack.back();
        stack.pop_back();
        const ViewSnapshot& view = *pending.view;
        bool hidden_here = pending.hidden_above || view.hidden;
        for (const ViewSnapshot& child : view.subviews)
            stack.push_back({ &child, pending.x + child.frame.x, pending.y + child.frame.y, hidden_here });
        // The content view is measured from its own bounds.
        double left = &view == &content ? 0 : pending.x;
        double bottom = &view == &content ? 0 : pending.y;
        if (hidden_here || !is_control_kind(view.kind))
            continue;
        ++controls;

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
        if (needs_label(view.kind)
            && (!view.accessibility_label || trim_unicode_white_space(*view.accessibility_label).empty())) {
            log_line(fmt::format("ui-check {}: NO-LABEL {}", tag, view.class_name));
            ++problems;
        }
    }
    if (problems == 0)
        log_line(fmt::format("ui-check {} lang={}: ok controls={}", tag, lang_code(ui_language()), controls));
}

void check_window_layout(UiWindow& window, std::string_view tag) { check_layout_snapshot(window.snapshot(), tag); }

void check_wizard(WindowHandle wizard_window)
{
    if (wizard_window)
        check_window_layout(*wizard_window, "wizard");
}

void check_settings_window(UiWindow& window, uint64_t current_pane, const std::function<void(uint64_t pane)>& select_pane)
{
    for (uint64_t pane = 0; pane < SETTINGS_PANE_IDENTIFIERS.size(); ++pane) {
        select_pane(pane);
        std::string_view identifier = SETTINGS_PANE_IDENTIFIERS[pane];
        check_window_layout(window, fmt::format("settings:{}", identifier));
        PointSize content = window.content_size();
        log_line(fmt::format("ui-size settings:{} content={}x{}", identifier, whole(content.width), whole(content.height)));
    }
    select_pane(current_pane);
}

}
