// Child processes, the test desktop and the tovrin executable for end-to-end tests.

#include "tests/e2e_support.h"

#include "base/tests/home_environment.h"
#include "render/tests/png_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

// Runs child programs by argument list and keeps hold of what they leave behind: output, exit
// status and process id. Short-lived commands go through run_command, which blocks until the
// program ends; the test desktop is driven that way, one script call for each action, with the
// state folder as the link between calls. The program under test is spawned to run alongside the
// test instead, and its process id stays in TovrinProcess until running() or stop() has reaped it.
// Both routes build the child's environment with merged_environment. A desktop has to be started
// before its display is used, and a process before its log or output is read, since those calls
// fill in the display name and home folder.
extern char** environ;

namespace tovrin::e2e {

namespace {

// Inherited entries are dropped when `extra` has the same whole name: with "DISPLAY=:5" in
// `extra`, the inherited DISPLAY goes but DISPLAY_X would stay. Names repeated within `extra`
// itself are not merged, so callers have to pass each name once.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& wanted : extra) {
            if (wanted.substr(0, wanted.find('=')) == name)
                replaced = true;
        }
        if (!replaced)
            entries.push_back(text);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// The list borrows the strings' own buffers, so `texts` must outlive it and stay unchanged until
// the spawn call has returned. The closing null is how the spawn functions find the end of an
// argument or environment list.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (std::string& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Reaps the child as well as waiting for it, so the caller must forget the process id afterwards:
// the system may give it to another process.
void wait_for_exit(pid_t pid, std::chrono::milliseconds grace)
{
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A negative result means there is no such child left to wait for, so there is nothing to
        // kill either.
        if (done == pid || done < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be ignored, so this wait may block; without it the dead child would stay
    // behind as a zombie.
    waitpid(pid, &status, 0);
}

}

// `argv` must hold at least the program's name, which is looked up on PATH. Standard error is not
// captured and goes where this process's own goes. The exit status stays -1 when the pipe or the
// spawn fails, or when a signal ends the program.
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    CommandResult result;
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
    // standard output does not carry the flag and survives.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<std::string> arguments = argv;
    std::vector<std::string> env = merged_environment(environment);
    std::vector<char*> argument_pointers = pointers(arguments);
    std::vector<char*> env_pointers = pointers(env);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, arguments[0].c_str(), &actions, nullptr, argument_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's writing end has to go before the reading starts, or the read loop would never
    // see the end of the output.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t count = 0;
    // Read to the end before waiting: a child that filled the pipe would block on its write and
    // never exit. The end comes only when the last holder of the writing end closes it, so a
    // background process that inherited this output keeps the call waiting.
    while ((count = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(count));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The condition is tested before the clock, so it runs at least once even with a zero
        // timeout, and once more after the last sleep. With 250 ms and an interval of 100 ms, a
        // quick condition is tried at about 0, 100, 200 and 300 ms.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

ScratchFolder::ScratchFolder(const std::string& prefix)
{
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

namespace {

// The configuration folder pin_gtk_appearance made, which the programs the
// test starts read too.
std::filesystem::path& pinned_config_folder()
{
    // Empty until pin_gtk_appearance runs, which own_folders takes as nothing pinned.
    static std::filesystem::path folder;
    return folder;
}

}

std::vector<std::string> own_folders(const std::filesystem::path& home)
{
    std::vector<std::string> entries = testing::home_environment(home.string());
    const std::filesystem::path& pinned = pinned_config_folder();
    if (!pinned.empty()) {
        // The entry is rewritten in place rather than added, so the name still appears once in the
        // list.
        for (std::string& entry : entries) {
            if (entry.starts_with("XDG_CONFIG_HOME="))
                entry = "XDG_CONFIG_HOME=" + pinned.string();
        }
    }
    return entries;
}

void pin_gtk_appearance(const std::filesystem::path& config)
{
    // Setting this process's environment is not enough for programs started with own_folders,
    // whose XDG_CONFIG_HOME replaces the inherited one; the remembered path lets own_folders hand
    // out the pinned folder instead.
    pinned_config_folder() = config;
    std::filesystem::path gtk = config / "gtk-3.0";
    std::filesystem::create_directories(gtk);
    std::ofstream(gtk / "settings.ini") << "[Settings]\n"
                                           "gtk-theme-name=Adwaita\n"
                                           "gtk-icon-theme-name=Adwaita\n"
                                           "gtk-font-name=DejaVu Sans 10\n"
                                           "gtk-application-prefer-dark-theme=0\n";
    ::setenv("GTK_THEME", "Adwaita", 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
}

TestDesktop::TestDesktop(std::filesystem::path state)
    : state_(std::move(state))
{
}

TestDesktop::~TestDesktop() { stop(); }

bool TestDesktop::start(std::string& error, Compositor compositor, Tray tray, Panel panel)
{
    // Set before the script runs, so that stop() also clears up after a start that failed halfway.
    started_ = true;
    std::vector<std::string> argv { desktop_script(), "start", state_.string(), screen_size_ };
    if (compositor == Compositor::Absent)
        argv.push_back("no-compositor");
    // The caller's own display is never touched: the script picks a free one.
    const char* tray_name = tray == Tray::Light ? "light" : tray == Tray::None ? "none" : "dark";
    const char* panel_name = panel == Panel::WideTrayer ? "trayer-wide"
        : panel == Panel::Tint2                         ? "tint2"
        : panel == Panel::Tint2WithoutStrut             ? "tint2-no-strut"
        : panel == Panel::NarrowTint2WithoutStrut       ? "tint2-narrow-no-strut"
                                                        : "trayer";
    // Both i3 choices name the same window manager to the script and differ only in the bar and
    // the tiled xterm: I3WithTheBarAtTheTop gives "i3", "top" and "yes", I3 gives "i3" and
    // "bottom".
    const bool i3 = window_manager_ == WindowManager::I3 || window_manager_ == WindowManager::I3WithTheBarAtTheTop;
    const bool bar_at_the_top = window_manager_ == WindowManager::I3WithTheBarAtTheTop;
    CommandResult result = run_command(argv,
        { "DISPLAY=", std::string("TOVRIN_DESKTOP_TRAY=") + tray_name, std::string("TOVRIN_DESKTOP_PANEL=") + panel_name,
            std::string("TOVRIN_DESKTOP_WM=") + (i3 ? "i3" : window_manager_ == WindowManager::Xfwm4 ? "xfwm4" : "openbox"),
            std::string("TOVRIN_DESKTOP_I3_BAR=") + (bar_at_the_top ? "top" : "bottom"),
            std::string("TOVRIN_DESKTOP_I3_TILED=") + (bar_at_the_top ? "yes" : ""),
            "TOVRIN_DESKTOP_PANEL_HEIGHT=" + std::to_string(panel_height_),
            std::string("TOVRIN_DESKTOP_FRAME_BUFFER=") + (frame_buffer_kept_ ? "yes" : "") });
    // The script's first output line is the display name: ":7\nready" gives ":7". Without a line
    // break the whole output is taken, and the check below turns down whatever does not start with
    // a colon.
    std::string display = result.output.substr(0, result.output.find('\n'));
    if (result.exit_status != 0 || display.empty() || display[0] != ':') {
        error = "desktop did not start: " + result.output;
        return false;
    }
    display_ = display;
    return true;
}

bool TestDesktop::set_compositor(Compositor compositor)
{
    const char* action = compositor == Compositor::Running ? "start" : "stop";
    return run_command({ desktop_script(), "compositor", state_.string(), action }).exit_status == 0;
}

bool TestDesktop::replace_window_manager(Compositor compositor)
{
    std::vector<std::string> argv { desktop_script(), "window-manager", state_.string(), "replace" };
    if (compositor == Compositor::Running)
        argv.push_back("compositor");
    return run_command(argv).exit_status == 0;
}

void TestDesktop::set_screen(std::string size, int panel_height)
{
    screen_size_ = std::move(size);
    panel_height_ = panel_height;
}

void TestDesktop::stop()
{
    // Tests may stop the desktop themselves and the destructor stops it again; the flag makes the
    // second call do nothing.
    if (!started_)
        return;
    started_ = false;
    run_command({ desktop_script(), "stop", state_.string() });
}

std::vector<std::string> TestDesktop::environment() const { return { "DISPLAY=" + display_ }; }

int TestDesktop::xdotool(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv { "xdotool" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv, environment()).exit_status;
}

std::optional<WindowGeometry> TestDesktop::window_geometry(const std::string& window) const
{
    CommandResult shell = run_command({ "xdotool", "getwindowgeometry", "--shell", window }, environment());
    if (shell.exit_status != 0)
        return std::nullopt;
    WindowGeometry geometry;
    int found = 0;
    std::istringstream fields(shell.output);
    for (std::string line; std::getline(fields, line);) {
        // Each line is matched by its prefix, so "WIDTH=800" puts 800 in the width and lines with
        // other keys are passed over. All four values must turn up, or the geometry counts as
        // unreadable.
        for (auto [key, slot] : { std::pair { "X=", &geometry.x }, std::pair { "Y=", &geometry.y },
                 std::pair { "WIDTH=", &geometry.width }, std::pair { "HEIGHT=", &geometry.height } }) {
            if (line.starts_with(key)) {
                *slot = std::stoi(line.substr(std::string_view(key).size()));
                ++found;
            }
        }
    }
    if (found != 4)
        return std::nullopt;
    return geometry;
}

std::optional<double> TestDesktop::window_height(const std::string& window) const
{
    std::optional<WindowGeometry> geometry = window_geometry(window);
    if (!geometry)
        return std::nullopt;
    return geometry->height;
}

std::string TestDesktop::screenshot(const std::string& name, const std::string& window) const
{
    std::string path = testing::test_output_dir() + "/" + name;
    return run_command({ "import", "-window", window, path }, environment()).exit_status == 0 ? path : std::string();
}

std::string TestDesktop::frame_buffer_picture(const std::string& name) const
{
    std::string path = testing::test_output_dir() + "/" + name;
    // This converts a file and does not talk to the X server, so it needs no DISPLAY entry.
    return run_command({ "convert", "xwd:" + (state_ / "Xvfb_screen0").string(), path }).exit_status == 0 ? path : std::string();
}

std::optional<testing::DecodedPng> TestDesktop::frame_buffer_pixels() const
{
    // An XWD file: a header of big-endian 32-bit fields, the window's name,
    // the colour map (12 bytes an entry), then the pixels as the server
    // keeps them. Xvfb keeps 24-bit colour in 32-bit pixels.
    std::ifstream file(state_ / "Xvfb_screen0", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields are counted in 32-bit words, so field(4) starts at byte 16. One past the end reads as
    // 0, which makes an empty or cut-off header fail the checks below instead of reading out of
    // bounds.
    auto field = [&](size_t index) -> uint32_t {
        const size_t at = index * 4;
        if (at + 4 > bytes.size())
            return 0;
        return (uint32_t { bytes[at] } << 24) | (uint32_t { bytes[at + 1] } << 16) | (uint32_t { bytes[at + 2] } << 8) | bytes[at + 3];
    };
    const uint32_t header_size = field(0);
    const uint32_t width = field(4);
    const uint32_t height = field(5);
    const uint32_t byte_order = field(7);
    const uint32_t bits_per_pixel = field(11);
    const uint32_t bytes_per_line = field(12);
    const uint32_t colours = field(19);
    // Only one pixel layout is accepted: 32 bits with red, green and blue masks from high to low,
    // since the copying loop picks fixed bytes. The line length may exceed width * 4, as rows can
    // be padded.
    const bool known = field(1) == 7 && field(2) == 2 && bits_per_pixel == 32 && field(14) == 0xff0000 && field(15) == 0xff00
        && field(16) == 0xff && byte_order <= 1 && bytes_per_line >= width * 4;
    // Widened to size_t before multiplying so that large header values do not wrap at 32 bits.
    // With a 100-byte header and 256 colours the pixels start at 3172; 1080 rows of 7680 bytes
    // then need a file of at least 8297572 bytes.
    const size_t start = size_t { header_size } + size_t { colours } * 12;
    if (!known || start + size_t { bytes_per_line } * height > bytes.size())
        return std::nullopt;
    testing::DecodedPng pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.rgba.resize(size_t { width } * height * 4);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            // Input rows are bytes_per_line apart, while output rows are packed at width * 4.
            const uint8_t* in = &bytes[start + y * bytes_per_line + x * 4];
            uint8_t* out = &pixels.rgba[(y * width + x) * 4];
            // Least significant byte first: blue, green, red; otherwise the other way round.
            out[0] = byte_order == 0 ? in[2] : in[1];
            // The pixel 0x00112233 is stored as 33 22 11 00 in the first order and 00 11 22 33 in
            // the other; both come out as 11 22 33.
            out[1] = byte_order == 0 ? in[1] : in[2];
            out[2] = byte_order == 0 ? in[0] : in[3];
            out[3] = 255;
        }
    }
    return pixels;
}

std::optional<pid_t> TestDesktop::program_pid(const std::string& name) const
{
    std::ifstream file(state_ / (name + ".pid"));
    long pid = 0;
    // A missing file, text that is no number, zero and negatives all give none. Zero and negative
    // ids would address process groups if passed to kill.
    if (!(file >> pid) || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

TovrinProcess::~TovrinProcess() { stop(); }

bool TovrinProcess::start(const std::string& display, const std::filesystem::path& home, const std::vector<std::string>& arguments,
    const std::vector<std::string>& settings)
{
    return start_program(tovrin_executable(), display, home, arguments, settings, {});
}

bool TovrinProcess::start_program(const std::string& executable, const std::string& display, const std::filesystem::path& home,
    const std::vector<std::string>& arguments, const std::vector<std::string>& settings, const std::vector<std::string>& environment)
{
    // log_text and output_text look under this folder, also after the process has ended.
    home_ = home;
    std::filesystem::path settings_dir = home / "Library" / "Application Support" / "Tovrin";
    std::filesystem::create_directories(settings_dir);
    {
        // The inner block closes the file, so the settings are fully written before the program
        // starts. Any earlier settings file there is overwritten.
        std::ofstream file(settings_dir / "settings.txt");
        for (const std::string& line : settings)
            file << line << "\n";
    }
    std::vector<std::string> argv { executable };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // `name` includes the equals sign, so "HOME=" does not match an entry such as "HOMEPAGE=x".
    const auto given = [&](std::string_view name) {
        return std::any_of(environment.begin(), environment.end(), [&](const std::string& entry) { return entry.starts_with(name); });
    };
    std::vector<std::string> extra { "DISPLAY=" + display };
    for (const std::string& entry : own_folders(home)) {
        // A default the test supplies itself is left out here, because merged_environment would
        // pass both entries on.
        if (!given(entry.substr(0, entry.find('=') + 1)))
            extra.push_back(entry);
    }
    // No bus unless the test gives one. Left unset, GLib would reach the
    // runner's buses (the system bus at its usual place), or start a session
    // bus through dbus-launch where dbus-x11 is installed: a test would then
    // depend on the machine it runs on.
    for (const char* bus : { "DBUS_SESSION_BUS_ADDRESS=", "DBUS_SYSTEM_BUS_ADDRESS=" }) {
        if (!given(bus))
            extra.push_back(std::string(bus) + "disabled:");
    }
    extra.insert(extra.end(), environment.begin(), environment.end());
    std::vector<std::string> env = merged_environment(extra);
    std::vector<char*> argument_pointers = pointers(argv);
    std::vector<char*> env_pointers = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string output = (home / "tovrin.out").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of standard output: it copies that descriptor, so both streams share
    // one file position and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Unlike run_command this does no PATH search, so `executable` has to be a path.
    int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argument_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The id is unspecified after a failed spawn; -1 keeps running() and stop() from acting on it.
    if (spawned != 0)
        pid_ = -1;
    return pid_ > 0;
}

bool TovrinProcess::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // Seeing the end also reaps the child, so its id is dropped at once and a later stop() cannot
    // signal an unrelated process that got the same number. The exit status remains readable.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

void TovrinProcess::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // The status collected in this wait is discarded; exit_status() is filled only by running().
    wait_for_exit(pid_, std::chrono::milliseconds(3000));
    pid_ = -1;
}

void TovrinProcess::stop_after_test(bool test_failed)
{
    // Printed before stopping, so the log shown ends where the test left the program, without its
    // shutdown lines.
    if (test_failed)
        std::fprintf(stderr, "tovrin log:\n%s\n", log_text().c_str());
    stop();
}

std::string TovrinProcess::log_text() const
{
    std::ifstream file(home_ / "Library" / "Logs" / "Tovrin" / "tovrin.log");
    std::stringstream text;
    // A log that does not exist yet gives an empty string, so callers that poll can simply look
    // again.
    text << file.rdbuf();
    return text.str();
}

std::string TovrinProcess::output_text() const
{
    std::ifstream file(home_ / "tovrin.out");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool TovrinProcess::wait_for_line(std::string_view text, std::chrono::milliseconds timeout) const
{
    // The whole log is searched at each look, so a line written before the call counts too. To
    // wait for a further occurrence, poll log_count instead.
    return poll_until([&] { return log_text().find(text) != std::string::npos; }, timeout, std::chrono::milliseconds(200));
}

size_t TovrinProcess::log_count(std::string_view text) const
{
    const std::string log = log_text();
    size_t count = 0;
    // The search resumes after each match, so overlapping matches are not counted: "aa" is found
    // twice in "aaaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

// This path and the script's are macros fixed when the tests are compiled, not looked up at run
// time.
std::string tovrin_executable() { return TOVRIN_EXECUTABLE; }
std::string desktop_script() { return TOVRIN_DESKTOP_SCRIPT; }

}
