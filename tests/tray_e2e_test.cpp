// End-to-end: the status icon painted to suit the tray that holds it, the log
// line of a desktop without a tray, and the real desktop's main loop taking a
// second start's request and the quit signals.

#include "platform/linux/tests/x_test_support.h"
#include "render/tests/png_decode.h"
#include "tests/e2e_support.h"
#include "tests/status_icon_support.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view NO_TRAY_LINE = "status icon: no tray has taken it";

double luminance(const uint8_t* pixel) { return (0.2126 * pixel[0] + 0.7152 * pixel[1] + 0.0722 * pixel[2]) / 255.0; }

// The icon's place in a root screenshot: the tray's colour at its corners and
// the icon's own pixels, those that stand apart from the tray.
struct IconLook {
    double background { 0 };
    size_t ink { 0 };
    // The mean luminance of the icon's own pixels.
    double ink_luminance { 0 };
    // How many of the icon's pixels are within 40 of this colour in each channel.
    size_t near(const std::array<int, 3>& colour) const
    {
        size_t count = 0;
        for (const auto& pixel : ink_pixels)
            if (std::abs(pixel[0] - colour[0]) <= 40 && std::abs(pixel[1] - colour[1]) <= 40 && std::abs(pixel[2] - colour[2]) <= 40)
                ++count;
        return count;
    }
    std::vector<std::array<int, 3>> ink_pixels;
};

std::optional<IconLook> icon_look(const std::string& shot, const IconPlace& place)
{
    std::optional<testing::DecodedPng> png = testing::decode_png(testing::read_file_bytes(shot));
    if (!png || place.width < 8 || place.height < 8 || place.x < 0 || place.y < 0
        || place.x + place.width > static_cast<int64_t>(png->width) || place.y + place.height > static_cast<int64_t>(png->height))
        return std::nullopt;
    auto at = [&](int64_t x, int64_t y) { return &png->rgba[(static_cast<size_t>(y) * png->width + static_cast<size_t>(x)) * 4]; };
    IconLook look;
    const int64_t corners[4][2] = { { place.x, place.y }, { place.x + place.width - 1, place.y },
        { place.x, place.y + place.height - 1 }, { place.x + place.width - 1, place.y + place.height - 1 } };
    for (const auto& corner : corners)
        look.background += luminance(at(corner[0], corner[1])) / 4;
    double sum = 0;
    for (int64_t y = place.y; y < place.y + place.height; ++y)
        for (int64_t x = place.x; x < place.x + place.width; ++x) {
            const uint8_t* pixel = at(x, y);
            double value = luminance(pixel);
            if (std::abs(value - look.background) < 0.2)
                continue;
            ++look.ink;
            sum += value;
            look.ink_pixels.push_back({ pixel[0], pixel[1], pixel[2] });
        }
    if (look.ink > 0)
        look.ink_luminance = sum / static_cast<double>(look.ink);
    return look;
}

// One test desktop with its own tray, and tovrin on it.
class TrayDesktop : public TrayTestDesktop {
public:
    bool start(Tray tray, std::string& error)
    {
        if (!start_desktop(error, tray))
            return false;
        if (!tovrin_.start(desktop_.display(), home_.path(), {}, { "welcomed=1" })) {
            error = "tovrin did not start";
            return false;
        }
        return true;
    }

    // Takes a screenshot until the icon's look passes `good`; the last look.
    std::optional<IconLook> look_until(const std::string& name, const std::function<bool(const IconLook&)>& good)
    {
        std::optional<IconLook> look;
        poll_until(
            [&] {
                std::optional<IconPlace> place = status_icon_place(desktop_);
                if (!place)
                    return false;
                std::string shot = desktop_.screenshot(name);
                look = shot.empty() ? std::nullopt : icon_look(shot, *place);
                return look && good(*look);
            },
            20s, 500ms);
        return look;
    }
};

bool stands_out(const IconLook& look) { return look.ink >= 20 && std::abs(look.ink_luminance - look.background) >= 0.5; }

// The icon is light on the dark panel and dark on the light one; the
// screenshots are under the test output folder.
TEST(TrayOnTheDesktop, TheIconStandsOutOnADarkAndOnALightTray)
{
    struct Case {
        Tray tray;
        const char* shot;
        bool light_panel;
    };
    for (const Case& c : { Case { Tray::Dark, "e2e-tray-icon-dark.png", false }, Case { Tray::Light, "e2e-tray-icon-light.png", true } }) {
        SCOPED_TRACE(c.shot);
        TrayDesktop desktop;
        std::string error;
        ASSERT_TRUE(desktop.start(c.tray, error)) << error;
        std::optional<IconLook> look = desktop.look_until(c.shot, stands_out);
        ASSERT_TRUE(look) << "no status icon in the tray";
        EXPECT_TRUE(stands_out(*look)) << "panel " << look->background << ", icon " << look->ink_luminance << " in "
                                       << look->ink << " pixels";
        EXPECT_EQ(look->background > 0.5, c.light_panel) << look->background;
        EXPECT_EQ(look->ink_luminance < look->background, c.light_panel);
        // A tray took the icon: nothing to say in the log.
        std::this_thread::sleep_for(6s);
        EXPECT_EQ(desktop.tovrin_.log_text().find(NO_TRAY_LINE), std::string::npos);
    }
}

// A tray that publishes its colours gets its own foreground, also when it
// changes them while the icon is shown.
TEST(TrayOnTheDesktop, TheIconTakesTheForegroundTheTrayPublishes)
{
    TrayDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Tray::Dark, error)) << error;
    ASSERT_TRUE(desktop.look_until("e2e-tray-icon-before-colours.png", stands_out)) << "no status icon in the tray";
    std::optional<uint64_t> owner = desktop.display_->selection_owner("_NET_SYSTEM_TRAY_S0");
    ASSERT_TRUE(owner);
    // Normal orange; error, warning and success follow.
    desktop.display_->set_cardinals(*owner, "_NET_SYSTEM_TRAY_COLORS",
        { 0xFFFF, 0x8080, 0x0000, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0 });
    const std::array<int, 3> orange { 255, 128, 0 };
    std::optional<IconLook> look = desktop.look_until("e2e-tray-icon-orange.png", [&](const IconLook& l) { return l.near(orange) >= 20; });
    ASSERT_TRUE(look);
    EXPECT_GE(look->near(orange), 20u) << look->ink << " icon pixels";
}

// Without a tray the log says so once; starting Tovrin again opens the
// running copy's settings, and SIGTERM then quits it as the menu would.
TEST(TrayOnTheDesktop, WithoutATrayASecondStartOpensTheSettingsAndSigtermQuits)
{
    TrayDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start(Tray::None, error)) << error;
    TovrinProcess& tovrin = desktop.tovrin_;
    ASSERT_TRUE(poll_until([&] { return tovrin.log_text().find(NO_TRAY_LINE) != std::string::npos; }, 30s)) << tovrin.log_text();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(tovrin.log_count(NO_TRAY_LINE), 1u) << tovrin.log_text();
    auto settings_shown = [&] {
        std::optional<uint64_t> window = desktop.display_->client_by_title("Tovrin Settings");
        return window && desktop.display_->viewable(*window);
    };
    EXPECT_FALSE(settings_shown());

    TovrinProcess second;
    ASSERT_TRUE(second.start(desktop.desktop_.display(), desktop.home_.path(), {}, { "welcomed=1" }));
    ASSERT_TRUE(poll_until([&] { return !second.running(); }, 20s));
    EXPECT_EQ(second.exit_status(), std::optional<int>(0));
    EXPECT_TRUE(poll_until([&] { return tovrin.log_text().find("] another start asked to show settings\n") != std::string::npos; }, 10s))
        << tovrin.log_text();
    EXPECT_TRUE(poll_until(settings_shown, 10s)) << "no settings window";
    desktop.desktop_.screenshot("e2e-no-tray-second-start.png");

    ASSERT_EQ(::kill(tovrin.pid(), SIGTERM), 0);
    EXPECT_TRUE(poll_until([&] { return !tovrin.running(); }, 20s));
    EXPECT_EQ(tovrin.exit_status(), std::optional<int>(0));
    std::string log = tovrin.log_text();
    EXPECT_NE(log.find("] SIGTERM received\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] quit\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(desktop.home_.path() / "Library" / "Application Support" / "Tovrin" / "tovrin.socket"));
}

// Without a tray the wizard's last page says how to come back and how to
// quit (the screenshot shows it); its button closes it, a second start opens
// the settings, and Ctrl-Q there quits as the menu would.
TEST(TrayOnTheDesktop, WithoutATrayTheWizardSaysHowToComeBackAndCtrlQQuitsFromTheSettings)
{
    TrayTestDesktop desktop;
    std::string error;
    ASSERT_TRUE(desktop.start_desktop(error, Tray::None)) << error;
    TovrinProcess& tovrin = desktop.tovrin_;
    ASSERT_TRUE(tovrin.start(desktop.desktop_.display(), desktop.home_.path(), { "--show=wizard:5" }, {}));
    ASSERT_TRUE(poll_until([&] { return tovrin.log_text().find(NO_TRAY_LINE) != std::string::npos; }, 30s)) << tovrin.log_text();
    std::optional<uint64_t> wizard = desktop.display_->client_by_title("Welcome to Tovrin");
    ASSERT_TRUE(wizard && desktop.display_->viewable(*wizard)) << "no wizard window";
    std::this_thread::sleep_for(1s);
    const std::string wizard_id = std::to_string(*wizard);
    EXPECT_FALSE(desktop.desktop_.screenshot("e2e-no-tray-wizard-done.png", wizard_id).empty());
    EXPECT_NE(tovrin.log_text().find("wizard: step=Done of 5"), std::string::npos) << tovrin.log_text();

    ASSERT_EQ(desktop.desktop_.xdotool({ "windowactivate", "--sync", wizard_id, "key", "Return" }), 0);
    ASSERT_TRUE(poll_until([&] { return tovrin.log_text().find("wizard: closed, welcomed=1") != std::string::npos; }, 10s))
        << tovrin.log_text();

    TovrinProcess second;
    ASSERT_TRUE(second.start(desktop.desktop_.display(), desktop.home_.path(), {}, {}));
    ASSERT_TRUE(poll_until([&] { return !second.running(); }, 20s));
    std::optional<uint64_t> settings;
    ASSERT_TRUE(poll_until(
        [&] {
            settings = desktop.display_->client_by_title("Tovrin Settings");
            return settings && desktop.display_->viewable(*settings);
        },
        10s))
        << "no settings window";
    ASSERT_EQ(desktop.desktop_.xdotool({ "windowactivate", "--sync", std::to_string(*settings), "key", "ctrl+q" }), 0);
    EXPECT_TRUE(poll_until([&] { return !tovrin.running(); }, 20s)) << "Ctrl-Q did not quit";
    EXPECT_EQ(tovrin.exit_status(), std::optional<int>(0));
    std::string log = tovrin.log_text();
    EXPECT_NE(log.find("] quit\n"), std::string::npos) << log;
}

}
}
