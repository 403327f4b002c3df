// Tovrin's status icon in the test desktop's tray.

#include "tests/status_icon_support.h"

#include <chrono>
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

bool open_status_menu(TestDisplay& display, const TestDesktop& desktop, const std::pair<int64_t, int64_t>& icon)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        desktop.xdotool({ "mousemove", "--sync", std::to_string(icon.first), std::to_string(icon.second), "click", "1" });
        // A busy machine may take a while to map the menu; a second click
        // too early would close it again.
        if (poll_until([&] { return status_menu_shown(display, desktop); }, 5s)) {
            std::this_thread::sleep_for(300ms);
            return true;
        }
    }
    return false;
}

}
