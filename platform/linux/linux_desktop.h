#pragma once
// The real X11 desktop as the frame loop sees it: the window list from EWMH,
// what stands in for Accessibility, the panel that plays the Dock, the
// screens from XRandR, and the session, input and power state. It talks to
// the server over a connection of its own (the render thread's window scan
// and the main thread's Dock probe take turns on it), never the main loop's.

#include "platform/desktop.h"
#include "platform/linux/bus_watcher.h"
#include "platform/linux/reduce_motion_setting.h"
#include "platform/linux/x_desktop_model.h"
#include "platform/linux/x_display.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

struct LinuxDesktopConfig {
    // The X display; empty: $DISPLAY.
    std::string display_name;
    std::filesystem::path power_supply_root { "/sys/class/power_supply" };
    // Asks the system bus about the session lock and the power profile.
    bool use_system_bus { true };
};

class LinuxDesktop final : public DesktopServices {
public:
    // Null, with the reason in `error`, when the display cannot be opened.
    static std::unique_ptr<LinuxDesktop> open(LinuxDesktopConfig config, std::string& error);
    ~LinuxDesktop() override;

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

    // The monitors in screen order, in root pixels.
    std::vector<XMonitor> monitors();
    // Root pixels per point: the desktop's scale, read again with the monitors.
    double scale();

    // From now on reduce_motion() answers the desktop's own setting, read on
    // the calling thread, which must be the main thread running GLib's main
    // context (start-up calls it before the render thread starts); until
    // then it answers false. Frames never reach GSettings or D-Bus.
    void follow_reduce_motion();

    // How many requests this desktop's connection has sent so far: a scan
    // with nothing changed on the server sends none (for tests).
    uint64_t requests_sent();

private:
    struct StaticInfo {
        int32_t pid { 0 };
        std::string wm_class;
        std::vector<std::string> types;
    };
    struct Snapshot {
        std::vector<XMonitor> monitors;
        // Bottom to top.
        std::vector<XClient> clients;
        std::optional<uint32_t> current_desktop;
    };
    struct BusState;
    // What is known of one listed client, kept current from the server's
    // events: read again only after an event says it changed.
    struct KnownClient {
        std::optional<XClient> client; // none: the window could not be read
        Window frame { 0 }; // the top-level window holding it (itself when not reparented)
        bool stale { true };
    };

    LinuxDesktop(DisplayHandle display, LinuxDesktopConfig config);

    // Caller holds lock_.
    // Reads the server's queued events and marks what they touch as stale,
    // then reads again what is stale; no round trip when nothing changed.
    void refresh();
    void drain_events();
    void handle_event(const XEvent& event);
    void mark_frame_stale(Window frame);
    Window top_level_of(Window window);
    std::vector<XMonitor> read_monitors();
    // `frame` is the top-level window holding it, for a window manager that
    // sets no frame extents.
    std::optional<XClient> read_client(Window window, Window frame);
    std::vector<std::string> atom_names(const std::vector<unsigned long>& atoms);
    int32_t read_pid(Window window);
    Snapshot read_snapshot(const char* list_property);
    std::optional<std::string> read_title(Window window);
    // The last reading of the bus watcher, started on first use; never waits.
    BusReading bus_reading();

    std::mutex lock_;
    DisplayHandle display_;
    Window root_ { 0 };
    LinuxDesktopConfig config_;
    bool have_xres_ { false };
    bool have_screen_saver_ { false };
    bool have_dpms_ { false };
    bool have_randr_ { false };
    std::map<unsigned long, std::string> atom_name_cache_;
    std::map<uint64_t, StaticInfo> static_info_;
    int randr_event_base_ { -1 };
    // Kept from the events (see refresh).
    std::map<uint64_t, KnownClient> known_;
    std::vector<unsigned long> client_list_;
    std::vector<unsigned long> stacking_list_;
    std::vector<XMonitor> monitors_;
    double scale_ { 1.0 };
    std::optional<uint32_t> current_desktop_;
    std::optional<std::vector<unsigned long>> work_area_;
    // Docks the window manager keeps out of its lists, bottom first.
    std::vector<DockWindow> unlisted_docks_;
    DockWindowFinder dock_finder_;
    bool window_manager_lists_ { false };
    bool lists_stale_ { true };
    bool docks_stale_ { true };
    bool monitors_stale_ { true };
    bool root_values_stale_ { true };
    std::unique_ptr<BusState> bus_;
    std::unique_ptr<ReduceMotionSetting> reduce_motion_setting_;
};

}
