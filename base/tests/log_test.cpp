/*
 * Tests the log from the format of one line up to the file on disk: time stamps, repair of bad
 * UTF-8, rotation by size, loss of lines, and writing from several threads. The logger keeps state
 * for the whole process, such as how much it wrote since it last checked the size, so the fixture
 * resets it around each test and a reset also plays the part of a new process. A capture diverts
 * the lines from the file.
 */
#include "base/clock.h"
#include "base/dates.h"
#include "base/log.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

constexpr int64_t NS = 1'000'000'000;

TEST(LogLineFormat, StampsTheUtcTimeWithMilliseconds)
{
    struct Case {
        int64_t wall_ns;
        std::string_view line;
    };
    const Case cases[] = {
        { 0, "[1970-01-01 00:00:00.000Z] x" },
        { -5 * NS, "[1970-01-01 00:00:00.000Z] x" },            // before 1970
        { 1'767'596'589 * NS + 42'999'999, "[2026-01-05 07:03:09.042Z] x" }, // milliseconds round down
        { 1'709'164'800 * NS, "[2024-02-29 00:00:00.000Z] x" }, // leap day
        { 1'709'251'199 * NS + 999'999'999, "[2024-02-29 23:59:59.999Z] x" },
        { 951'782'400 * NS, "[2000-02-29 00:00:00.000Z] x" },
        { 4'102'444'800 * NS, "[2100-01-01 00:00:00.000Z] x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_log_line(c.wall_ns, "x"), c.line);
}

// Gives each test an empty home, a clock that stands still and a logger that remembers nothing.
// Tests that don't set the clock get 2025-12-06 05:46:40, which their expected lines spell out.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override { reset_log_for_test(); }
    // Runs before the members are destroyed, so the logger is reset while the temporary home and
    // manual clock are still there.
    void TearDown() override { reset_log_for_test(); }

    // A file that can't be opened reads as an empty string, so a missing log fails a comparison
    // with text.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Makes a file of an exact size without writing its bytes: resize_file needs the file to
    // exist, hence the empty one first, and extends it with zeros.
    static void fill(const std::string& path, uintmax_t size)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc);
        fs::resize_file(path, size);
    }

    TemporaryHome home;
    ManualClock manual;
    ScopedClock scoped { manual };
};

TEST_F(LogFile, AppendsOneTimestampedLinePerCallAndKeepsEmbeddedLineFeeds)
{
    manual.set_wall_ns(1'767'596'589 * NS + 42'000'000);
    log_line("start: tovrin");
    log_line("panic: boom\nsecond line");
    EXPECT_EQ(read(log_file_path()),
        "[2026-01-05 07:03:09.042Z] start: tovrin\n"
        "[2026-01-05 07:03:09.042Z] panic: boom\nsecond line\n");
}

TEST_F(LogFile, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters)
{
    manual.set_wall_ns(1'767'596'589 * NS + 42'000'000);
    // The byte F6 can't stand before "s" in UTF-8, so it alone becomes U+FFFD (EF BF BD); the
    // valid three-byte character after it is kept.
    log_line("update: download refused (download: curl: (6) h\xF6st \xE2\x9D\x84)");
    EXPECT_EQ(read(log_file_path()), "[2026-01-05 07:03:09.042Z] update: download refused (download: curl: (6) h\xEF\xBF\xBDst \xE2\x9D\x84)\n");
    LogCapture capture;
    log_line("bad \xFF");
    // A capture gets the repaired text too, but without the time stamp.
    EXPECT_EQ(capture.lines(), std::vector<std::string> { "bad \xEF\xBF\xBD" });
}

TEST_F(LogFile, TheFirstLineOfAProcessRotatesOnlyAFileAbove4MiB)
{
    struct Case {
        uintmax_t size;
        bool rotated;
    };
    const Case cases[] = { { 4'194'304, false }, { 4'194'305, true }, { 5 * 1024 * 1024, true }, { 0, false } };
    for (const auto& c : cases) {
        // Clears what an earlier row rotated, so that a previous log found below comes from this
        // row.
        fs::remove(previous_log_path());
        fill(log_file_path(), c.size);
        reset_log_for_test(); // a new process
        log_line("hello");
        std::string current = read(log_file_path());
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(previous_log_path()), c.size);
            EXPECT_EQ(current, "[2025-12-06 05:46:40.000Z] hello\n");
        } else {
            EXPECT_FALSE(fs::exists(previous_log_path())) << c.size;
            // The line is 33 bytes with its line feed, so 4,194,304 grows to 4,194,337. It is now
            // over the limit, but the size was checked before the write.
            EXPECT_EQ(fs::file_size(log_file_path()), c.size + std::string("[2025-12-06 05:46:40.000Z] hello\n").size());
        }
    }
}

TEST_F(LogFile, LaterChecksComeOnlyAfterMoreThan64KiBWritten)
{
    log_line("first"); // checks, finds no file
    std::string line = std::string(1000, 'a');
    // 27 bytes of stamp, 1000 of text and 1 for the line feed, which format_log_line doesn't add:
    // 1028.
    uint64_t line_bytes = format_log_line(manual.wall_ns(), line).size() + 1;
    uint64_t written = read(log_file_path()).size();
    // Grow the file past 4 MiB behind the logger's back; it must not notice
    // until more than 65,535 bytes went through it since the last check.
    while (written <= 65'535) {
        fs::resize_file(log_file_path(), 4'194'305 + written);
        log_line(line);
        written += line_bytes;
        ASSERT_FALSE(fs::exists(previous_log_path())) << written;
    }
    log_line("after");
    EXPECT_TRUE(fs::exists(previous_log_path()));
    EXPECT_EQ(read(log_file_path()), "[2025-12-06 05:46:40.000Z] after\n");
}

TEST_F(LogFile, RotationReplacesAnEarlierPreviousLog)
{
    fill(previous_log_path(), 10);
    fill(log_file_path(), 4'194'305);
    log_line("x");
    EXPECT_EQ(fs::file_size(previous_log_path()), 4'194'305u);
}

TEST_F(LogFile, WhenTheOldLogCannotBeMovedAsideTheLogStartsOver)
{
    // A folder with something in it stands at the previous log's name, so the rename fails. The
    // old text is then given up, so that the log can't grow without end.
    fs::create_directories(previous_log_path() + "/occupied");
    fill(log_file_path(), 4'194'305);
    log_line("fresh");
    EXPECT_EQ(read(log_file_path()), "[2025-12-06 05:46:40.000Z] fresh\n");
}

TEST_F(LogFile, AnUnwritableLogSaysSoOnceOnStandardError)
{
    fs::create_directories(home.path() + "/Library/Logs");
    // A plain file where the log's folder should be makes each attempt to write fail.
    std::ofstream(home.path() + "/Library/Logs/Tovrin") << "a file, not a folder";
    testing::internal::CaptureStderr();
    log_line("lost");
    log_line("lost again");
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(home.path() + "/Library/Logs/Tovrin"), "a file, not a folder");
    EXPECT_EQ(told, "tovrin: can't write the log " + log_file_path() + ": Not a directory; log lines are lost\n");

    // Once lines reach the file again, a later loss is told again.
    fs::remove(home.path() + "/Library/Logs/Tovrin");
    testing::internal::CaptureStderr();
    log_line("kept");
    fs::remove_all(home.path() + "/Library/Logs/Tovrin");
    std::ofstream(home.path() + "/Library/Logs/Tovrin") << "a file again";
    log_line("lost");
    // Exactly one message for both calls: "kept" got through and said nothing, and only because it
    // did is the loss after it told again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "tovrin: can't write the log " + log_file_path() + ": Not a directory; log lines are lost\n");
}

TEST_F(LogFile, LinesOfConcurrentThreadsStayWhole)
{
    constexpr int threads = 4;
    constexpr int lines_per_thread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Takes the number by value, because the loop changes it while the threads run.
        workers.emplace_back([t] {
            for (int i = 0; i < lines_per_thread; ++i)
                log_line(std::string(100, static_cast<char>('a' + t)));
        });
    }
    for (auto& worker : workers)
        worker.join();
    std::ifstream in(log_file_path());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // The stamp takes 27 characters, and getline drops the line feed. This check is fatal
        // because the next one reads character 27, the first letter of the text, which the rest of
        // the line must repeat if no other thread's text got in.
        ASSERT_EQ(line.size(), 27u + 100u) << line;
        EXPECT_EQ(line.substr(27), std::string(100, line[27]));
    }
    EXPECT_EQ(count, threads * lines_per_thread);
}

// The innermost capture takes a line and the outer one doesn't see it; when the inner one ends,
// the outer one goes on collecting.
TEST(LogCapture, TakesTheTextsInsteadOfTheFileAndNests)
{
    TemporaryHome home;
    {
        LogCapture outer;
        log_line("update: check");
        {
            LogCapture inner;
            log_line("pause: locked");
            EXPECT_TRUE(inner.contains("pause: locked"));
            EXPECT_FALSE(outer.contains("pause: locked"));
        }
        log_line("quit");
        EXPECT_EQ(outer.lines(), (std::vector<std::string> { "update: check", "quit" }));
        EXPECT_TRUE(outer.contains_prefix("update:"));
    }
    // The home is new, so a log file here could only come from a line that slipped past both
    // captures.
    EXPECT_FALSE(fs::exists(log_file_path()));
}

}
}
