// The login item as an XDG autostart entry.

#include "ui/login_item.h"

#include "base/file_io.h"
#include "base/paths.h"
#include "config/settings.h"
#include "update/install.h"
#include "update/staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tovrin {
namespace {

TEST(LoginItem, ExecValueQuotesAndEscapesThePath)
{
    struct Case {
        std::string path;
        std::string value;
    };
    // Two layers of escaping meet here. A quote becomes one backslash and a quote, then that
    // backslash is doubled; a backslash in the path therefore ends up as four. Line breaks and
    // tabs need only the outer layer, and a percent sign is doubled because a single one starts a
    // field code in Exec.
    const Case cases[] = {
        { "/usr/bin/tovrin", "\"/usr/bin/tovrin\"" },
        { "/home/a b/Tovrin/tovrin", "\"/home/a b/Tovrin/tovrin\"" },
        // Inside the quotes " ` $ and \ are escaped by a backslash, which the
        // value's own escapes then double.
        { "/opt/\"q\"/`x`/$HOME/a\\b", "\"/opt/\\\\\"q\\\\\"/\\\\`x\\\\`/\\\\$HOME/a\\\\\\\\b\"" },
        { "/opt/100%/tovrin", "\"/opt/100%%/tovrin\"" },
        { "/opt/line\nbreak\ttab", "\"/opt/line\\nbreak\\ttab\"" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop_entry_exec_value(c.path), c.value) << c.path;
}

TEST(LoginItem, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    TemporaryHome home;
    // The test does not create this folder; registering has to work without that.
    std::string folder = home.path() + "/config/autostart";
    auto item = make_autostart_login_item(folder, "/opt/my apps/tovrin");
    EXPECT_EQ(item->status(), LOGIN_ITEM_NOT_REGISTERED);
    // Removing an entry that does not exist is no error. Both calls return an error text, so no
    // value means success.
    EXPECT_EQ(item->unregister_item(), std::nullopt);

    EXPECT_EQ(item->register_item(), std::nullopt);
    EXPECT_EQ(item->status(), LOGIN_ITEM_ENABLED);
    std::optional<std::string> text = read_whole_file(folder + "/tovrin.desktop");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n"));
    // The line breaks on both sides make sure that this is the whole line. The path holds a blank
    // and has to be in quotes.
    EXPECT_NE(text->find("\nExec=\"/opt/my apps/tovrin\"\n"), std::string::npos);

    // A desktop told to skip the entry does not start it.
    std::ofstream(folder + "/tovrin.desktop", std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item->status(), LOGIN_ITEM_NOT_REGISTERED);
    // Registering again must turn the entry back on although the file is already there, so the
    // Hidden line may not survive in force.
    EXPECT_EQ(item->register_item(), std::nullopt);
    EXPECT_EQ(item->status(), LOGIN_ITEM_ENABLED);

    EXPECT_EQ(item->unregister_item(), std::nullopt);
    EXPECT_EQ(item->status(), LOGIN_ITEM_NOT_REGISTERED);
    // The file itself has to be gone, since an entry that is merely hidden would give the same
    // status.
    EXPECT_FALSE(read_whole_file(folder + "/tovrin.desktop"));
}

TEST(LoginItem, TheEntrysKeysAreReadWithBlanksAroundTheirEqualsSign)
{
    TemporaryHome home;
    std::string folder = home.path() + "/autostart";
    std::filesystem::create_directories(folder);
    // One item serves all the cases, so the status has to be read from the file at each call and
    // not remembered.
    auto item = make_autostart_login_item(folder, "/usr/bin/tovrin");
    struct Case {
        const char* lines;
        int64_t status;
    };
    // Blanks and a carriage return around key and value are ignored. When a key comes twice the
    // last one counts, so true followed by false leaves the entry enabled. Comments, longer keys
    // that merely start alike and keys in another group have no effect.
    const Case cases[] = {
        { "Hidden=true\n", LOGIN_ITEM_NOT_REGISTERED },
        { "Hidden = true\n", LOGIN_ITEM_NOT_REGISTERED },
        { "  Hidden\t=  true \r\n", LOGIN_ITEM_NOT_REGISTERED },
        { "X-GNOME-Autostart-enabled = false\n", LOGIN_ITEM_NOT_REGISTERED },
        { "Hidden = false\n", LOGIN_ITEM_ENABLED },
        { "Hidden=true\nHidden = false\n", LOGIN_ITEM_ENABLED },
        { "# Hidden = true\n", LOGIN_ITEM_ENABLED },
        { "HiddenX = true\n", LOGIN_ITEM_ENABLED },
        { "[Desktop Action quit]\nHidden = true\n", LOGIN_ITEM_ENABLED },
    };
    for (const Case& c : cases) {
        // The case's lines follow straight after the main group's keys and so belong to that group
        // unless they open another. The temporary stream is closed at the end of the statement,
        // before the status is read.
        std::ofstream(folder + "/tovrin.desktop", std::ios::trunc) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/tovrin\n"
                                                                    << c.lines;
        EXPECT_EQ(item->status(), c.status) << c.lines;
    }
}

TEST(LoginItem, AnEntryThatStartsTheFormerExecutableIsPointedAtTheNewOneAndKeepsItsOtherLines)
{
    TemporaryHome home;
    std::string folder = home.path() + "/autostart";
    std::filesystem::create_directories(folder);
    // Neither path has to exist on the machine that runs the test: here the entry is matched by
    // the path as written.
    const std::string former = "/home/u/Applications/Tovrin.app/Contents/MacOS/Tovrin";
    const std::string launcher = "/home/u/Applications/.Tovrin.app.launch";
    auto item = make_autostart_login_item(folder, launcher);
    struct Case {
        std::string before;
        std::string after; // empty: left as it was
    };
    // Only the Exec line is replaced, so an entry that was switched off by Hidden=true stays off.
    // The new line loses the blanks around its key and sign but keeps the file's kind of line
    // break, and no break is added at the end.
    const Case cases[] = {
        { "[Desktop Entry]\nName=Tovrin\nExec=\"" + former + "\"\nHidden=true\n",
            "[Desktop Entry]\nName=Tovrin\nExec=\"" + launcher + "\"\nHidden=true\n" },
        // Blanks around the sign, a CRLF line and no line break at the end.
        { "# mine\r\n[Desktop Entry]\r\n  Exec = \"" + former + "\"\r\nName=Tovrin",
            "# mine\r\n[Desktop Entry]\r\nExec=\"" + launcher + "\"\r\nName=Tovrin" },
        // Another program, the launcher already, or the line in another group.
        { "[Desktop Entry]\nExec=\"/usr/bin/tovrin\"\n", "" },
        { "[Desktop Entry]\nExec=\"" + launcher + "\"\n", "" },
        { "[Desktop Action quit]\nExec=\"" + former + "\"\n", "" },
    };
    for (const Case& c : cases) {
        std::ofstream(folder + "/tovrin.desktop", std::ios::trunc) << c.before;
        // The result tells whether the file was rewritten; for the cases with an empty second text
        // it must be false and the file unchanged to the byte.
        EXPECT_EQ(item->take_over_entry_of(former), !c.after.empty()) << c.before;
        EXPECT_EQ(read_whole_file(folder + "/tovrin.desktop"), c.after.empty() ? c.before : c.after) << c.before;
    }
    // No entry: nothing is written.
    std::filesystem::remove(folder + "/tovrin.desktop");
    // Taking over never registers: without an entry the login item was off, and it has to stay
    // off.
    EXPECT_FALSE(item->take_over_entry_of(former));
    EXPECT_FALSE(std::filesystem::exists(folder + "/tovrin.desktop"));
}

// An entry written through a linked folder names the program by a path the
// running program never sees as its own: it is matched by the file it names.
TEST(LoginItem, AnEntryThatStartsTheFormerExecutableThroughALinkIsPointedAtTheNewOne)
{
    TemporaryHome home;
    std::string folder = home.path() + "/autostart";
    std::filesystem::create_directories(folder);
    // The blank and the percent sign in the folder's name make the launcher's path one that needs
    // quoting and doubling in the rewritten line.
    const std::string real = home.path() + "/real apps 100%";
    const std::string former = real + "/Tovrin.app/Contents/MacOS/Tovrin";
    std::filesystem::create_directories(std::filesystem::path(former).parent_path());
    // The programs have to exist, because a path through a link can be matched only by finding out
    // which file it leads to. The second file is there as a program that is found but is a
    // different one.
    std::ofstream(former) << "program";
    std::ofstream(real + "/other") << "another program";
    std::filesystem::create_directory_symlink(real, home.path() + "/Applications");
    std::filesystem::create_directory_symlink(real, home.path() + "/apps");
    const std::string through = home.path() + "/Applications/Tovrin.app/Contents/MacOS/Tovrin";
    const std::string launcher = real + "/.Tovrin.app.launch";
    auto item = make_autostart_login_item(folder, launcher);
    struct Case {
        std::string exec;
        bool rewritten;
    };
    // The third case has a detour through a dot folder and an argument after the closing quote,
    // and still matches. A different file, a missing file, a bare name without a folder and a
    // quote that is never closed do not match and leave the entry alone.
    const Case cases[] = {
        { desktop_entry_exec_value(through), true },
        // Unquoted, as a hand-written entry may be.
        { home.path() + "/apps/Tovrin.app/Contents/MacOS/Tovrin", true },
        { "\"" + home.path() + "/apps/./Tovrin.app/Contents/MacOS/Tovrin\" --headless", true },
        { desktop_entry_exec_value(real + "/other"), false },
        { desktop_entry_exec_value(home.path() + "/Applications/Tovrin.app/Contents/MacOS/Missing"), false },
        { "Tovrin", false },
        { "\"" + through, false },
    };
    for (const Case& c : cases) {
        const std::string before = "[Desktop Entry]\nName=Tovrin\nExec=" + c.exec + "\n";
        std::ofstream(folder + "/tovrin.desktop", std::ios::trunc) << before;
        EXPECT_EQ(item->take_over_entry_of(former), c.rewritten) << c.exec;
        // The value is replaced as a whole, so the argument of the third case is gone afterwards.
        const std::string after = "[Desktop Entry]\nName=Tovrin\nExec=" + desktop_entry_exec_value(launcher) + "\n";
        EXPECT_EQ(read_whole_file(folder + "/tovrin.desktop"), c.rewritten ? after : before) << c.exec;
    }
}

TEST(LoginItem, AnEntryFarLargerThanAnyEntryCountsAsNone)
{
    TemporaryHome home;
    std::string folder = home.path() + "/autostart";
    std::filesystem::create_directories(folder);
    auto item = make_autostart_login_item(folder, "/usr/bin/tovrin");
    {
        // The inner block closes the stream, so that the whole text is on disk before the status
        // is asked for.
        std::ofstream out(folder + "/tovrin.desktop");
        // The Exec line is right and the long line is only a comment of 1,048,576 signs; nothing
        // but the size can make this entry count as none.
        out << "[Desktop Entry]\nExec=\"/usr/bin/tovrin\"\n" << std::string(1 << 20, '#') << "\n";
    }
    EXPECT_EQ(item->status(), LOGIN_ITEM_NOT_REGISTERED);
    EXPECT_FALSE(item->take_over_entry_of("/opt/tovrin"));
    // Turning it on writes a proper entry in its place.
    EXPECT_EQ(item->register_item(), std::nullopt);
    // Enabled again proves that the oversized text was replaced and not added to.
    EXPECT_EQ(item->status(), LOGIN_ITEM_ENABLED);
}

// Inside a bundle the switch's entry starts the launcher, mended first; when
// it cannot be (a version on trial with no previous version to copy), the
// entry starts the bundle's executable rather than a launcher that is not there.
TEST(LoginItem, ABundlesEntryStartsTheLauncherOnlyOnceItIsWhole)
{
    // The guard goes into the settings as update_pending, and previous_aside decides whether an
    // older executable lies next to the bundle. The last flag is the expected outcome.
    struct Case {
        const char* name;
        const char* guard;
        bool previous_aside;
        bool starts_launcher;
    };
    const Case cases[] = {
        { "no version on trial", "", false, true },
        { "on trial, the previous version aside", "1.2.5|1.2.4|1", true, true },
        { "on trial, no previous version", "1.2.5|1.2.4|1", false, false },
    };
    // Gives the bundle the version 1.2.5, the same one that the guards in the table begin with.
    const std::string plist = "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>1.2.5</string></dict></plist>\n";
    for (const Case& c : cases) {
        // A new home for each case keeps the launcher and the older bundle of one case out of the
        // next.
        TemporaryHome home;
        const std::string bundle = home.path() + "/Applications/Tovrin.app";
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        std::ofstream(bundle + "/Contents/Info.plist") << plist;
        std::ofstream(bundle_executable(bundle)) << "#!/bin/sh\nexit 0\n";
        // The older version's executable sits at the same place inside a sibling bundle. The path
        // is worked out in every case, but the file is written only where the case asks for it.
        const std::string previous = bundle_executable(bundle_sibling_path(bundle, "old"));
        if (c.previous_aside) {
            std::filesystem::create_directories(std::filesystem::path(previous).parent_path());
            std::ofstream(previous) << "the previous version";
        }
        ASSERT_TRUE(create_dir_all(app_data_dir(), 0700));
        Settings settings;
        settings.update_pending = c.guard;
        write_settings(settings);
        // A damaged launcher is there already.
        std::ofstream { launcher_path(bundle) };

        auto item = make_bundle_login_item(home.path() + "/autostart", bundle);
        // Registering succeeds in all three cases; a launcher that cannot be mended changes what
        // the entry starts and is not reported as an error.
        EXPECT_EQ(item->register_item(), std::nullopt) << c.name;
        const std::string started = c.starts_launcher ? launcher_path(bundle) : bundle_executable(bundle);
        std::string entry = read_whole_file(home.path() + "/autostart/tovrin.desktop").value_or("");
        EXPECT_NE(entry.find("\nExec=" + desktop_entry_exec_value(started) + "\n"), std::string::npos) << c.name << "\n" << entry;
        if (c.starts_launcher) {
            // The empty launcher must have been filled with a copy of a program: the older
            // version's while a new one is on trial, otherwise the running executable, which is
            // this test program and not the script in the bundle.
            EXPECT_EQ(read_whole_file(launcher_path(bundle)), read_whole_file(c.previous_aside ? previous : running_executable_path())) << c.name;
            // A copy with the right content still could not be started at login without its
            // execute bits, so the mode is checked as well.
            EXPECT_EQ(std::filesystem::status(launcher_path(bundle)).permissions() & std::filesystem::perms::mask, std::filesystem::perms(0755))
                << c.name;
        }
    }
}

TEST(LoginItem, AFolderThatCannotBeMadeIsReported)
{
    TemporaryHome home;
    // A regular file stands where the parent folder would have to be. Creating a folder below it
    // fails whatever rights the user has, which a folder without write permission would not
    // guarantee.
    std::ofstream(home.path() + "/file") << "x";
    auto item = make_autostart_login_item(home.path() + "/file/autostart", "/usr/bin/tovrin");
    std::optional<std::string> error = item->register_item();
    ASSERT_TRUE(error);
    EXPECT_EQ(item->status(), LOGIN_ITEM_NOT_REGISTERED);
}

}
}
