// The Dock's rectangle: measured with Accessibility, estimated without it,
// published only on a change.

#include <gtest/gtest.h>

#include "frame/dock_geometry.h"
#include "frame/tests/desktop_fixture.h"

namespace tovrin {
namespace {

// Checks the Dock's rectangle from two sides. The DockProbe tests run probe_dock_geometry on the
// scripted desktop and compare the caller's dock_rect, the published rectangle and the log. The
// DockEstimate and DockTiles tests need no fixture and call the helpers directly with JSON
// defaults and screens. Desktop input is in points while published rectangles are in pixels, so
// the backing scale set by a test decides its expected numbers.
nlohmann::json tile(const std::string& bundle_identifier)
{
    return nlohmann::json { { "tile-data", { { "bundle-identifier", bundle_identifier } } } };
}

// The identifiers run from com.example.kept0 upwards; tests that list kept1 or kept3 elsewhere do
// so to supply a duplicate.
nlohmann::json persistent_apps(int count)
{
    nlohmann::json tiles = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        tiles.push_back(tile("com.example.kept" + std::to_string(i)));
    return tiles;
}

// A 1440 x 900 point screen whose visible frame starts 78 points above its bottom.
ScreenInfo bottom_dock_screen()
{
    // Frames here count y upwards from the bottom: 78 points lie below the visible frame and 900 -
    // 78 - 797 = 25 above it.
    ScreenInfo screen;
    screen.frame = { 0, 0, 1440, 900 };
    screen.visible_frame = { 0, 78, 1440, 797 };
    return screen;
}

// Copies the shared rectangle under its lock, so a test can compare it with the caller's own
// dock_rect.
std::optional<Rect> published()
{
    std::lock_guard lock(DOCK_GEOMETRY.lock);
    return DOCK_GEOMETRY.rect;
}

class DockProbe : public DesktopTest {
protected:
    // The base constructor has already reset the shared state, so the scale and screen set here
    // stay in force for the test.
    DockProbe()
    {
        MAX_BACKING_SCALE = 2.0f;
        desktop.set_screens({ bottom_dock_screen() });
    }

    // Holds eleven tiles that count, ten applications and one folder; the recent one is left out
    // because "show-recents" is false.
    nlohmann::json bottom_dock_defaults()
    {
        return nlohmann::json {
            { "tilesize", 48 },
            { "orientation", "bottom" },
            { "persistent-apps", persistent_apps(10) },
            { "persistent-others", nlohmann::json::array({ tile("com.example.folder") }) },
            { "recent-apps", nlohmann::json::array({ tile("com.example.recent") }) },
            { "show-recents", false },
        };
    }

    void estimate_on_version(int64_t version)
    {
        AX_TRUSTED = false;
        desktop.set_os_major_version(version);
        desktop.set_dock_defaults(bottom_dock_defaults());
        // Two other applications, plus the Finder, a persistent one and a duplicate, which do not count.
        desktop.set_regular_applications({ "com.example.b", "com.apple.finder", "com.example.kept3", "com.example.a", "com.example.b" });
    }

    // The probe's memory between calls: a result equal to it is neither published nor logged
    // again.
    std::optional<Rect> dock_rect;
};

TEST_F(DockProbe, MeasuredTileListIsPublishedOnceInPixels)
{
    AX_TRUSTED = true;
    desktop.set_dock_tile_list(PointRect { 100, 1000, 800, 70 });
    probe_dock_geometry(dock_rect);
    // Each edge is doubled by the scale of 2: 100 and 1000 become 200 and 2000, 100 + 800 becomes
    // 1800 and 1000 + 70 becomes 2140.
    const Rect expected { 200, 2000, 1800, 2140 };
    EXPECT_EQ(dock_rect, expected);
    EXPECT_EQ(published(), expected);
    EXPECT_EQ(DOCK_PROBE_COUNTDOWN.load(), 20);
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "dock tiles: Some(Rect { l: 200, t: 2000, r: 1800, b: 2140 })" }));

    // A publication sets the countdown to 20. A value of 3 that survives the second probe shows
    // that an unchanged rectangle leaves it alone.
    DOCK_PROBE_COUNTDOWN = 3;
    probe_dock_geometry(dock_rect);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(DOCK_PROBE_COUNTDOWN.load(), 3);
}

TEST_F(DockProbe, TheDockQuittingPublishesNone)
{
    AX_TRUSTED = true;
    desktop.set_dock_tile_list(PointRect { 100, 1000, 800, 70 });
    probe_dock_geometry(dock_rect);
    desktop.set_dock_tile_list(std::nullopt);
    probe_dock_geometry(dock_rect);
    EXPECT_EQ(dock_rect, std::nullopt);
    EXPECT_EQ(published(), std::nullopt);
    EXPECT_EQ(log.lines().back(), "dock tiles: None");
}

TEST_F(DockProbe, ForgettingThePublishedRectPublishesAgain)
{
    AX_TRUSTED = true;
    desktop.set_dock_tile_list(PointRect { 100, 1000, 800, 70 });
    probe_dock_geometry(dock_rect);
    // With the caller's copy gone, the same measurement looks like a change, so a second line is
    // logged although the published rectangle was already right.
    dock_rect.reset();
    probe_dock_geometry(dock_rect);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(DockProbe, TwentyPixelsOrLessIsNoDock)
{
    AX_TRUSTED = true;
    // At scale 1 points equal pixels, so the sizes below test the limit directly.
    MAX_BACKING_SCALE = 1.0f;
    // A width of 20 is enough to reject the rectangle, although its height is 100. None equals the
    // starting value, so nothing is logged either.
    desktop.set_dock_tile_list(PointRect { 100, 1000, 20, 100 });
    probe_dock_geometry(dock_rect);
    EXPECT_EQ(dock_rect, std::nullopt);
    EXPECT_TRUE(log.lines().empty());
    desktop.set_dock_tile_list(PointRect { 100, 1000, 21, 21 });
    probe_dock_geometry(dock_rect);
    EXPECT_EQ(dock_rect, (Rect { 100, 1000, 121, 1021 }));
}

TEST_F(DockProbe, WithoutAccessibilityBeforeVersion26NothingIsEstimated)
{
    estimate_on_version(15);
    probe_dock_geometry(dock_rect);
    EXPECT_EQ(dock_rect, std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DockProbe, WithoutAccessibilityOnVersion26TheBottomDockIsEstimated)
{
    // Fifteen tiles result: ten kept applications, one folder, two other running applications, the
    // Finder and the Trash.
    estimate_on_version(26);
    probe_dock_geometry(dock_rect);
    // 52 x 0.9 + 15 x 52 + 15.5 = 842.3 points wide, 68 high, 10 above the bottom, centred.
    const Rect expected { 598, 1644, 2282, 1780 };
    // In points, left is (1440 - 842.3) / 2 = 298.85 and right is 1141.15; doubled and rounded
    // they give 598 and 2282. The bottom is 900 - 10 = 890 and the top 822, which double to 1780
    // and 1644.
    EXPECT_EQ(dock_rect, expected);
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "dock tiles (estimated): Some(Rect { l: 598, t: 1644, r: 2282, b: 1780 })" }));
}

TEST(DockEstimate, WidthCountsTilesSeparatorsAndRecents)
{
    std::vector<ScreenInfo> screens { bottom_dock_screen() };
    nlohmann::json defaults { { "tilesize", 48 }, { "persistent-apps", persistent_apps(10) } };
    auto alone = estimate_dock_from_defaults(defaults, {}, screens);
    ASSERT_TRUE(alone.has_value());
    // No running application: half the separators; the Finder and the Trash still count.
    EXPECT_DOUBLE_EQ(alone->width, 52 * 0.45 + 12 * 52 + 15.5);
    EXPECT_DOUBLE_EQ(alone->height, 68);

    // Recent applications show unless "show-recents" is off.
    defaults["recent-apps"] = nlohmann::json::array({ tile("com.example.recent"), tile("com.example.kept1") });
    // Two recent entries raise the count only from 12 to 13, because kept1 is already a persistent
    // tile. With the separator part doubled, the width grows from 662.9 to 738.3.
    auto with_recent = estimate_dock_from_defaults(defaults, {}, screens);
    ASSERT_TRUE(with_recent.has_value());
    EXPECT_DOUBLE_EQ(with_recent->width, 52 * 0.9 + 13 * 52 + 15.5);
}

TEST(DockEstimate, GivesUpUnlessAPlainBottomDock)
{
    std::vector<ScreenInfo> screens { bottom_dock_screen() };
    const nlohmann::json base { { "tilesize", 48 } };
    // The base must succeed first; otherwise the failures below would not prove that the one
    // changed key caused them.
    ASSERT_TRUE(estimate_dock_from_defaults(base, {}, screens).has_value());

    // Starts from a fresh copy of the base on each call, so the changes do not add up.
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json defaults = base;
        defaults[key] = std::move(value);
        return estimate_dock_from_defaults(defaults, {}, screens);
    };
    EXPECT_FALSE(with("orientation", "left").has_value());
    EXPECT_FALSE(with("orientation", "right").has_value());
    EXPECT_TRUE(with("orientation", "bottom").has_value());
    EXPECT_FALSE(with("magnification", true).has_value());
    EXPECT_FALSE(with("autohide", true).has_value());
    EXPECT_TRUE(with("autohide", false).has_value());
    // The lower limit for the tile size includes 16 itself.
    EXPECT_FALSE(with("tilesize", 15.9).has_value());
    EXPECT_TRUE(with("tilesize", 16).has_value());
    EXPECT_FALSE(estimate_dock_from_defaults(nlohmann::json::object(), {}, screens).has_value());

    ScreenInfo no_room = bottom_dock_screen();
    // A single point below the visible frame is too little room for a Dock.
    no_room.visible_frame.y = 1;
    EXPECT_FALSE(estimate_dock_from_defaults(base, {}, { no_room }).has_value());
}

TEST(DockEstimate, TheDockSitsOnTheFirstScreenWithRoomAtItsBottom)
{
    ScreenInfo main = bottom_dock_screen();
    // This visible frame starts at the very bottom, so the first screen is passed over. The side
    // screen leaves -120 - (-200) = 80 points.
    main.visible_frame = { 0, 0, 1440, 875 };
    ScreenInfo side;
    side.frame = { 1440, -200, 1920, 1080 };
    side.visible_frame = { 1440, -120, 1920, 1000 };
    auto rect = estimate_bottom_dock_rect({ main, side }, 48, 500, 900);
    ASSERT_TRUE(rect.has_value());
    EXPECT_DOUBLE_EQ(rect->x, 1440 + (1920 - 500) * 0.5);
    // Turns y from upwards to downwards using the height of 900: the top lies at 1022 and the
    // bottom at 1090, 10 above the side screen's lower edge at 1100.
    EXPECT_DOUBLE_EQ(rect->y, 900 - (-200 + 10 + 68));
    EXPECT_DOUBLE_EQ(rect->width, 500);
    EXPECT_DOUBLE_EQ(rect->height, 68);
}

TEST(DockTiles, TilesWithoutAnIdentifierAreSkipped)
{
    // The four entries between the good ones each fail differently: no object, "tile-data" as
    // text, a numeric identifier, and no "tile-data" at all.
    nlohmann::json defaults {
        { "persistent-apps",
            nlohmann::json::array({ tile("com.example.one"), 5, nlohmann::json { { "tile-data", "text" } },
                nlohmann::json { { "tile-data", { { "bundle-identifier", 7 } } } }, nlohmann::json::object(), tile("com.example.two") }) },
        { "recent-apps", "not an array" },
    };
    EXPECT_EQ(read_dock_tile_ids(defaults, "persistent-apps"), (std::vector<std::string> { "com.example.one", "com.example.two" }));
    EXPECT_TRUE(read_dock_tile_ids(defaults, "recent-apps").empty());
    EXPECT_TRUE(read_dock_tile_ids(defaults, "missing").empty());

    // The position is moved past the tile that is returned: from 1 it skips entries 1 to 4, finds
    // the tile at 5 and stops at 6, the end of the list.
    size_t position = 1;
    EXPECT_EQ(next_dock_tile_id(defaults["persistent-apps"], position), "com.example.two");
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(next_dock_tile_id(defaults["persistent-apps"], position), std::nullopt);
}

TEST(DockTiles, FormatOfAnOptionalRect)
{
    EXPECT_EQ(format_dock_rect(std::nullopt), "None");
    EXPECT_EQ(format_dock_rect(Rect { 1, -2, 3, 4 }), "Some(Rect { l: 1, t: -2, r: 3, b: 4 })");
}

}
}
