#pragma once
// Connections to the X server. Every thread that talks to the server owns its
// own connection (the main loop, the render thread's presenting, the window
// scan), all opened through here so that Xlib is thread-safe, the socket is
// not inherited by child processes, and errors about windows that vanished
// between two requests never end the process.

#include "platform/linux/x_desktop_model.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// Calls XInitThreads once and installs the error handler; every connection
// opened through open_x_display has done this first.
void init_x_threads();

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection to `name` (empty: $DISPLAY); null when the server
// cannot be reached.
DisplayHandle open_x_display(const std::string& name);
// The display open_x_display(name) tries: `name`, or the value of $DISPLAY
// when it is empty (empty when that is not set either).
std::string x_display_name(const std::string& name);

// Whether an X error of this code may come from a window that went away
// while we still used it (closing windows, retired overlays), and is
// therefore expected rather than a fault.
bool is_vanished_window_error(unsigned char error_code);

// How many X errors the handler has seen (ignored or logged), for tests.
uint64_t x_error_count();

// A connection to the X server that breaks (the server ended) leaves the
// program nothing to draw on or to be clicked through. From this call on,
// whichever thread's connection notices first logs "display NAME went
// away", says so on standard error, runs `before_exit` and ends the process
// with status 1; any other thread that notices meanwhile waits for that end.
// `before_exit` must not wait on a lock that another thread may hold for
// long. Xlib's handler is one for the whole process, so call this after the
// toolkit has installed its own.
void end_when_display_goes_away(void (*before_exit)());

// Catches the errors of requests on one connection made while it lives, e.g.
// to learn whether attaching a shared-memory segment worked. The caller
// XSyncs before asking.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    bool caught() const;

private:
    Display* display_;
};

// Interned atoms by name (cached per connection by Xlib).
Atom atom(Display* display, const char* name);

// Window properties. Each returns none when the property is missing or has
// another type or format.
std::optional<std::vector<unsigned long>> read_cardinals(Display* display, Window window, Atom property, Atom type);
std::optional<std::string> read_text(Display* display, Window window, Atom property, Atom type);

// The desktop's scale as GTK windows on `display` follow it: GDK_SCALE, else
// the XSETTINGS manager's "Gdk/WindowScalingFactor", else 1.
double read_desktop_scale(Display* display);

// The top-level window (child of the root) that holds `window`; 0 when the
// tree cannot be read or nests implausibly deep.
Window top_level_of(Display* display, Window window);

// A window of the dock type and the top-level window that holds it (itself
// when it is a child of the root).
struct DockWindow {
    Window window { 0 };
    Window top_level { 0 };
};

// A window's rectangle in its parent, border included; none when it cannot be read.
std::optional<XRect> outer_rect(Display* display, Window window);

// The root's children, bottom first; empty when the tree cannot be read.
std::vector<Window> root_children(Display* display, Window root);

// The windows of the dock type among the root's children or directly inside
// one of them, as i3 holds its bars in frames of its own. What each top-level
// window holds is read once and again only after the root's events say it
// may have changed: mapped, or given a child by reparenting. A window is
// normally typed before it is mapped, so one read before its map is read
// again then.
class DockWindowFinder {
public:
    // Follows an event the root reported about its children.
    void follow(const XEvent& event, Window root);
    // Whether an event since the last `find` may have changed the answer.
    bool stale() const { return !to_read_.empty() || gone_; }
    // The docks held by `top_levels` (the root's children, bottom first), in
    // their order.
    std::vector<DockWindow> find(Display* display, const std::vector<Window>& top_levels);

private:
    std::map<Window, std::vector<Window>> held_;
    std::set<Window> to_read_;
    bool gone_ { false };
};

}
