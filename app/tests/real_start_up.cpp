// Start-up tests over the real start-up.

#include "app/tests/real_start_up.h"

#include "app/desktops.h"
#include "app/start.h"
#include "app/tests/process_arguments.h"
#include "base/file_io.h"
#include "base/log.h"
#include "config/options.h"

#include <cstdio>
#include <cstdlib>

namespace tovrin {

// Every view of a window's content, depth first.
std::vector<std::shared_ptr<RecordedView>> all_views(const RecordedWindow& window)
{
    std::vector<std::shared_ptr<RecordedView>> found;
    std::vector<ViewHandle> stack;
    if (window.content_view())
        stack.push_back(window.content_view());
    while (!stack.empty()) {
        ViewHandle view = stack.back();
        stack.pop_back();
        if (auto recorded = std::dynamic_pointer_cast<RecordedView>(view))
            found.push_back(recorded);
        for (const ViewHandle& child : view->subviews())
            stack.push_back(child);
    }
    return found;
}

// The first view of that kind in a visible window that `matches`.
std::shared_ptr<RecordedView> visible_view(
    const RecordingToolkit& kit, ViewKind kind, const std::function<bool(const RecordedView&)>& matches)
{
    for (const std::shared_ptr<RecordedWindow>& window : kit.windows()) {
        if (!window->visible())
            continue;
        for (const std::shared_ptr<RecordedView>& view : all_views(*window))
            if (view->kind() == kind && matches(*view))
                return view;
    }
    return nullptr;
}

// The visible control of that kind whose accessibility label is `label`.
std::shared_ptr<RecordedView> control(const RecordingToolkit& kit, ViewKind kind, const std::string& label)
{
    return visible_view(kit, kind, [&label](const RecordedView& view) { return view.accessibility_label() == label; });
}

// The visible view of that kind whose text is `text`.
std::shared_ptr<RecordedView> view_with_text(const RecordingToolkit& kit, ViewKind kind, const std::string& text)
{
    return visible_view(kit, kind, [&text](const RecordedView& view) { return view.text() == text; });
}

void RealStartUp::TearDown() { OPTS.set_for_test(); }

void RealStartUp::run_and_press(const std::vector<std::string>& arguments, double seconds,
    const std::function<bool(RecordingToolkit&)>& press, const std::function<void(RecordingToolkit&)>& before)
{
    EXPECT_EXIT(
        {
            use_process_arguments(arguments);
            std::unique_ptr<RunDesktop> desktop = open_headless_desktop();
            auto* kit = dynamic_cast<RecordingToolkit*>(&desktop->toolkit());
            if (before && kit)
                before(*kit);
            RunLoop& loop = desktop->run_loop();
            bool pressed = false;
            loop.add_one_shot_timer(seconds, [&] {
                pressed = kit && press(*kit);
                loop.stop();
            });
            int status = run_on_desktop(*desktop);
            std::fflush(nullptr);
            // The worker threads run on; the process ends without unwinding under them.
            std::_Exit(status == 0 && pressed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string RealStartUp::log_text() const { return read_whole_file(log_file_path()).value_or(""); }

}
