// The hook through which the program and its tests install a toolkit, and
// the names of the view kinds.

#include "platform/toolkit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tovrin {

namespace {

// Not owned: replacing the pointer deletes nothing, so whoever installs a toolkit keeps it alive
// while it is in use. The release store pairs with the acquire load, so a thread that sees the
// pointer also sees the object fully built.
std::atomic<Toolkit*> CURRENT_TOOLKIT { nullptr };

}

std::optional<PointRect> work_area_for(PointRect outer, const std::vector<ScreenInfo>& screens)
{
    if (screens.empty())
        return std::nullopt;
    // Starting with the first screen and an overlap of 0 gives the fallback for a window off every
    // screen. As only a larger overlap replaces it, a tie goes to the earlier screen.
    const ScreenInfo* best = &screens.front();
    double best_overlap = 0;
    for (const ScreenInfo& screen : screens) {
        const PointRect& frame = screen.frame;
        const double across = std::min(outer.x + outer.width, frame.x + frame.width) - std::max(outer.x, frame.x);
        const double up = std::min(outer.y + outer.height, frame.y + frame.height) - std::max(outer.y, frame.y);
        // Both extents must be positive: for a screen apart in both directions, -5 times -4 would
        // otherwise count as an overlap of 20.
        const double overlap = across > 0 && up > 0 ? across * up : 0;
        if (overlap > best_overlap) {
            best_overlap = overlap;
            best = &screen;
        }
    }
    return best->visible_frame;
}

// Example: a work area from y 0 to 700, chrome 40, content at y -200 and 800 high. The shown part
// is 700 - 40 = 660, the outer top moves from 640 to 700, and the content lands at y 700 - 40 -
// 800 = -140. Its upper 660 points fill 0 to 660 and the rest hangs below.
WindowPlacement fit_in_work_area(PointRect content, double chrome_height, const std::vector<ScreenInfo>& screens)
{
    const PointRect outer { content.x, content.y, content.width, content.height + chrome_height };
    const std::optional<PointRect> found = work_area_for(outer, screens);
    if (!found)
        return { content, content.height };
    const PointRect& work = *found;
    // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
    // its bounds cross. A work area lower than the chrome shows nothing of the content.
    const double shown = std::clamp(work.height - chrome_height, 0.0, std::max(content.height, 0.0));
    // Also caps the lower bound of the clamp below, which would pass the upper one if the chrome
    // alone were taller than the work area.
    const double work_top = work.y + work.height;
    // The outer frame's top edge: low enough to stand under the work area's
    // top, high enough for the shown part to end above its bottom.
    const double top = std::clamp(outer.y + outer.height, std::min(work.y + chrome_height + shown, work_top), work_top);
    double x = content.x;
    // Content wider than the work area would cross the clamp's bounds, so it is lined up with the
    // left edge and runs out on the right.
    if (content.width <= work.width)
        x = std::clamp(x, work.x, work.x + work.width - content.width);
    else
        x = work.x;
    return { { x, top - chrome_height - content.height, content.width, content.height }, shown };
}

bool kept_in_work_area(const WindowSpec& spec) { return (spec.style & WINDOW_TITLED) != 0 || spec.panel; }

std::vector<ScreenInfo> installed_screens()
{
    Platform* desktop = installed_platform();
    return desktop && desktop->screens ? desktop->screens->screens() : std::vector<ScreenInfo> {};
}

std::string_view view_kind_name(ViewKind kind)
{
    switch (kind) {
    case ViewKind::View:
        return "View";
    case ViewKind::Label:
        return "Label";
    case ViewKind::Button:
        return "Button";
    case ViewKind::Switch:
        return "Switch";
    case ViewKind::SegmentedControl:
        return "SegmentedControl";
    case ViewKind::PopUpButton:
        return "PopUpButton";
    case ViewKind::PullDownButton:
        return "PullDownButton";
    case ViewKind::TextField:
        return "TextField";
    case ViewKind::Spinner:
        return "Spinner";
    case ViewKind::ImageView:
        return "ImageView";
    case ViewKind::Box:
        return "Box";
    case ViewKind::Separator:
        return "Separator";
    }
    // Reached only by a value outside the enum. With no default in the switch, compilers can warn
    // when a new kind lacks a name.
    return "View";
}

bool takes_keys(ViewKind kind)
{
    switch (kind) {
    case ViewKind::Button:
    case ViewKind::Switch:
    case ViewKind::SegmentedControl:
    case ViewKind::PopUpButton:
    case ViewKind::PullDownButton:
    case ViewKind::TextField:
        return true;
    // A kind added later takes no keys until it is listed above.
    default:
        return false;
    }
}

bool focus_first_key_view(const ViewHandle& content, const std::function<bool(const ViewHandle&)>& take_focus)
{
    std::vector<ViewHandle> stack { content };
    while (!stack.empty()) {
        ViewHandle view = std::move(stack.back());
        stack.pop_back();
        // The children of a hidden view are never pushed, so its whole subtree drops out here.
        if (!view || view->hidden())
            continue;
        if (takes_keys(view->kind())) {
            if (view->enabled() && take_focus(view))
                return true;
            // A view that takes keys is not searched further, even when it is disabled or declined
            // the focus.
            continue;
        }
        std::vector<ViewHandle> children = view->subviews();
        // Pushed in reverse so that the first child is popped first: for A and B the stack ends in
        // B, A, and all of A's subtree is visited before B.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return false;
}

bool is_control_kind(ViewKind kind)
{
    switch (kind) {
    case ViewKind::Label:
    case ViewKind::Button:
    case ViewKind::Switch:
    case ViewKind::SegmentedControl:
    case ViewKind::PopUpButton:
    case ViewKind::PullDownButton:
    case ViewKind::TextField:
    case ViewKind::ImageView:
        return true;
    case ViewKind::View:
    case ViewKind::Spinner:
    case ViewKind::Box:
    case ViewKind::Separator:
        return false;
    }
    return false;
}

Toolkit& toolkit()
{
    Toolkit* current = CURRENT_TOOLKIT.load(std::memory_order_acquire);
    if (!current) {
        std::fputs("tovrin: no toolkit installed\n", stderr);
        std::abort();
    }
    return *current;
}

void set_toolkit(Toolkit* replacement) { CURRENT_TOOLKIT.store(replacement, std::memory_order_release); }


bool handle_window_shortcut(const UiEvent& event, UiWindow& window, const Action& quit)
{
    if (event.type != UI_EVENT_KEY_DOWN || !event.command)
        return false;
    // The match is exact, so with Shift held the text is "W" and the key is left to others.
    if (event.characters == "w") {
        window.close();
        return true;
    }
    if (event.characters == "q") {
        // Calling an empty std::function throws. Without an action the key still counts as taken.
        if (quit)
            quit();
        return true;
    }
    return false;
}

}
