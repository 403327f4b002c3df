// The X11 desktop in the window server's terms, without a server.

#include "platform/linux/x_desktop_model.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrin {
namespace {

// Feeds hand-built X11 data to the functions of the desktop model and compares their answers, so
// no display is needed. Most tests walk a table of cases whose `what` text names the failing row;
// client_with builds clients whose geometry matters, stacked those whose place in a stacking list
// matters. Input rectangles are X pixels with y downwards, while the frames of screens come out in
// points with y upwards. The later tests leave windows behind and cover the desktop's scale, the
// bytes of an XSETTINGS property and a power supply folder written to disk.
const std::vector<XMonitor> ONE_MONITOR { XMonitor { { 0, 0, 1920, 1080 }, true } };

// Every client made here has the same window id, so a test that must tell clients apart gives them
// ids of its own. An omitted strut is an absent one, which is not the same input as a StrutPartial
// full of zeros.
XClient client_with(std::vector<std::string> types, XRect geometry, std::optional<StrutPartial> strut = std::nullopt)
{
    XClient client;
    client.window = 0x400001;
    client.types = std::move(types);
    client.geometry = geometry;
    client.strut = strut;
    client.viewable = true;
    return client;
}

// The fields follow _NET_WM_STRUT_PARTIAL: the widths reserved at left, right, top and bottom,
// then a start and an end along each of these edges in the same order. Ends are inclusive, so the
// whole width of a 1920-pixel monitor runs from 0 to 1919, and its height of 1080 from 0 to 1079.
StrutPartial bottom_strut(int64_t height) { return { 0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, 1919 }; }
StrutPartial top_strut(int64_t height) { return { 0, 0, height, 0, 0, 0, 0, 0, 0, 1919, 0, 0 }; }
StrutPartial left_strut(int64_t width) { return { width, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0 }; }

TEST(WindowFrame, GrowsByTheDecorationsAndShrinksByTheClientSideShadow)
{
    XClient client = client_with({ "NORMAL" }, { 100, 200, 640, 480 });
    // The extents are ordered left, right, top, bottom. The decorations lie outside the client: x
    // is 100 - 1 = 99, y is 200 - 22 = 178, the width 640 + 1 + 1 = 642 and the height 480 + 22 +
    // 1 = 503.
    client.frame_extents = { 1, 1, 22, 1 };
    EXPECT_EQ(client_frame(client), (XRect { 99, 178, 642, 503 }));
    // Cleared so that the second check sees the shadow alone. A shadow lies inside the client's
    // window, so it is taken off: x 100 + 20, y 200 + 15, width 640 - 40, height 480 - 40.
    client.frame_extents = {};
    client.gtk_frame_extents = { 20, 20, 15, 25 };
    EXPECT_EQ(client_frame(client), (XRect { 120, 215, 600, 440 }));
}

// Where the window manager sets no frame extents (i3), the window it put the
// client in is the frame: a side it decorates keeps its edge, a side where
// the client reaches the parent's edge loses the client's own shadow.
TEST(WindowFrame, WithoutFrameExtentsIsTheParentLessTheShadowWhereNothingIsDecorated)
{
    struct Case {
        const char* what;
        XRect geometry;
        XRect parent;
        FrameExtents shadow;
        XRect frame;
    };
    // In the second case the parent begins 22 pixels above the client, so the top edge stays at
    // 200 and the 15 pixels of shadow there are not taken off. The other three sides coincide with
    // the parent's and lose theirs: left 100 + 20 = 120, right 740 - 20 = 720, bottom 702 - 25 =
    // 677, which makes 600 x 477. A parent that does not enclose the client, as in the last case,
    // is ignored and the client's own geometry stands.
    const Case cases[] = {
        { "a title bar and borders", { 202, 322, 484, 264 }, { 200, 300, 490, 290 }, {}, { 200, 300, 490, 290 } },
        { "a title bar over a client drawing its shadow", { 100, 222, 640, 480 }, { 100, 200, 640, 502 }, { 20, 20, 15, 25 },
            { 120, 200, 600, 477 } },
        { "no decoration at all", { 100, 200, 640, 480 }, { 100, 200, 640, 480 }, { 20, 20, 15, 25 }, { 120, 215, 600, 440 } },
        { "a parent smaller than the client", { 100, 200, 640, 480 }, { 110, 210, 600, 400 }, {}, { 100, 200, 640, 480 } },
    };
    for (const Case& c : cases) {
        XClient client = client_with({ "NORMAL" }, c.geometry);
        client.parent_frame = c.parent;
        client.gtk_frame_extents = c.shadow;
        EXPECT_EQ(client_frame(client), c.frame) << c.what;
    }
}

TEST(WindowLayer, FollowsTypeStateAndPanelEdge)
{
    struct Case {
        const char* what;
        std::vector<std::string> types;
        std::vector<std::string> states;
        XRect geometry;
        std::optional<StrutPartial> strut;
        // Empty for windows that get no layer at all, which differs from layer 0, the one of
        // ordinary windows.
        std::optional<double> layer;
    };
    const XRect window { 100, 100, 600, 400 };
    // Three layers occur: 0 for ordinary windows, 3 for what floats above them and 20 for a panel
    // at the bottom or a side. The one-icon dock is 64 wide and 66 tall, so a test of shape alone
    // would take it for a side panel; it reaches 1014 + 66 = 1080 and counts as a bottom one. The
    // three widths of top panel show that the share of the edge it covers makes no difference.
    const Case cases[] = {
        { "normal", { "NORMAL" }, {}, window, {}, 0.0 },
        { "no type", {}, {}, window, {}, 0.0 },
        { "dialog", { "DIALOG" }, {}, window, {}, 0.0 },
        { "utility", { "UTILITY" }, {}, window, {}, 3.0 },
        { "kept above", { "NORMAL" }, { "ABOVE" }, window, {}, 3.0 },
        { "bottom panel", { "DOCK" }, {}, { 600, 1040, 700, 40 }, bottom_strut(40), 20.0 },
        { "left panel", { "DOCK" }, {}, { 0, 200, 48, 600 }, left_strut(48), 20.0 },
        { "bottom panel without strut", { "DOCK" }, {}, { 600, 1040, 700, 40 }, {}, 20.0 },
        { "bottom dock of one icon without strut", { "DOCK" }, {}, { 928, 1014, 64, 66 }, {}, 20.0 },
        // A top panel is no menu bar: it floats like any panel that is not the Dock.
        { "full-width top panel", { "DOCK" }, {}, { 0, 0, 1920, 28 }, top_strut(28), 3.0 },
        { "top panel of 80 %", { "DOCK" }, {}, { 192, 0, 1536, 28 }, top_strut(28), 3.0 },
        { "narrow top panel", { "DOCK" }, {}, { 800, 0, 300, 28 }, top_strut(28), 3.0 },
        { "desktop", { "DESKTOP" }, {}, { 0, 0, 1920, 1080 }, {}, std::nullopt },
        { "tooltip", { "TOOLTIP" }, {}, window, {}, std::nullopt },
        { "splash", { "SPLASH" }, {}, window, {}, std::nullopt },
        { "popup menu", { "POPUP_MENU" }, {}, window, {}, std::nullopt },
        { "notification", { "NOTIFICATION" }, {}, window, {}, std::nullopt },
    };
    for (const Case& c : cases) {
        XClient client = client_with(c.types, c.geometry, c.strut);
        client.states = c.states;
        EXPECT_EQ(window_layer(client, ONE_MONITOR), c.layer) << c.what;
    }
}

// A panel without a strut is attached to the edges it touches: a dock
// narrower than tall in the middle of the bottom edge is a bottom one, a
// full-height panel at a side a side one although it touches the bottom.
TEST(PanelEdge, FollowsTheStrutElseTheEdgesTouched)
{
    struct Case {
        const char* what;
        XRect geometry;
        std::optional<StrutPartial> strut;
        PanelEdge edge;
    };
    // Several rows touch more than one edge. The strutless bottom panel spans the full width and
    // so meets the left and right edges as well, yet is a bottom one; the full-height panels meet
    // top and bottom, yet belong to their side. The left panel from 400 to 1080 touches just the
    // left and the bottom edge and goes to the left, being taller than wide.
    const Case cases[] = {
        { "bottom panel", { 600, 1040, 700, 40 }, bottom_strut(40), PanelEdge::Bottom },
        { "left panel", { 0, 200, 48, 600 }, left_strut(48), PanelEdge::Left },
        { "bottom panel without strut", { 0, 1040, 1920, 40 }, {}, PanelEdge::Bottom },
        { "bottom dock of one icon", { 928, 1014, 64, 66 }, {}, PanelEdge::Bottom },
        { "top dock of one icon", { 928, 0, 64, 66 }, {}, PanelEdge::Top },
        { "full-height left panel", { 0, 0, 48, 1080 }, {}, PanelEdge::Left },
        { "full-height right panel", { 1872, 0, 48, 1080 }, {}, PanelEdge::Right },
        { "left panel down to the bottom", { 0, 400, 48, 680 }, {}, PanelEdge::Left },
        { "dock of one icon off every edge", { 928, 500, 64, 66 }, {}, PanelEdge::Unattached },
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel_edge(client_with({ "DOCK" }, c.geometry, c.strut), ONE_MONITOR), c.edge) << c.what;
}

// One client of a stacking list: its types and states, shown unless told.
XClient stacked(uint64_t window, std::vector<std::string> types, std::vector<std::string> states = {}, bool viewable = true)
{
    XClient client;
    client.window = window;
    client.types = std::move(types);
    client.states = std::move(states);
    client.viewable = viewable;
    return client;
}

TEST(OverlayPlace, BelowThePanelsInFrontOfTheFrontmostOrdinaryWindowWhateverIsKeptAboveAndClearOfTheDocksBehind)
{
    constexpr uint64_t XTERM = 1;
    constexpr uint64_t OTHER_XTERM = 2;
    constexpr uint64_t BOTTOM_PANEL = 10;
    constexpr uint64_t TOP_PANEL = 11;
    constexpr uint64_t KEPT_ABOVE = 20;
    constexpr uint64_t NOTIFICATION = 30;
    const XClient xterm = stacked(XTERM, { "NORMAL" });
    const XClient other_xterm = stacked(OTHER_XTERM, {});
    const XClient bottom_panel = stacked(BOTTOM_PANEL, { "DOCK" });
    const XClient top_panel = stacked(TOP_PANEL, { "DOCK" });
    const XClient kept_above = stacked(KEPT_ABOVE, { "NORMAL" }, { "ABOVE" });
    const XClient notification = stacked(NOTIFICATION, { "NOTIFICATION" });
    // Docks the window manager lists in no client list stand where their
    // frames lie: i3's bar and i3-nagbar, polybar on bspwm.
    constexpr uint64_t BAR = 41;
    constexpr uint64_t NAGBAR = 42;
    const XClient bar = stacked(BAR, { "DOCK" });
    const XClient nagbar = stacked(NAGBAR, { "DOCK" });
    // The same id and type as the bar, so the one difference between its row and the row with the
    // shown bar is that it is not mapped.
    XClient hidden_bar = bar;
    hidden_bar.viewable = false;
    using Docks = std::vector<uint64_t>;
    // The expected answers: the window to restack against, whether the overlay goes above or below
    // it, and the docks that end up behind the overlay, bottom first.
    auto below = [](uint64_t window, Docks behind = {}) { return std::optional<OverlayPlace> { OverlayPlace { window, false, behind } }; };
    auto above = [](uint64_t window, Docks behind = {}) { return std::optional<OverlayPlace> { OverlayPlace { window, true, behind } }; };
    struct Case {
        const char* what;
        // Bottom first, as _NET_CLIENT_LIST_STACKING lists them.
        std::optional<std::vector<XClient>> stacking;
        std::optional<OverlayPlace> place;
    };
    // The overlay goes below the lowest shown window that stays in front, counted from the
    // frontmost ordinary window upwards. For xterm, bottom panel, kept above, that is below the
    // panel, although the kept-above window lies higher still. With nothing of that kind in front,
    // it goes above the topmost shown window that is not full-screen, so a full-screen window over
    // xterm gives above xterm. Docks lower than the frontmost ordinary window are reported as
    // behind; a notification lying there is not.
    const Case cases[] = {
        { "a window under a bottom panel", std::vector { xterm, bottom_panel }, below(BOTTOM_PANEL) },
        { "kept above, mapped after the panel", std::vector { xterm, bottom_panel, kept_above }, below(BOTTOM_PANEL) },
        { "kept above, mapped before the panel", std::vector { xterm, kept_above, bottom_panel }, below(BOTTOM_PANEL) },
        { "top and bottom panels with a window kept above both", std::vector { xterm, bottom_panel, top_panel, kept_above },
            below(BOTTOM_PANEL) },
        { "the lowest panel counts, whichever edge", std::vector { xterm, top_panel, kept_above, bottom_panel }, below(TOP_PANEL) },
        { "no panel, a window kept above", std::vector { xterm, kept_above }, above(KEPT_ABOVE) },
        { "no panel, a utility window", std::vector { xterm, stacked(21, { "UTILITY" }) }, above(21) },
        { "a dialog is an ordinary window", std::vector { xterm, stacked(5, { "DIALOG" }) }, above(5) },
        { "no layer-0 window", std::vector { kept_above, bottom_panel, notification }, below(BOTTOM_PANEL) },
        { "no layer-0 window, a panel below the one kept above", std::vector { bottom_panel, kept_above }, below(BOTTOM_PANEL) },
        { "only the desktop and a window kept above", std::vector { stacked(50, { "DESKTOP" }), kept_above }, above(KEPT_ABOVE) },
        { "a notification below the frontmost window", std::vector { xterm, notification, other_xterm }, above(OTHER_XTERM) },
        { "a notification below the frontmost window, a panel above it", std::vector { xterm, notification, other_xterm, bottom_panel },
            below(BOTTOM_PANEL) },
        { "a menu over the frontmost window", std::vector { xterm, stacked(31, { "POPUP_MENU" }), kept_above }, below(31) },
        { "a full-screen window in front", std::vector { xterm, bottom_panel, stacked(40, { "NORMAL" }, { "FULLSCREEN" }) },
            below(BOTTOM_PANEL) },
        { "a full-screen window in front, no panel", std::vector { xterm, stacked(40, { "NORMAL" }, { "FULLSCREEN" }) }, above(XTERM) },
        { "a minimised window in front", std::vector { xterm, stacked(3, { "NORMAL" }, { "HIDDEN" }) }, above(XTERM) },
        { "a minimised window in front, a panel below it", std::vector { xterm, bottom_panel, stacked(3, { "NORMAL" }, { "HIDDEN" }) },
            below(BOTTOM_PANEL) },
        { "an unmapped window in front", std::vector { xterm, stacked(4, { "NORMAL" }, {}, false) }, above(XTERM) },
        { "an unmapped panel", std::vector { xterm, stacked(12, { "DOCK" }, {}, false), kept_above }, above(KEPT_ABOVE) },
        { "a panel the window manager stacks below the windows", std::vector { bottom_panel, xterm }, above(XTERM, { BOTTOM_PANEL }) },
        // i3 stacks its floating windows above its bar's frame, and its tiled
        // windows too where the bar is at the top.
        { "a bar below a floating window", std::vector { xterm, bar, other_xterm }, above(OTHER_XTERM, { BAR }) },
        { "a bar at the top below the tiled window", std::vector { bar, xterm, other_xterm }, above(OTHER_XTERM, { BAR }) },
        { "i3-nagbar and the bar below the windows", std::vector { nagbar, bar, xterm, other_xterm }, above(OTHER_XTERM, { NAGBAR, BAR }) },
        { "a bar below a window kept above", std::vector { xterm, bar, kept_above }, below(BAR) },
        { "a bar above the windows", std::vector { xterm, other_xterm, bar }, below(BAR) },
        { "polybar restacked just above the root, below every window", std::vector { bar, xterm }, above(XTERM, { BAR }) },
        { "a bar above a listed panel", std::vector { xterm, bottom_panel, bar }, below(BOTTOM_PANEL) },
        { "a bar and a listed panel below the front window", std::vector { xterm, bottom_panel, bar, other_xterm },
            above(OTHER_XTERM, { BOTTOM_PANEL, BAR }) },
        { "a bar below the windows and a panel above them", std::vector { bar, xterm, bottom_panel }, below(BOTTOM_PANEL, { BAR }) },
        { "an unmapped bar", std::vector { xterm, hidden_bar, other_xterm }, above(OTHER_XTERM) },
        { "an empty client list", std::vector<XClient> {}, std::nullopt },
        { "nothing that shows", std::vector { stacked(4, { "NORMAL" }, {}, false) }, std::nullopt },
        { "no client list", std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        std::optional<OverlayPlace> place = overlay_place(c.stacking);
        // Presence is compared first and the members are read only when both sides hold a value,
        // since reading an empty optional is undefined. Comparing member by member shows which
        // part of the place differs.
        EXPECT_EQ(place.has_value(), c.place.has_value()) << c.what;
        if (place && c.place) {
            EXPECT_EQ(place->sibling, c.place->sibling) << c.what;
            EXPECT_EQ(place->above, c.place->above) << c.what;
            EXPECT_EQ(place->docks_behind, c.place->docks_behind) << c.what;
        }
    }
}

TEST(TransientTypes, StayInFrontAndAreNotListed)
{
    // Runs over the model's own list, so a type added to it must both stay in front of the overlay
    // and have no layer.
    for (const char* type : TRANSIENT_WINDOW_TYPES) {
        const XClient client = stacked(1, { type });
        EXPECT_TRUE(stays_in_front(client)) << type;
        EXPECT_EQ(window_layer(client, ONE_MONITOR), std::nullopt) << type;
    }
    // Staying in front and having no layer are separate properties: a dock stays in front and does
    // have a layer, while the desktop has none and does not stay in front. A window kept above
    // shares layer 3 with a utility window, and neither stays in front.
    EXPECT_TRUE(stays_in_front(stacked(1, { "DOCK" })));
    EXPECT_FALSE(stays_in_front(stacked(1, { "NORMAL" }, { "ABOVE" })));
    EXPECT_FALSE(stays_in_front(stacked(1, { "UTILITY" })));
    EXPECT_FALSE(stays_in_front(stacked(1, { "DESKTOP" })));
}

TEST(StackingOrder, TellsARestackFromAMoveInPlace)
{
    // The order is listed bottom first. configured takes a window and the sibling directly below
    // it, with 0 for the bottom of the stack, and answers whether the order changed; the list has
    // to be filled by reset before it counts as in step.
    StackingOrder order;
    EXPECT_FALSE(order.in_step());
    order.reset({ 1, 2, 3, 4 });
    EXPECT_TRUE(order.in_step());
    EXPECT_FALSE(order.configured(2, 1)) << "moved or resized where it lies";
    EXPECT_FALSE(order.configured(1, 0)) << "at the bottom already";
    // Window 1 is taken out of 1, 2, 3, 4 and put back above 4, which gives 2, 3, 4, 1. Lowering 3
    // to the bottom then gives 3, 2, 4, 1.
    EXPECT_TRUE(order.configured(1, 4)) << "raised";
    EXPECT_EQ(order.windows(), (std::vector<uint64_t> { 2, 3, 4, 1 }));
    EXPECT_TRUE(order.configured(3, 0)) << "lowered";
    EXPECT_EQ(order.windows(), (std::vector<uint64_t> { 3, 2, 4, 1 }));
    // Put back directly above the sibling it lay on before, which has moved meanwhile.
    EXPECT_TRUE(order.configured(2, 4));
    // From 3, 4, 2, 1, raising 4 above 1 gives 3, 2, 1, 4. The next call has the same arguments as
    // the one before this, yet is a real change, as 2 goes from below 4 to above it. The answer
    // must therefore come from the present list and not from the last sibling remembered for the
    // window.
    EXPECT_TRUE(order.configured(4, 1));
    EXPECT_TRUE(order.configured(2, 4));
    EXPECT_EQ(order.windows(), (std::vector<uint64_t> { 3, 1, 4, 2 }));
    order.added(5);
    EXPECT_FALSE(order.configured(5, 2)) << "a new window starts on top";
    // Removing 1 from 3, 1, 4, 2, 5 leaves 4 directly above 3, so the event that reports just that
    // is no change.
    order.removed(1);
    EXPECT_FALSE(order.configured(4, 3));
    // True sends the window to the top, false to the bottom. The second call finds 3 on top
    // already and changes nothing; the third brings it back under 4, 2, 5.
    EXPECT_TRUE(order.circulated(3, true));
    EXPECT_FALSE(order.circulated(3, true));
    EXPECT_TRUE(order.circulated(3, false));
    EXPECT_EQ(order.windows(), (std::vector<uint64_t> { 3, 4, 2, 5 }));
    EXPECT_TRUE(order.in_step());
    // An event about a window it does not know: counted as a change, and the order must be read again.
    EXPECT_TRUE(order.configured(4, 9));
    EXPECT_FALSE(order.in_step());
    // Reading the order again brings it back in step. The next event then has the unknown id as
    // the window itself instead of as the sibling, and both must put the order out of step.
    order.reset({ 3, 4 });
    EXPECT_TRUE(order.configured(9, 3));
    EXPECT_FALSE(order.in_step());
}

TEST(DockPanel, IsTheBottomOrSidePanelThatReservesAStrutElseADockAtTheEdgeWithoutOne)
{
    const XClient top_panel = client_with({ "DOCK" }, { 0, 0, 1920, 28 }, top_strut(28));
    const XClient side_panel = client_with({ "DOCK" }, { 0, 200, 48, 600 }, left_strut(48));
    const XClient launcher = client_with({ "DOCK" }, { 807, 1031, 306, 49 });
    const XClient right_dock = client_with({ "DOCK" }, { 1872, 300, 48, 480 });
    const XClient floating_dock = client_with({ "DOCK" }, { 600, 900, 700, 40 });
    const XClient top_dock = client_with({ "DOCK" }, { 800, 0, 300, 40 });
    // Lies along the whole bottom edge and has a strut that reserves nothing. If its mere presence
    // counted, this panel would win over the side panel listed after it.
    const XClient zero_strut = client_with({ "DOCK" }, { 0, 1040, 1920, 40 }, StrutPartial {});
    // This window and the next reach the bottom edge, at 680 + 400 and 1050 + 30, but are not
    // docks. They make sure that position alone does not turn a window into the dock.
    const XClient xterm_at_the_edge = client_with({ "NORMAL" }, { 100, 680, 600, 400 });
    const XClient bar_at_the_edge = client_with({ "UTILITY" }, { 0, 1050, 1920, 30 });
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, XClient>> clients;
        std::optional<uint64_t> dock;
    };
    // A strut outranks the order of the list: the side panel in second place wins over the
    // launcher before it. Between docks without a strut the first listed wins. Panels at the top
    // are passed over with or without a strut, and when no candidate is left there is no dock.
    const Case cases[] = {
        { "a side panel with a strut", { { 1, top_panel }, { 2, xterm_at_the_edge }, { 3, side_panel } }, 3 },
        { "a strutless launcher at the bottom", { { 1, top_panel }, { 2, launcher } }, 2 },
        { "one with a strut before a strutless one listed first", { { 1, launcher }, { 2, side_panel } }, 2 },
        { "a strutless dock on the right edge", { { 1, right_dock } }, 1 },
        { "a strut of zeros is none", { { 1, zero_strut }, { 2, side_panel } }, 2 },
        { "the first of two strutless docks", { { 1, launcher }, { 2, right_dock } }, 1 },
        { "only a top panel", { { 1, top_panel } }, std::nullopt },
        { "a strutless dock clear of every edge", { { 1, floating_dock } }, std::nullopt },
        { "a strutless dock at the top", { { 1, top_dock } }, std::nullopt },
        { "ordinary windows at the bottom edge", { { 1, xterm_at_the_edge }, { 2, bar_at_the_edge } }, std::nullopt },
    };
    for (const Case& c : cases) {
        std::vector<XClient> clients;
        for (const auto& [window, client] : c.clients) {
            clients.push_back(client);
            // client_with gave all of them the same id, so each takes the id of its row here; the
            // result is compared by that id.
            clients.back().window = window;
        }
        const XClient* dock = find_dock_panel(clients, ONE_MONITOR);
        EXPECT_EQ(dock ? std::optional<uint64_t>(dock->window) : std::nullopt, c.dock) << c.what;
    }
}

// A dock that hides itself (unmapped, minimised, moved off the screen or
// shrunk to a sliver along its edge) no longer shows; one partly off the
// screen with more than a sliver left still does.
TEST(DockPanel, HidesUnmappedOffTheScreenOrShrunkToASliver)
{
    const std::vector<XMonitor> two { XMonitor { { 0, 0, 1920, 1080 }, true }, XMonitor { { 1920, 0, 1366, 768 }, false } };
    struct Case {
        const char* what;
        XRect geometry;
        bool viewable;
        std::vector<std::string> states;
        bool shows;
    };
    // What counts is the part left on a monitor. At y 1072 the dock shows 1080 - 1072 = 8 pixels
    // and is taken as hidden, at 1071 it shows 9 and still counts, so the limit lies between these
    // two rows. On the second monitor, 768 pixels high, the dock at 720 with a height of 48 lies
    // fully on the screen although nothing of it is on the first.
    const Case cases[] = {
        { "at the bottom edge", { 807, 1031, 306, 49 }, true, {}, true },
        { "on the second monitor", { 2400, 720, 306, 48 }, true, {}, true },
        { "unmapped", { 807, 1031, 306, 49 }, false, {}, false },
        { "minimised", { 807, 1031, 306, 49 }, true, { "HIDDEN" }, false },
        { "moved below the screen", { 807, 1080, 306, 49 }, true, {}, false },
        { "moved left off the screen", { -48, 300, 48, 480 }, true, {}, false },
        { "a sliver of 2 px at the bottom", { 807, 1078, 306, 2 }, true, {}, false },
        { "slid down to 8 px", { 807, 1072, 306, 49 }, true, {}, false },
        { "slid down to 9 px", { 807, 1071, 306, 49 }, true, {}, true },
        { "a sliver down the left edge", { 0, 300, 3, 480 }, true, {}, false },
    };
    for (const Case& c : cases) {
        XClient dock = client_with({ "DOCK" }, c.geometry);
        dock.viewable = c.viewable;
        dock.states = c.states;
        EXPECT_EQ(dock_shows(dock, two), c.shows) << c.what;
    }
}

TEST(MenuBar, ShowsOnEveryMonitorThatNoViewableFullScreenWindowOfTheDesktopCovers)
{
    const std::vector<XMonitor> two { XMonitor { { 0, 0, 1920, 1080 }, true }, XMonitor { { 1920, 0, 1366, 768 }, false } };
    auto full_screen = [](XRect geometry) {
        XClient client = client_with({ "NORMAL" }, geometry);
        client.states = { "FULLSCREEN" };
        return client;
    };
    // Reduces the answer to the left edges of the monitors: 0 stands for the first and 1920 for
    // the second, and an empty list means that the menu bar shows nowhere.
    auto lefts = [&](const std::vector<XClient>& clients, std::optional<uint32_t> desktop = 0u) {
        std::vector<int64_t> shown;
        for (const XMonitor& monitor : menu_bar_monitors(clients, two, desktop))
            shown.push_back(monitor.rect.x);
        return shown;
    };
    struct Case {
        const char* what;
        std::vector<XClient> clients;
        std::vector<int64_t> shown;
    };
    // This window and the two after it cover the whole first monitor and carry the full-screen
    // state, and each is ruled out by one thing alone: minimised, on another desktop or not
    // mapped. The maximised one covers as much but lacks the state.
    XClient minimised = full_screen({ 0, 0, 1920, 1080 });
    minimised.states.push_back("HIDDEN");
    XClient elsewhere = full_screen({ 0, 0, 1920, 1080 });
    elsewhere.desktop = 1;
    XClient unmapped = full_screen({ 0, 0, 1920, 1080 });
    unmapped.viewable = false;
    XClient maximised = client_with({ "NORMAL" }, { 0, 0, 1920, 1080 });
    maximised.states = { "MAXIMIZED_VERT", "MAXIMIZED_HORZ" };
    // The window over both monitors is 1920 + 1366 = 3286 wide and takes the menu bar from each.
    // The one still growing has the state but is 1000 of 1080 pixels high, so it does not cover
    // the monitor yet and the menu bar stays.
    const Case cases[] = {
        { "only a bottom panel", { client_with({ "DOCK" }, { 0, 1048, 1920, 32 }, bottom_strut(32)) }, { 0, 1920 } },
        { "a full-screen window on the second monitor", { full_screen({ 1920, 0, 1366, 768 }) }, { 0 } },
        { "a full-screen window on the first", { full_screen({ 0, 0, 1920, 1080 }) }, { 1920 } },
        { "one spanning both", { full_screen({ 0, 0, 3286, 1080 }) }, {} },
        { "a full-screen window still growing", { full_screen({ 0, 0, 1920, 1000 }) }, { 0, 1920 } },
        { "a maximised window", { maximised }, { 0, 1920 } },
        { "a minimised full-screen window", { minimised }, { 0, 1920 } },
        { "one on another desktop", { elsewhere }, { 0, 1920 } },
        { "one not mapped", { unmapped }, { 0, 1920 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(lefts(c.clients), c.shown) << c.what;
}

TEST(ClientOnScreen, OnlyMappedUnminimisedWindowsOfTheCurrentDesktop)
{
    XClient client = client_with({ "NORMAL" }, { 0, 0, 10, 10 });
    client.desktop = 1;
    EXPECT_TRUE(client_on_screen(client, 1u));
    EXPECT_FALSE(client_on_screen(client, 0u));
    // The value that _NET_WM_DESKTOP uses for a window on all desktops, so the client shows while
    // desktop 0 is the current one.
    client.desktop = 0xFFFFFFFFu;
    EXPECT_TRUE(client_on_screen(client, 0u));
    client.states = { "HIDDEN" };
    EXPECT_FALSE(client_on_screen(client, 0u));
    // Cleared again so that the last check fails for the missing mapping alone.
    client.states = {};
    client.viewable = false;
    EXPECT_FALSE(client_on_screen(client, 0u));
}

TEST(WindowSizing, FullScreenComesBeforeMaximisedWhichTakesBothWays)
{
    struct Case {
        std::vector<std::string> states;
        WindowSizing sizing;
    };
    // Maximised in a single direction counts as free; both states are needed together. The last
    // row has all three states and shows that full-screen wins over them.
    for (const Case& c : { Case { {}, WindowSizing::Free }, Case { { "ABOVE" }, WindowSizing::Free },
             Case { { "MAXIMIZED_VERT" }, WindowSizing::Free }, Case { { "MAXIMIZED_HORZ" }, WindowSizing::Free },
             Case { { "MAXIMIZED_VERT", "MAXIMIZED_HORZ" }, WindowSizing::Maximised },
             Case { { "FULLSCREEN" }, WindowSizing::FullScreen },
             Case { { "MAXIMIZED_VERT", "MAXIMIZED_HORZ", "FULLSCREEN" }, WindowSizing::FullScreen } }) {
        XClient client = client_with({ "NORMAL" }, { 0, 0, 1920, 1080 });
        client.states = c.states;
        // The rows have no description, so the joined states serve as the message of a failed
        // check.
        std::string states;
        for (const std::string& state : c.states)
            states += state + " ";
        EXPECT_EQ(window_sizing(client), c.sizing) << states;
    }
}

TEST(Opacity, IsAlphaAndUnsetMeansOpaque)
{
    EXPECT_EQ(alpha_from_opacity(std::nullopt), 1.0);
    EXPECT_EQ(alpha_from_opacity(0u), 0.0);
    EXPECT_EQ(alpha_from_opacity(0xFFFFFFFFu), 1.0);
    // 0x7FFFFFFF is just short of half of 0xFFFFFFFF: the quotient is about 1.2e-10 below 0.5.
    // That is why this check has a tolerance, while both ends of the range must be exact.
    EXPECT_NEAR(alpha_from_opacity(0x7FFFFFFFu), 0.5, 1e-9);
}

TEST(Screens, VisibleFramesLoseTheStrutsThatReachIntoThem)
{
    const XRect root { 0, 0, 1920, 1080 };
    auto screens = screens_from_monitors(ONE_MONITOR, { bottom_strut(40) }, std::nullopt, root);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PointRect { 0, 0, 1920, 1080 }));
    // y upwards: the reserved strip at the bottom lifts the visible frame.
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 40, 1920, 1040 }));
    EXPECT_EQ(screens[0].backing_scale, 1.0);

    // The left strut moves x to 48 and cuts the width to 1920 - 48 = 1872. The top strut takes 28
    // off the height, but y stays 0, since the origin of the frame is at the bottom.
    screens = screens_from_monitors(ONE_MONITOR, { top_strut(28), left_strut(48) }, std::nullopt, root);
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 48, 0, 1872, 1052 }));
}

TEST(Screens, WorkAreaStandsInWhenNoPanelReservesAStrut)
{
    // The work area is in X coordinates, with its 25 free pixels at the top: 25 + 1055 = 1080
    // reaches the bottom of the screen. Turned to y upwards, this gives y 0 and a height of 1055.
    auto screens = screens_from_monitors(ONE_MONITOR, {}, XRect { 0, 25, 1920, 1055 }, { 0, 0, 1920, 1080 });
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 0, 1920, 1055 }));
}

TEST(Screens, SecondMonitorIsPlacedFromTheFirstOnesBottomLeft)
{
    // A 1280 x 1024 monitor to the right of the primary, tops aligned, and a
    // panel on the primary only.
    auto monitors = order_monitors({ XMonitor { { 1920, 0, 1280, 1024 }, false }, XMonitor { { 0, 0, 1920, 1080 }, true } });
    ASSERT_EQ(monitors.front().rect.x, 0);
    StrutPartial strut { 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919 };
    auto screens = screens_from_monitors(monitors, { strut }, std::nullopt, { 0, 0, 3200, 1080 });
    ASSERT_EQ(screens.size(), 2u);
    // With the tops aligned, the bottom of the shorter monitor lies 1080 - 1024 = 56 above that of
    // the primary. The strut ends at x 1919 and this monitor begins at 1920, so its visible frame
    // remains the full one.
    EXPECT_EQ(screens[1].frame, (PointRect { 1920, 56, 1280, 1024 }));
    EXPECT_EQ(screens[1].visible_frame, screens[1].frame);
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 40, 1920, 1040 }));
    EXPECT_NE(screens[0].display_number, screens[1].display_number);
}

TEST(GlobalPoints, CountFromTheFirstMonitorsTopLeft)
{
    std::vector<XMonitor> monitors { XMonitor { { 1280, 0, 1920, 1080 }, true }, XMonitor { { 0, 0, 1280, 1024 }, false } };
    // The first monitor begins at x 1280, so 1380 becomes 100, and a window on the monitor to its
    // left gets a negative x. Unlike the frames of screens, these points keep y downwards: 50
    // stays 50.
    EXPECT_EQ(global_points({ 1380, 50, 300, 200 }, monitors), (PointRect { 100, 50, 300, 200 }));
    EXPECT_EQ(global_points({ 0, 0, 10, 10 }, monitors), (PointRect { -1280, 0, 10, 10 }));
}

TEST(Scale, ScreensAndWindowsAreInPointsAtTheDesktopsScale)
{
    // Two 3840 x 2160 monitors side by side at scale 2, a 56-pixel panel at
    // the bottom of the first and a window spanning the seam.
    auto monitors = order_monitors({ XMonitor { { 3840, 0, 3840, 2160 }, false }, XMonitor { { 0, 0, 3840, 2160 }, true } });
    StrutPartial strut { 0, 0, 0, 56, 0, 0, 0, 0, 0, 0, 0, 3839 };
    auto screens = screens_from_monitors(monitors, { strut }, std::nullopt, { 0, 0, 7680, 2160 }, 2.0);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].frame, (PointRect { 0, 0, 1920, 1080 }));
    // Struts are given in pixels and divided along with the rest: 56 / 2 = 28 points are reserved,
    // which leaves 2160 / 2 - 28 = 1052.
    EXPECT_EQ(screens[0].visible_frame, (PointRect { 0, 28, 1920, 1052 }));
    EXPECT_EQ(screens[1].frame, (PointRect { 1920, 0, 1920, 1080 }));
    EXPECT_EQ(screens[1].visible_frame, screens[1].frame);
    for (const ScreenInfo& screen : screens)
        EXPECT_EQ(screen.backing_scale, 2.0);
    // An odd pixel position gives a half point, 101 / 2 = 50.5, and is not rounded. The whole
    // window is divided by the one scale, although it runs from 3000 to 4680 and so across the
    // seam at 3840.
    EXPECT_EQ(global_points({ 3000, 101, 1680, 900 }, monitors, 2.0), (PointRect { 1500, 50.5, 840, 450 }));
    // At scale 1 points are pixels.
    EXPECT_EQ(global_points({ 3000, 101, 1680, 900 }, monitors), (PointRect { 3000, 101, 1680, 900 }));
}

TEST(Scale, FollowsGdkScaleThenTheDesktopsSetting)
{
    struct Case {
        const char* variable;
        std::optional<int64_t> setting;
        double scale;
    };
    // A null variable means unset and leaves the decision to the setting, where zero and negative
    // numbers give 1. An empty variable is a set one: it wins over the setting of 2 and, having no
    // number in it, gives 1.
    const Case cases[] = {
        { nullptr, std::nullopt, 1.0 },
        { nullptr, 2, 2.0 },
        { nullptr, 0, 1.0 },
        { nullptr, -3, 1.0 },
        { "2", std::nullopt, 2.0 },
        // The variable wins over the desktop's setting, as in GDK.
        { "1", 2, 1.0 },
        { "3", 2, 3.0 },
        // GDK takes the leading whole number; nothing usable is 1.
        { "2.5", std::nullopt, 2.0 },
        { "", 2, 1.0 },
        { "x", std::nullopt, 1.0 },
        { "0", std::nullopt, 1.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " / " + (c.setting ? std::to_string(*c.setting) : "none"));
        EXPECT_EQ(desktop_scale(c.variable, c.setting), c.scale);
    }
}

// An XSETTINGS property value as a settings manager writes it.
class XSettingsWriter {
public:
    explicit XSettingsWriter(bool big_endian)
        : big_endian_(big_endian)
    {
        // The header has 12 bytes: the byte order (1 for most significant first) with three unused
        // bytes, the serial and the number of settings. The number thus lies at offset 8, where
        // finish writes it.
        bytes_ = { static_cast<uint8_t>(big_endian ? 1 : 0), 0, 0, 0 };
        card(7, 4); // serial
        card(0, 4); // count, set by finish()
    }
    void integer(std::string_view name, int32_t value)
    {
        head(0, name);
        card(static_cast<uint32_t>(value), 4);
    }
    // The length written is that of the value alone; the zeros that fill up to a multiple of four
    // follow it and are not counted.
    void string(std::string_view name, std::string_view value)
    {
        head(1, name);
        card(static_cast<uint32_t>(value.size()), 4);
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        pad();
    }
    void colour(std::string_view name)
    {
        head(2, name);
        for (int i = 0; i < 4; ++i)
            card(0xFFFF, 2);
    }
    std::vector<uint8_t> finish()
    {
        // Works on a copy and leaves bytes_ as it is. Four settings give 4, 0, 0, 0 at offset 8 in
        // little endian and 0, 0, 0, 4 in big endian.
        std::vector<uint8_t> out = bytes_;
        for (size_t i = 0; i < 4; ++i)
            out[8 + i] = static_cast<uint8_t>(count_ >> (big_endian_ ? 8 * (3 - i) : 8 * i));
        return out;
    }

private:
    void card(uint32_t value, size_t size)
    {
        // Writes the low `size` bytes of the value in the chosen order. 196608 is 0x00030000, so
        // it becomes 00 03 00 00 in big endian and 00 00 03 00 in little endian.
        for (size_t i = 0; i < size; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (big_endian_ ? 8 * (size - 1 - i) : 8 * i)));
    }
    void pad()
    {
        // Padding by the total size works because the header and each finished setting are
        // multiples of four, so a setting starts aligned. A name of 7 bytes after the 4 bytes
        // before it makes 11 and gets one zero.
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
    }
    void head(uint8_t type, std::string_view name)
    {
        // Counted here because each kind of setting begins with this head, so the number in the
        // header cannot miss one.
        ++count_;
        bytes_.push_back(type);
        bytes_.push_back(0);
        card(static_cast<uint32_t>(name.size()), 2);
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        pad();
        card(3, 4); // last change serial
    }
    bool big_endian_;
    uint32_t count_ { 0 };
    std::vector<uint8_t> bytes_;
};

TEST(Scale, ReadsTheWindowScalingFactorFromXSettings)
{
    for (bool big_endian : { false, true }) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        XSettingsWriter writer(big_endian);
        // The string and the colour come first so that the reader has to step over values of
        // different lengths to find the integers. The scaling factor must stay the last one
        // written: its value then ends the property, and every shortened copy below lacks at least
        // one byte of it.
        writer.string("Net/ThemeName", "Adwaita");
        writer.colour("Gtk/ColorScheme");
        writer.integer("Xft/DPI", 196608);
        writer.integer("Gdk/WindowScalingFactor", 2);
        std::vector<uint8_t> settings = writer.finish();
        EXPECT_EQ(xsettings_integer(settings, "Gdk/WindowScalingFactor"), 2);
        EXPECT_EQ(xsettings_integer(settings, "Xft/DPI"), 196608);
        EXPECT_EQ(xsettings_integer(settings, "Gdk/UnscaledDPI"), std::nullopt);
        // A string of that name is no integer.
        EXPECT_EQ(xsettings_integer(settings, "Net/ThemeName"), std::nullopt);
        // Cut anywhere, the bytes give no value read past their end.
        for (size_t length = 0; length < settings.size(); ++length)
            EXPECT_EQ(xsettings_integer(std::span(settings.data(), length), "Gdk/WindowScalingFactor"), std::nullopt) << length;
    }
}

// Gives each test an empty folder laid out like the kernel's power supply class, one subfolder per
// supply with one small file per attribute. The process id in the name keeps test programs running
// at the same time apart, and SetUp clears what an earlier run with the same id may have left.
class PowerSupply : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::filesystem::path(::testing::TempDir()) / ("power_supply_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void supply(const std::string& name, std::map<std::string, std::string> files)
    {
        std::filesystem::create_directories(root_ / name);
        // The values end in a line break, as those in sysfs do, so the code under test must not
        // compare the raw content of the file.
        for (const auto& [file, value] : files)
            std::ofstream(root_ / name / file) << value << "\n";
    }
    std::filesystem::path root_;
};

TEST_F(PowerSupply, OnBatteryOnlyWhenABatteryDischargesWithoutMains)
{
    // The three checks build on one folder: an empty one is no battery power, a discharging
    // battery alone is, and mains online overrides the battery, which is still marked as
    // discharging.
    EXPECT_FALSE(on_battery_power(root_));
    supply("BAT0", { { "type", "Battery" }, { "status", "Discharging" } });
    EXPECT_TRUE(on_battery_power(root_));
    supply("AC", { { "type", "Mains" }, { "online", "1" } });
    EXPECT_FALSE(on_battery_power(root_));
}

TEST_F(PowerSupply, PeripheralBatteriesDoNotCount)
{
    supply("hidpp_battery_0", { { "type", "Battery" }, { "status", "Discharging" }, { "scope", "Device" } });
    // The mains are offline here, so they cannot be the reason for the answer: it is false only
    // because a battery with the scope Device is left out.
    supply("AC", { { "type", "Mains" }, { "online", "0" } });
    EXPECT_FALSE(on_battery_power(root_));
}

TEST(PowerSupplyRoot, MissingFolderMeansMainsPower) { EXPECT_FALSE(on_battery_power("/nonexistent/power_supply")); }

}
}
