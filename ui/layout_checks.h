#pragma once
// The layout self-checks of the settings window and the wizard: one log line
// for every shown control that is clipped, lies outside the content or
// lacks an accessibility label, one for every two shown controls whose frames
// overlap, or one line saying all is well with the interface language; and a
// line of its own when the window, title bar included, does not lie inside
// the work area of its screen. They only read the views, with the sizes the
// toolkit says they need, and the window's place.

#include "platform/toolkit.h"

#include <array>
#include <functional>
#include <string_view>
#include <vector>

namespace tovrin {

// Checks a content view's tree as the toolkit shows it.
void check_layout_snapshot(const ViewSnapshot& content, std::string_view tag);
// A window whose outer frame (title bar and toolbar included) lies outside
// the work area of the screen it is on: one line that says where both are.
void check_window_fit(PointRect outer, const std::vector<ScreenInfo>& screens, std::string_view tag);
void check_window_layout(UiWindow& window, std::string_view tag);

// The wizard's check, sent by a timer 0.5 s after "--show wizard": nothing
// without a wizard window.
void check_wizard(WindowHandle wizard_window);

inline constexpr std::array<std::string_view, 4> SETTINGS_PANE_IDENTIFIERS = { "snow", "tree", "reactions", "general" };

// The settings window's check: each pane in turn (shown through `select_pane`,
// not as the user's choice) checked with the tag "settings:" and its
// identifier and followed by its "ui-size" line, then the pane that was on
// show selected again.
void check_settings_window(UiWindow& window, uint64_t current_pane, const std::function<void(uint64_t pane)>& select_pane);

}
