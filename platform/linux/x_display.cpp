// Opening X connections the same way everywhere, and the process's X error
// handler.

#include "platform/linux/x_display.h"

#include "base/log.h"
#include "platform/linux/x_desktop_model.h"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace tovrin {

namespace {

// Opens Xlib connections, handles the errors they raise for the whole process, and reads
// properties, geometry and the window tree on top of them. An error goes through handle_x_error,
// which hands it to a trap on that connection if there is one, and otherwise ignores or logs it.
// Traps and the handler meet in the TRAPS list under TRAPS_LOCK. The property readers return none
// on failure, so callers such as DockWindowFinder::find can hold one trap over many requests and
// treat a vanished window as having no data.
std::atomic<uint64_t> X_ERRORS { 0 };

// Connections whose errors an XErrorTrap is collecting, with what it saw.
struct TrapSlot {
    Display* display { nullptr };
    bool caught { false };
};
std::mutex TRAPS_LOCK;
std::vector<TrapSlot> TRAPS;

int handle_x_error(Display* display, XErrorEvent* event)
{
    X_ERRORS.fetch_add(1);
    {
        std::lock_guard guard(TRAPS_LOCK);
        // Traps are asked before the vanished-window test, so a trap also learns of a BadWindow
        // that would otherwise be dropped silently. A trapped error has already been counted in
        // X_ERRORS by then.
        for (TrapSlot& slot : TRAPS) {
            if (slot.display == display) {
                slot.caught = true;
                return 0;
            }
        }
    }
    if (is_vanished_window_error(event->error_code))
        return 0;
    // Xlib's default handler ends the process; an unexpected error in one
    // request is logged instead, and the snow carries on.
    char description[160] = {};
    // Xlib forbids an error handler to send requests on the display; looking up the error text
    // sends none.
    XGetErrorText(display, event->error_code, description, sizeof description);
    log_line(fmt::format("x error: {} (request {}.{}, resource 0x{:x})", description,
        static_cast<unsigned>(event->request_code), static_cast<unsigned>(event->minor_code), event->resourceid));
    return 0;
}

std::atomic<void (*)()> BEFORE_DISPLAY_EXIT { nullptr };
std::atomic<bool> DISPLAY_GONE { false };

// Xlib ends the process itself when this returns, so it never does.
int handle_x_io_error(Display* display)
{
    // The first thread to arrive gets false and goes on to end the process. Later ones get true
    // and sleep; the loop is there because pause returns after a handled signal.
    if (DISPLAY_GONE.exchange(true)) {
        while (true)
            ::pause();
    }
    const char* name = display ? DisplayString(display) : nullptr;
    std::string line = fmt::format("display {} went away", name && *name ? name : "?");
    log_line(line);
    tell_standard_error(line);
    // The callback runs before _exit because _exit runs neither atexit handlers nor static
    // destructors, so nothing else gets a chance to tidy up.
    if (void (*before_exit)() = BEFORE_DISPLAY_EXIT.load())
        before_exit();
    ::_exit(1);
}

}

void end_when_display_goes_away(void (*before_exit)())
{
    // Stored before the handler is installed, so a connection that breaks right after the next
    // line already finds the callback.
    BEFORE_DISPLAY_EXIT.store(before_exit);
    XSetIOErrorHandler(handle_x_io_error);
}

void init_x_threads()
{
    static std::once_flag once;
    // XInitThreads has to come before other Xlib calls. A second thread arriving here waits in
    // call_once until the first has finished, so it cannot open a display too early.
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(handle_x_error);
    });
}

void DisplayCloser::operator()(Display* display) const
{
    if (display)
        XCloseDisplay(display);
}

DisplayHandle open_x_display(const std::string& name)
{
    init_x_threads();
    DisplayHandle display(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
    if (!display)
        return nullptr;
    int fd = ConnectionNumber(display.get());
    // The descriptor flags are read first so that setting close-on-exec keeps the others. If they
    // cannot be read, the connection is still returned, without the flag.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return display;
}

std::string x_display_name(const std::string& name) { return XDisplayName(name.empty() ? nullptr : name.c_str()); }

bool is_vanished_window_error(unsigned char error_code)
{
    // A window destroyed by its owner (or an overlay retired by the main
    // thread) between our requests gives these; nothing is wrong with us.
    return error_code == BadWindow || error_code == BadDrawable || error_code == BadMatch || error_code == BadPixmap
        || error_code == BadGC;
}

uint64_t x_error_count() { return X_ERRORS.load(); }

XErrorTrap::XErrorTrap(Display* display)
    : display_(display)
{
    // Brings in the errors of earlier requests before the slot exists, so they are not blamed on
    // this trap. It must come before the lock: the sync can run handle_x_error on this thread,
    // which takes TRAPS_LOCK itself, and the mutex is not recursive.
    XSync(display_, False);
    std::lock_guard guard(TRAPS_LOCK);
    TRAPS.push_back(TrapSlot { display_, false });
}

XErrorTrap::~XErrorTrap()
{
    // Errors of requests still under way arrive here while the slot is listed, so they are
    // absorbed rather than logged. As in the constructor, the sync stays outside the lock.
    XSync(display_, False);
    std::lock_guard guard(TRAPS_LOCK);
    for (auto it = TRAPS.begin(); it != TRAPS.end(); ++it) {
        if (it->display == display_) {
            TRAPS.erase(it);
            break;
        }
    }
}

bool XErrorTrap::caught() const
{
    std::lock_guard guard(TRAPS_LOCK);
    for (const TrapSlot& slot : TRAPS) {
        if (slot.display == display_)
            return slot.caught;
    }
    return false;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

namespace {

// Owns the buffer Xlib allocates for a property, so it is freed on each return path of the
// readers, including a wrong type or format.
struct PropertyData {
    Atom actual_type { None };
    int actual_format { 0 };
    unsigned long count { 0 };
    unsigned char* data { nullptr };
    ~PropertyData()
    {
        if (data)
            XFree(data);
    }
};

bool read_property(Display* display, Window window, Atom property, Atom type, PropertyData& out)
{
    unsigned long remaining = 0;
    // Long enough for any client list or title we read; longer values are cut.
    constexpr long MAX_LONGS = 1 << 16;
    // Offset and length count 32-bit units, so at most 65536 * 4 = 262144 bytes come back.
    int status = XGetWindowProperty(display, window, property, 0, MAX_LONGS, False, type, &out.actual_type,
        &out.actual_format, &out.count, &remaining, &out.data);
    // A property of another type still gives Success, with its real type and no items, so the type
    // has to be compared. An empty property of the right type passes with a count of 0, as Xlib
    // allocates a spare byte even then.
    return status == Success && out.data && out.actual_type == type;
}

}

std::optional<std::vector<unsigned long>> read_cardinals(Display* display, Window window, Atom property, Atom type)
{
    PropertyData property_data;
    if (!read_property(display, window, property, type, property_data) || property_data.actual_format != 32)
        return std::nullopt;
    // Format-32 data comes as an array of C longs, whatever their width, and
    // sign-extended: 0xFFFFFFFF (an opaque window) would read as -1.
    const auto* values = reinterpret_cast<const unsigned long*>(property_data.data);
    std::vector<unsigned long> numbers(values, values + property_data.count);
    for (unsigned long& number : numbers)
        number &= 0xFFFFFFFFul;
    return numbers;
}

std::optional<std::string> read_text(Display* display, Window window, Atom property, Atom type)
{
    PropertyData property_data;
    if (!read_property(display, window, property, type, property_data) || property_data.actual_format != 8)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(property_data.data), property_data.count);
}

double read_desktop_scale(Display* display)
{
    // A set GDK_SCALE decides alone, without asking the server.
    if (const char* variable = std::getenv("GDK_SCALE"))
        return desktop_scale(variable, std::nullopt);
    std::optional<int64_t> factor;
    // The settings manager owns one selection per screen: screen 0 gives "_XSETTINGS_S0". With no
    // owner, factor stays empty.
    std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
    Window manager = XGetSelectionOwner(display, atom(display, selection.c_str()));
    if (manager != 0) {
        // The manager may quit between the two requests.
        XErrorTrap trap(display);
        Atom settings_atom = atom(display, "_XSETTINGS_SETTINGS");
        if (auto settings = read_text(display, manager, settings_atom, settings_atom)) {
            factor = xsettings_integer(
                std::span(reinterpret_cast<const uint8_t*>(settings->data()), settings->size()), "Gdk/WindowScalingFactor");
        }
    }
    return desktop_scale(nullptr, factor);
}

// Climbs parent by parent. For a client C in a frame F, the first round moves from C to F, and the
// second finds F's parent is the root and returns F. The root itself has parent 0 and is returned
// as it is.
Window top_level_of(Display* display, Window window)
{
    Window current = window;
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return current;
        current = parent;
    }
    return 0;
}

std::optional<XRect> outer_rect(Display* display, Window window)
{
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    // X places x and y at the border's outer corner, so just the size grows: a width of 100 with a
    // border of 2 gives 104.
    return XRect { x, y, width + 2 * int64_t { border }, height + 2 * int64_t { border } };
}

std::vector<Window> root_children(Display* display, Window root)
{
    std::vector<Window> children;
    Window root_return = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent, &list, &count)) {
        // With no children the list is null and the count 0, which leaves the vector empty. find
        // also calls this on a top-level window to list what lies directly inside it.
        children.assign(list, list + count);
        if (list)
            XFree(list);
    }
    return children;
}

void DockWindowFinder::follow(const XEvent& event, Window root)
{
    switch (event.type) {
    case MapNotify:
        // The event window tells whether the report came through the root; one selected on the
        // window itself is skipped.
        if (event.xmap.event == root)
            to_read_.insert(event.xmap.window);
        break;
    case ReparentNotify:
        if (event.xreparent.event != root)
            break;
        // Into a frame at the root, or out to the root itself.
        to_read_.insert(event.xreparent.parent == root ? event.xreparent.window : event.xreparent.parent);
        // The window is no longer a child of the root, so an answer that listed it as a top-level
        // is out of date.
        if (event.xreparent.parent != root)
            gone_ = true;
        break;
    case DestroyNotify:
        // held_ has an entry for each top-level of the last find, even those without docks, so
        // destroying a plain window also makes the answer stale. One that find never saw changes
        // nothing.
        if (event.xdestroywindow.event == root && held_.erase(event.xdestroywindow.window) > 0)
            gone_ = true;
        break;
    default:
        break;
    }
}

std::vector<DockWindow> DockWindowFinder::find(Display* display, const std::vector<Window>& top_levels)
{
    // Windows in top_levels may be destroyed while the loop runs; their errors land here and the
    // failed reads count as not a dock.
    XErrorTrap trap(display);
    const Atom type_property = atom(display, "_NET_WM_WINDOW_TYPE");
    const Atom dock_type = atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
    auto is_dock = [&](Window window) {
        // The property is a list of types, so the dock type counts at whatever place it stands.
        auto types = read_cardinals(display, window, type_property, XA_ATOM);
        return types && std::find(types->begin(), types->end(), dock_type) != types->end();
    };
    std::map<Window, std::vector<Window>> held;
    std::vector<DockWindow> docks;
    for (Window top : top_levels) {
        auto known = held_.find(top);
        std::vector<Window> inside;
        if (known != held_.end() && !to_read_.contains(top)) {
            // Taking the list out of the old cache is fine because held_ is replaced as a whole
            // after the loop. Top-levels missing from top_levels drop out of the cache the same
            // way.
            inside = std::move(known->second);
        } else if (is_dock(top)) {
            inside.push_back(top);
        } else {
            for (Window child : root_children(display, top)) {
                if (is_dock(child))
                    inside.push_back(child);
            }
        }
        for (Window window : inside)
            docks.push_back({ window, top });
        // An empty list is stored too, so a window without docks is not queried again until an
        // event names it. This follows the loop above because it moves the list away.
        held.emplace(top, std::move(inside));
    }
    held_ = std::move(held);
    to_read_.clear();
    gone_ = false;
    return docks;
}

}
