// Wiring the X11 desktop together.

#include "platform/linux/linux_platform.h"

#include <X11/extensions/Xrandr.h>

namespace tovrin {

LinuxPlatform::~LinuxPlatform()
{
    // The overlays go before the connection they were made on.
    host_.reset();
    // The loop goes while the display it watches is still open: main_display_ and desktop_ are
    // declared first, so they are destroyed last, after this body.
    loop_.reset();
}

std::unique_ptr<LinuxPlatform> make_linux_platform(const LinuxDesktopConfig& config, std::string& error)
{
    // The constructor is private, so make_unique can't reach it; this function can, as a friend.
    std::unique_ptr<LinuxPlatform> linux_platform(new LinuxPlatform());
    LinuxPlatform& self = *linux_platform;
    self.main_display_ = open_x_display(config.display_name);
    if (!self.main_display_) {
        error = "can't open display " + x_display_name(config.display_name);
        return nullptr;
    }
    self.desktop_ = LinuxDesktop::open(config, error);
    if (!self.desktop_)
        return nullptr;
    auto present = PresentConnection::open(config.display_name);
    if (!present) {
        error = "can't open a second connection to the display";
        return nullptr;
    }
    self.loop_ = std::make_unique<GLibRunLoop>();

    LinuxDesktop* desktop = self.desktop_.get();
    GLibRunLoop* loop = self.loop_.get();
    // Asks for the monitors at each call, so a changed layout is followed. With the first monitor
    // at root (1920, 0), desktop pixel (0, 0) lies there; with no monitors it falls back to the
    // root's corner.
    auto origin = [desktop] {
        std::vector<XMonitor> monitors = desktop->monitors();
        return monitors.empty() ? std::pair<int64_t, int64_t> { 0, 0 } : std::pair { monitors.front().rect.x, monitors.front().rect.y };
    };
    auto schedule = [loop](double interval_seconds, std::function<bool()> job) {
        // The job must remove its own timer, whose number is known only once it has been added, so
        // both share it through this pointer. Zero means there is nothing to remove.
        auto timer = std::make_shared<uint64_t>(0);
        *timer = loop->add_repeating_timer(interval_seconds, [loop, timer, job = std::move(job)] {
            if (!job() && *timer != 0) {
                loop->remove_timer(*timer);
                *timer = 0;
            }
        });
    };
    Display* main = self.main_display_.get();
    self.host_ = std::make_unique<LinuxOverlayHost>(main, std::move(present), origin, schedule);

    int event_base = 0;
    int error_base = 0;
    // Without RandR the event base stays -1 and handle_event passes every event to the host.
    if (XRRQueryExtension(main, &event_base, &error_base)) {
        self.randr_event_base_ = event_base;
        XRRSelectInput(main, DefaultRootWindow(main), RRScreenChangeNotifyMask);
    }
    // The captured reference stays good after the return, since only the unique_ptr moves and the
    // object stays where it is.
    loop->watch_display(main, [&self](XEvent& event) { self.handle_event(event); });

    Platform& table = self.table_;
    desktop->fill_table(table);
    table.application_windows = self.host_.get();
    table.main_queue = loop;
    return linux_platform;
}

void LinuxPlatform::handle_event(XEvent& event)
{
    if (randr_event_base_ >= 0 && event.type == randr_event_base_ + RRScreenChangeNotify) {
        // Xlib keeps its own copy of the screen size; it is brought up to date before the handler
        // runs, which may ask for it.
        XRRUpdateConfiguration(&event);
        if (screens_changed_)
            screens_changed_();
        return;
    }
    host_->handle_event(event);
}

}
