// The packaging tools: the option search, the texts of the ".strings" files,
// and the tovrin executable writing the icon set, the backgrounds and the
// localisation folders.

#include "app/packaging.h"

#include "base/paths.h"
#include "render/icon_art.h"
#include "render/tests/png_decode.h"
#include "ui/login_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Checks the packaging tools from their options to the files they leave. The option search and the
// string escaping are called directly; whatever writes files runs as a child process, the tovrin
// executable or the install script, with a temporary home as its HOME. The tests then judge the
// exit status and the files, and for the executable also its standard error. Background pictures
// are compared with a backdrop drawn in this process, so that the pixels left over are the text.
// Some pictures are also copied to a gallery in the test output folder.
TEST(PackagingOptions, TheFirstToolInOptionOrderWinsWithItsFirstArgument)
{
    using Arguments = std::vector<std::string>;
    struct Case {
        Arguments arguments;
        std::optional<PackagingRequest> expected;
    };
    // The order of the tools decides before the order of the arguments: in the first case the icon
    // set wins although it's named last. With one option given twice, the first value counts. An
    // empty value after the equals sign is still a request, while an option without the sign, or
    // with text in front of it, is none.
    const Case cases[] = {
        { { "--cpu", "--write-lproj=/a", "--write-iconset=/b" }, PackagingRequest { PackagingTool::Iconset, "/b" } },
        { { "--write-lproj=/a", "--write-dmg-background=/c" }, PackagingRequest { PackagingTool::DmgBackground, "/c" } },
        { { "--write-lproj=/a", "--write-lproj=/b" }, PackagingRequest { PackagingTool::Lproj, "/a" } },
        { { "--write-iconset=" }, PackagingRequest { PackagingTool::Iconset, "" } },
        { { "--write-iconset", "x--write-iconset=/a", "--cpu" }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_packaging_request(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
}

TEST(PackagingStrings, BackslashesAreDoubledBeforeQuotesAreEscaped)
{
    struct Case {
        std::string_view text;
        std::string_view escaped;
    };
    // The fourth case pins the order. A backslash and a quote become two backslashes, then a
    // backslash and a quote. Escaping the quote first would double its new backslash too, giving
    // four backslashes and a bare quote that ends the string early. Line breaks and letters
    // outside ASCII stay as they are.
    const Case cases[] = {
        { R"(plain)", R"(plain)" },
        { R"(say "hi")", R"(say \"hi\")" },
        { R"(a\b)", R"(a\\b)" },
        { R"(\")", R"(\\\")" },
        { "«ß»\n", "«ß»\n" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_strings_text(c.text), c.escaped) << c.text;

    EXPECT_EQ(info_plist_strings(Lang::En),
        "\"NSAccessibilityUsageDescription\" = \"Tovrin watches for Shift-clicks on snow so you can scoop snowballs, and "
        "finds the panel so snow can pile on it.\";\n"
        "\"NSLocationUsageDescription\" = \"Tovrin uses your location only to ask a weather service whether it snows near you. "
        "The position is rounded to about 10 km before it leaves your computer.\";\n"
        "\"NSLocationWhenInUseUsageDescription\" = \"Tovrin uses your location only to ask a weather service whether it snows "
        "near you. The position is rounded to about 10 km before it leaves your computer.\";\n");
}

struct ToolRun {
    // Stays -1 when the process couldn't be started or waited for, and is -1 too when a signal
    // ended it, so neither can pass for an exit status of 0 or 1.
    int status { -1 };
    std::string standard_error;
};

class PackagingToolTest : public ::testing::Test {
protected:
    // Runs tovrin with one argument in the temporary home, without a display.
    ToolRun run_tovrin(const std::string& argument)
    {
        // Standard error goes to a file, not a pipe, so the child can't block on a full pipe while
        // this process waits for it to end.
        std::string error_path = join_path(home.path(), "stderr.txt");
        // The child gets just these two variables and inherits none, so no display setting of the
        // test's own session reaches it.
        std::vector<std::string> environment { "HOME=" + home.path(), "PATH=/usr/bin:/bin" };
        // Holds pointers into the strings of `environment`, which must not change or go away
        // before the spawn. The closing null marks the end of the list.
        std::vector<char*> env;
        for (std::string& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::string program = TOVRIN_EXECUTABLE;
        // The argument list takes pointers to mutable characters, so the constant argument is
        // copied first.
        std::string copy = argument;
        char* argv[] = { program.data(), copy.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ToolRun run;
        pid_t pid = 0;
        // posix_spawn returns its error number instead of setting errno. On failure there's no
        // child to wait for, and the untouched result with status -1 goes back.
        int spawned = ::posix_spawn(&pid, TOVRIN_EXECUTABLE, &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return run;
        int status = 0;
        // A signal can interrupt the wait with the child still running, so EINTR means wait again;
        // another error gives up with status -1.
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return run;
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.standard_error = read_text(error_path);
        return run;
    }

    // A file that can't be opened reads as empty text, so a caller for whom that matters has to
    // check for it.
    static std::string read_text(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The tools run before the log and the instance lock: neither may appear.
    void expect_nothing_else_touched()
    {
        EXPECT_FALSE(fs::exists(join_path(home.path(), "Library/Logs/Tovrin/tovrin.log")));
        EXPECT_FALSE(fs::exists(join_path(home.path(), "Library/Application Support/Tovrin/tovrin.lock")));
    }

    // Overwriting is needed because the gallery is kept between runs, and copy_file throws when
    // the target exists.
    static void copy_to_gallery(const std::string& path, const std::string& name)
    {
        fs::path gallery = fs::path(testing::test_output_dir()) / "packaging-gallery";
        fs::create_directories(gallery);
        fs::copy_file(path, gallery / name, fs::copy_options::overwrite_existing);
    }

    TemporaryHome home;
};

TEST_F(PackagingToolTest, IconsetWritesTenPicturesAndReplacesThemOnASecondRun)
{
    // The parent folder "out" doesn't exist yet either, so the tool has to make both levels.
    std::string folder = join_path(home.path(), "out/Tovrin.iconset");
    // The second round finds the first one's files in place and must still succeed without a
    // message.
    for (int run_number = 0; run_number < 2; ++run_number) {
        ToolRun run = run_tovrin("--write-iconset=" + folder);
        ASSERT_EQ(run.status, 0) << run.standard_error;
        EXPECT_EQ(run.standard_error, "");
    }
    for (const IconImage& image : ICONSET_IMAGES) {
        std::string path = folder + "/" + std::string(image.name) + ".png";
        auto decoded = testing::decode_png(testing::read_file_bytes(path));
        ASSERT_TRUE(decoded) << path;
        EXPECT_EQ(decoded->width, image.pixels);
        EXPECT_EQ(decoded->height, image.pixels);
        // The middle of the tile is opaque, its corner transparent.
        size_t middle = (size_t { image.pixels } / 2 * image.pixels + image.pixels / 2) * 4;
        // For the 16-pixel picture the middle is (8 * 16 + 8) * 4 = 544, the first byte of the
        // pixel in row 8, column 8. Its alpha is the fourth byte, 547; index 3 is the alpha of the
        // top left pixel.
        EXPECT_GE(decoded->rgba[middle + 3], 245);
        EXPECT_EQ(decoded->rgba[3], 0);
    }
    // Counting the entries also catches stray files that the loop over the expected names would
    // miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator {}), 10);
    expect_nothing_else_touched();
    copy_to_gallery(folder + "/icon_16x16.png", "icon_16x16.png");
    copy_to_gallery(folder + "/icon_512x512@2x.png", "icon_512x512@2x.png");
}

// The box of the pixels that the text changed, within rows [top, bottom).
struct TextBox {
    // The starting values are turned round so that the first changed pixel sets all four sides
    // through min and max. Right and bottom lie one past the last changed pixel, so right minus
    // left is the width. With a count of 0 the sides mean nothing.
    uint32_t left { UINT32_MAX }, right { 0 }, top { UINT32_MAX }, bottom { 0 };
    size_t count { 0 };
};

// The backdrop must have the picture's size, since one index serves both. A backdrop pixel packs
// red above green above blue: 0x102030 is compared as red 0x10, green 0x20 and blue 0x30 with the
// first three bytes of the decoded pixel. Alpha is left out of the comparison.
TextBox text_box(const testing::DecodedPng& png, const std::vector<uint32_t>& backdrop, uint32_t top, uint32_t bottom)
{
    TextBox box;
    for (uint32_t y = top; y < bottom; ++y) {
        for (uint32_t x = 0; x < png.width; ++x) {
            size_t i = size_t { y } * png.width + x;
            uint32_t p = backdrop[i];
            const uint8_t* rgba = &png.rgba[i * 4];
            bool changed = rgba[0] != ((p >> 16) & 0xFF) || rgba[1] != ((p >> 8) & 0xFF) || rgba[2] != (p & 0xFF);
            if (!changed)
                continue;
            ++box.count;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x + 1);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    return box;
}

TEST_F(PackagingToolTest, BackgroundsCarryTwoCentredLinesOfTextAtTheirScale)
{
    std::string folder = join_path(home.path(), "dmg");
    ToolRun run = run_tovrin("--write-dmg-background=" + folder);
    ASSERT_EQ(run.status, 0) << run.standard_error;
    expect_nothing_else_touched();

    TextBox first_lines[2];
    for (uint32_t scale : { 1u, 2u }) {
        std::string path = folder + (scale == 1 ? "/bg.png" : "/bg@2x.png");
        auto png = testing::decode_png(testing::read_file_bytes(path));
        ASSERT_TRUE(png) << path;
        // The size is asserted before the comparison, because text_box indexes the backdrop by the
        // picture's width and by rows up to 400 times the scale.
        ASSERT_EQ(png->width, 560 * scale);
        ASSERT_EQ(png->height, 400 * scale);
        SCOPED_TRACE(scale);
        std::vector<uint32_t> backdrop = draw_dmg_backdrop(scale);
        // The English line is centred on row 70, the Ukrainian one on row 102;
        // nothing else differs from the backdrop with its chevrons.
        TextBox english = text_box(*png, backdrop, 50 * scale, 86 * scale);
        // The bands are half open and grow with the scale: at scale 2 the English one covers rows
        // 100 to 171.
        TextBox ukrainian = text_box(*png, backdrop, 89 * scale, 116 * scale);
        TextBox rest_above = text_box(*png, backdrop, 0, 50 * scale);
        TextBox rest_below = text_box(*png, backdrop, 116 * scale, 400 * scale);
        EXPECT_EQ(rest_above.count + rest_below.count, 0u);
        for (const TextBox* box : { &english, &ukrainian }) {
            // The smallest count grows with the square of the scale, as an area does: 200 pixels
            // at scale 1, 800 at scale 2. It also makes sure the box is filled before its sides
            // are used.
            ASSERT_GT(box->count, 200u * scale * scale);
            // Half the width of 560 is 280. As right is exclusive, the mean of the sides is the
            // true middle: a box from 180 to 380 gives 280.
            EXPECT_NEAR((box->left + box->right) / 2.0, 280.0 * scale, 3.0 * scale);
        }
        EXPECT_NEAR((english.top + english.bottom) / 2.0, 70.0 * scale, 6.0 * scale);
        EXPECT_NEAR((ukrainian.top + ukrainian.bottom) / 2.0, 102.0 * scale, 6.0 * scale);
        // The bold 22-point line is wider and taller than the 16-point one.
        EXPECT_GT(english.right - english.left, ukrainian.right - ukrainian.left);
        // Kept for the comparison after the loop; scale 1 goes to index 0 and scale 2 to index 1.
        first_lines[scale - 1] = english;
        copy_to_gallery(path, scale == 1 ? "bg.png" : "bg@2x.png");
    }
    // Twice the scale, twice every length.
    EXPECT_NEAR(first_lines[1].right - first_lines[1].left, 2.0 * (first_lines[0].right - first_lines[0].left), 6.0);
}

TEST_F(PackagingToolTest, LprojFoldersMatchTheStoredFilesAndComeInTheirOrder)
{
    std::string folder = join_path(home.path(), "lproj");
    ToolRun run = run_tovrin("--write-lproj=" + folder);
    ASSERT_EQ(run.status, 0) << run.standard_error;
    expect_nothing_else_touched();
    for (Lang lang : LPROJ_LANGUAGES) {
        std::string relative = std::string(lang_code(lang)) + ".lproj/InfoPlist.strings";
        std::string expected = read_text(std::string(TOVRIN_APP_TEST_DATA) + "/lproj/" + relative);
        // A missing stored file would read as empty and equal a missing output, so the expected
        // text must have content first.
        ASSERT_FALSE(expected.empty()) << relative;
        EXPECT_EQ(read_text(folder + "/" + relative), expected) << relative;
    }

    // A file where the Spanish folder goes stops the tool after English.
    std::string blocked = join_path(home.path(), "blocked");
    fs::create_directories(blocked);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool starts.
    std::ofstream(blocked + "/es.lproj") << "in the way";
    run = run_tovrin("--write-lproj=" + blocked);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.standard_error.starts_with("write lproj: ")) << run.standard_error;
    EXPECT_TRUE(fs::exists(blocked + "/en.lproj/InfoPlist.strings"));
    // Together with the English file above, this shows that the tool stops at the first failure,
    // keeps what it wrote before and doesn't go on to French.
    EXPECT_FALSE(fs::exists(blocked + "/fr.lproj"));
}

TEST_F(PackagingToolTest, AnOutputFolderThatCannotBeMadeFailsWithTheToolsMessage)
{
    std::string file = join_path(home.path(), "a-file");
    std::ofstream(file) << "x";
    struct Case {
        std::string option;
        std::string prefix;
    };
    const Case cases[] = {
        { "--write-iconset=", "write iconset: " },
        { "--write-dmg-background=", "write dmg background: " },
        { "--write-lproj=", "write lproj: " },
    };
    for (const Case& c : cases) {
        // The parent of "sub" is a regular file, so making the folder fails with ENOTDIR whatever
        // rights the user has.
        ToolRun run = run_tovrin(c.option + file + "/sub");
        EXPECT_EQ(run.status, 1) << c.option;
        // The whole text is compared, so the tool may print nothing besides its prefix, the
        // system's message and a line break.
        EXPECT_EQ(run.standard_error, c.prefix + std::strerror(ENOTDIR) + "\n");
    }
    expect_nothing_else_touched();
}

// tools/install_bundle.sh in a temporary home: the bundle, the application
// menu's entry with the snowflake icon in the user's icon theme folder, and a
// start-at-login entry that from then on starts the installed copy's launcher.
TEST(InstallScript, WritesTheMenuEntryAndIconsAndPointsStartAtLoginAtTheBundle)
{
    TemporaryHome home;
    // A folder name that needs the desktop entry's quoting.
    std::string applications = home.path() + "/My Apps";
    std::string autostart = home.path() + "/.config/autostart/tovrin.desktop";
    fs::create_directories(fs::path(autostart).parent_path());
    // An entry that is already enabled but starts a different copy: the script has to replace its
    // Exec line and keep the enabled line.
    std::ofstream(autostart) << "[Desktop Entry]\nType=Application\nName=Tovrin\nExec=\"/old/build/app/tovrin\"\n"
                                "X-GNOME-Autostart-enabled=true\n";

    std::string script = TOVRIN_INSTALL_SCRIPT;
    std::string build = TOVRIN_BUILD_DIR;
    std::vector<std::string> arguments { "/bin/bash", script, build, applications };
    std::vector<std::string> environment { "HOME=" + home.path(), "PATH=/usr/bin:/bin" };
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& entry : environment)
        env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/bash", nullptr, nullptr, argv.data(), env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string installed = applications + "/Tovrin.app/Contents/MacOS/Tovrin";
    EXPECT_EQ(::access(installed.c_str(), X_OK), 0);
    std::string launcher = applications + "/.Tovrin.app.launch";
    EXPECT_EQ(::access(launcher.c_str(), X_OK), 0);
    // The line breaks on both sides make the search match a whole line. The value comes from
    // desktop_entry_exec_value, so the script's quoting of the space in "My Apps" must agree with
    // the application's own.
    std::string exec_line = "\nExec=" + desktop_entry_exec_value(launcher) + "\n";

    auto read_text = [](const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    std::string entry = read_text(home.path() + "/.local/share/applications/tovrin.desktop");
    // The header has no line break in front because it may open the file; the other lines are
    // anchored at both ends.
    for (std::string line : { std::string("[Desktop Entry]\n"), std::string("\nType=Application\n"), std::string("\nName=Tovrin\n"),
             std::string("\nIcon=tovrin\n"), exec_line })
        EXPECT_NE(entry.find(line), std::string::npos) << line << " in:\n" << entry;

    for (uint32_t size : { 16u, 32u, 64u, 128u, 256u, 512u }) {
        std::string path = home.path() + "/.local/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size)
            + "/apps/tovrin.png";
        std::optional<testing::DecodedPng> icon = testing::decode_png(testing::read_file_bytes(path));
        ASSERT_TRUE(icon) << path;
        EXPECT_EQ(icon->width, size);
        EXPECT_EQ(icon->height, size);
    }

    std::string login = read_text(autostart);
    EXPECT_NE(login.find(exec_line), std::string::npos) << login;
    // Finding the new line isn't enough: an old Exec line left beside it would still name the
    // other copy.
    EXPECT_EQ(login.find("/old/build"), std::string::npos) << login;
    EXPECT_NE(login.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << login;
}

// Installs side by side into one home (two copies built at once, say) each
// finish and leave one whole menu entry: neither renames the other's part file.
TEST(InstallScript, InstallsSideBySideIntoOneHomeEachFinish)
{
    // Whether the installs overlap at the critical moment depends on timing, so several rounds
    // give a clash more chances to show. Later rounds also install over an existing entry.
    constexpr int ROUNDS = 6;
    constexpr int INSTALLS = 3;
    TemporaryHome home;
    std::string script = TOVRIN_INSTALL_SCRIPT;
    std::string build = TOVRIN_BUILD_DIR;
    std::vector<std::string> environment { "HOME=" + home.path(), "PATH=/usr/bin:/bin" };
    std::vector<char*> env;
    for (std::string& entry : environment)
        env.push_back(entry.data());
    env.push_back(nullptr);
    for (int round = 0; round < ROUNDS; ++round) {
        // All installs of a round are started before the first is waited for; waiting inside the
        // starting loop would run them one after another.
        std::vector<pid_t> installs;
        for (int index = 0; index < INSTALLS; ++index) {
            // Each install has its own applications folder, so what they contend for is what the
            // script writes under the shared home.
            std::vector<std::string> arguments { "/bin/bash", script, build, home.path() + "/Apps" + std::to_string(index) };
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            ASSERT_EQ(::posix_spawn(&pid, "/bin/bash", nullptr, nullptr, argv.data(), env.data()), 0);
            installs.push_back(pid);
        }
        for (pid_t pid : installs) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // A failed install is noted without leaving the loop, so the remaining children are
            // still waited for.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
    }
    std::vector<std::string> entries;
    for (const auto& file : std::filesystem::directory_iterator(home.path() + "/.local/share/applications"))
        entries.push_back(file.path().filename().string());
    // The exact list also fails on a part file left beside the finished entry.
    EXPECT_EQ(entries, std::vector<std::string> { "tovrin.desktop" });
}

}
}
