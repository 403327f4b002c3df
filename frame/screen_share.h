#pragma once
// Signs that the screen is being shared: the bars and indicator windows that
// conferencing programs and browsers show while they share, and the desktop's
// own screen-watcher query. A sign must last a moment before it counts, so a
// window flashing by does not hide the snowmen.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/desktop.h"

namespace tovrin {

struct ShareSign {
    std::string text;
    // How long the sign must last before sharing counts as detected.
    int64_t duration_ns { 0 };
};

inline constexpr int64_t WINDOW_SIGN_DURATION_NS = 500'000'000;
inline constexpr int64_t WATCHER_SIGN_DURATION_NS = 1'500'000'000;

// Share detection is on in shy mode "share" and off in automated runs
// (quit-after, snapshot, test window).
bool share_detection_on();

// The sign a listed window gives, if any.
std::optional<ShareSign> share_window_sign(std::string_view owner_name, double layer, const std::optional<PointRect>& bounds);

// Runs once at the end of every scan that had a window list: asks the screen
// watcher when no window gave a sign, then updates SHARE_SIGN_SINCE and
// SHARING_DETECTED and logs their changes.
void update_share_state(std::optional<ShareSign> window_sign, bool detection_on, ScreenWatcher& watcher, Instant now);

}
