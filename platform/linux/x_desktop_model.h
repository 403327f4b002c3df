#pragma once
// How an X11 desktop maps onto the window server's terms the frame loop
// reasons in: EWMH window types and states to window layers, client geometry
// and frame extents to window bounds, XRandR monitors and struts to screens
// and visible frames, and the power-supply class to battery state. Plain
// functions over what was read from the server, so tests need no server.

#include "platform/desktop.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// A rectangle in root-window pixels.
struct XRect {
    int64_t x { 0 };
    int64_t y { 0 };
    int64_t width { 0 };
    int64_t height { 0 };

    friend bool operator==(const XRect&, const XRect&) = default;
};

// Left, right, top, bottom, as _NET_FRAME_EXTENTS orders them.
using FrameExtents = std::array<int64_t, 4>;

// The 12 values of _NET_WM_STRUT_PARTIAL (left, right, top, bottom, then the
// start and end of each along its edge); _NET_WM_STRUT gives the first four
// and spans the whole edge.
using StrutPartial = std::array<int64_t, 12>;

// One managed client window as read from the server.
struct XClient {
    uint64_t window { 0 };
    int32_t pid { 0 };
    std::string wm_class;
    std::string title;
    // The client area in root coordinates.
    XRect geometry;
    FrameExtents frame_extents {};
    FrameExtents gtk_frame_extents {};
    // The last component of each _NET_WM_WINDOW_TYPE / _NET_WM_STATE atom
    // name, e.g. "NORMAL", "DOCK", "HIDDEN", "FULLSCREEN", "ABOVE".
    std::vector<std::string> types;
    std::vector<std::string> states;
    bool viewable { false };
    // _NET_WM_DESKTOP; none when unset. 0xFFFFFFFF means every desktop.
    std::optional<uint32_t> desktop;
    std::optional<uint32_t> opacity;
    std::optional<StrutPartial> strut;
    // The top-level window (a child of the root) the client is reparented
    // into, read only where the window manager sets no _NET_FRAME_EXTENTS at
    // all: its rectangle is then the frame the decorations make.
    std::optional<XRect> parent_frame;
};

struct XMonitor {
    XRect rect;
    bool primary { false };
};

// The window's frame: the client area grown by the window manager's
// decorations and shrunk by the client-side shadow GTK draws around itself.
// The decorations are _NET_FRAME_EXTENTS, or, where the window manager sets
// none, what the parent frame adds around the client on each side. A side
// where the parent adds nothing takes the shadow off; a side where it adds a
// title bar or a border keeps the parent's edge, since the decoration shows
// there whatever the client draws inside.
XRect client_frame(const XClient& client);

constexpr double FLOATING_WINDOW_LAYER = 3;
constexpr double DOCK_WINDOW_LAYER = 20;
constexpr double MENU_BAR_WINDOW_LAYER = 24;

// The side a DOCK-type panel is attached to (by its strut, else by where it
// touches its monitor), or none.
enum class PanelEdge : uint8_t {
    Unattached,
    Top,
    Bottom,
    Left,
    Right,
};
PanelEdge panel_edge(const XClient& client, const std::vector<XMonitor>& monitors);

// The EWMH types (the last part of the atom name) of windows that come and go
// in front of the others: splash screens, tooltips, menus, notifications,
// combo lists and drag icons. The window list leaves them out, and the
// overlays stay behind them as behind a panel.
inline constexpr std::array<const char*, 8> TRANSIENT_WINDOW_TYPES { "SPLASH", "TOOLTIP", "MENU", "DROPDOWN_MENU", "POPUP_MENU",
    "NOTIFICATION", "COMBO", "DND" };

// The window layer the rules above the platform see, or none for windows
// that are not listed (the desktop and the transient types above).
std::optional<double> window_layer(const XClient& client, const std::vector<XMonitor>& monitors);

// Whether a client is of a type that stays in front of ordinary windows by
// its nature: a DOCK-type panel at any edge, or one of the transient types.
// The type alone decides; a window kept above or transient for another is
// not of these.
bool stays_in_front(const XClient& client);

// Where the overlays go in the stacking order: directly above or below the
// client `sibling` (the caller stacks them against its frame). The docks that
// show below that place, bottom first, would be covered by the snow: the
// overlays leave their rectangles clear.
struct OverlayPlace {
    uint64_t sibling { 0 };
    bool above { true };
    std::vector<uint64_t> docks_behind;

    friend bool operator==(const OverlayPlace&, const OverlayPlace&) = default;
};

// The overlays' place from _NET_CLIENT_LIST_STACKING (bottom first), each
// client read with its types, states and viewability. The reference is the
// frontmost layer-0 client that shows (viewable, not minimised) and is not
// full screen. The overlays go directly below the lowest client that shows
// and stays in front among those above the reference; with none there,
// directly above the topmost client that shows and is not full screen. So a
// window kept above never decides the place: it lies behind the snow when the
// window manager keeps it below a panel and in front when above. Without a
// layer-0 client, directly below the lowest client that shows and stays in
// front. None (the overlays are simply raised) without a client list, that
// is without a window manager, or with nothing in it that shows.
// Unlisted docks stand in the list where their frames lie among the root's
// children and count as the listed ones do. A dock the window manager stacks
// below its windows (i3's bar below its floating windows, polybar restacked
// above bspwm's root) so lies behind the overlays, which keep the snow in
// front of the windows and leave that dock's rectangle clear.
std::optional<OverlayPlace> overlay_place(const std::optional<std::vector<XClient>>& stacking);

// The root window's children bottom first, followed through the server's
// notifications, so that an event which changes no stacking (a window moved
// or resized in place, as while it is dragged) is told apart without asking
// the server. Out of step (an event names a window it does not know) until
// `reset` gives it the server's order again.
class StackingOrder {
public:
    void reset(std::vector<uint64_t> bottom_first);
    bool in_step() const { return in_step_; }
    const std::vector<uint64_t>& windows() const { return order_; }

    // A child created or reparented to the root: on top of its siblings.
    void added(uint64_t window);
    // A child destroyed or reparented away.
    void removed(uint64_t window);
    // A ConfigureNotify: `window` now lies directly above `below` (0: at the
    // bottom). True when that moved it in the order, or when the event does
    // not fit what is known.
    bool configured(uint64_t window, uint64_t below);
    // A CirculateNotify: `window` went to the top or the bottom. True when
    // that moved it.
    bool circulated(uint64_t window, bool to_top);

private:
    std::vector<uint64_t> order_;
    bool in_step_ { false };
};

// The monitors whose menu bar is listed: every monitor that no viewable
// full-screen window of the current desktop covers. X11 has no menu bar; what
// its presence tells the rules above (this screen shows no full-screen
// window) is asked directly, so a desktop with only a bottom or side panel
// shows one on every monitor and a top panel is a floating window.
std::vector<XMonitor> menu_bar_monitors(const std::vector<XClient>& clients, const std::vector<XMonitor>& monitors,
    std::optional<uint32_t> current_desktop);

// The panel that plays the Dock: the first DOCK-type client on a bottom or
// side edge that reserves a strut; where none does, the first DOCK-type
// client that touches a monitor's bottom, left or right edge without one (a
// launcher panel or a dock that reserves no strip). Only the dock type
// qualifies: the Dock's process has its other windows left out of piles and
// pauses, so an ordinary window at the edge must never be taken.
const XClient* find_dock_panel(const std::vector<XClient>& clients, const std::vector<XMonitor>& monitors);

// Docks that hide themselves do it by unmapping, by moving off the screen or
// by shrinking to a sliver along their edge. A dock shows while it is mapped
// and not minimised and its frame reaches more than DOCK_SLIVER_PIXELS into a
// monitor both ways.
constexpr int64_t DOCK_SLIVER_PIXELS = 8;
bool dock_shows(const XClient& dock, const std::vector<XMonitor>& monitors);

bool has_entry(const std::vector<std::string>& names, const char* name);

// What the client's _NET_WM_STATE says of its size: full screen before
// maximised (a maximised window made full screen keeps both maximised
// states), maximised only both ways.
WindowSizing window_sizing(const XClient& client);

// Whether the client shows on the current desktop: mapped, not minimised and
// on that desktop (or on every desktop).
bool client_on_screen(const XClient& client, std::optional<uint32_t> current_desktop);

// Opacity 0..0xFFFFFFFF as alpha 0..1; an unset opacity is opaque.
double alpha_from_opacity(std::optional<uint32_t> opacity);

// Monitors in the order screens are reported: the primary first, the others
// by position (left to right, then top to bottom).
std::vector<XMonitor> order_monitors(std::vector<XMonitor> monitors);

// The screens in points (root pixels over `scale`, which every screen gets as
// its backing scale): frames with the origin at the bottom left of the first
// monitor and y upwards; visible frames less every strut that reaches into
// the monitor, or, when no client reserves a strut, less what the work area
// leaves out.
std::vector<ScreenInfo> screens_from_monitors(const std::vector<XMonitor>& monitors, const std::vector<StrutPartial>& struts,
    std::optional<XRect> work_area, XRect root, double scale = 1.0);

// A root rectangle in global points: origin at the top left of the first
// monitor, root pixels over `scale`.
PointRect global_points(const XRect& rect, const std::vector<XMonitor>& monitors, double scale = 1.0);

// The desktop's scale as GTK windows follow it: GDK_SCALE when set (GTK takes
// the whole number it starts with; 0 or none is 1), else the desktop's own
// setting (XSETTINGS "Gdk/WindowScalingFactor"), else 1.
double desktop_scale(const char* gdk_scale_variable, std::optional<int64_t> window_scaling_factor);

// The integer setting `name` from the value of the XSETTINGS manager's
// _XSETTINGS_SETTINGS property; none when absent, of another type or the
// bytes are malformed.
std::optional<int64_t> xsettings_integer(std::span<const uint8_t> settings, std::string_view name);

// Battery state from a power-supply class folder (normally
// /sys/class/power_supply): on battery when a battery discharges and no mains
// supply is online.
bool on_battery_power(const std::filesystem::path& power_supply_root);

}
