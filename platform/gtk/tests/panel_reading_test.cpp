// The panel's brightness behind the status icon, read past our own snow.

#include "platform/gtk/panel_reading.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

constexpr double NAVY = 0.26;
constexpr double LIGHT_GREY = 0.9;

std::vector<double> panel_of(double luminance) { return std::vector<double>(36, luminance); }

// A flake or a pile over some of the pixels read: white blended over the panel.
std::vector<double> with_snow(std::vector<double> pixels, size_t from, size_t count, double alpha)
{
    for (size_t i = from; i < from + count && i < pixels.size(); ++i)
        pixels[i] = pixels[i] * (1 - alpha) + alpha;
    return pixels;
}

TEST(PanelReading, SnowOverThePixelsReadNeverTurnsADarkPanelLight)
{
    struct Case {
        const char* what;
        std::vector<double> reading;
    };
    const Case cases[] = {
        { "a pile over every pixel", with_snow(panel_of(NAVY), 0, 36, 1.0) },
        { "a pile over two corners", with_snow(panel_of(NAVY), 0, 18, 1.0) },
        { "a faint far flake", with_snow(panel_of(NAVY), 4, 3, 0.2) },
        { "half-transparent drift over all", with_snow(panel_of(NAVY), 0, 36, 0.5) },
    };
    for (const Case& c : cases) {
        PanelReading reading;
        EXPECT_NEAR(reading.take(panel_of(NAVY)), NAVY, 1e-9) << c.what;
        EXPECT_NEAR(reading.take(c.reading), NAVY, 1e-9) << c.what;
        // The snow blown away: the panel is read again.
        EXPECT_NEAR(reading.take(panel_of(NAVY + 0.01)), NAVY + 0.01, 1e-9) << c.what;
    }
}

TEST(PanelReading, FollowsThePanelWithinItsOwnNoiseAndAFirstReadingThatHeldSnow)
{
    PanelReading reading;
    EXPECT_NEAR(reading.take(panel_of(LIGHT_GREY)), LIGHT_GREY, 1e-9);
    EXPECT_NEAR(reading.take(panel_of(LIGHT_GREY - 0.05)), LIGHT_GREY - 0.05, 1e-9);
    EXPECT_NEAR(reading.take(panel_of(LIGHT_GREY + 0.03)), LIGHT_GREY + 0.03, 1e-9);

    // Embedded while snow lay over the icon's place: the snow melting off
    // shows the dark panel, and new snow then is not followed.
    PanelReading snowed;
    EXPECT_GT(snowed.take(with_snow(panel_of(NAVY), 0, 36, 0.7)), 0.5);
    EXPECT_NEAR(snowed.take(panel_of(NAVY)), NAVY, 1e-9);
    EXPECT_NEAR(snowed.take(with_snow(panel_of(NAVY), 0, 36, 0.7)), NAVY, 1e-9);

    // Embedded anew (another tray): its panel is read afresh.
    snowed.restart();
    EXPECT_NEAR(snowed.take(panel_of(LIGHT_GREY)), LIGHT_GREY, 1e-9);
    // A reading of another size (the icon grew) is a new panel reading too.
    EXPECT_NEAR(snowed.take(std::vector<double>(16, NAVY)), NAVY, 1e-9);
    EXPECT_NEAR(snowed.take({}), NAVY, 1e-9) << "nothing read keeps the answer";
}

}
}
