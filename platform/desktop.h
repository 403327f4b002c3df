#pragma once
// What the frame loop asks of the desktop it runs on: the other applications'
// windows, what Accessibility says about them, the Dock, the screens, the
// login session, user input, power, screen watchers, the application's own
// overlay windows and the main queue. Plain interfaces; the X11 desktop and the
// scripted headless desktop implement them.
//
// The rules above this layer reason in the window server's terms: window
// layers (0 normal, 3 floating, 19 Mission Control, 20 the Dock and the
// overlays, 24 the menu bar, 25 status bars), the Dock and the menu bar as
// windows, and points with the origin at the top left of the first screen.
// An implementation maps its own desktop onto those terms.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tovrin {

// A rectangle in points.
struct PointRect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };

    friend bool operator==(const PointRect&, const PointRect&) = default;
};

struct PointPosition {
    double x { 0 };
    double y { 0 };

    friend bool operator==(const PointPosition&, const PointPosition&) = default;
};

// How the window manager shows a window, where it says. Its word comes
// before the window's bounds: a maximised window on a screen without a panel,
// or after the panel has quit, covers the screen as well, yet is no
// full-screen window.
enum class WindowSizing : uint8_t {
    // Neither full screen nor maximised both ways, or the platform does not
    // say: the window's bounds decide.
    Free,
    FullScreen,
    // Maximised both ways and not full screen: never a full-screen window,
    // whatever it covers.
    Maximised,
};

// One window of the window list. Values the window server leaves out read as
// NaN (layer, alpha, the bounds' numbers) or 0 (number, pid).
struct WindowRecord {
    int64_t number { 0 };
    int32_t owner_pid { 0 };
    std::string owner_name;
    double layer { 0 };
    double alpha { std::numeric_limits<double>::quiet_NaN() };
    // Global points, origin at the top left of the first screen, y downwards.
    std::optional<PointRect> bounds;
    bool on_screen { true };
    WindowSizing sizing { WindowSizing::Free };
};

class WindowList {
public:
    virtual ~WindowList() = default;
    // The windows on screen, front first, without desktop elements; none when
    // the list cannot be had.
    virtual std::optional<std::vector<WindowRecord>> on_screen_windows() = 0;
    // Every window, on screen or not (other desktops, minimised, hidden).
    virtual std::optional<std::vector<WindowRecord>> all_windows() = 0;
    // One window by its number, on screen or not, this process's own
    // included; none when there is no such window.
    virtual std::optional<WindowRecord> window_info(int64_t number) = 0;
};

// The answer of another process's Accessibility interface about one of its windows.
struct AxWindow {
    // Position and size in points; none when they cannot be read.
    std::optional<PointRect> frame;
    bool has_toolbar { false };
    std::string subrole;
    std::string title;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Whether this process may use Accessibility.
    virtual bool process_trusted() = 0;
    // The windows of the application `pid`, asked with a messaging timeout;
    // none when the application cannot be reached or does not answer in time.
    virtual std::optional<std::vector<AxWindow>> application_windows(int32_t pid, double timeout_seconds) = 0;
};

// Desktops without bundle identifiers answer for the ones the rules ask
// about: "com.apple.dock" is the process that owns the Dock panel; the others
// ("com.apple.WindowManager" and a few applications) answer -1 when nothing
// plays their part.
class Processes {
public:
    virtual ~Processes() = default;
    // The process id of the first running application with that identifier, -1 when none runs.
    virtual int32_t pid_for_bundle_id(std::string_view bundle_id) = 0;
    // The executable path of a process; empty when it cannot be read.
    virtual std::string executable_path(int32_t pid) = 0;
    // The identifiers of the running applications with the regular activation
    // policy (those that show in the Dock), in no particular order.
    virtual std::vector<std::string> regular_application_ids() = 0;
};

// One screen, in points with the origin at the bottom left of the first screen
// and y upwards (how screens are described to the overlay and Dock rules).
struct ScreenInfo {
    PointRect frame;
    // The frame less the menu bar and the Dock.
    PointRect visible_frame;
    double backing_scale { 1.0 };
    std::optional<uint32_t> display_number;
    bool built_in { false };
};

class Screens {
public:
    virtual ~Screens() = default;
    // The screens in order; the first holds the menu bar and the origin.
    virtual std::vector<ScreenInfo> screens() = 0;
};

class DockSource {
public:
    virtual ~DockSource() = default;
    // The rectangle of the Dock's tile list in global points (origin top
    // left), asked through Accessibility; none when the Dock does not run, has
    // no tile list or does not answer within the timeout.
    virtual std::optional<PointRect> tile_list_frame(double timeout_seconds) = 0;
    // The Dock's own preferences as a dictionary ("tilesize", "orientation",
    // "magnification", "autohide", "persistent-apps", "recent-apps",
    // "persistent-others", "show-recents"); none when they cannot be opened.
    virtual std::optional<nlohmann::json> dock_defaults() = 0;
};

struct PowerState {
    bool on_battery { false };
    bool low_power_mode { false };
};

class Session {
public:
    virtual ~Session() = default;
    virtual bool screen_locked() = 0;
    virtual bool display_asleep() = 0;
    virtual bool screen_saver_running() = 0;
    // Seconds since the last user input of any kind.
    virtual double seconds_since_last_input() = 0;
    // The pointer in global points; none when the system does not hand it out.
    virtual std::optional<PointPosition> pointer() = 0;
    virtual bool shift_down() = 0;
    virtual PowerState power() = 0;
    virtual bool reduce_motion() = 0;
    // The major version of the operating system in the terms the corner-radius
    // and Dock rules use (macOS numbering; desktops without it answer 0).
    virtual int64_t os_major_version() = 0;
};

class ScreenWatcher {
public:
    virtual ~ScreenWatcher() = default;
    // Whether something watches (records or shares) the screen; none when the
    // desktop has no way to tell.
    virtual std::optional<bool> screen_watched() = 0;
};

// A window of this application as the main thread sees it.
struct AppWindow {
    int64_t number { 0 };
    int64_t level { 0 };
    bool visible { false };
};

// The application's own windows: the overlays and whatever else it shows.
// Main thread only.
class ApplicationWindows {
public:
    virtual ~ApplicationWindows() = default;
    virtual std::vector<AppWindow> windows() = 0;
    // Sets a window's opacity, animated over `animation_seconds` (0: at once).
    virtual void set_alpha(int64_t number, double alpha, double animation_seconds) = 0;
    // Sends a window to the back of its level.
    virtual void order_back(int64_t number) = 0;
};

// The main thread's queue: other threads post work to it and never wait.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual bool is_main_thread() = 0;
    virtual void post(std::function<void()> job) = 0;
};

// The desktop in use. Every member must be set before the frame loop or the
// main thread's jobs use it.
struct Platform {
    WindowList* window_list { nullptr };
    Accessibility* accessibility { nullptr };
    Processes* processes { nullptr };
    Screens* screens { nullptr };
    DockSource* dock { nullptr };
    Session* session { nullptr };
    ScreenWatcher* screen_watcher { nullptr };
    ApplicationWindows* application_windows { nullptr };
    MainQueue* main_queue { nullptr };
};

// A desktop's read side in one object: the window list, Accessibility, the
// processes, the screens, the Dock, the session and the screen watcher.
class DesktopServices : public WindowList,
                        public Accessibility,
                        public Processes,
                        public Screens,
                        public DockSource,
                        public Session,
                        public ScreenWatcher {
public:
    // Points the table's read-side members at this desktop; the application
    // windows and the main queue are left as they are.
    void fill_table(Platform& table)
    {
        table.window_list = this;
        table.accessibility = this;
        table.processes = this;
        table.screens = this;
        table.dock = this;
        table.session = this;
        table.screen_watcher = this;
    }
};

// The installed desktop. Calling it before one is installed ends the process:
// there is no sensible desktop to fall back on.
Platform& platform();
// The installed desktop, or null when none is installed.
Platform* installed_platform();
// Installs a desktop (nullptr removes it). It must outlive its use.
void set_platform(Platform* replacement);

// Installs a desktop for the life of a scope, e.g. in a test.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& replacement) { set_platform(&replacement); }
    ~ScopedPlatform() { set_platform(nullptr); }
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

}
