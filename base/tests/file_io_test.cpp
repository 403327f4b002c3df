/*
 * Exercises reading, replacing, copying and setting aside files on a real file system, each test
 * in a temporary home. The tests make the awkward states themselves (links, loops, FIFOs, folders
 * in the way, odd permissions, a file size limit) and then check three things: the result
 * returned, the exact error text, and what is left on disk. That last part matters most, since a
 * failed write has to leave the old file whole and no temporary behind.
 */
#include "base/file_io.h"
#include "base/paths.h"
#include "base/tests/file_size_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// One thing to find at the path and the read expected of it. A missing file has no text and no
// error; a refused one has no text, an error, and `missing` false.
struct ReadCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::optional<std::string> text;
    bool missing;
    std::string error;
};

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheBoundWithoutWaiting)
{
    // Gives back a function that writes the text when called with a path. It holds only a view, so
    // the text must outlive it, as the literals below do. The stream is a temporary, closed at the
    // end of the statement, so the bytes are in the file before it is read.
    auto write = [](std::string_view text) {
        return [text](const std::string& path) { std::ofstream(path, std::ios::binary) << text; };
    };
    // The reads below are bounded at 8 bytes: eight characters still pass and nine are refused
    // with no partial text.
    const ReadCase cases[] = {
        { "regular file", write("a=1\n"), "a=1\n", false, "" },
        { "empty file", write(""), "", false, "" },
        { "exactly the bound", write("12345678"), "12345678", false, "" },
        { "one byte over the bound", write("123456789"), std::nullopt, false, "larger than 8 bytes" },
        { "nothing there", [](const std::string&) {}, std::nullopt, true, "" },
        { "link to nothing", [](const std::string& path) { fs::create_symlink(path + ".gone", path); }, std::nullopt,
            true, "" },
        { "link to a file",
            [&](const std::string& path) {
                // The link needs a target with text in it, so the maker is called at once with
                // another path.
                write("b=2\n")(path + ".target");
                fs::create_symlink(path + ".target", path);
            },
            "b=2\n", false, "" },
        // Without a writer, a blocking open of a FIFO would never return.
        { "fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, std::nullopt, false,
            "not a regular file" },
        { "link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, std::nullopt,
            false, "not a regular file" },
        { "folder", [](const std::string& path) { fs::create_directory(path); }, std::nullopt, false,
            "not a regular file" },
    };
    for (const ReadCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A new home for each case: create_symlink and create_directory would otherwise meet what
        // the case before left at the same path.
        TemporaryHome home;
        std::string path = home.path() + "/file";
        test.make(path);
        FileRead read = read_regular_file(path, 8);
        EXPECT_EQ(read.text, test.text);
        EXPECT_EQ(read.missing, test.missing);
        EXPECT_EQ(read.error, test.error);
        // The shorter call gives the text alone, so a missing file and a refused one look the same
        // to its caller.
        EXPECT_EQ(read_whole_file(path, 8), test.text);
    }
}

TEST(ReadRegularFile, WithoutABoundReadsFilesLargerThanItsBuffer)
{
    TemporaryHome home;
    std::string path = home.path() + "/large";
    // With "end" added the text is 100,003 bytes. The odd tail shows up a read that loses its
    // last, partly filled buffer; a bound of 100,003 passes and one of 100,002 is refused.
    std::string text(100000, 'x');
    text += "end";
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(read_whole_file(path), text);
    EXPECT_EQ(read_regular_file(path, text.size()).text, text);
    EXPECT_EQ(read_regular_file(path, text.size() - 1).error, "larger than 100002 bytes");
}

TEST(ReadRegularFile, AFolderInThePathIsAnErrorNotAMissingFile)
{
    TemporaryHome home;
    // A plain file stands where the path needs a folder. The system reports this differently from
    // a name that isn't there, and a caller that took it for a missing file might go on as if
    // there were no settings.
    std::ofstream(home.path() + "/plain") << "x";
    FileRead read = read_regular_file(home.path() + "/plain/settings.txt", 8);
    EXPECT_FALSE(read.text);
    EXPECT_FALSE(read.missing);
    EXPECT_EQ(read.error, "Not a directory");
}


TEST(ReplaceFile, ReplacesWholeLeavesNoTemporaryAndWritesThroughALink)
{
    TemporaryHome home;
    std::string folder = home.path();
    std::string path = folder + "/file.txt";
    // The first call has nothing to replace and the second has; both report success as no error at
    // all.
    EXPECT_EQ(replace_file(path, "first"), std::nullopt);
    EXPECT_EQ(replace_file(path, "second"), std::nullopt);
    EXPECT_EQ(read_whole_file(path), "second");
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // A link (relative, through a second link) keeps pointing at the file it
    // named, which gets the new text; the temporary sits beside the target.
    fs::create_directories(folder + "/elsewhere");
    std::ofstream(folder + "/elsewhere/kept.txt") << "old";
    fs::create_symlink("elsewhere/kept.txt", folder + "/middle");
    // The chain is linked.txt to middle to elsewhere/kept.txt. Relative targets count from the
    // folder that holds the link, so the text must land in elsewhere, with both links left as
    // links.
    fs::create_symlink("middle", folder + "/linked.txt");
    EXPECT_EQ(replace_file(folder + "/linked.txt", "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(folder + "/linked.txt"));
    EXPECT_TRUE(fs::is_symlink(folder + "/middle"));
    EXPECT_EQ(read_whole_file(folder + "/elsewhere/kept.txt"), "new");
    EXPECT_FALSE(fs::exists(folder + "/elsewhere/kept.txt.tmp"));
    EXPECT_FALSE(fs::exists(folder + "/linked.txt.tmp"));

    // A link to a file not made yet makes it there.
    fs::create_symlink("elsewhere/later.txt", folder + "/dangling.txt");
    // The folder elsewhere exists by now and only the file is lacking, so following the link gives
    // a path that can be created.
    EXPECT_EQ(replace_file(folder + "/dangling.txt", "made"), std::nullopt);
    EXPECT_EQ(read_whole_file(folder + "/elsewhere/later.txt"), "made");

    // A loop of links is refused.
    fs::create_symlink("loop-b", folder + "/loop-a");
    fs::create_symlink("loop-a", folder + "/loop-b");
    EXPECT_EQ(replace_file(folder + "/loop-a", "x"), "can't follow " + folder + "/loop-a: Too many levels of symbolic links");
}

TEST(ReplaceFile, AFailedWriteSaysWhyRemovesTheTemporaryAndKeepsTheOldFile)
{
    TemporaryHome home;
    std::string path = home.path() + "/file.txt";
    // Fatal if it fails, because the last check is worth nothing unless "old" was in place first.
    ASSERT_EQ(replace_file(path, "old"), std::nullopt);
    std::optional<std::string> error;
    {
        // The limit holds for every file the process writes, so it is lifted at the end of this
        // block, before the checks report anything. At most 8 of the 4096 bytes can be written
        // under it.
        testing::FileSizeLimit full(8);
        error = replace_file(path, std::string(4096, 'x'));
    }
    EXPECT_EQ(error, "can't write " + path + ".tmp: File too large");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(read_whole_file(path), "old");

    // No folder to create the temporary in.
    std::string nowhere = home.path() + "/missing/file.txt";
    EXPECT_EQ(replace_file(nowhere, "x"), "can't create " + nowhere + ".tmp: No such file or directory");
}

TEST(CopyFileIntoPlace, CopiesWithExactlyTheModeAndSaysWhyACopyFailed)
{
    TemporaryHome home;
    std::string source = home.path() + "/source";
    std::string bytes;
    // Since 7 is odd, each run of 256 bytes holds every byte value once, zero and line feed
    // included, so a copy that treated the data as text would show.
    for (int index = 0; index < 200000; ++index)
        bytes += static_cast<char>(index * 7);
    std::ofstream(source, std::ios::binary) << bytes;
    std::string target = home.path() + "/target";
    // This mask would cut 0755 down to 0700, so the check below passes only if the copy sets its
    // mode regardless of the mask. The old mask is put back before the first fatal check, which
    // would otherwise leave it set for later tests.
    mode_t previous_mask = ::umask(077);
    std::optional<std::string> copied = copy_file_into_place(source, target, 0755);
    ::umask(previous_mask);
    ASSERT_EQ(copied, std::nullopt);
    EXPECT_EQ(read_whole_file(target), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file type
    // that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(target + ".part"));

    // A write that fails as on a full disk says the system's reason, and the
    // file in place stays as it was.
    ASSERT_EQ(replace_file(target, "before"), std::nullopt);
    std::optional<std::string> error;
    {
        // The source is 200,000 bytes, so this copy starts well and fails partway, with a partial
        // temporary to clear up.
        testing::FileSizeLimit full(4096);
        error = copy_file_into_place(source, target, 0755);
    }
    EXPECT_EQ(error, "can't write " + target + ".part: File too large");
    EXPECT_EQ(read_whole_file(target), "before");
    EXPECT_FALSE(fs::exists(target + ".part"));

    // The error names the side that failed: the source when it can't be read, the temporary beside
    // the target when it can't be created.
    EXPECT_EQ(copy_file_into_place(source + ".missing", target, 0755), "can't read " + source + ".missing: No such file or directory");
    std::string nowhere = home.path() + "/missing/target";
    EXPECT_EQ(copy_file_into_place(source, nowhere, 0755), "can't create " + nowhere + ".part: No such file or directory");
}

// Follows links, so for a link it tells the target's mode. A fatal check can't be used in a
// function that returns a value; if stat fails the test is marked failed and the zeroed struct
// gives 0.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process's umask while it lives.
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one in the same call, which is the value the
    // destructor needs.
    explicit ScopedUmask(mode_t mask)
        : previous_(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(previous_); }
    // A copy would set the old mask back a second time, perhaps after someone else had changed it.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

TEST(ReplaceFile, AReplacedFileKeepsItsPermissionsAndANewOneGetsTheGivenModeLessTheUmask)
{
    ScopedUmask mask(022);
    struct Case {
        const char* name;
        std::optional<mode_t> before;  // none: no file yet
        mode_t given;
        mode_t after;
    };
    // Each row comes to (mode | 0600) less the umask 022, where mode is the old file's if there
    // was one and the given one otherwise. So 0040 becomes 0640, 0660 loses the group's write bit
    // and becomes 0640, and a new file given 0440 becomes 0640.
    const Case cases[] = {
        { "private", 0600, 0666, 0600 },
        { "group may read", 0640, 0666, 0640 },
        { "others may read", 0644, 0666, 0644 },
        // Its owner may always read and write it, or a file written once
        // (a feed.json at 000) would never be read again.
        { "read-only for its owner", 0400, 0666, 0600 },
        { "no permissions at all", 0000, 0666, 0600 },
        { "write-only for its owner", 0200, 0666, 0600 },
        { "only its group may read", 0040, 0666, 0640 },
        { "executable entry", 0755, 0644, 0755 },
        // The umask narrows a file, never widens it.
        { "group may write", 0660, 0666, 0640 },
        { "new file", std::nullopt, 0666, 0644 },
        { "new file, given a narrower mode", std::nullopt, 0600, 0600 },
        { "new file, given a mode its owner may not write", std::nullopt, 0440, 0640 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryHome home;
        std::string path = home.path() + "/settings.txt";
        if (test.before) {
            std::ofstream(path) << "old";
            // Set after the file is written, since some of these modes would refuse the write.
            // chmod takes no notice of the umask, so 0660 really is 0660 here.
            ASSERT_EQ(::chmod(path.c_str(), *test.before), 0);
        }
        EXPECT_EQ(replace_file(path, "new", test.given), std::nullopt);
        EXPECT_EQ(read_whole_file(path), "new");
        EXPECT_EQ(mode_of(path), test.after);
    }

    // Through a link, the target's permissions count; the link stays.
    TemporaryHome home;
    std::string target = home.path() + "/kept.txt";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::create_symlink("kept.txt", home.path() + "/settings.txt");
    // No mode is given, so the 0600 found below can be checked as the target's own, kept through
    // the link.
    EXPECT_EQ(replace_file(home.path() + "/settings.txt", "new"), std::nullopt);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_TRUE(fs::is_symlink(home.path() + "/settings.txt"));
}

// Shares the path that can't be read and the names it may be moved to: `aside` itself for the
// first, then `aside` with ".2" to ".9".
class KeepUnreadableFile : public ::testing::Test {
protected:
    // The name of the `number`th file kept.
    std::string kept(int number) const { return number == 1 ? aside : aside + "." + std::to_string(number); }

    // The order of these three matters: members are initialised as declared, and each path is
    // built from the one before.
    TemporaryHome home;
    std::string path = home.path() + "/settings.txt";
    std::string aside = path + ".unreadable";
};

// A file that keeps breaking is kept aside each time, and a tenth takes the
// place of the oldest numbered one.
TEST_F(KeepUnreadableFile, KeepsEachFileUnderTheLowestFreeNameAndPastNineRemovesTheOldestNumbered)
{
    // Each round must leave the path free, or the next would write into the old file instead of
    // making a new one.
    for (int round = 1; round <= 9; ++round) {
        std::ofstream(path) << "text " << round;
        KeptAside result = keep_unreadable_file(path, aside, "not UTF-8");
        EXPECT_TRUE(result.path_free);
        EXPECT_EQ(result.note, path + " could not be read (not UTF-8); kept it as " + kept(round));
        EXPECT_FALSE(fs::exists(path));
    }
    for (int number = 1; number <= 9; ++number)
        EXPECT_EQ(read_whole_file(kept(number)), "text " + std::to_string(number));

    std::ofstream(path) << "text 10";
    KeptAside tenth = keep_unreadable_file(path, aside, "not UTF-8");
    EXPECT_TRUE(tenth.path_free);
    EXPECT_EQ(tenth.note, path + " could not be read (not UTF-8); kept it as " + kept(9) + ", in place of the oldest file kept before");
    // The first text stays; the second, the oldest numbered one, is gone and
    // the later ones moved down, so ".2" is still the oldest.
    const std::vector<std::string> after { "text 1", "text 3", "text 4", "text 5", "text 6", "text 7", "text 8", "text 9", "text 10" };
    // Numbers start at 1 and the vector at 0: ".2" now holds "text 3" and ".9" holds "text 10".
    for (int number = 1; number <= 9; ++number)
        EXPECT_EQ(read_whole_file(kept(number)), after[static_cast<size_t>(number - 1)]) << kept(number);
    EXPECT_FALSE(fs::exists(aside + ".10"));

    // A name the user freed is the lowest free one.
    fs::remove(kept(4));
    std::ofstream(path) << "text 11";
    EXPECT_EQ(keep_unreadable_file(path, aside, "not UTF-8").note, path + " could not be read (not UTF-8); kept it as " + kept(4));
    EXPECT_EQ(read_whole_file(kept(4)), "text 11");

    // Nothing there: nothing to keep.
    KeptAside none = keep_unreadable_file(path, aside, "not UTF-8");
    // The call before moved the file away. With nothing to move the path counts as free, and there
    // is no note to show the user.
    EXPECT_TRUE(none.path_free);
    EXPECT_EQ(none.note, std::nullopt);
}

// The file written in the kept one's place is given its permissions, which
// the move leaves nowhere else to be read from.
TEST_F(KeepUnreadableFile, TellsThePermissionsOfTheRegularFileItMovedAside)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<mode_t> mode;
    };
    // The inner function runs after this call has returned, so it holds its own copy of the mode.
    auto file_at = [this](mode_t mode) {
        return [this, mode] {
            std::ofstream(path) << "\xff";
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        { "private", file_at(0600), 0600 },
        { "group may read", file_at(0640), 0640 },
        { "no permissions at all", file_at(0), 0 },
        { "link to a private file",
            [this] {
                std::ofstream(path + ".target") << "\xff";
                ASSERT_EQ(::chmod((path + ".target").c_str(), 0600), 0);
                // The target is named relative to the link's folder. The mode expected is the
                // target's 0600, not that of the link.
                fs::create_symlink("settings.txt.target", path);
            },
            0600 },
        { "folder", [this] { fs::create_directory(path); }, std::nullopt },
        { "nothing there", [] {}, std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases share one home, so what the last one kept is cleared or the names would move
        // on to ".2" and beyond. remove_all also takes a folder, doesn't mind a missing path, and
        // removes a link without following it.
        fs::remove_all(aside);
        fs::remove_all(path + ".target");
        test.make();
        KeptAside result = keep_unreadable_file(path, aside, "not UTF-8");
        EXPECT_TRUE(result.path_free);
        EXPECT_EQ(result.mode, test.mode);
    }
}

TEST_F(KeepUnreadableFile, AFolderThatIsNotEmptyIsNeverRemovedToMakeRoom)
{
    // Takes all nine names with folders that hold something, which a plain remove refuses. The
    // number inside shows later which folder went where.
    for (int number = 1; number <= 9; ++number) {
        fs::create_directories(kept(number));
        std::ofstream(kept(number) + "/inside") << number;
    }
    std::ofstream(path) << "broken";
    KeptAside refused = keep_unreadable_file(path, aside, "not UTF-8");
    // This tells the caller not to write to the path: the broken file is still there and is the
    // only copy.
    EXPECT_FALSE(refused.path_free);
    EXPECT_EQ(refused.note, "not replacing " + path + ", which could not be read (not UTF-8): " + aside + " to " + kept(9)
            + " are taken and none could be removed: Directory not empty");
    EXPECT_EQ(read_whole_file(path), "broken");

    // The oldest numbered one that can go goes: ".3", and the later ones move down.
    fs::remove_all(kept(3));
    std::ofstream(kept(3)) << "third";
    KeptAside result = keep_unreadable_file(path, aside, "not UTF-8");
    EXPECT_TRUE(result.path_free);
    EXPECT_EQ(read_whole_file(kept(9)), "broken");
    // ".2" is older but can't be removed, so it is passed over and stays. Only removal is refused
    // for a full folder, not renaming: ".4" becomes ".3" and so on to ".9", which becomes ".8" and
    // leaves ".9" for the new file.
    EXPECT_TRUE(fs::exists(kept(2) + "/inside"));
    EXPECT_EQ(read_whole_file(kept(3) + "/inside"), "4");
    EXPECT_EQ(read_whole_file(kept(8) + "/inside"), "9");
}

}
}
