#pragma once
// An in-memory desktop that tests script: windows opened, moved, minimised,
// sent to another desktop, faded and closed; Accessibility answers; the Dock;
// the screens; a locked or sleeping session; share windows and a screen
// watcher; the application's own windows; and a main queue the test drains.
// Every query answers from the script at once, so a test decides exactly what
// the frame loop sees.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.h"

namespace tovrin {

// A window to open on the scripted desktop.
struct ScriptedWindow {
    // 0: the desktop picks the next free number.
    int64_t number { 0 };
    int32_t owner_pid { 0 };
    std::string owner_name;
    double layer { 0 };
    double alpha { 1.0 };
    std::optional<PointRect> bounds;
    // What Accessibility says about it.
    bool listed_by_accessibility { true };
    bool has_toolbar { false };
    std::string subrole { "AXStandardWindow" };
    std::string title { "window" };
    // What the window manager says of its size; free, as on a platform that
    // does not say.
    WindowSizing sizing { WindowSizing::Free };
};

class HeadlessDesktop final : public DesktopServices, public ApplicationWindows, public MainQueue {
public:
    HeadlessDesktop();

    // The interface table for `set_platform`; every member points here.
    Platform& table() { return table_; }

    // Windows. A new window opens in front of the others; the number it got is returned.
    int64_t open_window(ScriptedWindow window);
    void move_window(int64_t number, PointRect bounds);
    void set_window_alpha(int64_t number, double alpha);
    void set_window_layer(int64_t number, double layer);
    void raise_window(int64_t number);
    // Minimised, hidden or on another desktop: off the on-screen list, still in the list of all windows.
    void minimise_window(int64_t number);
    void move_to_other_desktop(int64_t number) { minimise_window(number); }
    void restore_window(int64_t number);
    void close_window(int64_t number);
    // A sharing application's window (a bar or a floating indicator).
    int64_t show_share_window(std::string owner_name, double layer, PointRect bounds, int32_t owner_pid = 900);
    void fail_window_list(bool failing);
    void fail_all_windows_list(bool failing);

    // Accessibility.
    void set_accessibility_trusted(bool trusted);
    void set_accessibility_unreachable(int32_t pid, bool unreachable);
    void set_window_accessibility(int64_t number, bool listed, bool has_toolbar, std::string subrole, std::string title);
    int accessibility_queries() const;

    // Processes.
    void set_bundle_pid(std::string bundle_id, int32_t pid);
    void set_executable_path(int32_t pid, std::string path);
    void set_regular_applications(std::vector<std::string> bundle_ids);
    int executable_path_queries() const;

    // Screens and the Dock.
    void set_screens(std::vector<ScreenInfo> screens);
    void set_dock_tile_list(std::optional<PointRect> frame);
    void set_dock_defaults(std::optional<nlohmann::json> defaults);

    // Session, input and power.
    void lock_screen(bool locked);
    void set_display_asleep(bool asleep);
    void set_screen_saver(bool running);
    void set_idle_seconds(double seconds);
    void set_pointer(std::optional<PointPosition> pointer);
    void set_shift(bool down);
    void set_power(PowerState power);
    void set_reduce_motion(bool reduce);
    void set_os_major_version(int64_t version);
    void set_screen_watched(std::optional<bool> watched);

    // The application's own windows.
    void add_app_window(int64_t number, int64_t level, bool visible = true);
    double app_window_alpha(int64_t number) const;
    double app_window_animation(int64_t number) const;
    std::vector<int64_t> ordered_back() const;

    // The main queue: jobs wait until the test drains them, on the test's thread.
    size_t pending_jobs() const;
    // Runs the queued jobs in order, also those they post; returns how many ran.
    size_t drain_main_queue();

    // WindowList
    std::optional<std::vector<WindowRecord>> on_screen_windows() override;
    std::optional<std::vector<WindowRecord>> all_windows() override;
    std::optional<WindowRecord> window_info(int64_t number) override;
    // Accessibility
    bool process_trusted() override;
    std::optional<std::vector<AxWindow>> application_windows(int32_t pid, double timeout_seconds) override;
    // Processes
    int32_t pid_for_bundle_id(std::string_view bundle_id) override;
    std::string executable_path(int32_t pid) override;
    std::vector<std::string> regular_application_ids() override;
    // Screens
    std::vector<ScreenInfo> screens() override;
    // DockSource
    std::optional<PointRect> tile_list_frame(double timeout_seconds) override;
    std::optional<nlohmann::json> dock_defaults() override;
    // Session
    bool screen_locked() override;
    bool display_asleep() override;
    bool screen_saver_running() override;
    double seconds_since_last_input() override;
    std::optional<PointPosition> pointer() override;
    bool shift_down() override;
    PowerState power() override;
    bool reduce_motion() override;
    int64_t os_major_version() override;
    // ScreenWatcher
    std::optional<bool> screen_watched() override;
    // ApplicationWindows
    std::vector<AppWindow> windows() override;
    void set_alpha(int64_t number, double alpha, double animation_seconds) override;
    void order_back(int64_t number) override;
    // MainQueue
    bool is_main_thread() override;
    void post(std::function<void()> job) override;

private:
    struct Window {
        WindowRecord record;
        bool listed_by_accessibility { true };
        bool has_toolbar { false };
        std::string subrole;
        std::string title;
    };
    struct OwnWindow {
        AppWindow window;
        double alpha { 1.0 };
        double animation_seconds { 0.0 };
    };

    Window* find(int64_t number);

    Platform table_;
    mutable std::mutex mutex_;
    std::thread::id main_thread_;
    int64_t next_number_ { 1000 };
    // Front first.
    std::deque<Window> windows_;
    bool window_list_failing_ { false };
    bool all_windows_failing_ { false };
    bool trusted_ { true };
    std::map<int32_t, bool> unreachable_;
    int accessibility_queries_ { 0 };
    std::map<std::string, int32_t, std::less<>> bundle_pids_;
    std::map<int32_t, std::string> executable_paths_;
    std::vector<std::string> regular_applications_;
    int executable_path_queries_ { 0 };
    std::vector<ScreenInfo> screens_;
    std::optional<PointRect> dock_tile_list_;
    std::optional<nlohmann::json> dock_defaults_;
    bool locked_ { false };
    bool asleep_ { false };
    bool screen_saver_ { false };
    double idle_seconds_ { 1000.0 };
    std::optional<PointPosition> pointer_;
    bool shift_ { false };
    PowerState power_;
    bool reduce_motion_ { false };
    int64_t os_major_version_ { 15 };
    std::optional<bool> screen_watched_;
    std::vector<OwnWindow> own_windows_;
    std::vector<int64_t> ordered_back_;
    std::deque<std::function<void()>> jobs_;
};

}
