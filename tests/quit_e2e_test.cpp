// End-to-end: how the program ends, on the test desktop with a tray. A quit
// during a city lookup that the loopback server holds ends the lookup's curl
// and handles no answer after the program's end; a display that goes away is
// said in the log and on standard error. Either way a change that a full disk
// held back is saved once the disk has room, and the show socket goes.

#include "tests/e2e_support.h"
#include "tests/https_server/https_test_server.h"
#include "tests/status_icon_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace tovrin::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* GEOCODER_PATH = "/search";
constexpr const char* KEPT_LINE = "the changes are kept until they can be saved";

std::string read_text(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A small file system of its own at `folder` (a tmpfs), which the test fills
// and frees; unmounted at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(fs::path folder)
        : folder_(std::move(folder))
    {
        fs::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }

    bool mounted() const { return mounted_; }

    // Writes a filler file until the file system is full.
    bool fill()
    {
        int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    void free() { fs::remove(filler()); }

private:
    fs::path filler() const { return folder_ / "filler"; }

    fs::path folder_;
    bool mounted_ { false };
};

// Processes of anyone whose command line names `text` (a curl asking the loopback server).
std::vector<std::string> processes_naming(const std::string& text)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid()))
            continue;
        std::string command_line = read_text(entry.path() / "cmdline");
        std::string state = read_text(entry.path() / "stat");
        // A zombie has ended; its parent only has not reaped it yet.
        size_t name_end = state.rfind(')');
        bool zombie = name_end != std::string::npos && state.compare(name_end, 3, ") Z") == 0;
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        if (!zombie && command_line.find(text) != std::string::npos)
            found.push_back(pid + " " + command_line);
    }
    return found;
}

class QuitOnTheDesktop : public ::testing::Test, protected TrayTestDesktop {
protected:
    void SetUp() override
    {
        // The settings' folder on a file system the test can fill; mounting
        // one takes root.
        if (!data_.mounted())
            GTEST_SKIP() << "cannot mount a small file system for the settings (" << std::strerror(errno) << "); run as root";
        std::string error;
        ASSERT_TRUE(server_.start(error)) << error;
        ASSERT_TRUE(start_desktop(error)) << error;
    }

    fs::path data_folder() const { return home_.path() / "Library" / "Application Support" / "Tovrin"; }
    std::string settings_text() const { return read_text(data_folder() / "settings.txt"); }
    bool socket_left() const { return fs::exists(fs::symlink_status(data_folder() / "tovrin.socket")); }

    // Starts the test copy with `settings`, waits for its icon, fills the
    // disk and makes the change the menu's `downs`-th item makes, which the
    // full disk then keeps in memory; frees the disk again.
    void start_and_change_on_a_full_disk(const std::vector<std::string>& settings, int downs)
    {
        std::vector<std::string> environment = server_.environment();
        for (const char* proxy : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
            environment.push_back(std::string(proxy) + "=");
        environment.push_back("NO_PROXY=127.0.0.1");
        ASSERT_TRUE(tovrin_.start_program(TOVRIN_TEST_COPY, desktop_.display(), home_.path(), {}, settings, environment));
        std::optional<std::pair<int64_t, int64_t>> icon;
        ASSERT_TRUE(poll_until([&] { return (icon = find_status_icon(desktop_)).has_value(); }, 60s)) << "no status icon in the tray";
        ASSERT_TRUE(data_.fill()) << "the small file system did not fill";
        ASSERT_TRUE(open_status_menu(*display_, desktop_, *icon)) << "the status menu did not open";
        std::vector<std::string> keys { "key" };
        keys.insert(keys.end(), static_cast<size_t>(downs), "Down");
        keys.push_back("Return");
        ASSERT_EQ(desktop_.xdotool(keys), 0);
        ASSERT_TRUE(tovrin_.wait_for_line(KEPT_LINE, 20s)) << "the change was not held back by the full disk";
    }

    // Starts the test copy with the amount following the weather of a typed
    // city (whose lookup the tick starts) and `arguments`; waits until the
    // server holds the lookup and its curl runs. The server's address, which
    // the curl's command line names.
    std::string start_with_a_held_lookup(const std::vector<std::string>& arguments)
    {
        server_.set_rules({ testing::AnswerRule { .path = GEOCODER_PATH, .delay = 60s } });
        std::vector<std::string> environment = server_.environment();
        for (const char* proxy : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
            environment.push_back(std::string(proxy) + "=");
        environment.push_back("NO_PROXY=127.0.0.1");
        const std::vector<std::string> settings { "welcomed=1", "auto=1", "place=city", "city=Oslo", "updates=0" };
        EXPECT_TRUE(tovrin_.start_program(TOVRIN_TEST_COPY, desktop_.display(), home_.path(), arguments, settings, environment));
        EXPECT_TRUE(server_.wait_for_requests(1, 30s)) << "no lookup came";
        const std::string server_address = server_.authority();
        EXPECT_TRUE(poll_until([&] { return !processes_naming(server_address).empty(); }, 10s)) << "no curl asks the server";
        EXPECT_TRUE(socket_left());
        return server_address;
    }

    testing::HttpsTestServer server_;
    SmallFileSystem data_ { home_.path() / "Library" / "Application Support" / "Tovrin" };
};

// Quit (SIGTERM) while the city lookup that the menu's "Follow the weather"
// started is held by the server: the quit saves the held-back change, ends the
// lookup's curl before the process ends, and no answer is handled after it.
TEST_F(QuitOnTheDesktop, AQuitDuringAHeldLookupSavesTheChangeAndLeavesNoCurlAndNoSocket)
{
    server_.set_rules({ testing::AnswerRule { .path = GEOCODER_PATH, .delay = 60s } });
    // Snowing, Light, Medium, Heavy, Blizzard, Follow the weather.
    start_and_change_on_a_full_disk({ "welcomed=1", "intensity=3", "auto=0", "place=city", "city=Oslo", "updates=0" }, 6);
    ASSERT_TRUE(tovrin_.wait_for_line("] menu: amount=auto", 10s));
    ASSERT_TRUE(server_.wait_for_requests(1, 30s)) << "no lookup came";
    const std::string server_address = server_.authority();
    ASSERT_TRUE(poll_until([&] { return !processes_naming(server_address).empty(); }, 10s)) << "no curl asks the server";
    data_.free();

    // Once reaped the process's id reads -1, which kill() would take for every process.
    ASSERT_GT(tovrin_.pid(), 0) << "tovrin ended before the quit";
    ASSERT_EQ(::kill(tovrin_.pid(), SIGTERM), 0);
    ASSERT_TRUE(poll_until([&] { return !tovrin_.running(); }, 30s)) << "tovrin did not end";
    // Looked at once it has ended: nothing of it may still ask the server.
    std::vector<std::string> left = processes_naming(server_address);
    EXPECT_EQ(tovrin_.exit_status(), std::optional<int>(0));
    EXPECT_TRUE(left.empty()) << "left running: " << left.front();
    std::string log = tovrin_.log_text();
    size_t quit = log.find("] quit\n");
    ASSERT_NE(quit, std::string::npos) << log;
    EXPECT_EQ(log.find("] weather: city", quit), std::string::npos) << "a lookup's answer was handled after the quit:\n" << log;
    EXPECT_NE(settings_text().find("auto=1\n"), std::string::npos) << settings_text();
    EXPECT_FALSE(socket_left());
}

// The X server ends under a running copy: one line in the log and on standard
// error, the held-back change saved, no quit, status 1.
TEST_F(QuitOnTheDesktop, ADisplayThatGoesAwayIsToldAndTheChangeWaitingIsSaved)
{
    // Snowing, Light, Medium.
    start_and_change_on_a_full_disk({ "welcomed=1", "intensity=3" }, 3);
    data_.free();
    // The test's own connection goes first: Xlib would end this process too.
    display_.reset();
    const std::string xvfb = read_text(state_.path() / "xvfb.pid");
    ASSERT_FALSE(xvfb.empty());
    ASSERT_EQ(::kill(std::stoi(xvfb), SIGKILL), 0);

    ASSERT_TRUE(poll_until([&] { return !tovrin_.running(); }, 30s)) << "tovrin did not end";
    EXPECT_EQ(tovrin_.exit_status(), std::optional<int>(1));
    const std::string line = "display " + desktop_.display() + " went away";
    std::string log = tovrin_.log_text();
    EXPECT_EQ(tovrin_.log_count("] " + line + "\n"), 1u) << log;
    EXPECT_EQ(log.find("] quit\n"), std::string::npos) << log;
    EXPECT_NE(read_text(home_.path() / "tovrin.out").find("tovrin: " + line + "\n"), std::string::npos)
        << read_text(home_.path() / "tovrin.out");
    EXPECT_NE(settings_text().find("intensity=1\n"), std::string::npos) << settings_text();
    EXPECT_FALSE(socket_left());
}

// The X server ends while the server holds a city lookup: the lookup's curl
// is ended and reaped before the process ends, as a quit ends it.
TEST_F(QuitOnTheDesktop, ADisplayThatGoesAwayDuringAHeldLookupLeavesNoCurl)
{
    const std::string server_address = start_with_a_held_lookup({});
    ASSERT_FALSE(HasFailure());
    display_.reset();
    const std::string xvfb = read_text(state_.path() / "xvfb.pid");
    ASSERT_FALSE(xvfb.empty());
    ASSERT_EQ(::kill(std::stoi(xvfb), SIGKILL), 0);

    ASSERT_TRUE(poll_until([&] { return !tovrin_.running(); }, 30s)) << "tovrin did not end";
    std::vector<std::string> left = processes_naming(server_address);
    EXPECT_EQ(tovrin_.exit_status(), std::optional<int>(1));
    EXPECT_TRUE(left.empty()) << "left running: " << left.front();
    EXPECT_FALSE(socket_left());
}

// "--quit-after" ends the run from the render thread while the server holds
// a city lookup: the lookup's curl is ended and the socket removed, as a quit
// does, and the exit is a clean one.
TEST_F(QuitOnTheDesktop, AQuitAfterDuringAHeldLookupLeavesNoCurlAndNoSocket)
{
    const std::string server_address = start_with_a_held_lookup({ "--quit-after=15" });
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(tovrin_.running()) << "the run ended before its lookup was held";
    ASSERT_TRUE(poll_until([&] { return !tovrin_.running(); }, 40s)) << "tovrin did not end";
    std::vector<std::string> left = processes_naming(server_address);
    EXPECT_EQ(tovrin_.exit_status(), std::optional<int>(0));
    EXPECT_TRUE(tovrin_.wait_for_line("] quit-after reached", 1s)) << tovrin_.log_text();
    EXPECT_TRUE(left.empty()) << "left running: " << left.front();
    EXPECT_FALSE(socket_left());
}

}
}
