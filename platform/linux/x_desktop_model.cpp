// The X11 desktop in the window server's terms: layers, bounds, screens and
// power, from values read off the server.

#include "platform/linux/x_desktop_model.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tovrin {

namespace {

// Ranges are half-open, so 0..100 and 100..200 touch without overlapping. A caller holding an
// inclusive end adds 1 to it first.
bool overlaps(int64_t start, int64_t end, int64_t other_start, int64_t other_end)
{
    return start < other_end && other_start < end;
}

// The monitor that holds the centre of `rect`, else the first it overlaps.
const XMonitor* monitor_of(const XRect& rect, const std::vector<XMonitor>& monitors)
{
    // The centre decides first, so a window straddling two monitors belongs to the one holding its
    // middle, whatever the list order.
    int64_t cx = rect.x + rect.width / 2;
    int64_t cy = rect.y + rect.height / 2;
    for (const XMonitor& monitor : monitors) {
        const XRect& m = monitor.rect;
        if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height)
            return &monitor;
    }
    // Reached when the centre lies on no monitor, as for a window pushed mostly off the screen.
    // List order then decides between several that overlap.
    for (const XMonitor& monitor : monitors) {
        const XRect& m = monitor.rect;
        if (overlaps(rect.x, rect.x + rect.width, m.x, m.x + m.width) && overlaps(rect.y, rect.y + rect.height, m.y, m.y + m.height))
            return &monitor;
    }
    return nullptr;
}

bool has_transient_type(const XClient& client)
{
    return std::any_of(TRANSIENT_WINDOW_TYPES.begin(), TRANSIENT_WINDOW_TYPES.end(),
        [&](const char* type) { return has_entry(client.types, type); });
}

// A file that is missing or cannot be read gives an empty line, which matches none of the values
// on_battery_power compares with.
std::string read_first_line(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}

bool has_entry(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

WindowSizing window_sizing(const XClient& client)
{
    if (has_entry(client.states, "FULLSCREEN"))
        return WindowSizing::FullScreen;
    if (has_entry(client.states, "MAXIMIZED_VERT") && has_entry(client.states, "MAXIMIZED_HORZ"))
        return WindowSizing::Maximised;
    return WindowSizing::Free;
}

XRect client_frame(const XClient& client)
{
    FrameExtents wm = client.frame_extents;
    FrameExtents gtk = client.gtk_frame_extents;
    if (client.parent_frame) {
        const XRect& parent = *client.parent_frame;
        const XRect& own = client.geometry;
        // Left, right, top, bottom again. A client at 100,130 of 800 x 600 in a parent at 95,100
        // of 810 x 635 gives 5, 5, 30, 5.
        wm = { own.x - parent.x, (parent.x + parent.width) - (own.x + own.width), own.y - parent.y,
            (parent.y + parent.height) - (own.y + own.height) };
        // A client reaching past its parent would give a negative decoration, which counts as
        // none. Each side is settled alone, so a parent with only a title bar cancels the top
        // shadow and leaves the other three to be taken off.
        for (size_t side = 0; side < 4; ++side) {
            wm[side] = std::max<int64_t>(wm[side], 0);
            if (wm[side] > 0)
                gtk[side] = 0;
        }
    }
    // Decorations push the edges out and shadows pull them in. With no decorations and a 26-pixel
    // shadow all round, a client at x 74 and 852 wide gets a frame at x 100, 800 wide.
    XRect frame;
    frame.x = client.geometry.x - wm[0] + gtk[0];
    frame.y = client.geometry.y - wm[2] + gtk[2];
    frame.width = client.geometry.width + wm[0] + wm[1] - gtk[0] - gtk[1];
    frame.height = client.geometry.height + wm[2] + wm[3] - gtk[2] - gtk[3];
    // Shadow extents larger than the client would make the size negative; the frame is then empty
    // instead.
    frame.width = std::max<int64_t>(frame.width, 0);
    frame.height = std::max<int64_t>(frame.height, 0);
    return frame;
}

PanelEdge panel_edge(const XClient& client, const std::vector<XMonitor>& monitors)
{
    // A strut with a positive size decides before geometry is looked at. One whose four sizes are
    // all zero falls through to the position tests.
    if (client.strut) {
        const StrutPartial& strut = *client.strut;
        // The largest reservation names the edge.
        int64_t largest = 0;
        PanelEdge edge = PanelEdge::Unattached;
        constexpr PanelEdge EDGES[] = { PanelEdge::Left, PanelEdge::Right, PanelEdge::Top, PanelEdge::Bottom };
        // The comparison is strict, so of two equal reservations the earlier in the order left,
        // right, top, bottom wins, and a zero never names an edge.
        for (size_t i = 0; i < 4; ++i) {
            if (strut[i] > largest) {
                largest = strut[i];
                edge = EDGES[i];
            }
        }
        if (edge != PanelEdge::Unattached)
            return edge;
    }
    const XMonitor* monitor = monitor_of(client.geometry, monitors);
    if (!monitor)
        return PanelEdge::Unattached;
    const XRect& m = monitor->rect;
    const XRect& g = client.geometry;
    // A square panel counts as wide, so it can be attached only to the bottom or the top.
    bool wide = g.width >= g.height;
    // A dock of a single icon is taller than wide; a full-height side panel
    // touches the bottom and the top too, but also its side.
    bool between_sides = g.x > m.x && g.x + g.width < m.x + m.width;
    // Bottom is tested before top, so a wide panel touching both is a bottom one. A 60 x 80 dock
    // at 900,1000 on a 1920 x 1080 monitor is tall but lies between the sides and ends at 1080, so
    // it is Bottom as well.
    if ((wide || between_sides) && g.y + g.height >= m.y + m.height)
        return PanelEdge::Bottom;
    if ((wide || between_sides) && g.y <= m.y)
        return PanelEdge::Top;
    // A 48 x 1080 panel at x 0 touches the bottom too, but it is neither wide nor between the
    // sides, so it gets past the tests above and ends here as Left.
    if (!wide && g.x <= m.x)
        return PanelEdge::Left;
    if (!wide && g.x + g.width >= m.x + m.width)
        return PanelEdge::Right;
    return PanelEdge::Unattached;
}

std::optional<double> window_layer(const XClient& client, const std::vector<XMonitor>& monitors)
{
    const auto& types = client.types;
    if (has_entry(types, "DESKTOP") || has_transient_type(client))
        return std::nullopt;
    // Tested before the states, so a bottom dock that is also ABOVE keeps the dock layer instead
    // of dropping to the floating one.
    if (has_entry(types, "DOCK")) {
        switch (panel_edge(client, monitors)) {
        case PanelEdge::Bottom:
        case PanelEdge::Left:
        case PanelEdge::Right:
            return DOCK_WINDOW_LAYER;
        case PanelEdge::Top:
        case PanelEdge::Unattached:
            return FLOATING_WINDOW_LAYER;
        }
    }
    if (has_entry(types, "UTILITY") || has_entry(types, "TOOLBAR") || has_entry(client.states, "ABOVE"))
        return FLOATING_WINDOW_LAYER;
    // Full-screen windows land here too unless a type or ABOVE caught them earlier; overlay_place
    // therefore has to exclude them by state.
    return 0.0;
}

bool stays_in_front(const XClient& client) { return has_entry(client.types, "DOCK") || has_transient_type(client); }

std::optional<OverlayPlace> overlay_place(const std::optional<std::vector<XClient>>& stacking)
{
    if (!stacking)
        return std::nullopt;
    const std::vector<XClient>& clients = *stacking;
    auto shows = [](const XClient& client) { return client.viewable && !has_entry(client.states, "HIDDEN"); };
    auto shows_windowed = [&](const XClient& client) { return shows(client) && !has_entry(client.states, "FULLSCREEN"); };
    // Only a panel's layer hangs on the monitors, and a panel is never in layer 0.
    const std::vector<XMonitor> no_monitors;
    // Stays 0 when no layer-0 client shows, which makes the next search start at the bottom of the
    // whole list.
    size_t first_above_reference = 0;
    // Walks from the top down. An unlisted client has no layer, and an empty optional does not
    // equal 0.0, so desktops and transient windows are never the reference.
    for (size_t index = clients.size(); index-- > 0;) {
        if (shows_windowed(clients[index]) && window_layer(clients[index], no_monitors) == 0.0) {
            first_above_reference = index + 1;
            break;
        }
    }
    // The place as an index into the list and a side.
    std::optional<std::pair<size_t, bool>> place;
    // Goes upwards from the reference, so the lowest match wins. For desktop, A, B, dock the
    // reference is B and the overlays go directly below the dock.
    for (size_t index = first_above_reference; index < clients.size() && !place; ++index) {
        if (shows(clients[index]) && stays_in_front(clients[index]))
            place = std::pair { index, false };
    }
    // Runs only when the search above found nothing. For bar, A, B, with the bar a dock at the
    // bottom, the overlays go directly above B and the bar ends up in docks_behind.
    for (size_t index = clients.size(); index-- > 0 && !place;) {
        if (shows_windowed(clients[index]))
            place = std::pair { index, true };
    }
    if (!place)
        return std::nullopt;
    OverlayPlace result { clients[place->first].window, place->second, {} };
    // The sibling itself is left out: it is either in front of the overlays or, when they go above
    // it, not a dock.
    for (size_t index = 0; index < place->first; ++index) {
        if (shows(clients[index]) && has_entry(clients[index].types, "DOCK"))
            result.docks_behind.push_back(clients[index].window);
    }
    return result;
}

void StackingOrder::reset(std::vector<uint64_t> bottom_first)
{
    order_ = std::move(bottom_first);
    // This is the one place that restores the in-step mark; after a misfit the later events keep
    // updating the list but do not set it again.
    in_step_ = true;
}

void StackingOrder::added(uint64_t window)
{
    // Erasing first keeps each window in the list once, even when it is reported as added twice.
    std::erase(order_, window);
    order_.push_back(window);
}

void StackingOrder::removed(uint64_t window) { std::erase(order_, window); }

bool StackingOrder::configured(uint64_t window, uint64_t below)
{
    // The end iterator stands both for "not found" and for "no sibling asked for", so the check
    // below looks at `below` to tell them apart.
    auto it = std::find(order_.begin(), order_.end(), window);
    auto sibling = below == 0 ? order_.end() : std::find(order_.begin(), order_.end(), below);
    // Covers an unknown window, an unknown sibling and a window said to lie above itself. The
    // order is left as it was, and true is returned so that the caller does not take the event for
    // one without effect.
    if (it == order_.end() || it == sibling || (below != 0 && sibling == order_.end())) {
        in_step_ = false;
        return true;
    }
    if (below == 0) {
        if (it == order_.begin())
            return false;
        // Rotating moves one window and keeps the relative order of the rest: with 3 sent to the
        // bottom, 1, 2, 3 becomes 3, 1, 2.
        std::rotate(order_.begin(), it, it + 1);
        return true;
    }
    // Already in place, as when a window is only moved or resized. Otherwise, in 1, 2, 3, 4,
    // putting 1 above 3 gives 2, 3, 1, 4, and putting 4 above 1 gives 1, 4, 2, 3.
    if (sibling + 1 == it)
        return false;
    // Directly above the sibling, whichever side it comes from.
    if (it < sibling)
        std::rotate(it, it + 1, sibling + 1);
    else
        std::rotate(sibling + 1, it, it + 1);
    return true;
}

bool StackingOrder::circulated(uint64_t window, bool to_top)
{
    auto it = std::find(order_.begin(), order_.end(), window);
    if (it == order_.end()) {
        in_step_ = false;
        return true;
    }
    // The window is already at the end it was sent to, so nothing has to be restacked.
    if (to_top ? it + 1 == order_.end() : it == order_.begin())
        return false;
    if (to_top)
        std::rotate(it, it + 1, order_.end());
    else
        std::rotate(order_.begin(), it, it + 1);
    return true;
}

std::vector<XMonitor> menu_bar_monitors(const std::vector<XClient>& clients, const std::vector<XMonitor>& monitors,
    std::optional<uint32_t> current_desktop)
{
    std::vector<XMonitor> shown;
    for (const XMonitor& monitor : monitors) {
        const XRect& m = monitor.rect;
        // One window must cover the whole monitor by itself; two that fill half each do not count.
        // A window spanning several monitors covers each of them.
        bool covered = std::any_of(clients.begin(), clients.end(), [&](const XClient& client) {
            if (!has_entry(client.states, "FULLSCREEN") || !client_on_screen(client, current_desktop))
                return false;
            XRect frame = client_frame(client);
            return frame.x <= m.x && frame.y <= m.y && frame.x + frame.width >= m.x + m.width && frame.y + frame.height >= m.y + m.height;
        });
        if (!covered)
            shown.push_back(monitor);
    }
    return shown;
}

const XClient* find_dock_panel(const std::vector<XClient>& clients, const std::vector<XMonitor>& monitors)
{
    // The result points into `clients`, so it is valid only as long as that vector is neither
    // changed nor destroyed. It is null when no panel qualifies.
    const XClient* without_strut = nullptr;
    for (const XClient& client : clients) {
        if (!has_entry(client.types, "DOCK"))
            continue;
        PanelEdge edge = panel_edge(client, monitors);
        if (edge != PanelEdge::Bottom && edge != PanelEdge::Left && edge != PanelEdge::Right)
            continue;
        // A strut of zeros reserves nothing, as none.
        if (client.strut && std::any_of(client.strut->begin(), client.strut->begin() + 4, [](int64_t size) { return size > 0; }))
            return &client;
        // Only the first is remembered and the search goes on, because a later panel with a strut
        // still takes precedence.
        if (!without_strut)
            without_strut = &client;
    }
    return without_strut;
}

bool dock_shows(const XClient& dock, const std::vector<XMonitor>& monitors)
{
    if (!dock.viewable || has_entry(dock.states, "HIDDEN"))
        return false;
    const XRect frame = client_frame(dock);
    return std::any_of(monitors.begin(), monitors.end(), [&](const XMonitor& monitor) {
        const XRect& m = monitor.rect;
        // The overlap is negative when the two lie apart. A hidden dock at y 1074 on a monitor
        // ending at 1080 reaches 6 pixels down, not more than 8, and so does not show.
        int64_t across = std::min(frame.x + frame.width, m.x + m.width) - std::max(frame.x, m.x);
        int64_t down = std::min(frame.y + frame.height, m.y + m.height) - std::max(frame.y, m.y);
        return across > DOCK_SLIVER_PIXELS && down > DOCK_SLIVER_PIXELS;
    });
}

bool client_on_screen(const XClient& client, std::optional<uint32_t> current_desktop)
{
    if (!client.viewable || has_entry(client.states, "HIDDEN"))
        return false;
    // When either desktop number is unknown the client counts as showing, so a window manager
    // without desktops hides nothing.
    if (!client.desktop || !current_desktop || *client.desktop == 0xFFFFFFFFu)
        return true;
    return *client.desktop == *current_desktop;
}

double alpha_from_opacity(std::optional<uint32_t> opacity)
{
    if (!opacity)
        return 1.0;
    return static_cast<double>(*opacity) / 4294967295.0;
}

std::vector<XMonitor> order_monitors(std::vector<XMonitor> monitors)
{
    // The first monitor becomes the origin in screens_from_monitors and global_points, so those
    // two need the same order. The stable sort keeps mirrored monitors at one position in their
    // given order.
    std::stable_sort(monitors.begin(), monitors.end(), [](const XMonitor& a, const XMonitor& b) {
        if (a.primary != b.primary)
            return a.primary;
        if (a.rect.x != b.rect.x)
            return a.rect.x < b.rect.x;
        return a.rect.y < b.rect.y;
    });
    return monitors;
}

std::vector<ScreenInfo> screens_from_monitors(const std::vector<XMonitor>& monitors, const std::vector<StrutPartial>& struts,
    std::optional<XRect> work_area, XRect root, double scale)
{
    std::vector<ScreenInfo> screens;
    if (monitors.empty())
        return screens;
    // Every frame is measured from this monitor's left and bottom edges, whichever monitor is
    // being converted.
    const XRect& first = monitors.front().rect;
    int64_t first_bottom = first.y + first.height;
    uint32_t number = 1;
    for (const XMonitor& monitor : monitors) {
        const XRect& m = monitor.rect;
        int64_t left = m.x;
        int64_t top = m.y;
        int64_t right = m.x + m.width;
        int64_t bottom = m.y + m.height;
        // Strut sizes count from the root's edges, not the monitor's, and their ranges are
        // inclusive, hence the + 1. A 40-pixel bottom strut over x 0..1919 on a 1080-high root
        // lifts the bottom to 1040 there and leaves a monitor starting at x 1920 alone. Struts on
        // one edge do not add up: the deepest wins. The clamps keep top from passing bottom and
        // left from passing right.
        for (const StrutPartial& s : struts) {
            if (s[2] > 0 && overlaps(s[8], s[9] + 1, m.x, m.x + m.width) && s[2] > top)
                top = std::min(std::max(top, s[2]), bottom);
            if (s[3] > 0 && overlaps(s[10], s[11] + 1, m.x, m.x + m.width) && root.height - s[3] < bottom)
                bottom = std::max(std::min(bottom, root.height - s[3]), top);
            if (s[0] > 0 && overlaps(s[4], s[5] + 1, m.y, m.y + m.height) && s[0] > left)
                left = std::min(std::max(left, s[0]), right);
            if (s[1] > 0 && overlaps(s[6], s[7] + 1, m.y, m.y + m.height) && root.width - s[1] < right)
                right = std::max(std::min(right, root.width - s[1]), left);
        }
        // Left and top are settled first because they are the lower limits for right and bottom. A
        // work area that misses the monitor so gives an empty visible frame, not a negative one.
        if (struts.empty() && work_area) {
            const XRect& w = *work_area;
            left = std::clamp(std::max(left, w.x), m.x, m.x + m.width);
            top = std::clamp(std::max(top, w.y), m.y, m.y + m.height);
            right = std::clamp(std::min(right, w.x + w.width), left, m.x + m.width);
            bottom = std::clamp(std::min(bottom, w.y + w.height), top, m.y + m.height);
        }
        auto points = [scale](int64_t pixels) { return static_cast<double>(pixels) / scale; };
        ScreenInfo screen;
        // The y axis is flipped here. Beside a first monitor 1080 high, one 1024 high with the
        // same top gets y 1080 - 1024 = 56 at scale 1.
        screen.frame = { points(m.x - first.x), points(first_bottom - (m.y + m.height)), points(m.width), points(m.height) };
        screen.visible_frame = { points(left - first.x), points(first_bottom - bottom), points(right - left), points(bottom - top) };
        screen.backing_scale = scale;
        screen.display_number = number++;
        screen.built_in = false;
        screens.push_back(screen);
    }
    return screens;
}

// Here y keeps growing downwards, unlike in the frames of screens_from_monitors. Without monitors
// the root's own origin is used.
PointRect global_points(const XRect& rect, const std::vector<XMonitor>& monitors, double scale)
{
    int64_t origin_x = monitors.empty() ? 0 : monitors.front().rect.x;
    int64_t origin_y = monitors.empty() ? 0 : monitors.front().rect.y;
    return { static_cast<double>(rect.x - origin_x) / scale, static_cast<double>(rect.y - origin_y) / scale,
        static_cast<double>(rect.width) / scale, static_cast<double>(rect.height) / scale };
}

double desktop_scale(const char* gdk_scale_variable, std::optional<int64_t> window_scaling_factor)
{
    // A variable that is set settles the matter even when it holds no number: "2.5" gives 2, and
    // "abc" gives 1 without a look at the desktop's setting.
    if (gdk_scale_variable) {
        // GDK reads the variable as atol does: leading digits, 0 when none.
        long value = std::strtol(gdk_scale_variable, nullptr, 10);
        return value >= 1 ? static_cast<double>(value) : 1.0;
    }
    if (window_scaling_factor && *window_scaling_factor >= 1)
        return static_cast<double>(*window_scaling_factor);
    return 1.0;
}

std::optional<int64_t> xsettings_integer(std::span<const uint8_t> settings, std::string_view name)
{
    // The header takes 12 bytes: the byte order, padding, a serial and the number of settings.
    if (settings.size() < 12)
        return std::nullopt;
    const bool big_endian = settings[0] == 1;
    // Reads an unsigned number in the sender's byte order, most significant byte first into
    // `value`. It checks no bounds, so the size must be tested before each call.
    auto card = [&](size_t at, size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            uint32_t byte = settings[at + (big_endian ? i : bytes - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    };
    // Rounds up to a multiple of 4, as names and strings are padded: 5 becomes 8, and 8 stays 8.
    auto padded = [](size_t length) { return (length + 3) & ~size_t { 3 }; };
    const uint32_t count = card(8, 4);
    size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` advances only after a check that the bytes are there, so it never passes the size
        // and this unsigned subtraction cannot wrap.
        if (settings.size() - at < 4)
            return std::nullopt;
        const uint8_t type = settings[at];
        const size_t name_length = card(at + 2, 2);
        at += 4;
        if (settings.size() - at < padded(name_length) + 4)
            return std::nullopt;
        std::string_view setting_name(reinterpret_cast<const char*>(settings.data() + at), name_length);
        // Past the name and the setting's last-change serial.
        at += padded(name_length) + 4;
        size_t value_length = 0;
        switch (type) {
        case 0: // integer
            value_length = 4;
            break;
        case 1: // string: its length, then the bytes padded
            if (settings.size() - at < 4)
                return std::nullopt;
            value_length = 4 + padded(card(at, 4));
            break;
        case 2: // colour: four 16-bit channels
            value_length = 8;
            break;
        default:
            // The length of an unknown type is unknown too, so the next setting cannot be found
            // and the walk has to end.
            return std::nullopt;
        }
        if (settings.size() - at < value_length)
            return std::nullopt;
        // The cast through 32 signed bits keeps negative settings: 0xFFFFFFFF is read as -1. A
        // setting of this name with another type is passed over.
        if (type == 0 && setting_name == name)
            return static_cast<int64_t>(static_cast<int32_t>(card(at, 4)));
        at += value_length;
    }
    return std::nullopt;
}

bool on_battery_power(const std::filesystem::path& power_supply_root)
{
    std::error_code error;
    bool discharging = false;
    bool mains_online = false;
    // With the error code given, a folder that cannot be opened yields no entries instead of
    // throwing, and the answer is then false.
    for (const auto& entry : std::filesystem::directory_iterator(power_supply_root, error)) {
        std::string type = read_first_line(entry.path() / "type");
        if (type == "Mains" || type == "USB") {
            if (read_first_line(entry.path() / "online") == "1")
                mains_online = true;
        } else if (type == "Battery") {
            // Peripheral batteries (mice, headsets) say so in "scope".
            if (read_first_line(entry.path() / "scope") == "Device")
                continue;
            if (read_first_line(entry.path() / "status") == "Discharging")
                discharging = true;
        }
    }
    // One online supply outweighs any discharging battery, so a machine whose battery drains while
    // plugged in is not on battery.
    return discharging && !mains_online;
}

}
