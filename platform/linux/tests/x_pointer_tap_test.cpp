// The X11 tap on a private X server: a Shift-click it takes never reaches
// the window under the pointer, one it passes is replayed there, and a plain
// click goes straight through without the tap seeing it. Needs Xvfb and
// xdotool; skipped without them.

// GoogleTest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "platform/linux/x_pointer_tap.h"

#include "base/tests/scoped_variable.h"
#include "platform/linux/x_display.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives a real pointer tap with synthetic clicks and checks both what it reported and what the
// window received. The fixture starts Xvfb, opens a window and runs the tap on a second thread,
// while xdotool injects the clicks from a child process. The tap's callbacks are plain functions,
// so they report through global atomics that the test thread polls against a deadline. SetUp
// clears the counters, start_tap must see the tap installed before the first click, and TearDown
// ends the tap before the display connection and the server.
extern char** environ;

namespace tovrin {
namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(10);

// The given variables come before the inherited ones, so a lookup that stops at the first match
// sees the DISPLAY passed in, not the caller's own. Returns -1 if the process can't be started;
// otherwise the caller has to wait for the pid.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = environment;
    for (char** entry = environ; *entry; ++entry)
        env_strings.emplace_back(*entry);
    // Pointers are taken only once env_strings has stopped growing: a reallocation would move the
    // strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& entry : env_strings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

bool run_to_end(const std::vector<std::string>& arguments, const std::string& display)
{
    pid_t pid = spawn(arguments, { "DISPLAY=" + display });
    if (pid < 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by a signal counts as failed, just like one with a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Walks PATH entry by entry: in "/usr/bin:/bin" the first colon is at 8, so the next entry starts
// at 9 and, with no colon after it, is the last. Empty entries are skipped, and an unset PATH
// finds nothing.
bool on_path(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::atomic<int> PRESSES { 0 };
std::atomic<int> RELEASES { 0 };
std::atomic<bool> LAST_SHIFT { false };
std::atomic<TapVerdict> VERDICT { TapVerdict::Swallow };
std::atomic<int> AFTERS { 0 };
std::atomic<bool> INSTALLED { false };
std::atomic<int64_t> LAST_WINDOW { 0 };
std::atomic<double> LAST_X { -1 };
std::atomic<double> LAST_Y { -1 };

// PRESSES rises before the LAST_ values are stored, so a test that reads those waits for the
// release that follows. An event of another kind than LeftDown counts as a release and is
// swallowed, whatever VERDICT holds.
TapVerdict handle(const TapEvent& event)
{
    if (event.kind == TapEventKind::LeftDown) {
        ++PRESSES;
        LAST_SHIFT = event.shift;
        LAST_WINDOW = event.window;
        LAST_X = event.x;
        LAST_Y = event.y;
        return VERDICT.load();
    }
    ++RELEASES;
    return TapVerdict::Swallow;
}
void after() { ++AFTERS; }
bool shift_only() { return false; }
void installed() { INSTALLED = true; }

class XPointerTapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_path("Xvfb") || !on_path("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        // The process id spreads parallel runs over displays 90 to 189: id 12345 gives 90 + 45, so
        // ":135".
        int number = 90 + static_cast<int>(::getpid() % 100);
        display = ":" + std::to_string(number);
        server = spawn({ "Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp" }, {});
        ASSERT_GT(server, 0);
        auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        // A started process is not yet a listening server, so the connection is retried every 50
        // ms until it opens or the limit passes.
        while (!(window_display = open_x_display(display))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Xvfb did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Display* d = window_display.get();
        // Covers the whole 640x480 screen, so a click at (300, 200) has this window under it.
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
        XSelectInput(d, window, ButtonPressMask | ExposureMask);
        XMapWindow(d, window);
        XSync(d, False);
        // These globals outlive the fixture; a count left by an earlier test would satisfy
        // wait_for too soon.
        PRESSES = 0;
        RELEASES = 0;
        AFTERS = 0;
        INSTALLED = false;
        LAST_WINDOW = 0;
    }

    // Also runs after a skipped or failed SetUp, hence the checks for a missing tap, thread or
    // server.
    void TearDown() override
    {
        // Removal comes first because the join below waits for run to return.
        if (tap)
            tap->remove();
        if (runner.joinable())
            runner.join();
        // Closed while the server is still alive, so that Xlib doesn't meet a broken connection.
        window_display.reset();
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }

    // Can be called again within a test if the old runner has been joined, since assigning over a
    // joinable thread terminates the program, and if INSTALLED has been cleared, since a stale
    // true would end the wait at once.
    void start_tap()
    {
        tap = std::make_unique<XPointerTap>(display);
        runner = std::thread([this] {
            static constexpr PointerTapCallbacks CALLBACKS { handle, after, shift_only };
            // Written on the runner thread, so it may be read only after the join.
            ran = tap->run(CALLBACKS, installed);
        });
        auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (!INSTALLED)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }

    // Button presses the window received so far.
    int window_presses()
    {
        Display* d = window_display.get();
        // The round trip brings in events the server has already sent. The loop then takes them
        // off the queue, so a press is counted by one call only and callers add up the results.
        XSync(d, False);
        int presses = 0;
        XEvent event;
        while (XCheckWindowEvent(d, window, ButtonPressMask, &event))
            ++presses;
        return presses;
    }

    // Returns once xdotool has exited, which doesn't mean that the tap has handled the click;
    // callers then wait on a counter or on the window.
    void click(bool shift)
    {
        std::vector<std::string> command { "xdotool", "mousemove", "300", "200" };
        if (shift)
            command.insert(command.end(), { "keydown", "shift", "click", "1", "keyup", "shift" });
        else
            command.insert(command.end(), { "click", "1" });
        ASSERT_TRUE(run_to_end(command, display));
    }

    // The counters run on through a test, so value is a total: the second release is awaited as 2.
    void wait_for(const std::atomic<int>& counter, int value)
    {
        auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (counter.load() < value)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }

    std::string display;
    pid_t server { -1 };
    DisplayHandle window_display;
    Window window { 0 };
    std::unique_ptr<XPointerTap> tap;
    std::thread runner;
    bool ran { false };
};

TEST_F(XPointerTapTest, ATakenShiftClickNeverReachesTheWindowAPassedOneIsReplayed)
{
    start_tap();
    VERDICT = TapVerdict::Swallow;
    click(true);
    wait_for(RELEASES, 1);
    EXPECT_EQ(PRESSES.load(), 1);
    EXPECT_TRUE(LAST_SHIFT.load());
    EXPECT_EQ(AFTERS.load(), 2);
    EXPECT_EQ(window_presses(), 0);

    VERDICT = TapVerdict::Pass;
    click(true);
    wait_for(PRESSES, 2);
    auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    int received = 0;
    // The replay may arrive after several polls, and a double delivery within one poll would make
    // the sum 2 and fail the check below.
    while ((received += window_presses()) == 0)
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    EXPECT_EQ(received, 1);

    // Without Shift the tap never sees the click.
    click(false);
    deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    received = 0;
    while ((received += window_presses()) == 0)
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    EXPECT_EQ(PRESSES.load(), 2);

    tap->remove();
    runner.join();
    EXPECT_TRUE(ran);
}

// A press names the window under the pointer; under a reparenting window
// manager that is the client inside the frame, not the frame itself.
TEST_F(XPointerTapTest, APressNamesTheClientInsideAWindowManagerFrame)
{
    start_tap();
    VERDICT = TapVerdict::Swallow;
    click(true);
    wait_for(RELEASES, 1);
    // No window manager marked anything: the top-level window stands for itself.
    EXPECT_EQ(LAST_WINDOW.load(), static_cast<int64_t>(window));

    Display* d = window_display.get();
    Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
    Window title_bar = XCreateSimpleWindow(d, frame, 0, 0, 640, 20, 0, 0, 0);
    // Spans x 10 to 629 and y 20 to 469, so the click at (300, 200) falls inside it and below the
    // title bar.
    Window client = XCreateSimpleWindow(d, frame, 10, 20, 620, 450, 0, 0, 0);
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    long state[2] = { 1, 0 }; // NormalState, no icon
    XChangeProperty(d, client, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
    XMapWindow(d, title_bar);
    XMapWindow(d, client);
    // Raised above the fixture's window, which covers the same area and would otherwise take the
    // click.
    XMapRaised(d, frame);
    XSync(d, False);
    click(true);
    wait_for(RELEASES, 2);
    EXPECT_EQ(LAST_WINDOW.load(), static_cast<int64_t>(client));
}

// Presses come in points, as every other position of the desktop: at the
// root pixel (300, 200) that is (300, 200) at scale 1 and (150, 100) at
// GDK_SCALE=2, read when the tap starts.
TEST_F(XPointerTapTest, APressIsInPointsAtTheDesktopsScale)
{
    start_tap();
    VERDICT = TapVerdict::Swallow;
    click(true);
    wait_for(RELEASES, 1);
    EXPECT_EQ(LAST_X.load(), 300.0);
    EXPECT_EQ(LAST_Y.load(), 200.0);
    tap->remove();
    runner.join();

    {
        // Stays in scope until start_tap has seen the tap installed, so the variable is set for
        // the whole start.
        testing::ScopedVariable scale("GDK_SCALE", "2");
        INSTALLED = false;
        start_tap();
    }
    click(true);
    wait_for(RELEASES, 2);
    EXPECT_EQ(LAST_X.load(), 150.0);
    EXPECT_EQ(LAST_Y.load(), 100.0);
}

}
}
