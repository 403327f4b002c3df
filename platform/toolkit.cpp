// The hook through which the program and its tests install a toolkit, and
// the names of the view kinds.

#include "platform/toolkit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tovrin {

namespace {

std::atomic<Toolkit*> CURRENT_TOOLKIT { nullptr };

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
        if (!view || view->hidden())
            continue;
        if (takes_keys(view->kind())) {
            if (view->enabled() && take_focus(view))
                return true;
            continue;
        }
        std::vector<ViewHandle> children = view->subviews();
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
    if (event.characters == "w") {
        window.close();
        return true;
    }
    if (event.characters == "q") {
        if (quit)
            quit();
        return true;
    }
    return false;
}

}
