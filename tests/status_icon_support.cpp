// Tovrin's status icon in the test desktop's tray.

#include "tests/status_icon_support.h"

#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

namespace tovrin::e2e {

using namespace std::chrono_literals;

std::optional<std::pair<int64_t, int64_t>> find_status_icon(const TestDesktop& desktop)
{
    CommandResult tree = run_command({ "xwininfo", "-name", "panel", "-tree" }, desktop.environment());
    static const std::regex ICON(R"("tovrin": \("tovrin" "Tovrin"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
    std::smatch match;
    if (tree.exit_status != 0 || !std::regex_search(tree.output, match, ICON))
        return std::nullopt;
    return std::pair { std::stoll(match[3]) + std::stoll(match[1]) / 2, std::stoll(match[4]) + std::stoll(match[2]) / 2 };
}

bool status_menu_shown(TestDisplay& display, const TestDesktop& desktop)
{
    for (uint64_t window : display.top_levels_of_class("Tovrin")) {
        if (!display.viewable(window))
            continue;
        CommandResult type = run_command({ "xprop", "-id", std::to_string(window), "_NET_WM_WINDOW_TYPE" }, desktop.environment());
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
        if (now && now == last)
            return now;
        last = now;
    }
    return last;
}

}

bool open_status_menu(TestDisplay& display, const TestDesktop& desktop, const std::pair<int64_t, int64_t>& icon)
{
    std::pair<int64_t, int64_t> place = icon;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (std::optional<std::pair<int64_t, int64_t>> now = settled_status_icon(desktop))
            place = *now;
        desktop.xdotool({ "mousemove", "--sync", std::to_string(place.first), std::to_string(place.second), "click", "1" });
        // A busy machine may take a while to map the menu; a second click
        // too early would close it again, so each attempt waits longer.
        if (poll_until([&] { return status_menu_shown(display, desktop); }, 5s * attempt)) {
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

}
