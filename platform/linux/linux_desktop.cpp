// The X11 desktop read over the window scan's own connection.

#include "platform/linux/linux_desktop.h"

#include "base/clock.h"
#include "base/numbers.h"
#include "platform/linux/bus_watcher.h"

#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>

namespace tovrin {

namespace {

// The session lock and the power profile come over D-Bus, asked on the bus
// watcher's thread this often; frames read the last answer.
constexpr std::chrono::milliseconds BUS_REFRESH { 2000 };

constexpr std::string_view DOCK_BUNDLE_ID = "com.apple.dock";

// Cuts the standard prefix, so "_NET_WM_WINDOW_TYPE_DOCK" becomes "DOCK" and
// "_NET_WM_STATE_FULLSCREEN" becomes "FULLSCREEN". A name with neither prefix is returned whole.
// The checks for "DOCK" and "DIALOG" below rely on this short form.
std::string last_component(const char* atom_name)
{
    std::string name = atom_name;
    for (const char* prefix : { "_NET_WM_WINDOW_TYPE_", "_NET_WM_STATE_" }) {
        std::string_view p = prefix;
        if (name.starts_with(p))
            return name.substr(p.size());
    }
    return name;
}

// A missing property, or one with fewer than four values, gives four zeros, and values past the
// fourth are ignored. Each one is capped at INT32_MAX, so 4294967295 becomes 2147483647.
FrameExtents extents_from(const std::optional<std::vector<unsigned long>>& values)
{
    FrameExtents extents {};
    if (values && values->size() >= 4) {
        for (size_t i = 0; i < 4; ++i)
            extents[i] = static_cast<int64_t>(std::min<unsigned long>((*values)[i], INT32_MAX));
    }
    return extents;
}

}

// The once flag lets whichever thread first asks for a bus reading start the watcher. Destroying
// the watcher cancels a read in progress and joins its thread.
struct LinuxDesktop::BusState {
    std::once_flag watcher_started;
    std::unique_ptr<BusWatcher> watcher;
};

// On failure the result is null and `error` names the display; on success `error` is left as it
// was.
std::unique_ptr<LinuxDesktop> LinuxDesktop::open(LinuxDesktopConfig config, std::string& error)
{
    DisplayHandle display = open_x_display(config.display_name);
    if (!display) {
        error = "can't open display " + x_display_name(config.display_name);
        return nullptr;
    }
    return std::unique_ptr<LinuxDesktop>(new LinuxDesktop(std::move(display), std::move(config)));
}

LinuxDesktop::LinuxDesktop(DisplayHandle display, LinuxDesktopConfig config)
    : display_(std::move(display))
    , config_(std::move(config))
    , bus_(std::make_unique<BusState>())
{
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Asking for client ids came with version 1.2 of the X-Resource extension, so 1.2 and 2.0 pass
    // while 1.1 does not. Without it read_pid() goes straight to the window's own property.
    have_xres_ = XResQueryExtension(d, &event_base, &error_base) && XResQueryVersion(d, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
    have_screen_saver_ = XScreenSaverQueryExtension(d, &event_base, &error_base);
    have_dpms_ = DPMSQueryExtension(d, &event_base, &error_base) && DPMSCapable(d);
    // RandR has to be the last of these queries. They all write to the same event_base, and the
    // value stored in randr_event_base_ below must be RandR's.
    have_randr_ = XRRQueryExtension(d, &event_base, &error_base);
    scale_ = read_desktop_scale(d);
    // The window list is kept from events: the root's children and
    // properties (frames moved, mapped, restacked; the client lists, the
    // current desktop, the work area) and, below, each listed client's own.
    XSelectInput(d, root_, SubstructureNotifyMask | StructureNotifyMask | PropertyChangeMask);
    if (have_randr_) {
        randr_event_base_ = event_base;
        XRRSelectInput(d, root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
}

// Defined here, where BusState is a complete type, because the unique_ptr needs that to delete it.
LinuxDesktop::~LinuxDesktop() = default;

// Asks RandR for the active monitors. Without RandR, or when it reports none, one primary monitor
// covering the whole X screen stands in, so order_monitors() is given at least one entry.
std::vector<XMonitor> LinuxDesktop::read_monitors()
{
    Display* d = display_.get();
    std::vector<XMonitor> monitors;
    if (have_randr_) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d, root_, True, &count);
        for (int i = 0; info && i < count; ++i)
            monitors.push_back(XMonitor { { info[i].x, info[i].y, info[i].width, info[i].height }, info[i].primary != 0 });
        if (info)
            XRRFreeMonitors(info);
    }
    if (monitors.empty()) {
        Screen* screen = DefaultScreenOfDisplay(d);
        monitors.push_back(XMonitor { { 0, 0, WidthOfScreen(screen), HeightOfScreen(screen) }, true });
    }
    return order_monitors(std::move(monitors));
}

std::vector<XMonitor> LinuxDesktop::monitors()
{
    std::lock_guard guard(lock_);
    refresh();
    return monitors_;
}

double LinuxDesktop::scale()
{
    std::lock_guard guard(lock_);
    refresh();
    return scale_;
}

// XNextRequest gives the serial number the next request will carry, so a next serial of 43 means
// 42 requests have gone out.
uint64_t LinuxDesktop::requests_sent()
{
    std::lock_guard guard(lock_);
    return XNextRequest(display_.get()) - 1;
}

namespace {

// The client properties the window list is made of; others (titles, icons)
// change often and matter to no scan.
constexpr const char* CLIENT_PROPERTIES[] = { "_NET_FRAME_EXTENTS", "_GTK_FRAME_EXTENTS", "_NET_WM_STATE", "_NET_WM_DESKTOP",
    "_NET_WM_WINDOW_OPACITY", "_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL", "_NET_WM_WINDOW_TYPE", "WM_CLASS", "_NET_WM_PID" };

// The window an event is about (not the one it was reported to).
Window subject_of(const XEvent& event)
{
    // With SubstructureNotifyMask on the root, xany.window holds the root for a child's event. The
    // window that moved or changed is in the `window` field of each event's own structure.
    switch (event.type) {
    case ConfigureNotify:
        return event.xconfigure.window;
    case MapNotify:
        return event.xmap.window;
    case UnmapNotify:
        return event.xunmap.window;
    case ReparentNotify:
        return event.xreparent.window;
    case DestroyNotify:
        return event.xdestroywindow.window;
    case GravityNotify:
        return event.xgravity.window;
    case CirculateNotify:
        return event.xcirculate.window;
    default:
        return event.xany.window;
    }
}

}

// The argument may be a client's own window or the frame around it, and both are compared. The
// walk doesn't stop at the first match, since several clients can share one frame.
void LinuxDesktop::mark_frame_stale(Window frame)
{
    for (auto& [window, known] : known_) {
        if (known.frame == frame || window == frame)
            known.stale = true;
    }
}

// Marks what an event has made out of date and leaves the reading to refresh(). Fifty moves of one
// window between two scans therefore cost a single reread of that window.
void LinuxDesktop::handle_event(const XEvent& event)
{
    Display* d = display_.get();
    if (have_randr_ && (event.type == randr_event_base_ + RRScreenChangeNotify || event.type == randr_event_base_ + RRNotify)) {
        // XRRUpdateConfiguration wants a pointer it may write through, hence the copy. It brings
        // Xlib's own screen size up to date, which WidthOfScreen and HeightOfScreen return in
        // read_monitors() and screens().
        XEvent copy = event;
        XRRUpdateConfiguration(&copy);
        monitors_stale_ = true;
        return;
    }
    if (event.type == PropertyNotify) {
        const XPropertyEvent& property = event.xproperty;
        if (property.window == root_) {
            if (property.atom == atom(d, "_NET_CLIENT_LIST") || property.atom == atom(d, "_NET_CLIENT_LIST_STACKING")) {
                lists_stale_ = true;
                // A dock counts as unlisted only by comparison with these lists, so a change in
                // them can move a dock into or out of unlisted_docks_.
                docks_stale_ = true;
            } else if (property.atom == atom(d, "_NET_CURRENT_DESKTOP") || property.atom == atom(d, "_NET_WORKAREA"))
                root_values_stale_ = true;
            return;
        }
        // Events can still arrive for a window that has left the lists; there is no entry to mark
        // for it.
        auto found = known_.find(property.window);
        if (found == known_.end())
            return;
        // A property outside this table leaves the kept client as it is. Titles need no mark
        // because application_windows() reads them afresh.
        for (const char* name : CLIENT_PROPERTIES) {
            if (property.atom == atom(d, name)) {
                found->second.stale = true;
                // Type, class and pid are otherwise read once per window.
                if (property.atom == atom(d, "_NET_WM_WINDOW_TYPE") || property.atom == XA_WM_CLASS || property.atom == atom(d, "_NET_WM_PID"))
                    static_info_.erase(property.window);
                break;
            }
        }
        return;
    }
    switch (event.type) {
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
    case ReparentNotify:
    case DestroyNotify:
    case GravityNotify:
    case CirculateNotify: {
        Window subject = subject_of(event);
        // A change of the root window itself means the X screen was resized. This catches it on
        // servers without RandR too.
        if (subject == root_) {
            monitors_stale_ = true;
            return;
        }
        // A child of the root came or was given a child: a dock the window
        // manager does not list may have come with it.
        dock_finder_.follow(event, root_);
        if (dock_finder_.stale())
            docks_stale_ = true;
        // A client's own window, or the frame around one (the window
        // manager moves frames; the client inside gets no event of its own).
        mark_frame_stale(subject);
        return;
    }
    default:
        return;
    }
}

Window LinuxDesktop::top_level_of(Window window)
{
    XErrorTrap trap(display_.get());
    // The qualified name is needed because this member hides the free function it calls. A result
    // of 0 falls back to the window itself, which read_client() takes to mean that there is no
    // separate frame to measure.
    Window top = tovrin::top_level_of(display_.get(), window);
    return top != 0 ? top : window;
}

void LinuxDesktop::drain_events()
{
    Display* d = display_.get();
    // XPending doesn't wait for events, and XNextEvent is called only when one is queued, so
    // draining returns as soon as the queue is empty.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle_event(event);
    }
}

// Brings the kept state up to date: events first, then whichever parts they marked stale. With
// nothing marked, the cached values stand. It takes no lock itself, so callers must hold lock_.
// Lists come before clients because the last loop reads the windows that the lists have just
// added.
void LinuxDesktop::refresh()
{
    Display* d = display_.get();
    drain_events();
    // Events that arrive while the reads below wait for their replies stay in Xlib's queue. The
    // next drain finds them and marks the state stale again.
    if (monitors_stale_) {
        monitors_stale_ = false;
        monitors_ = read_monitors();
        // A new scale comes with new screens, as GTK's does.
        scale_ = read_desktop_scale(d);
    }
    if (root_values_stale_) {
        root_values_stale_ = false;
        // Cleared first, so that a property which has been removed leaves no desktop instead of
        // the old one.
        current_desktop_.reset();
        if (auto current = read_cardinals(d, root_, atom(d, "_NET_CURRENT_DESKTOP"), XA_CARDINAL); current && !current->empty())
            current_desktop_ = static_cast<uint32_t>((*current)[0]);
        work_area_ = read_cardinals(d, root_, atom(d, "_NET_WORKAREA"), XA_CARDINAL);
    }
    if (lists_stale_ || docks_stale_) {
        if (lists_stale_) {
            auto clients = read_cardinals(d, root_, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
            auto stacking = read_cardinals(d, root_, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
            // Either property is enough, even an empty one: an empty list is a window manager with
            // no windows, while two missing properties mean that nobody keeps the lists.
            window_manager_lists_ = clients.has_value() || stacking.has_value();
            client_list_ = clients.value_or(std::vector<unsigned long> {});
            stacking_list_ = stacking.value_or(std::vector<unsigned long> {});
        }
        lists_stale_ = false;
        // The two lists can differ for a moment while a window opens or closes, so a window in
        // either one counts as listed.
        std::set<uint64_t> listed(client_list_.begin(), client_list_.end());
        listed.insert(stacking_list_.begin(), stacking_list_.end());
        if (docks_stale_) {
            docks_stale_ = false;
            // Only a window manager keeps docks out of lists it publishes;
            // without one nothing is looked for.
            unlisted_docks_.clear();
            if (window_manager_lists_) {
                for (const DockWindow& dock : dock_finder_.find(d, root_children(d, root_))) {
                    if (!listed.contains(dock.window))
                        unlisted_docks_.push_back(dock);
                }
            }
        }
        std::set<uint64_t> followed = listed;
        for (const DockWindow& dock : unlisted_docks_)
            followed.insert(dock.window);
        for (uint64_t window : followed) {
            // A window already followed keeps its event selection and its last reading, so a
            // change of the lists costs requests only for the newcomers.
            if (known_.contains(window))
                continue;
            // Events first, then the first read: no change can fall between.
            XErrorTrap trap(d);
            XSelectInput(d, static_cast<Window>(window), StructureNotifyMask | PropertyChangeMask);
            known_.emplace(window, KnownClient {});
        }
        // Forget what we knew about windows that are gone.
        std::erase_if(known_, [&](const auto& entry) { return !followed.contains(entry.first); });
        // X window ids can be used again. A class and pid left behind here could be taken for
        // those of a later window with the same number.
        std::erase_if(static_info_, [&](const auto& entry) { return !followed.contains(entry.first); });
    }
    for (auto& [window, known] : known_) {
        if (!known.stale)
            continue;
        known.stale = false;
        // The frame is kept beside the client because mark_frame_stale() matches later events
        // against it. For a window that has been destroyed read_client() gives no value, and
        // read_snapshot() passes over the entry until the lists drop it.
        known.frame = top_level_of(static_cast<Window>(window));
        known.client = read_client(static_cast<Window>(window), known.frame);
    }
}

// Returns one short name per atom, in the same order. An atom keeps its name for as long as the
// server runs, so each is asked for once and then taken from the cache. One whose name can't be
// had becomes an empty string, which is cached as well.
std::vector<std::string> LinuxDesktop::atom_names(const std::vector<unsigned long>& atoms)
{
    std::vector<std::string> names;
    for (unsigned long value : atoms) {
        auto found = atom_name_cache_.find(value);
        if (found == atom_name_cache_.end()) {
            XErrorTrap trap(display_.get());
            char* name = XGetAtomName(display_.get(), value);
            std::string text = name ? last_component(name) : std::string();
            if (name)
                XFree(name);
            found = atom_name_cache_.emplace(value, text).first;
        }
        names.push_back(found->second);
    }
    return names;
}

// Prefers the process id the X server knows for the client's connection over _NET_WM_PID, which
// the client writes about itself. Returns 0 when neither gives a usable number.
int32_t LinuxDesktop::read_pid(Window window)
{
    Display* d = display_.get();
    if (have_xres_) {
        XResClientIdSpec spec { window, XRES_CLIENT_ID_PID_MASK };
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
            int32_t pid = 0;
            for (long i = 0; i < count; ++i) {
                if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
                    pid_t found = XResGetClientPid(&values[i]);
                    if (found > 0)
                        pid = found;
                }
            }
            XResClientIdsDestroy(count, values);
            if (pid > 0)
                return pid;
        }
    }
    auto values = read_cardinals(d, window, atom(d, "_NET_WM_PID"), XA_CARDINAL);
    // A value above INT32_MAX would turn negative in the cast, so it is treated as unknown.
    if (values && !values->empty() && (*values)[0] <= INT32_MAX)
        return static_cast<int32_t>((*values)[0]);
    return 0;
}

// Gathers what the scans need to know about one window, or nothing if it can't be queried, as when
// it has closed in the meantime. Geometry, states, desktop and opacity are read on each call,
// while pid, class and types come from static_info_ after the first.
std::optional<XClient> LinuxDesktop::read_client(Window window, Window frame)
{
    Display* d = display_.get();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes))
        return std::nullopt;
    XClient client;
    client.window = window;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    // The position in the attributes is relative to the parent, which is often the window
    // manager's frame. Translating the window's own origin gives root coordinates: a client at 4,
    // 28 inside a borderless frame at 100, 50 comes out at 104, 78.
    if (!XTranslateCoordinates(d, window, root_, 0, 0, &root_x, &root_y, &child))
        return std::nullopt;
    client.geometry = { root_x, root_y, attributes.width, attributes.height };
    client.viewable = attributes.map_state == IsViewable;

    auto cached = static_info_.find(window);
    // Filled once per window. handle_event() erases the entry when one of these properties
    // changes, and refresh() does when the window is no longer followed.
    if (cached == static_info_.end()) {
        StaticInfo info;
        info.pid = read_pid(window);
        XClassHint hint {};
        if (XGetClassHint(d, window, &hint)) {
            if (hint.res_class)
                info.wm_class = hint.res_class;
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
        }
        if (auto types = read_cardinals(d, window, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM))
            info.types = atom_names(*types);
        cached = static_info_.emplace(window, std::move(info)).first;
    }
    client.pid = cached->second.pid;
    client.wm_class = cached->second.wm_class;
    client.types = cached->second.types;

    auto frame_extents = read_cardinals(d, window, atom(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
    client.frame_extents = extents_from(frame_extents);
    // Extents that are present but all zero count as an answer, and the frame isn't measured then.
    // This branch is for a missing property and a client that sits inside another window.
    if (!frame_extents && frame != 0 && frame != window) {
        // No word from the window manager: its frame is the window it put the client in.
        client.parent_frame = outer_rect(d, frame);
    }
    client.gtk_frame_extents = extents_from(read_cardinals(d, window, atom(d, "_GTK_FRAME_EXTENTS"), XA_CARDINAL));
    if (auto states = read_cardinals(d, window, atom(d, "_NET_WM_STATE"), XA_ATOM))
        client.states = atom_names(*states);
    if (auto desktop = read_cardinals(d, window, atom(d, "_NET_WM_DESKTOP"), XA_CARDINAL); desktop && !desktop->empty())
        client.desktop = static_cast<uint32_t>((*desktop)[0]);
    if (auto opacity = read_cardinals(d, window, atom(d, "_NET_WM_WINDOW_OPACITY"), XA_CARDINAL); opacity && !opacity->empty())
        client.opacity = static_cast<uint32_t>((*opacity)[0]);
    // Struts are asked for on docks alone, which spares other windows up to two round trips. In
    // consequence, space reserved by a window of another type doesn't reach screens().
    if (has_entry(client.types, "DOCK")) {
        auto strut = read_cardinals(d, window, atom(d, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL);
        // The first four values are the widths reserved at the left, right, top and bottom. The
        // other eight are a start and an end along each of those edges, in the same order.
        if (strut && strut->size() >= 12) {
            StrutPartial values {};
            for (size_t i = 0; i < 12; ++i)
                values[i] = static_cast<int64_t>(std::min<unsigned long>((*strut)[i], INT32_MAX));
            client.strut = values;
        } else if (auto plain = read_cardinals(d, window, atom(d, "_NET_WM_STRUT"), XA_CARDINAL); plain && plain->size() >= 4) {
            // The older property has just the four widths. A panel giving 0, 0, 32, 0 keeps those
            // and gets the pair 0 and 2147483647 for each edge, which the loop over 4, 6, 8 and 10
            // fills in.
            StrutPartial values {};
            for (size_t i = 0; i < 4; ++i)
                values[i] = static_cast<int64_t>(std::min<unsigned long>((*plain)[i], INT32_MAX));
            // A plain strut spans its whole edge.
            for (size_t i = 4; i < 12; i += 2)
                values[i + 1] = INT32_MAX;
            client.strut = values;
        }
    }
    return client;
}

// Copies the refreshed state into one consistent set for a single query. The caller must hold
// lock_. Clients come in the order of the chosen list, with unlisted docks at the end.
LinuxDesktop::Snapshot LinuxDesktop::read_snapshot(const char* list_property)
{
    refresh();
    Snapshot snapshot;
    snapshot.monitors = monitors_;
    snapshot.current_desktop = current_desktop_;
    // The name only chooses between the two kept lists and no property is read here. Anything but
    // "_NET_CLIENT_LIST" selects the stacking order.
    const auto& windows = std::string_view(list_property) == "_NET_CLIENT_LIST" ? client_list_ : stacking_list_;
    for (unsigned long window : windows) {
        // A window whose last read failed has an entry without a client and is left out.
        auto found = known_.find(window);
        if (found != known_.end() && found->second.client)
            snapshot.clients.push_back(*found->second.client);
    }
    // Docks stay in front of ordinary windows by their nature, so the ones
    // the window manager does not list go on top.
    for (const DockWindow& dock : unlisted_docks_) {
        auto found = known_.find(dock.window);
        if (found != known_.end() && found->second.client)
            snapshot.clients.push_back(*found->second.client);
    }
    return snapshot;
}

namespace {

// The caller decides on_screen because the rules differ: the two window lists weigh the client
// against the current desktop, while window_info() goes by whether the window is viewable.
WindowRecord record_for(const XClient& client, double layer, const std::vector<XMonitor>& monitors, double scale, bool on_screen)
{
    WindowRecord record;
    record.number = static_cast<int64_t>(client.window);
    record.owner_pid = client.pid;
    record.owner_name = client.wm_class;
    record.layer = layer;
    record.alpha = alpha_from_opacity(client.opacity);
    record.bounds = global_points(client_frame(client), monitors, scale);
    record.on_screen = on_screen;
    record.sizing = window_sizing(client);
    return record;
}

}

// Builds the list from front to back: menu bars, then docks the window manager doesn't list, then
// the other clients from the top of the stack down.
std::optional<std::vector<WindowRecord>> LinuxDesktop::on_screen_windows()
{
    std::lock_guard guard(lock_);
    Snapshot snapshot = read_snapshot("_NET_CLIENT_LIST_STACKING");
    std::vector<WindowRecord> records;
    // The made-up menu bars lie in front of every window, as the window
    // server lists its own: a line along the top of each monitor that shows
    // no full-screen window, numbered below zero where no X window is.
    std::vector<XMonitor> menu_bars = menu_bar_monitors(snapshot.clients, snapshot.monitors, snapshot.current_desktop);
    for (size_t k = 0; k < menu_bars.size(); ++k) {
        WindowRecord record;
        // The first menu bar gets -1, the second -2. X ids are positive, so the two can't collide,
        // and window_info() turns these numbers away.
        record.number = -1 - static_cast<int64_t>(k);
        record.layer = MENU_BAR_WINDOW_LAYER;
        record.bounds = global_points(XRect { menu_bars[k].rect.x, menu_bars[k].rect.y, menu_bars[k].rect.width, 0 }, snapshot.monitors, scale_);
        record.on_screen = true;
        records.push_back(record);
    }
    // The stacking list runs from bottom to top, so it is walked backwards. The unlisted docks
    // were appended last and therefore come out first.
    for (auto it = snapshot.clients.rbegin(); it != snapshot.clients.rend(); ++it) {
        const XClient& client = *it;
        if (!client_on_screen(client, snapshot.current_desktop))
            continue;
        // A client without a layer is dropped here, whereas all_windows() keeps it at layer 0.
        std::optional<double> layer = window_layer(client, snapshot.monitors);
        if (!layer)
            continue;
        records.push_back(record_for(client, *layer, snapshot.monitors, scale_, true));
    }
    return records;
}

// Keeps clients that are not on screen and marks them so, in the order of _NET_CLIENT_LIST. The
// made-up menu bars are not part of this list.
std::optional<std::vector<WindowRecord>> LinuxDesktop::all_windows()
{
    std::lock_guard guard(lock_);
    Snapshot snapshot = read_snapshot("_NET_CLIENT_LIST");
    std::vector<WindowRecord> records;
    for (const XClient& client : snapshot.clients) {
        double layer = window_layer(client, snapshot.monitors).value_or(0.0);
        records.push_back(record_for(client, layer, snapshot.monitors, scale_, client_on_screen(client, snapshot.current_desktop)));
    }
    return records;
}

std::optional<WindowRecord> LinuxDesktop::window_info(int64_t number)
{
    // X window ids are positive and fit in 32 bits. Other numbers are refused before the cast,
    // including the -1 and -2 of the menu bars.
    if (number <= 0 || static_cast<uint64_t>(number) > UINT32_MAX)
        return std::nullopt;
    std::lock_guard guard(lock_);
    // Asks the server directly instead of looking in known_, so it also answers for windows in
    // neither list and doesn't depend on a refresh.
    std::optional<XClient> client = read_client(static_cast<Window>(number), top_level_of(static_cast<Window>(number)));
    if (!client)
        return std::nullopt;
    std::vector<XMonitor> monitors = read_monitors();
    double layer = window_layer(*client, monitors).value_or(0.0);
    return record_for(*client, layer, monitors, scale_, client->viewable);
}

bool LinuxDesktop::process_trusted()
{
    // Window types and states come from the window manager, which answers anyone.
    return true;
}

std::optional<std::string> LinuxDesktop::read_title(Window window)
{
    Display* d = display_.get();
    // The UTF-8 title is preferred, and the older WM_NAME is asked for only when that one yields
    // nothing.
    if (auto title = read_text(d, window, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING")))
        return title;
    return read_text(d, window, XA_WM_NAME, XA_STRING);
}

// Lists the on-screen windows of one process. A process without any gets an empty list, not a
// missing one.
std::optional<std::vector<AxWindow>> LinuxDesktop::application_windows(int32_t pid, double)
{
    std::lock_guard guard(lock_);
    Snapshot snapshot = read_snapshot("_NET_CLIENT_LIST_STACKING");
    std::vector<AxWindow> windows;
    // Front first, like an application's own window list.
    for (auto it = snapshot.clients.rbegin(); it != snapshot.clients.rend(); ++it) {
        const XClient& client = *it;
        if (client.pid != pid || !client_on_screen(client, snapshot.current_desktop))
            continue;
        AxWindow window;
        window.frame = global_points(client_frame(client), snapshot.monitors, scale_);
        window.subrole = has_entry(client.types, "DIALOG") ? "AXDialog" : "AXStandardWindow";
        window.title = read_title(static_cast<Window>(client.window)).value_or("");
        windows.push_back(std::move(window));
    }
    return windows;
}

// Answers for the dock's id alone, with the pid of the panel that plays its part. Any other id
// gives -1, and so does a missing panel or one whose pid is unknown.
int32_t LinuxDesktop::pid_for_bundle_id(std::string_view bundle_id)
{
    if (bundle_id != DOCK_BUNDLE_ID)
        return -1;
    std::lock_guard guard(lock_);
    Snapshot snapshot = read_snapshot("_NET_CLIENT_LIST");
    const XClient* dock = find_dock_panel(snapshot.clients, snapshot.monitors);
    return dock && dock->pid > 0 ? dock->pid : -1;
}

// Follows the link the kernel keeps for each process. The result is empty if the process has ended
// or its link may not be read, and the error_code overload reports that without throwing. Linux
// adds " (deleted)" to the path when the program's file has been removed while it runs.
std::string LinuxDesktop::executable_path(int32_t pid)
{
    if (pid <= 0)
        return {};
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : path.string();
}

std::vector<std::string> LinuxDesktop::regular_application_ids()
{
    std::lock_guard guard(lock_);
    Snapshot snapshot = read_snapshot("_NET_CLIENT_LIST");
    std::set<std::string> ids;
    for (const XClient& client : snapshot.clients) {
        // A client without a layer fails this comparison too, since an empty optional doesn't
        // equal 0.0. The set folds several windows of one application into one id and leaves the
        // ids sorted.
        if (!client.wm_class.empty() && window_layer(client, snapshot.monitors) == 0.0)
            ids.insert(client.wm_class);
    }
    return { ids.begin(), ids.end() };
}

std::vector<ScreenInfo> LinuxDesktop::screens()
{
    std::lock_guard guard(lock_);
    Display* d = display_.get();
    Snapshot snapshot = read_snapshot("_NET_CLIENT_LIST");
    std::vector<StrutPartial> struts;
    for (const XClient& client : snapshot.clients) {
        // A panel that is not viewable right now reserves no space.
        if (client.strut && client.viewable)
            struts.push_back(*client.strut);
    }
    std::optional<XRect> work_area;
    if (const auto& area = work_area_; area && area->size() >= 4) {
        size_t desktop = snapshot.current_desktop.value_or(0);
        // The property holds four numbers per desktop. Desktop 2 needs at least twelve and starts
        // at index 8; if the window manager published only four, the first group is used for it.
        size_t index = area->size() >= (desktop + 1) * 4 ? desktop * 4 : 0;
        work_area = XRect { static_cast<int64_t>((*area)[index]), static_cast<int64_t>((*area)[index + 1]),
            static_cast<int64_t>((*area)[index + 2]), static_cast<int64_t>((*area)[index + 3]) };
    }
    Screen* screen = DefaultScreenOfDisplay(d);
    XRect root { 0, 0, WidthOfScreen(screen), HeightOfScreen(screen) };
    return screens_from_monitors(snapshot.monitors, struts, work_area, root, scale_);
}

std::optional<PointRect> LinuxDesktop::tile_list_frame(double)
{
    std::lock_guard guard(lock_);
    Snapshot snapshot = read_snapshot("_NET_CLIENT_LIST");
    const XClient* dock = find_dock_panel(snapshot.clients, snapshot.monitors);
    // There is no frame to give when no panel is found, or when one is found but dock_shows()
    // rejects it.
    if (!dock || !dock_shows(*dock, snapshot.monitors))
        return std::nullopt;
    return global_points(client_frame(*dock), snapshot.monitors, scale_);
}

std::optional<nlohmann::json> LinuxDesktop::dock_defaults()
{
    // A panel keeps no preferences we could read; the record is empty.
    return nlohmann::json::object();
}

// Runs without lock_ and doesn't wait for the bus. Until the watcher's first read has finished, or
// when the bus is turned off in the config, both fields are false.
BusReading LinuxDesktop::bus_reading()
{
    if (!config_.use_system_bus)
        return BusReading {};
    BusState& bus = *bus_;
    // The thread starts with the first question, not with the desktop. Callers that arrive
    // together wait here until the one watcher has been constructed.
    std::call_once(bus.watcher_started, [&] { bus.watcher = std::make_unique<BusWatcher>(system_bus_source(), BUS_REFRESH); });
    return bus.watcher->reading();
}

bool LinuxDesktop::screen_locked() { return bus_reading().locked; }

bool LinuxDesktop::display_asleep()
{
    std::lock_guard guard(lock_);
    if (!have_dpms_)
        return false;
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(display_.get(), &level, &enabled))
        return false;
    // Standby, suspend and off all count as asleep. The level means nothing while power management
    // is disabled, so `enabled` is checked as well.
    return enabled && level != DPMSModeOn;
}

bool LinuxDesktop::screen_saver_running()
{
    std::lock_guard guard(lock_);
    if (!have_screen_saver_)
        return false;
    XScreenSaverInfo info {};
    if (!XScreenSaverQueryInfo(display_.get(), root_, &info))
        return false;
    return info.state == ScreenSaverOn;
}

double LinuxDesktop::seconds_since_last_input()
{
    std::lock_guard guard(lock_);
    // Asked for even while the scans pause: events never pile up unread.
    drain_events();
    // Without the extension, or when the query fails, the answer is 0, as if there had been input
    // just now.
    if (!have_screen_saver_)
        return 0.0;
    XScreenSaverInfo info {};
    if (!XScreenSaverQueryInfo(display_.get(), root_, &info))
        return 0.0;
    // The server counts in milliseconds, so an idle value of 2500 gives 2.5 seconds.
    return static_cast<double>(info.idle) / 1000.0;
}

std::optional<PointPosition> LinuxDesktop::pointer()
{
    std::lock_guard guard(lock_);
    Window root_return = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // The query returns False when the pointer is on another X screen, where these coordinates
    // would have no meaning.
    if (!XQueryPointer(display_.get(), root_, &root_return, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return std::nullopt;
    // Makes monitors_ and scale_ current before the conversion below, which passes the position as
    // a rectangle without size.
    refresh();
    PointRect point = global_points(XRect { root_x, root_y, 0, 0 }, monitors_, scale_);
    return PointPosition { point.x, point.y };
}

bool LinuxDesktop::shift_down()
{
    std::lock_guard guard(lock_);
    Window root_return = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_.get(), root_, &root_return, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return false;
    // The mask comes with the same reply as the pointer's position and holds the modifiers in
    // force at that moment, for either Shift key.
    return (mask & ShiftMask) != 0;
}

PowerState LinuxDesktop::power()
{
    PowerState state;
    state.on_battery = on_battery_power(config_.power_supply_root);
    // Taken from the watcher's last answer, so this may lag behind a change of profile by about
    // one refresh interval.
    state.low_power_mode = bus_reading().power_saver;
    return state;
}

bool LinuxDesktop::reduce_motion()
{
    // False until follow_reduce_motion() has created the setting.
    return reduce_motion_setting_ && reduce_motion_setting_->reduce_motion();
}

void LinuxDesktop::follow_reduce_motion()
{
    // Calling this again keeps the existing setting object.
    if (!reduce_motion_setting_)
        reduce_motion_setting_ = std::make_unique<ReduceMotionSetting>();
}

int64_t LinuxDesktop::os_major_version()
{
    // Not macOS: the rules keyed to its versions take their defaults.
    return 0;
}

std::optional<bool> LinuxDesktop::screen_watched()
{
    // X11 has no way to tell that the screen is being shared.
    return std::nullopt;
}

}
