#pragma once
// Finding tovrin's status icon in the test desktop's tray and opening its
// menu with xdotool, for end-to-end tests.

#include "platform/linux/tests/x_test_support.h"
#include "tests/e2e_support.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::e2e {

// Our icon's place in the tray, in root pixels, once it is embedded there;
// `panel` is the title of the panel window that holds the tray.
struct IconPlace {
    int64_t x { 0 };
    int64_t y { 0 };
    int64_t width { 0 };
    int64_t height { 0 };
    // The icon's own X window inside the tray.
    uint64_t window { 0 };
};
std::optional<IconPlace> status_icon_place(const TestDesktop& desktop, const std::string& panel = "panel");

// The centre of our icon in the tray, in root pixels, once it is embedded there.
std::optional<std::pair<int64_t, int64_t>> find_status_icon(const TestDesktop& desktop);

// Whether one of our windows on show is a pop-up menu (not, say, the icon's tooltip).
bool status_menu_shown(TestDisplay& display, const TestDesktop& desktop);

// Clicks the icon until its menu shows; an icon just embedded may not take
// the first click. False when no menu showed after a few clicks.
bool open_status_menu(TestDisplay& display, const TestDesktop& desktop, const std::pair<int64_t, int64_t>& icon);

// A test desktop with a tray, a connection to its X server, our windows and
// menus pinned to the look the toolkit tests have, and a place for tovrin
// with a home of its own. Torn down in reverse; when the test failed, what
// it leaves (keep_what_failed) is kept first and tovrin's log goes to
// standard error.
class TrayTestDesktop {
public:
    // Starts the desktop and connects to it; false with the reason in `error`.
    bool start_desktop(std::string& error, Tray tray = Tray::Dark, Panel panel = Panel::Trayer, Compositor compositor = Compositor::Running);
    ~TrayTestDesktop();

    ScratchFolder state_ { "tovrin-e2e-desktop" };
    ScratchFolder home_ { "tovrin-e2e-home" };
    ScratchFolder config_ { "tovrin-e2e-config" };
    TestDesktop desktop_ { state_.path() };
    std::unique_ptr<TestDisplay> display_;
    TovrinProcess tovrin_;
    // Names what a failed test keeps besides the test's name: the case, in a
    // test of several.
    std::string label_;
};

}
