#pragma once
// The whole X11 desktop in one piece: the interface table the frame loop
// uses, the overlay host and the GLib run loop, wired to three connections
// (the main loop's, the window scan's and the render thread's presenting).

#include "platform/desktop.h"
#include "platform/overlay_host.h"
#include "platform/run_loop.h"

#include "platform/linux/glib_run_loop.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/linux_overlays.h"

#include <functional>
#include <memory>
#include <string>

namespace tovrin {

class LinuxPlatform {
public:
    ~LinuxPlatform();

    // Every member set; for set_platform.
    Platform& table() { return table_; }
    OverlayHost& overlay_host() { return *host_; }
    ApplicationWindows& application_windows() { return *host_; }
    RunLoop& run_loop() { return *loop_; }
    LinuxDesktop& desktop() { return *desktop_; }
    LinuxOverlayHost& overlays() { return *host_; }
    Display* main_display() { return main_display_.get(); }

    // Called on the main thread when monitors are added, removed or resized
    // (the caller rebuilds the overlays).
    void on_screens_changed(std::function<void()> handler) { screens_changed_ = std::move(handler); }

private:
    friend std::unique_ptr<LinuxPlatform> make_linux_platform(const LinuxDesktopConfig& config, std::string& error);
    LinuxPlatform() = default;
    void handle_event(XEvent& event);

    DisplayHandle main_display_;
    std::unique_ptr<LinuxDesktop> desktop_;
    std::unique_ptr<GLibRunLoop> loop_;
    std::unique_ptr<LinuxOverlayHost> host_;
    Platform table_;
    std::function<void()> screens_changed_;
    int randr_event_base_ { -1 };
};

// Opens the display of `config` (empty: $DISPLAY) and builds the desktop on
// the calling thread, which becomes the main thread. Null, with the reason in
// `error`, when the display cannot be opened.
std::unique_ptr<LinuxPlatform> make_linux_platform(const LinuxDesktopConfig& config, std::string& error);

}
