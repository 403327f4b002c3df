#pragma once
// Start-up tests over the real start-up: the sequence runs over the scripted
// desktop in a child process, and what a user would press is pressed in the
// recording toolkit from a timer on the run loop.

#include "base/paths.h"
#include "base/tests/scoped_variable.h"
#include "platform/headless/recording_toolkit.h"
#include "texts/localisation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrin {

// Every view of a window's content, depth first.
std::vector<std::shared_ptr<RecordedView>> all_views(const RecordedWindow& window);

// The first view of that kind in a visible window that `matches`.
std::shared_ptr<RecordedView> visible_view(
    const RecordingToolkit& kit, ViewKind kind, const std::function<bool(const RecordedView&)>& matches);

// The visible control of that kind whose accessibility label is `label`.
std::shared_ptr<RecordedView> control(const RecordingToolkit& kit, ViewKind kind, const std::string& label);

// The visible view of that kind whose text is `text`.
std::shared_ptr<RecordedView> view_with_text(const RecordingToolkit& kit, ViewKind kind, const std::string& text);

class RealStartUp : public ::testing::Test {
protected:
    void TearDown() override;

    // Runs the start-up over the scripted desktop with these arguments; after
    // `seconds` on its clock `press` gets the toolkit and the run ends. The
    // child's exit status is 0 when `press` returned true and start-up ended
    // normally.
    void run_and_press(const std::vector<std::string>& arguments, double seconds,
        const std::function<bool(RecordingToolkit&)>& press,
        const std::function<void(RecordingToolkit&)>& before = {});

    std::string log_text() const;

    TemporaryHome home;
    ScopedUiLanguage english { Lang::En };
    // The autostart entry goes into the temporary home, whatever the environment names.
    testing::ScopedVariable config_home { "XDG_CONFIG_HOME", home.path() + "/.config" };
};

}
