#pragma once
// Running things for end-to-end tests: child processes with argument lists,
// the test desktop (tests/desktop) and the tovrin executable on it, each torn
// down by its own process id.

#include "render/tests/png_decode.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::e2e {

struct CommandResult {
    int exit_status { -1 };
    std::string output;
};

// Runs a program (no shell) and collects its standard output; extra
// environment entries ("NAME=value") replace the inherited ones.
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Polls `condition` every `interval` until it holds or `timeout` passes.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
    std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// A fresh folder under the system's temporary folder, removed by the destructor.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The environment entries that give a program under test `home` for its home
// and its XDG folders (configuration, data, cache, state) inside it, or the
// configuration folder pin_gtk_appearance made: never the runner's own.
std::vector<std::string> own_folders(const std::filesystem::path& home);

// Pins GTK to the Adwaita theme with fixed fonts, whatever the machine's own
// settings are, for this process and the programs it starts: a GTK settings
// file under `config` and the environment pointing at it.
void pin_gtk_appearance(const std::filesystem::path& config);

// Whether the test desktop runs its compositing manager (picom).
enum class Compositor { Running, Absent };

// The test desktop's panel, which holds the tray: dark, light or none at all.
enum class Tray { Dark, Light, None };

// Which panel it is: trayer 600 px wide in the middle, trayer across the
// whole width, or tint2 (a task list and a tray) across the whole width,
// reserving its strip or not, or 64 px wide and 66 px tall as a dock of one
// icon, reserving nothing.
enum class Panel { Trayer, WideTrayer, Tint2, Tint2WithoutStrut, NarrowTint2WithoutStrut };

// The window manager: openbox with the panel, i3 with its own bar in place
// of the panel (and the xterms floating), the bar at the bottom or at the top
// with one more xterm tiled below the floating ones, or xfwm4 with its
// compositor off and no panel.
enum class WindowManager { Openbox, I3, I3WithTheBarAtTheTop, Xfwm4 };

// The test desktop on a display number of its own.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class TestDesktop {
public:
    explicit TestDesktop(std::filesystem::path state);
    ~TestDesktop();
    // Starts it; false (with the script's output in `error`) when it does not come up.
    bool start(std::string& error, Compositor compositor = Compositor::Running, Tray tray = Tray::Dark, Panel panel = Panel::Trayer);
    // Before start: the screen's size in pixels ("1366x768") and the panel's
    // height, in place of 1920x1080 and 40.
    void set_screen(std::string size, int panel_height);
    // Before start: the window manager, in place of openbox.
    void set_window_manager(WindowManager window_manager) { window_manager_ = window_manager; }
    // Before start: the X server keeps its frame buffer in a file (Xvfb
    // -fbdir), for frame_buffer_picture.
    void keep_frame_buffer() { frame_buffer_kept_ = true; }
    // What the screen shows, from the X server's own frame buffer, as a PNG
    // under the build's test output folder: its path, "" when it failed.
    // Without a compositing manager a picture of the root window
    // (screenshot) does not show it: X leaves the contents of windows of
    // another depth (the overlays) undefined there.
    std::string frame_buffer_picture(const std::string& name) const;
    // The same pixels read in this process, in a few milliseconds where the
    // picture takes a program start and an encoding: RGBA rows from the top
    // left (alpha 255); none when the file cannot be read as Xvfb writes it.
    std::optional<testing::DecodedPng> frame_buffer_pixels() const;
    // The process id of a program the desktop started (NAME.pid in its
    // state folder: "picom", "openbox", ...); none when it has none.
    std::optional<pid_t> program_pid(const std::string& name) const;
    // Starts or ends the compositing manager on the running desktop; false when the script fails.
    bool set_compositor(Compositor compositor);
    // Starts a new copy of the window manager in place of the running one
    // (i3 restarts in place); xfwm4 with its compositor running or not.
    // False when the new one does not come up.
    bool replace_window_manager(Compositor compositor = Compositor::Absent);
    void stop();
    const std::string& display() const { return display_; }
    std::vector<std::string> environment() const;
    // xdotool with these arguments on this desktop; its exit status.
    int xdotool(const std::vector<std::string>& arguments) const;
    // The place and size in pixels of the X window numbered `window` as
    // xdotool reads them: the client window, with any title bar the window
    // manager draws in it; nullopt when xdotool cannot read them.
    std::optional<WindowGeometry> window_geometry(const std::string& window) const;
    std::optional<double> window_height(const std::string& window) const;
    // A picture of the whole screen (or of the X window numbered `window`)
    // under the build's test output folder: its path, "" when it failed.
    std::string screenshot(const std::string& name, const std::string& window = "root") const;

private:
    std::filesystem::path state_;
    std::string display_;
    std::string screen_size_ { "1920x1080" };
    int panel_height_ { 40 };
    bool frame_buffer_kept_ { false };
    WindowManager window_manager_ { WindowManager::Openbox };
    bool started_ { false };
};

// The tovrin executable, started with a home folder of its own.
class TovrinProcess {
public:
    ~TovrinProcess();
    // `settings` lines go into the settings file before it starts.
    bool start(const std::string& display, const std::filesystem::path& home, const std::vector<std::string>& arguments,
        const std::vector<std::string>& settings);
    // The same with another build of the program (a test copy) and extra
    // environment entries ("NAME=value", replacing inherited ones). The
    // program gets the folders of own_folders(home), and no session or
    // system bus unless `environment` names one (DBUS_SESSION_BUS_ADDRESS,
    // DBUS_SYSTEM_BUS_ADDRESS), whatever the machine has.
    bool start_program(const std::string& executable, const std::string& display, const std::filesystem::path& home,
        const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
        const std::vector<std::string>& environment);
    // Whether it still runs.
    bool running();
    // Its exit status once running() has seen it end (-1 when a signal ended it).
    std::optional<int> exit_status() const { return exit_status_; }
    // Ends it by its process id: SIGTERM, then SIGKILL after a grace period.
    void stop();
    // At the end of a test: its log goes to standard error first when the
    // test failed, then it is stopped.
    void stop_after_test(bool test_failed);
    pid_t pid() const { return pid_; }
    std::string log_text() const;
    // What it wrote to its standard output and error.
    std::string output_text() const;
    // Waits for a log line that holds `text`; false when none came within `timeout`.
    bool wait_for_line(std::string_view text, std::chrono::milliseconds timeout) const;
    // How many times the log holds `text`.
    size_t log_count(std::string_view text) const;

private:
    pid_t pid_ { -1 };
    std::optional<int> exit_status_;
    std::filesystem::path home_;
};

std::string tovrin_executable();
std::string desktop_script();

}
