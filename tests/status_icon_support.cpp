// Tovrin's status icon in the test desktop's tray.

#include "tests/status_icon_support.h"

#include "tests/overlay_pixels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>

namespace tovrin::e2e {

using namespace std::chrono_literals;

// Reads the place out of xwininfo's text. A failed command, an absent icon or a line that does not
// parse all give nullopt, so callers can simply ask again.
std::optional<IconPlace> status_icon_place(const TestDesktop& desktop, const std::string& panel)
{
    CommandResult tree = run_command({ "xwininfo", "-name", panel, "-tree" }, desktop.environment());
    // A line like: 0x1200003 "tovrin": ("tovrin" "Tovrin")  24x24+2+0  +1852+1052
    static constexpr std::string_view ICON = R"("tovrin": ("tovrin" "Tovrin"))";
    size_t found = tree.output.find(ICON);
    if (tree.exit_status != 0 || found == std::string::npos)
        return std::nullopt;
    long long width = 0;
    long long height = 0;
    long long x = 0;
    long long y = 0;
    // The first offset pair is relative to the parent window and is skipped with %*d, which sscanf
    // leaves out of its count; hence 4. The line above gives width 24, height 24, x 1852 and y
    // 1052.
    if (std::sscanf(tree.output.c_str() + found + ICON.size(), " %lldx%lld+%*d+%*d +%lld+%lld", &width, &height, &x, &y) != 4)
        return std::nullopt;
    unsigned long long window = 0;
    // The id stands before the name on the same line, so the nearest "0x" backwards from the match
    // is the icon's own.
    size_t id = tree.output.rfind("0x", found);
    if (id == std::string::npos || std::sscanf(tree.output.c_str() + id, "%llx", &window) != 1)
        return std::nullopt;
    return IconPlace { x, y, width, height, window };
}

std::optional<std::pair<int64_t, int64_t>> find_status_icon(const TestDesktop& desktop)
{
    std::optional<IconPlace> place = status_icon_place(desktop);
    if (!place)
        return std::nullopt;
    // With the sample line: 1852 + 12 and 1052 + 12, so 1864,1064.
    return std::pair<int64_t, int64_t> { place->x + place->width / 2, place->y + place->height / 2 };
}

bool status_menu_shown(TestDisplay& display, const TestDesktop& desktop)
{
    for (uint64_t window : display.top_levels_of_class("Tovrin")) {
        if (!display.viewable(window))
            continue;
        CommandResult type = run_command({ "xprop", "-id", std::to_string(window), "_NET_WM_WINDOW_TYPE" }, desktop.environment());
        // Matches the types ending in _MENU, _DROPDOWN_MENU and _POPUP_MENU. The property's own
        // name, which xprop repeats, does not contain "_MENU".
        if (type.output.find("_MENU") != std::string::npos)
            return true;
    }
    return false;
}

namespace {

// Where the icon is once the tray has stopped moving it: a tray still
// embedding icons places and sizes them anew for a while.
std::optional<std::pair<int64_t, int64_t>> settled_status_icon(const TestDesktop& desktop)
{
    std::optional<std::pair<int64_t, int64_t>> last = find_status_icon(desktop);
    for (int look = 0; look < 15; ++look) {
        std::this_thread::sleep_for(200ms);
        std::optional<std::pair<int64_t, int64_t>> now = find_status_icon(desktop);
        // Two empty looks compare equal too, so without the first test a missing icon would count
        // as settled.
        if (now && now == last)
            return now;
        last = now;
    }
    // No two looks running agreed within about three seconds: the latest one, which may be empty.
    return last;
}

}

bool open_status_menu(TestDisplay& display, const TestDesktop& desktop, const std::pair<int64_t, int64_t>& icon)
{
    std::pair<int64_t, int64_t> place = icon;
    // The waits are 5, 10, 15, 20 and 25 s, so a menu that stays away costs over 75 s.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // When the icon is not found, the last known place is clicked again, at first the
        // caller's.
        if (std::optional<std::pair<int64_t, int64_t>> now = settled_status_icon(desktop))
            place = *now;
        desktop.xdotool({ "mousemove", "--sync", std::to_string(place.first), std::to_string(place.second), "click", "1" });
        // A busy machine may take a while to map the menu; a second click
        // too early would close it again, so each attempt waits longer.
        if (poll_until([&] { return status_menu_shown(display, desktop); }, 5s * attempt)) {
            // A viewable menu may not take keys yet, and callers send them next.
            std::this_thread::sleep_for(300ms);
            return true;
        }
    }
    // What the test's output should show to tell why.
    std::string shot = desktop.screenshot("e2e-status-menu-not-open.png");
    CommandResult tray = run_command({ "xwininfo", "-name", "panel", "-tree" }, desktop.environment());
    std::cerr << "the status menu did not open after clicks at " << place.first << "," << place.second << "; screenshot " << shot
              << "; the tray:\n"
              << tray.output;
    return false;
}

bool TrayTestDesktop::start_desktop(std::string& error, Tray tray, Panel panel, Compositor compositor)
{
    if (!desktop_.start(error, compositor, tray, panel))
        return false;
    display_ = TestDisplay::open(desktop_.display());
    if (!display_) {
        error = "cannot open the test display";
        return false;
    }
    pin_gtk_appearance(config_.path());
    return true;
}

TrayTestDesktop::~TrayTestDesktop()
{
    // Null when start_desktop failed before connecting.
    if (display_)
        keep_what_failed(desktop_, *display_, tovrin_, label_);
    tovrin_.stop_after_test(::testing::Test::HasFailure());
    // The program and this connection are clients of the desktop's X server, so both go before it
    // stops.
    display_.reset();
    desktop_.stop();
}

}
