/*
 * Runs the shared interface helpers, the asset lookup and the wizard's closing without a display.
 * SharedControlsTest installs a RecordingToolkit as the current toolkit; its tests call a helper,
 * then read what the toolkit recorded or cast the returned handle to its recorded type.
 * AssetFolders needs no toolkit: it builds a folder tree under the temporary directory and passes
 * roots inside it to find_asset_in. ControllerTest adds a home folder of its own to the toolkit,
 * so that a window's closing can be followed through the controller to the loaded settings.
 */
#include "ui/interface_controller.h"
#include "ui/shared_controls.h"

#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/settings.h"
#include "platform/headless/headless_run_loop.h"
#include "platform/headless/recording_toolkit.h"
#include "render/icon_art.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tovrin {
namespace {

class SharedControlsTest : public ::testing::Test {
protected:
    // The member is already constructed when this body runs, so derived fixtures and test bodies
    // can make windows at once.
    SharedControlsTest() { set_toolkit(&toolkit_); }
    ~SharedControlsTest() override
    {
        // Members are destroyed after this body, so the pointer is cleared while toolkit_ still
        // exists. By now the test body's locals are gone, including those that the URL opener and
        // the install request captured by reference, so neither callback may run from here on.
        set_toolkit(nullptr);
        reset_shared_controls_for_test();
        reset_interface_controller_for_test();
    }

    RecordingToolkit toolkit_;
};

TEST_F(SharedControlsTest, RunAlertAnswersOneThousandForTheFirstButtonAndActivatesFirst)
{
    // One answer is scripted for two alerts. The first takes it and returns 1001, the second
    // button; the second alert has none left and gets 1000, the first button.
    toolkit_.script_alert_answer(ALERT_FIRST_BUTTON + 1);
    EXPECT_EQ(run_alert("Install the helper?", "It needs your password.", { "A", "B" }), 1001);
    EXPECT_EQ(run_alert("Again", "", { "A", "B" }), 1000);
    EXPECT_EQ(toolkit_.activations(), 2);
    ASSERT_EQ(toolkit_.alerts().size(), 2u);
    EXPECT_EQ(toolkit_.alerts()[0].informative, "It needs your password.");
    EXPECT_EQ(toolkit_.alerts()[0].buttons, (std::vector<std::string> { "A", "B" }));
}

TEST_F(SharedControlsTest, OpenUrlHandsOnlyHttpsAddressesToXdgOpen)
{
    std::vector<ChildRequest> started;
    // The replacement opener records the request and reports success, so no child process is
    // started.
    set_url_opener_for_test([&](const ChildRequest& request) {
        started.push_back(request);
        return DetachedStart { true, "" };
    });
    struct Case {
        std::string_view url;
        bool opened;
    };
    const Case cases[] = {
        { "https://tovrin.app/download", true },
        { "https://example.org/news?id=7#top", true },
        { "http://tovrin.app/", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "HTTPS://tovrin.app", false },
        { "https://", false },
        { "https:///path", false },
        { "https://host/a b", false },
        { "https://host/\nx", false },
        { "--help", false },
        { "", false },
    };
    for (const Case& entry : cases)
        EXPECT_EQ(open_url(entry.url), entry.opened) << entry.url;
    // Only the two accepted rows reached the opener, so a refused address is stopped before any
    // request is made.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].program, "xdg-open");
    EXPECT_EQ(started[0].arguments, (std::vector<std::string> { "https://tovrin.app/download" }));
}

TEST_F(SharedControlsTest, AFailedOpenIsLoggedAndReported)
{
    LogCapture log;
    set_url_opener_for_test([](const ChildRequest&) { return DetachedStart { false, "xdg-open: not found" }; });
    EXPECT_FALSE(open_url("https://tovrin.app"));
    EXPECT_TRUE(log.contains("ui: can't open url: xdg-open: not found"));
}

TEST_F(SharedControlsTest, SymbolImagesUseTheThemeThenTheirOwnDrawingThenTheFallback)
{
    // The theme holds just these two icons, so any other name must come from the program's own
    // drawing, from the fallback or not at all. "tree" also passes a fallback, which shows that
    // its own drawing is preferred.
    toolkit_.set_theme_icons({ "weather-snow-symbolic", "media-playlist-shuffle-symbolic" });
    std::optional<Image> snowflake = symbol_image("snowflake", "", 16);
    ASSERT_TRUE(snowflake);
    EXPECT_EQ(snowflake->icon_name, "weather-snow-symbolic");

    // Drawn by the program: PNG data, never blank.
    std::optional<Image> tree = symbol_image("tree", "paintpalette", 20);
    ASSERT_TRUE(tree);
    // An empty icon_name marks an image that carries its own PNG data instead of naming a theme
    // icon.
    EXPECT_TRUE(tree->icon_name.empty());
    EXPECT_TRUE(tree->is_template);
    EXPECT_EQ(tree->size, (PointSize { 20, 20 }));

    // No theme icon for the name: the fallback's image.
    std::optional<Image> star = symbol_image("no.such.symbol", "shuffle", 16);
    ASSERT_TRUE(star);
    EXPECT_EQ(star->icon_name, "media-playlist-shuffle-symbolic");
    // Neither exists.
    EXPECT_FALSE(symbol_image("gearshape", "no.such.symbol", 16));
    EXPECT_FALSE(symbol_image("no.such.symbol", "", 16));
}

TEST_F(SharedControlsTest, EverySymbolTheInterfaceUsesGivesAnImageThatIsNotBlank)
{
    std::filesystem::path gallery = std::filesystem::path(testing::test_output_dir()) / "symbols";
    std::filesystem::create_directories(gallery);
    for (std::string_view name : known_symbol_names()) {
        std::optional<Image> image = symbol_image(name, "", 20);
        ASSERT_TRUE(image) << name;
        // A theme icon is only a name here, with no pixels to count.
        if (!image->icon_name.empty())
            continue;
        auto decoded = testing::decode_png(image->png);
        ASSERT_TRUE(decoded) << name;
        size_t opaque = 0;
        // Pixels are four bytes in RGBA order, so starting at 3 and stepping by 4 visits only the
        // alpha bytes.
        for (size_t at = 3; at < decoded->rgba.size(); at += 4)
            opaque += decoded->rgba[at] > 128;
        // More than a tenth of the pixels must be over half opaque. A 40 by 40 image has 6400
        // bytes, thus 1600 pixels, and needs more than 160.
        EXPECT_GT(opaque, decoded->rgba.size() / 4 / 10) << name;
        // Leaves each drawn symbol as a PNG in the test output for viewing; the test does not read
        // it back.
        std::ofstream(gallery / (std::string(name) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image->png.data()), static_cast<std::streamsize>(image->png.size()));
    }
}

TEST_F(SharedControlsTest, ImageFromPngKeepsThePixelsAndTakesThePointSize)
{
    // Eight pixels with alpha in the top byte, then red, green and blue. They fill 4 by 2 pixels
    // shown at 2 by 1 points, but not the 4 by 4 asked for below, which needs sixteen.
    std::vector<uint32_t> pixels(4 * 2, 0xFF204080u);
    std::optional<Image> image = image_from_png(pixels, 4, 2, 2, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size, (PointSize { 2, 1 }));
    auto decoded = testing::decode_png(image->png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 4u);
    // The decoder gives bytes as red, green, blue, alpha, so the alpha that led the packed value
    // comes last.
    EXPECT_EQ((std::vector<uint8_t>(decoded->rgba.begin(), decoded->rgba.begin() + 4)), (std::vector<uint8_t> { 0x20, 0x40, 0x80, 0xFF }));
    // Too few pixels for the size: no image.
    EXPECT_FALSE(image_from_png(pixels, 4, 4, 4, 4));
    EXPECT_FALSE(image_from_png({}, 0, 0, 1, 1));
}

TEST_F(SharedControlsTest, TheWindowIconIsTheAppIconInEachIconSetSizeUpTo256)
{
    std::vector<Image> icons = window_icon_images();
    std::vector<uint32_t> sizes;
    for (const Image& icon : icons) {
        auto decoded = testing::decode_png(icon.png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, decoded->height);
        EXPECT_EQ(icon.size, (PointSize { static_cast<double>(decoded->width), static_cast<double>(decoded->height) }));
        // The pixels are the icon drawn at that size, not a scaled copy.
        std::vector<uint32_t> drawn = draw_app_icon(decoded->width);
        // Index of the middle pixel, row times width plus column. At width 16 it is 8 * 16 + 8 =
        // 136, whose alpha is byte 547 of the decoded data.
        auto centre = static_cast<size_t>(decoded->width / 2 * decoded->width + decoded->width / 2);
        EXPECT_EQ(decoded->rgba[centre * 4 + 3], drawn[centre] >> 24) << decoded->width;
        sizes.push_back(decoded->width);
    }
    // The order counts too: smallest first, with nothing above 256.
    EXPECT_EQ(sizes, (std::vector<uint32_t> { 16, 32, 64, 128, 256 }));
}

TEST_F(SharedControlsTest, WrappingLabelsCarryTheirFontColourAndWidth)
{
    ViewHandle label = make_wrapping_label("Snow is already falling on your desktop.", true, TextColor::Secondary, 15, 120);
    auto& recorded = dynamic_cast<RecordedView&>(*label);
    EXPECT_EQ(recorded.kind(), ViewKind::Label);
    EXPECT_EQ(recorded.font(), (FontSpec { 15, true }));
    EXPECT_EQ(recorded.text_color(), TextColor::Secondary);
    EXPECT_EQ(recorded.wrap_width(), 120);
    // The text is too long for one line of 120 points, so it has to grow downwards, past the
    // height of 20 checked next.
    EXPECT_LE(label->intrinsic_size().width, 120);
    EXPECT_GT(label->intrinsic_size().height, 20);
}

class AssetFolders : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders. Anything left under that name is removed first, because a stray file could change
    // which folder wins.
    AssetFolders()
        : root_(std::filesystem::temp_directory_path() / ("tovrin-assets-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "a/b/c/d/bin");
        std::filesystem::create_directories(root_ / "resources");
    }
    ~AssetFolders() override { std::filesystem::remove_all(root_); }

    // Creates the missing parent folders, so a test can name any path. The content is a
    // placeholder, as the lookup tests compare paths only.
    void put(const std::filesystem::path& relative)
    {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }
    std::string at(const std::filesystem::path& relative) const { return (root_ / relative).string(); }

    std::filesystem::path root_;
};

TEST_F(AssetFolders, TheBundleComesFirstThenTheInstallPrefixThenTheSourceTree)
{
    // One executable folder serves both layouts: a bundle's Contents/MacOS
    // and a prefix's bin have their resources one folder up.
    AssetRoots roots { at("root/bin/tovrin"), at("source/assets"), at("root") };
    struct Case {
        std::vector<std::string> present;
        std::string file;
        std::optional<std::string> found;
    };
    // Each row removes the winner of the row before: with all three copies present Resources wins,
    // then share/tovrin, then the source tree.
    const Case cases[] = {
        { { "root/Resources/a.wav", "root/share/tovrin/a.wav", "source/assets/a.wav" }, "a.wav", at("root/Resources/a.wav") },
        { { "root/share/tovrin/b.wav", "source/assets/b.wav" }, "b.wav", at("root/share/tovrin/b.wav") },
        { { "source/assets/wallpapers/c.jpg" }, "wallpapers/c.jpg", at("source/assets/wallpapers/c.jpg") },
        // The old places beside and above the executable are not searched.
        { { "root/bin/assets/d.wav", "root/assets/d.wav", "assets/d.wav" }, "d.wav", std::nullopt },
        { {}, "e.wav", std::nullopt },
    };
    for (const Case& entry : cases) {
        // Files stay on disk for the later rows, so each row uses a file name of its own.
        for (const std::string& file : entry.present)
            put(file);
        EXPECT_EQ(find_asset_in(roots, entry.file), entry.found) << entry.file;
    }

    // A folder of that name is not taken.
    std::filesystem::create_directories(root_ / "root/Resources/f.jpg");
    // The search has to pass over the folder in Resources and go on to this regular file, not stop
    // at the first matching name.
    put("source/assets/f.jpg");
    EXPECT_EQ(find_asset_in(roots, "f.jpg"), at("source/assets/f.jpg"));

    // Without a source tree the build's own folders still count.
    EXPECT_EQ(find_asset_in({ at("root/bin/tovrin"), std::nullopt, at("root") }, "b.wav"), at("root/share/tovrin/b.wav"));
    EXPECT_EQ(find_asset_in({ at("root/bin/tovrin"), std::nullopt, at("root") }, "c.jpg"), std::nullopt);
    // Without the executable's path nothing is found.
    EXPECT_EQ(find_asset_in({ std::nullopt, at("source/assets"), at("root") }, "wallpapers/c.jpg"), std::nullopt);
}

TEST_F(AssetFolders, OnlyAnExecutableInsideTheBuildFolderLooksInTheSourceTree)
{
    put("source/assets/a.wav");
    struct Case {
        std::string executable;
        std::optional<std::string> build_folder;
        bool finds_the_source_tree;
    };
    // Containment is judged by whole path components after ".." is resolved. "build-other" merely
    // starts with the same letters, and "build/../elsewhere" leaves the folder again, so both are
    // outside. A trailing slash on the build folder makes no difference. None of these executables
    // exist on disk, so the check must work on paths alone.
    const Case cases[] = {
        { "build/app/tovrin", "build", true },
        { "build/tests/deep/copy", "build/", true },
        { "build/../build/app/tovrin", "build", true },
        // An installed copy, wherever it lies, reads only its own files.
        { "home/Applications/Tovrin.app/Contents/MacOS/Tovrin", "build", false },
        { "build-other/app/tovrin", "build", false },
        { "build/../elsewhere/tovrin", "build", false },
        { "source/tovrin", "build", false },
        { "build/app/tovrin", std::nullopt, false },
    };
    for (const Case& entry : cases) {
        AssetRoots roots { at(entry.executable), at("source/assets"),
            entry.build_folder ? std::optional(at(*entry.build_folder)) : std::nullopt };
        EXPECT_EQ(find_asset_in(roots, "a.wav"), entry.finds_the_source_tree ? std::optional(at("source/assets/a.wav")) : std::nullopt)
            << entry.executable;
    }
}

TEST_F(AssetFolders, TheRunningTestFindsTheShippedFilesWhereverItsBuildFolderIs)
{
    // The test executable lies in a build folder that need not be inside the source tree.
    std::optional<std::string> sound = find_asset("intro.wav");
    ASSERT_TRUE(sound);
    EXPECT_TRUE(std::filesystem::is_regular_file(*sound));
    // Holds when the test executable lies inside its build folder and no copy in Resources or
    // share/tovrin comes first. Without source assets the expected path would be just "/intro.wav"
    // and the comparison would fail.
    EXPECT_EQ(*sound, process_asset_roots().source_assets.value_or("") + "/intro.wav");
}

TEST_F(SharedControlsTest, FadeWindowAnimatesToTheTarget)
{
    WindowHandle window = toolkit_.make_window({ { 0, 0, 100, 100 }, 0, false, false, "" });
    fade_window(*window, 0.35, 0.6);
    auto& recorded = dynamic_cast<RecordedWindow&>(*window);
    ASSERT_EQ(recorded.fades().size(), 1u);
    // Exact comparison of doubles works because the values are handed on without arithmetic.
    EXPECT_EQ(recorded.fades()[0].alpha, 0.35);
    EXPECT_EQ(recorded.fades()[0].seconds, 0.6);
}

TEST_F(SharedControlsTest, AnUpdateInstallIsRequestedOnlyWhenTheDelegateSaidHow)
{
    // With no handler set this must do nothing. The count of 1 below also shows that the early
    // request is not kept and delivered later.
    request_update_install();
    int requested = 0;
    set_install_update_request([&] { ++requested; });
    request_update_install();
    EXPECT_EQ(requested, 1);
}

class ControllerTest : public SharedControlsTest {
protected:
    ControllerTest()
        : home_(std::filesystem::temp_directory_path() / ("tovrin-controller-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        // HOME already points to the new empty folder when the live settings and the log are
        // reset, so the test starts without earlier state.
        reset_live_settings_for_test();
        reset_log_for_test();
    }
    // The base destructor runs after this one, so the toolkit is still installed while the folder
    // is removed.
    ~ControllerTest() override { std::filesystem::remove_all(home_); }

    std::filesystem::path home_;
};

TEST_F(ControllerTest, ClosingTheWizardWindowRecordsTheWelcomeOnceOtherWindowsChangeNothing)
{
    LogCapture log;
    auto ui = std::make_shared<TovrinUi>();
    ui->state.wizard_window = toolkit_.make_window({ { 0, 0, 560, 500 }, WINDOW_TITLED | WINDOW_CLOSABLE, false, false, "" });
    WindowHandle settings = toolkit_.make_window({ { 0, 0, 580, 600 }, WINDOW_TITLED | WINDOW_CLOSABLE, false, false, "" });
    // Both windows get the same callback, and the controller tells them apart by the raw pointer.
    // The controller holds the wizard window, which holds the callback, so a strong pointer to
    // either would form a cycle and neither would be freed.
    for (const WindowHandle& window : { ui->state.wizard_window, settings })
        window->set_will_close([weak = std::weak_ptr<TovrinUi>(ui), raw = window.get()] {
            if (auto controller = weak.lock())
                controller->window_will_close(raw);
        });

    // The settings window closes first, while the welcome is still unrecorded, so a controller
    // that reacted to any window would be caught by the next three checks.
    dynamic_cast<RecordedWindow&>(*settings).press_close_box();
    EXPECT_EQ(WELCOMED.load(), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(load_settings().welcomed);

    dynamic_cast<RecordedWindow&>(*ui->state.wizard_window).press_close_box();
    // The live value and the loaded settings are checked separately, since one could change
    // without the other.
    EXPECT_EQ(WELCOMED.load(), 1);
    EXPECT_TRUE(load_settings().welcomed);
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "wizard: closed, welcomed=1" }));
}

}
}
