// Choosing wallpapers against a scripted desktop in a temporary home.

#include "ui/wallpapers.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/tests/scoped_variable.h"
#include "config/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class ScriptedPictures final : public DesktopPictures {
public:
    bool available() override { return available_; }
    bool one_picture_for_all_screens() override { return one_for_all; }
    std::optional<std::string> picture(uint32_t screen) override
    {
        auto found = shown.find(screen);
        return found == shown.end() ? std::nullopt : std::optional(found->second);
    }
    std::string set_picture(uint32_t screen, const std::string& path) override
    {
        ++sets;
        if (failing.contains(screen))
            return "the screen refused it";
        shown[screen] = path;
        return {};
    }

    bool available_ { true };
    bool one_for_all { false };
    std::map<uint32_t, std::string> shown;
    std::set<uint32_t> failing;
    int sets { 0 };
};

class Wallpapers : public ::testing::Test {
protected:
    void SetUp() override
    {
        assets = home.path() + "/assets";
        fs::create_directories(assets + "/wallpapers");
        for (const Wallpaper& wallpaper : WALLPAPERS)
            write_file(assets + "/wallpapers/" + std::string(wallpaper.name) + ".jpg", "jpeg of " + std::string(wallpaper.name));
        pictures.shown = { { 1, "/home/user/a.png" }, { 2, "/home/user/b.png" } };
        desktop.pictures = &pictures;
        desktop.screens = { 1u, 2u };
        desktop.find_asset = [this](std::string_view name) -> std::optional<std::string> {
            std::string path = assets + "/" + std::string(name);
            return fs::exists(path) ? std::optional(path) : std::nullopt;
        };
    }
    std::string log_text() { return read_whole_file(log_file_path()).value_or(""); }

    TemporaryHome home;
    std::string assets;
    ScriptedPictures pictures;
    WallpaperDesktop desktop;
};

TEST_F(Wallpapers, ItemsMapToTheTableAndBeyondItToTheLastEntry)
{
    EXPECT_EQ(wallpaper_name_for_item(-3), "");
    EXPECT_EQ(wallpaper_name_for_item(0), "");
    EXPECT_EQ(wallpaper_name_for_item(1), "christmas-village");
    EXPECT_EQ(wallpaper_name_for_item(7), "winter-meadow");
    EXPECT_EQ(wallpaper_name_for_item(42), "winter-meadow");
}

TEST_F(Wallpapers, AChoiceRemembersTheOwnPicturesAndKeepMinePutsThemBack)
{
    choose_wallpaper(1, desktop);
    std::string copy = wallpapers_dir() + "/christmas-village.jpg";
    EXPECT_EQ(read_whole_file(copy).value_or(""), "jpeg of christmas-village");
    EXPECT_EQ(pictures.shown[1], copy);
    EXPECT_EQ(pictures.shown[2], copy);
    Settings stored = load_settings();
    EXPECT_EQ(stored.wallpaper, "christmas-village");
    EXPECT_EQ(stored.mine, (std::vector<ScreenPicture> { { 1, "/home/user/a.png" }, { 2, "/home/user/b.png" } }));

    // A second choice shows one of ours, which is never taken for the user's.
    choose_wallpaper(3, desktop);
    EXPECT_EQ(load_settings().mine.size(), 2u);

    choose_wallpaper(0, desktop);
    EXPECT_EQ(pictures.shown[1], "/home/user/a.png");
    EXPECT_EQ(pictures.shown[2], "/home/user/b.png");
    stored = load_settings();
    EXPECT_EQ(stored.wallpaper, "");
    EXPECT_TRUE(stored.mine.empty());
    EXPECT_NE(log_text().find("settings: wallpaper=mine"), std::string::npos);
}

TEST_F(Wallpapers, AScreenAttachedLaterIsRememberedAtTheNextChoice)
{
    choose_wallpaper(1, desktop);
    pictures.shown[3] = "/home/user/c.png";
    desktop.screens.push_back(3u);
    choose_wallpaper(2, desktop);
    std::vector<ScreenPicture> mine = load_settings().mine;
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[2], (ScreenPicture { 3, "/home/user/c.png" }));
}

TEST_F(Wallpapers, AMissingPictureChangesNothing)
{
    fs::remove(assets + "/wallpapers/christmas-village.jpg");
    choose_wallpaper(1, desktop);
    EXPECT_EQ(pictures.sets, 0);
    EXPECT_EQ(load_settings(), Settings {});
    EXPECT_NE(log_text().find("settings: wallpaper christmas-village failed: photo not found"), std::string::npos);
}

TEST_F(Wallpapers, AFailedCopyLeavesNoPartialPictureBehind)
{
    // A folder where the temporary copy goes makes the copy fail.
    fs::create_directories(wallpapers_dir() + "/old-town.jpg.tmp/blocker");
    choose_wallpaper(3, desktop);
    EXPECT_FALSE(fs::exists(wallpapers_dir() + "/old-town.jpg"));
    EXPECT_EQ(pictures.sets, 0);
    EXPECT_NE(log_text().find("settings: wallpaper old-town failed: "), std::string::npos);

    fs::remove_all(wallpapers_dir() + "/old-town.jpg.tmp");
    choose_wallpaper(3, desktop);
    EXPECT_EQ(read_whole_file(wallpapers_dir() + "/old-town.jpg").value_or(""), "jpeg of old-town");
}

TEST_F(Wallpapers, KeepMineRemembersThePicturesItCouldNotPutBack)
{
    choose_wallpaper(1, desktop);
    pictures.failing = { 2 };
    choose_wallpaper(0, desktop);
    EXPECT_EQ(pictures.shown[1], "/home/user/a.png");
    std::vector<ScreenPicture> mine = load_settings().mine;
    EXPECT_EQ(mine, (std::vector<ScreenPicture> { { 2, "/home/user/b.png" } }));
    EXPECT_NE(log_text().find("settings: wallpaper  failed: /home/user/b.png: the screen refused it"), std::string::npos);

    pictures.failing.clear();
    choose_wallpaper(0, desktop);
    EXPECT_EQ(pictures.shown[2], "/home/user/b.png");
    EXPECT_TRUE(load_settings().mine.empty());
}

TEST_F(Wallpapers, APictureWhosePathHoldsALineBreakIsNotRemembered)
{
    pictures.shown[2] = "/home/user/b\r.png";
    choose_wallpaper(1, desktop);
    EXPECT_EQ(load_settings().mine, (std::vector<ScreenPicture> { { 1, "/home/user/a.png" } }));
}

TEST_F(Wallpapers, WithoutADesktopPictureServiceNothingChanges)
{
    pictures.available_ = false;
    choose_wallpaper(1, desktop);
    EXPECT_EQ(pictures.sets, 0);
    EXPECT_FALSE(fs::exists(wallpapers_dir()));
    EXPECT_EQ(load_settings(), Settings {});
    EXPECT_NE(log_text().find("settings: wallpaper christmas-village failed: no desktop picture service"), std::string::npos);
}

TEST_F(Wallpapers, OnePictureForAllScreensIsRememberedOnceUnderTheFirstScreen)
{
    pictures.one_for_all = true;
    choose_wallpaper(1, desktop);
    EXPECT_EQ(load_settings().mine, (std::vector<ScreenPicture> { { 1, "/home/user/a.png" } }));
    EXPECT_EQ(pictures.sets, 1);
}

TEST(DesktopPictureUris, PathsRoundTripThroughFileUris)
{
    const std::string paths[] = { "/home/user/a.png", "/home/u s/Bild ä%.jpg", "/tmp/'quote'\\back" };
    for (const std::string& path : paths) {
        std::string uri = file_uri_for_path(path);
        EXPECT_TRUE(uri.starts_with("file:///"));
        EXPECT_EQ(uri.find(' '), std::string::npos);
        EXPECT_EQ(path_for_file_uri(uri), path);
    }
    EXPECT_EQ(path_for_file_uri("https://example.com/a.png"), std::nullopt);
    EXPECT_EQ(path_for_file_uri("file://host/a.png"), std::nullopt);
    EXPECT_EQ(path_for_file_uri("file:///a%2"), std::nullopt);
}

TEST(GnomeDesktopPictures, ReadsAndSetsThroughGsettingsWithArgumentLists)
{
    std::vector<ChildRequest> requests;
    ChildRunner runner = [&](const ChildRequest& request) {
        requests.push_back(request);
        ChildResult result;
        result.started = true;
        result.exit_status = 0;
        if (request.arguments.at(0) == "get")
            result.output = "'file:///home/user/My%20Picture.jpg'\n";
        return result;
    };
    std::unique_ptr<DesktopPictures> pictures = make_gnome_desktop_pictures(runner);
    EXPECT_EQ(pictures->picture(7), "/home/user/My Picture.jpg");
    EXPECT_EQ(pictures->set_picture(7, "/a b.jpg"), "");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].program, "gsettings");
    EXPECT_EQ(requests[1].arguments,
        (std::vector<std::string> { "set", "org.gnome.desktop.background", "picture-uri", "file:///a%20b.jpg" }));
    EXPECT_EQ(requests[2].arguments.at(2), "picture-uri-dark");
}


// GNOME's background keys as gsettings would keep them, in memory.
class FakeGsettings {
public:
    ChildRunner runner()
    {
        return [this](const ChildRequest& request) {
            ChildResult result;
            result.started = true;
            result.exit_status = 0;
            const std::vector<std::string>& arguments = request.arguments;
            if (arguments.at(0) == "get" || arguments.at(0) == "writable") {
                auto found = keys.find(arguments.at(2));
                if (found == keys.end())
                    result.exit_status = 1;
                else if (arguments.at(0) == "get")
                    result.output = "'" + found->second + "'\n";
            } else if (arguments.at(0) == "set") {
                if (keys.contains(arguments.at(2)))
                    keys[arguments.at(2)] = arguments.at(3);
                else
                    result.exit_status = 1;
            }
            return result;
        };
    }
    std::map<std::string, std::string> keys;
};

TEST_F(Wallpapers, KeepMineOnGnomePutsTheLightAndTheDarkPictureBackAsTheyWere)
{
    testing::ScopedVariable desktop_name("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    struct Case {
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> after_keep_mine;
        const char* what;
    };
    const Case cases[] = {
        { { { "picture-uri", "file:///home/user/day.jpg" }, { "picture-uri-dark", "file:///home/user/night.jpg" } },
            { { "picture-uri", "file:///home/user/day.jpg" }, { "picture-uri-dark", "file:///home/user/night.jpg" } },
            "two pictures" },
        { { { "picture-uri", "file:///home/user/day.jpg" }, { "picture-uri-dark", "'" } },
            { { "picture-uri", "file:///home/user/day.jpg" }, { "picture-uri-dark", "file:///home/user/day.jpg" } },
            "an unreadable dark picture" },
        { { { "picture-uri", "file:///home/user/day.jpg" } }, { { "picture-uri", "file:///home/user/day.jpg" } },
            "older GNOME without a dark picture" },
    };
    for (const Case& entry : cases) {
        FakeGsettings gsettings;
        gsettings.keys = entry.before;
        std::unique_ptr<DesktopPictures> gnome = make_gnome_desktop_pictures(gsettings.runner());
        desktop.pictures = gnome.get();
        desktop.screens = { 1u };

        choose_wallpaper(2, desktop);
        const std::string ours = file_uri_for_path(wallpapers_dir() + "/mountain-chalet.jpg");
        EXPECT_EQ(gsettings.keys["picture-uri"], ours) << entry.what;
        if (entry.before.contains("picture-uri-dark")) {
            EXPECT_EQ(gsettings.keys["picture-uri-dark"], ours) << entry.what;
        }
        // A second choice keeps what was remembered at the first.
        choose_wallpaper(5, desktop);

        choose_wallpaper(0, desktop);
        EXPECT_EQ(gsettings.keys, entry.after_keep_mine) << entry.what;
        EXPECT_TRUE(load_settings().mine.empty()) << entry.what;
        EXPECT_TRUE(load_settings().mine_dark.empty()) << entry.what;
    }
}

}
}

namespace tovrin {
namespace {

TEST(ShippedWallpapers, EveryEntryHasAJpegPictureInTheAssets)
{
    for (const Wallpaper& wallpaper : WALLPAPERS) {
        std::string path = std::string(TOVRIN_SOURCE_DIR) + "/assets/wallpapers/" + std::string(wallpaper.name) + ".jpg";
        std::optional<std::string> bytes = read_whole_file(path);
        ASSERT_TRUE(bytes) << path;
        ASSERT_GT(bytes->size(), 10000u) << path;
        EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
    }
}

}
}
