/*
 * Runs SoundPlayer against real child processes: each test writes small shell scripts into a
 * temporary folder and hands one over as the player command, or lets find_sound_player search for
 * them. The tests then look from outside, through process ids, signals, waitpid and the captured
 * log, at whether a player runs, ends and is reaped. As players start and end in their own time,
 * the tests poll with a time limit for what a script does by itself, while stop and the destructor
 * must have reaped the child by the time they return.
 */
#include "platform/sound_player.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Stand-in players are small sh scripts the test writes and names by path.
class SoundPlayerTest : public ::testing::Test {
protected:
    // Writes an sh script into the test's folder and returns its absolute path. The descriptor is
    // closed before the path is handed out, since Linux refuses to execute a file that is open for
    // writing. The mode lets a test create a file that cannot be run.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        std::string path = folder.path() + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(write_all(fd, "#!/bin/sh\n" + body + "\n"));
        ::close(fd);
        return path;
    }

    // A player that writes its arguments, one a line, to `argv_file` and then waits.
    SoundPlayerCommand waiting_player()
    {
        // The arguments go to a .part file that is then renamed, so a test that sees argv_file
        // finds it complete. exec puts sleep in the shell's place under the same pid, so SIGTERM
        // reaches the sleeping process itself and no orphan stays behind.
        return { script("player", "printf '%s\\n' \"$@\" > " + argv_file() + ".part && mv " + argv_file() + ".part "
                     + argv_file() + "\nexec sleep 30"),
            { "-q" } };
    }

    std::string argv_file() const { return folder.path() + "/argv"; }

    std::string read_text(const std::string& path)
    {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        // The condition is checked before the clock, so it is tried at least once even with a
        // timeout of zero.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // True when `pid` is no child of ours any more: neither running nor a zombie.
    static bool reaped(int pid)
    {
        int status = 0;
        errno = 0;
        // With WNOHANG, waitpid gives 0 for a child still running and the pid for a zombie; only a
        // child already collected gives -1 with ECHILD. Asking about a zombie collects it, so a
        // second call would answer true.
        return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
    }

    TemporaryHome folder;
    LogCapture log;
    // The file need not exist: play checks only that the path is absolute, and the scripts never
    // open it.
    const std::string wav = "/usr/share/tovrin/intro.wav";
};

TEST_F(SoundPlayerTest, PlaysTheFileWithThePlayerAndStopEndsAndReapsIt)
{
    SoundPlayer player(waiting_player());
    std::optional<uint64_t> sound = player.play(wav);
    ASSERT_TRUE(sound);
    std::optional<int> pid = player.process_id(*sound);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(argv_file()); }));
    // The player's own arguments come first and the file last, one a line.
    EXPECT_EQ(read_text(argv_file()), "-q\n" + wav + "\n");
    // Signal 0 delivers nothing and only checks that the pid exists. A zombie would pass too, so
    // the reap_finished check after it shows that the player really runs.
    EXPECT_EQ(::kill(*pid, 0), 0);
    EXPECT_TRUE(player.reap_finished());

    const auto start = std::chrono::steady_clock::now();
    player.stop(*sound);
    // The limit lies below the one-second grace period, so a player that had to be killed would
    // exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "the player should go on SIGTERM, not SIGKILL";
    EXPECT_TRUE(reaped(*pid));
    EXPECT_FALSE(player.process_id(*sound));
    EXPECT_FALSE(player.reap_finished());
    // A second stop of the same sound is ignored.
    player.stop(*sound);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SoundPlayerTest, EachSoundHasAPlayerOfItsOwn)
{
    SoundPlayer player(waiting_player());
    std::optional<uint64_t> first = player.play(wav);
    std::optional<uint64_t> second = player.play(wav);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const int first_pid = player.process_id(*first).value_or(-1);
    const int second_pid = player.process_id(*second).value_or(-1);
    EXPECT_NE(first_pid, second_pid);
    player.stop(*first);
    EXPECT_TRUE(reaped(first_pid));
    // Ending the first sound must leave the second one's process alone.
    EXPECT_EQ(::kill(second_pid, 0), 0);
    player.stop(*second);
    EXPECT_TRUE(reaped(second_pid));
}

TEST_F(SoundPlayerTest, APlayerIgnoringSigtermIsKilledAndReaped)
{
    // An empty trap makes the shell ignore SIGTERM, which leaves SIGKILL as the way to end it.
    SoundPlayer player(SoundPlayerCommand { script("stubborn", "trap '' TERM\nwhile :; do sleep 0.05; done"), {} });
    std::optional<uint64_t> sound = player.play(wav);
    ASSERT_TRUE(sound);
    const int pid = player.process_id(*sound).value_or(-1);
    // Gives the shell time to set its trap. Were SIGTERM to arrive earlier, the script would
    // simply die and the test would pass without any kill.
    std::this_thread::sleep_for(100ms);
    player.stop(*sound);
    EXPECT_TRUE(reaped(pid));
}

TEST_F(SoundPlayerTest, ThePlayersStillRunningEndWithThePlayer)
{
    // Declared outside the block so that the pid can still be checked once the destructor has run.
    int pid = -1;
    {
        SoundPlayer player(waiting_player());
        std::optional<uint64_t> sound = player.play(wav);
        ASSERT_TRUE(sound);
        pid = player.process_id(*sound).value_or(-1);
    }
    EXPECT_TRUE(reaped(pid));
}

TEST_F(SoundPlayerTest, APlayerThatEndsByItselfIsReapedQuietly)
{
    SoundPlayer player(SoundPlayerCommand { script("short", "exit 0"), {} });
    std::optional<uint64_t> sound = player.play(wav);
    ASSERT_TRUE(sound);
    const int pid = player.process_id(*sound).value_or(-1);
    // reap_finished turns false only when the exited script has been collected, so this waits for
    // the exit and reaps in one go.
    ASSERT_TRUE(eventually([&] { return !player.reap_finished(); }));
    EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(log.lines().empty());
    // Stopping a sound that already ended is harmless.
    player.stop(*sound);
}

// Without a player, or with one that cannot play, the sound is silent: no
// crash, no number where nothing started, and one log line at most however
// often it is tried.
TEST_F(SoundPlayerTest, NoPlayerOrAFailingOneStaysSilentWithOneLogLineAtMost)
{
    // `starts` tells whether play returns a number. The player without a sound device does start,
    // and its failure shows only in the exit status when it is reaped; the other cases fail inside
    // play.
    struct Case {
        std::string name;
        std::optional<SoundPlayerCommand> command;
        std::string path;
        bool starts;
        std::string line;
    };
    const Case cases[] = {
        { "no player", std::nullopt, wav, false, "sound: no player installed (paplay or aplay), playing nothing" },
        { "missing program", SoundPlayerCommand { folder.path() + "/no-such-player", {} }, wav, false,
            "sound: could not start " + folder.path() + "/no-such-player: No such file or directory" },
        { "relative path", waiting_player(), "-D hw:9 intro.wav", false,
            "sound: -D hw:9 intro.wav is not an absolute path, playing nothing" },
        { "no sound device", SoundPlayerCommand { script("no-device", "echo 'no soundcards found' >&2\nexit 1"), {} },
            wav, true, "sound: " + folder.path() + "/no-device could not play: exited with status 1" },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        log.clear();
        // Each case needs a fresh player, because the flag that limits logging to one line lasts
        // as long as the object.
        SoundPlayer player(item.command);
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<uint64_t> sound = player.play(item.path);
            EXPECT_EQ(sound.has_value(), item.starts);
            if (sound) {
                const int pid = player.process_id(*sound).value_or(-1);
                ASSERT_TRUE(eventually([&] { return !player.reap_finished(); }));
                EXPECT_TRUE(reaped(pid));
            }
        }
        // Three attempts, each failing, must leave exactly this one line.
        EXPECT_EQ(log.lines(), std::vector<std::string> { item.line });
    }
}

TEST_F(SoundPlayerTest, ThePlayerIsPaplayElseAplayFromTheGivenSystemFolders)
{
    const std::string first = folder.path() + "/first";
    const std::string second = folder.path() + "/second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    auto place = [&](const std::string& in, const std::string& name, mode_t mode) {
        // script puts the test folder in front of the name, so only the last part of `in` is
        // passed on: ".../first" and "aplay" become "first/aplay".
        script(std::filesystem::path(in).filename().string() + "/" + name, "exit 0", mode);
    };
    EXPECT_EQ(find_sound_player({ first, second }), std::nullopt);
    // A file that cannot be run does not count.
    place(first, "aplay", 0644);
    EXPECT_EQ(find_sound_player({ first, second }), std::nullopt);
    place(second, "aplay", 0755);
    EXPECT_EQ(find_sound_player({ first, second }), (SoundPlayerCommand { second + "/aplay", { "-q" } }));
    place(second, "paplay", 0755);
    // aplay is still in the same folder, so this result comes from the order of preference.
    EXPECT_EQ(find_sound_player({ first, second }), (SoundPlayerCommand { second + "/paplay", {} }));
    // Relative folders (the current folder among them) are never looked in.
    const std::filesystem::path was = std::filesystem::current_path();
    // From here "." and "../second" both name a folder holding runnable players, so finding none
    // shows that relative folders are refused, not that they were empty.
    std::filesystem::current_path(second);
    EXPECT_EQ(find_sound_player({ ".", "../second", "" }), std::nullopt);
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(was);
}

}
}
