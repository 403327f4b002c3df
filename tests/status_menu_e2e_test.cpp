// End-to-end: tovrin's status icon in the test desktop's tray, its menu opened
// and used with xdotool, and the test window with snow on its top edge.

#include "platform/linux/tests/x_test_support.h"
#include "render/tests/png_decode.h"
#include "tests/e2e_support.h"
#include "tests/overlay_pixels.h"
#include "tests/status_icon_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;

class StatusMenuOnTheDesktop : public ::testing::Test, protected TrayTestDesktop {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(start_desktop(error)) << error;
    }

    std::string settings_text() const
    {
        std::ifstream file(home_.path() / "Library" / "Application Support" / "Tovrin" / "settings.txt");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::optional<std::pair<int64_t, int64_t>> status_icon() { return find_status_icon(desktop_); }

    bool open_menu(const std::pair<int64_t, int64_t>& icon) { return open_status_menu(*display_, desktop_, icon); }

    void xdotool(const std::vector<std::string>& arguments)
    {
        ASSERT_EQ(desktop_.xdotool(arguments), 0) << arguments.front();
    }
};

TEST_F(StatusMenuOnTheDesktop, TheMenuSetsTheAmountAndQuitsWithStatusZero)
{
    ASSERT_TRUE(tovrin_.start(desktop_.display(), home_.path(), {}, { "intensity=3", "welcomed=1" }));
    std::optional<std::pair<int64_t, int64_t>> icon;
    ASSERT_TRUE(poll_until([&] { return (icon = status_icon()).has_value(); }, 20s)) << "no status icon in the tray";

    ASSERT_TRUE(open_menu(*icon));
    desktop_.screenshot("e2e-status-menu-en.png");
    // Snowing, Light snow, Medium snow: separators are skipped.
    xdotool({ "key", "Down", "Down", "Down", "Return" });
    EXPECT_TRUE(poll_until([&] { return settings_text().find("intensity=1\n") != std::string::npos; }, 5s)) << settings_text();
    EXPECT_NE(tovrin_.log_text().find("menu: intensity=medium"), std::string::npos);

    // Up from the top of the menu is its last item, "Quit Tovrin".
    ASSERT_TRUE(open_menu(*icon));
    xdotool({ "key", "Up", "Return" });
    EXPECT_TRUE(poll_until([&] { return !tovrin_.running(); }, 10s));
    EXPECT_EQ(tovrin_.exit_status(), std::optional<int>(0));
    EXPECT_NE(tovrin_.log_text().find("] quit\n"), std::string::npos);
    // The quit keeps the change and takes the show socket with it.
    EXPECT_NE(settings_text().find("intensity=1\n"), std::string::npos) << settings_text();
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "Library" / "Application Support" / "Tovrin" / "tovrin.socket"));
}

TEST_F(StatusMenuOnTheDesktop, TheMenuShowsInJapanese)
{
    ASSERT_TRUE(tovrin_.start(desktop_.display(), home_.path(), { "--lang=ja" }, { "welcomed=1", "tree=1" }));
    std::optional<std::pair<int64_t, int64_t>> icon;
    ASSERT_TRUE(poll_until([&] { return (icon = status_icon()).has_value(); }, 20s)) << "no status icon in the tray";
    ASSERT_TRUE(open_menu(*icon));
    desktop_.screenshot("e2e-status-menu-ja.png");
    // The shy submenu opens to the side.
    xdotool({ "key", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right" });
    std::this_thread::sleep_for(500ms);
    desktop_.screenshot("e2e-status-menu-ja-shy.png");
    xdotool({ "key", "Escape", "Escape" });
    EXPECT_TRUE(tovrin_.running());
}

TEST_F(StatusMenuOnTheDesktop, SnowLandsOnTheTestWindow)
{
    ASSERT_TRUE(tovrin_.start(desktop_.display(), home_.path(), { "--test-window" }, { "intensity=3", "welcomed=1" }));
    std::optional<uint64_t> window;
    ASSERT_TRUE(poll_until([&] { return (window = display_->client_by_title("Tovrin test window")).has_value(); }, 20s));
    std::optional<XRect> frame;
    ASSERT_TRUE(poll_until([&] { return (frame = display_->frame_of(*window)).has_value(); }, 5s));
    uint64_t overlay = 0;
    ASSERT_TRUE(poll_until([&] {
        for (uint64_t candidate : display_->top_levels_of_class("Tovrin"))
            if (auto rect = display_->frame_of(candidate); candidate != *window && rect && rect->width >= 1900)
                overlay = candidate;
        return overlay != 0;
    }, 20s)) << "no overlay window";
    // The frame is read anew at every look: the program moves its window
    // once it knows the frame the window manager put around it.
    auto pile = [&] {
        frame = display_->frame_of(*window).value_or(XRect {});
        return snow_columns(*display_, overlay, { frame->x + 12, frame->y - 4, frame->width - 24, 4 });
    };
    EXPECT_TRUE(poll_until([&] { return pile() >= 0.6; }, 60s, 250ms))
        << "pile " << pile() << " along " << frame->x << "," << frame->y << " " << frame->width << "x" << frame->height;
    desktop_.screenshot("e2e-test-window-snow.png");
}

}
}
