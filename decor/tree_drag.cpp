// Picking, moving and resizing trees with the pointer, the edit-mode flag and
// the tree panel's published state.

#include "decor/tree_drag.h"

#include "base/log.h"
#include "base/numbers.h"
#include "decor/tree_geometry.h"
#include "decor/tree_world.h"
#include "sim/decor_hooks.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

// The panel's copy of the front tree's state. Writers hold its lock only for the assignment and
// release it before calling the refresh hook, so a hook may take the same lock.
TreeHudSlot TREE_HUD_STATE;
std::atomic<bool> TREE_EDIT_MODE { false };

namespace {

constexpr float GRAB_RADIUS = 12.0f; // × scale
// Height limits and the snap heights below are fractions of the area's height, not pixels.
constexpr float MIN_TREE_H = 0.12f;
constexpr float MAX_TREE_H = 0.6f;
constexpr float SNAP_HEIGHTS[] = { 0.18f, 0.26f, 0.36f };
// Smaller than half the gap between neighbouring snap heights (0.18 + 0.012 is below 0.26 -
// 0.012), so at most one of them can match a height.
constexpr float HEIGHT_SNAP_DISTANCE = 0.012f;
constexpr float EDGE_SNAP_FRACTION = 0.01f;
constexpr float STRONG_THROW = 650.0f; // × scale, px/s
constexpr float MAX_THROW = 3200.0f; // × scale, px/s

void no_refresh() { }
void no_pending() { }
void no_undo() { }
void no_store(const TreeLayout&) { }
// Returns false and leaves both output arguments untouched.
bool no_command(TreeLayout&, bool&, uint64_t&) { return false; }
void no_edit_mode() { }
void no_hit_rects(const std::vector<Rect>&) { }
void no_area(std::optional<Rect>) { }

// Filled by position, so the order here must follow the member order of TreeInterfaceHooks.
constexpr TreeInterfaceHooks NO_INTERFACE_HOOKS {
    no_refresh, no_pending, no_undo, no_store, no_command, no_edit_mode, no_hit_rects, no_area,
};

// Starts with the empty functions and never receives a null through set_tree_interface_hooks, so
// callers can call an entry without testing it.
TreeInterfaceHooks INTERFACE_HOOKS = NO_INTERFACE_HOOKS;

template<typename Function>
void take_if_set(Function& slot, Function replacement)
{
    if (replacement)
        slot = replacement;
}

// The place of the start settings doubles as the "drag running" flag. This works because
// start_tree_drag refuses a tree whose place is None.
bool drag_active(const SnowWorld& world)
{
    return world.tree_drag.start.place != TreePlaceKind::None;
}

void cancel_drag(SnowWorld& world)
{
    world.tree_drag = TreeDrag {};
    // Set explicitly because drag_active reads this value; the idle state then doesn't depend on
    // the defaults of TreeDrag.
    world.tree_drag.start.place = TreePlaceKind::None;
}

// The exempt window neither blocks picking nor is cut out of the grab and hit rectangles. With no
// exempt window set, the answer is false for each id.
bool is_dock(const SnowWorld& world, uint64_t id)
{
    return world.motion_exempt_window && id == window_key(*world.motion_exempt_window);
}

bool box_has_size(const Rect& box)
{
    return box.r > box.l && box.b > box.t;
}

// Half-open test: with l = 0 and r = 10, x = 0 is inside and x = 10 is outside, so two rectangles
// sharing an edge never both claim a point.
bool point_in_rect(const Rect& rect, float x, float y)
{
    return static_cast<float>(rect.l) <= x && x < static_cast<float>(rect.r) && static_cast<float>(rect.t) <= y
        && y < static_cast<float>(rect.b);
}

// Strict comparisons: rectangles that only touch along an edge don't overlap.
bool rects_overlap(const Rect& a, const Rect& b)
{
    return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
}

// Needs tree.geom to be set; pick_tree_at checks that first. The trunk goes first because it is a
// plain rectangle test, while each tier's outline has to be built for the call.
bool tree_hit(const Tree& tree, float x, float y)
{
    const TreeGeom& geometry = *tree.geom;
    if (point_in_rect(geometry.trunk, x, y))
        return true;
    for (size_t tier = 0; tier < geometry.tiers.size(); ++tier) {
        std::vector<Point> outline = build_tier_outline(geometry, tree.settings.style, tree.settings.topper, tier);
        if (point_in_outline(outline, x, y))
            return true;
    }
    return false;
}

// The front live tree while a drag holds it: it is hidden from the grab and
// hit rectangles.
const Tree* dragged_tree_in(const SnowWorld& world)
{
    return drag_active(world) ? front_live_tree(world) : nullptr;
}

// Cuts the windows out one after another: the pieces left by one window are the input for the
// next. A piece may split into as many as four, and a fully hidden one disappears.
void subtract_windows(const SnowWorld& world, std::vector<Rect>& pieces)
{
    std::vector<Rect> next;
    for (const WorldWindow& window : world.windows) {
        if (is_dock(world, window.id))
            continue;
        next.clear();
        for (const Rect& piece : pieces) {
            std::vector<Rect> parts = subtract_rect(piece, window.rect);
            next.insert(next.end(), parts.begin(), parts.end());
        }
        pieces.swap(next);
    }
}

void throw_held_ball(SnowWorld& world)
{
    std::optional<BallDrag> drag = std::move(world.ball_drag);
    // Moving from an optional leaves it engaged, so without this reset the world would still
    // appear to hold a ball.
    world.ball_drag.reset();
    if (!drag)
        return;
    auto ball = std::find_if(world.balls.begin(), world.balls.end(), [&](const Ball& b) { return b.id == drag->ball_id; });
    // The ball may be gone by the time it is let go; the drag has already been cleared, so nothing
    // else remains to be done.
    if (ball == world.balls.end())
        return;
    float vx = 0.0f;
    float vy = 0.0f;
    if (drag->samples.size() >= 2) {
        const PointerSample& first = drag->samples.front();
        const PointerSample& last = drag->samples.back();
        float span = last.time - first.time;
        // Speed is the average from the oldest to the newest sample. A span this short would
        // divide by almost zero and give a huge speed.
        if (span > 0.01f) {
            vx = (last.x - first.x) / span;
            vy = (last.y - first.y) / span;
        }
    }
    ball->state = BallState::Flying;
    float s = world.scale;
    float speed = std::hypot(vx, vy);
    int32_t id = ball->id;
    if (speed > STRONG_THROW * s) {
        // Caps the speed but keeps the direction. At scale 1, a throw of 6400 px/s gets the factor
        // 0.5 and leaves at 3200.
        float factor = std::min(1.0f, MAX_THROW * s / speed);
        ball->vx = vx * factor;
        ball->vy = vy * factor;
        decor_hooks().knock_apart_snowman(world, id);
    } else {
        // Let go gently: no upward part.
        ball->vx = 0.3f * vx;
        // y grows downwards, so negative values are upward. A release at (200, -300) and scale 1
        // has a speed of about 361, below the strong limit, and becomes (60, 0).
        ball->vy = 0.3f * std::max(vy, 0.0f);
    }
}

}

TreeHudState no_tree_hud_state()
{
    TreeHudState state;
    state.settings.place = TreePlaceKind::None;
    return state;
}

// Two states without a tree are equal whatever their other fields hold. The x fraction counts only
// for place At, since a tree at another place isn't positioned by it.
bool same_tree_hud_state(const TreeHudState& a, const TreeHudState& b)
{
    if (a.settings.place == TreePlaceKind::None && b.settings.place == TreePlaceKind::None)
        return true;
    const TreeSettings& x = a.settings;
    const TreeSettings& y = b.settings;
    return x.place == y.place && a.rect == b.rect && x.shown == y.shown && x.h == y.h && x.style == y.style
        && x.needles == y.needles && x.lights == y.lights && x.pattern == y.pattern && x.ornaments == y.ornaments
        && x.garland == y.garland && x.topper == y.topper && a.covered == b.covered
        && (x.place != TreePlaceKind::At || x.x == y.x);
}

// Returns the live table, so hooks installed later are seen through a reference taken earlier.
const TreeInterfaceHooks& tree_interface_hooks()
{
    return INTERFACE_HOOKS;
}

// Merges instead of replacing: a null entry keeps the hook already installed, so several callers
// can each install their own part.
void set_tree_interface_hooks(const TreeInterfaceHooks& hooks)
{
    take_if_set(INTERFACE_HOOKS.post_refresh_tree_hud, hooks.post_refresh_tree_hud);
    take_if_set(INTERFACE_HOOKS.raise_tree_refresh_pending, hooks.raise_tree_refresh_pending);
    take_if_set(INTERFACE_HOOKS.clear_tree_undo_snapshot, hooks.clear_tree_undo_snapshot);
    take_if_set(INTERFACE_HOOKS.store_tree_command, hooks.store_tree_command);
    take_if_set(INTERFACE_HOOKS.take_tree_command, hooks.take_tree_command);
    take_if_set(INTERFACE_HOOKS.enter_tree_edit_mode, hooks.enter_tree_edit_mode);
    take_if_set(INTERFACE_HOOKS.publish_tree_hit_rects, hooks.publish_tree_hit_rects);
    take_if_set(INTERFACE_HOOKS.publish_tree_area, hooks.publish_tree_area);
}

void reset_tree_edit_state_for_test()
{
    TREE_EDIT_MODE = false;
    {
        std::lock_guard guard(TREE_HUD_STATE.lock);
        TREE_HUD_STATE.state = no_tree_hud_state();
    }
    INTERFACE_HOOKS = NO_INTERFACE_HOOKS;
}

// Walks from the back of the list, so the front tree wins where trees overlap. A hit moves that
// tree in front of the other live ones, which makes it the one start_tree_drag works on. Positions
// in world.trees held from before the call are then stale.
bool pick_tree_at(SnowWorld& world, float x, float y)
{
    for (const WorldWindow& window : world.windows) {
        // A window over the point blocks every tree below it.
        if (!is_dock(world, window.id) && point_in_rect(window.rect, x, y))
            return false;
    }
    for (size_t i = world.trees.size(); i-- > 0;) {
        const Tree& tree = world.trees[i];
        if (tree.removing || !tree.settings.shown || !tree.geom || tree.covered)
            continue;
        // A tree of no size has collapsed outlines; it can never be hit.
        if (!box_has_size(tree.geom->box) || !tree_hit(tree, x, y))
            continue;
        Tree picked = std::move(world.trees[i]);
        world.trees.erase(world.trees.begin() + static_cast<std::ptrdiff_t>(i));
        // The new position is just after the last tree that isn't being removed. With [A, B, R], R
        // being removed, picking A leaves [B, R], insert_at becomes 1 and the result is [B, A, R].
        size_t insert_at = 0;
        for (size_t j = 0; j < world.trees.size(); ++j) {
            if (!world.trees[j].removing)
                insert_at = j + 1;
        }
        world.picked_tree = picked.index;
        world.trees.insert(world.trees.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(picked));
        return true;
    }
    return false;
}

// Ends whichever drag is running. A tree drag records the tree's index and settings only if they
// differ from those at the start, otherwise place None stands for "no change". Without a tree
// drag, a held ball is thrown.
void end_drag(SnowWorld& world)
{
    // Copied first, because cancel_drag wipes the start settings that are compared below.
    TreeDrag drag = world.tree_drag;
    cancel_drag(world);
    if (drag.start.place != TreePlaceKind::None) {
        const Tree* front = front_live_tree(world);
        if (front && !(front->settings == drag.start)) {
            world.dragged_tree = DraggedTree { front->index, front->settings };
        } else {
            world.dragged_tree = DraggedTree {};
            world.dragged_tree.settings.place = TreePlaceKind::None;
        }
        return;
    }
    throw_held_ball(world);
}

void leave_tree_edit_mode()
{
    // The exchange lets just one caller see the change from on to off, so repeated or simultaneous
    // calls log and refresh once.
    if (!TREE_EDIT_MODE.exchange(false))
        return;
    log_line("tree: edit mode off");
    {
        std::lock_guard guard(TREE_HUD_STATE.lock);
        TREE_HUD_STATE.state.settings.place = TreePlaceKind::None;
    }
    tree_interface_hooks().post_refresh_tree_hud();
}

// Corners are tested before the box because part of each corner circle lies inside it and would
// otherwise count as a move. Distances are compared squared: with radius 12, a point 7 and 9
// pixels away gives 130 <= 144 and hits. Where both circles overlap, the left corner wins.
TreeGrab classify_tree_grab(const TreeGeom& geometry, float x, float y, float radius)
{
    const Rect& box = geometry.box;
    float l = static_cast<float>(box.l);
    float t = static_cast<float>(box.t);
    float r = static_cast<float>(box.r);
    float b = static_cast<float>(box.b);
    float radius_squared = radius * radius;
    if ((x - l) * (x - l) + (y - t) * (y - t) <= radius_squared)
        return TreeGrab { TreeGrab::Kind::Resize, 0.0f, false };
    if ((x - r) * (x - r) + (y - t) * (y - t) <= radius_squared)
        return TreeGrab { TreeGrab::Kind::Resize, 0.0f, true };
    if (t <= y && y < b && l <= x && x < r)
        return TreeGrab { TreeGrab::Kind::Move, x - (l + r) / 2.0f, false };
    return TreeGrab {};
}

bool start_tree_drag(SnowWorld& world, float x, float y)
{
    if (!world.edit_mode || drag_active(world))
        return false;
    const Tree* front = front_live_tree(world);
    if (!front || !front->settings.shown || !front->geom || front->covered || front->settings.place == TreePlaceKind::None)
        return false;
    const Rect& box = front->geom->box;
    TreeGrab grab = classify_tree_grab(*front->geom, x, y, GRAB_RADIUS * world.scale);
    TreeDrag drag;
    if (grab.kind == TreeGrab::Kind::Resize) {
        drag.resize = 1;
        drag.right_corner = grab.right_corner ? 1 : 0;
        // Keeps the offset between pointer and corner, so the tree doesn't jump on the first
        // update when the corner wasn't hit exactly.
        drag.corner_dx = static_cast<float>(grab.right_corner ? box.r : box.l) - x;
        drag.corner_dy = static_cast<float>(box.t) - y;
    } else {
        // The sum is formed in 64 bits because two large coordinates could overflow 32.
        drag.grab_dx = x - static_cast<float>(int64_t { box.l } + box.r) / 2.0f;
    }
    drag.start = front->settings;
    world.tree_drag = drag;
    return true;
}

// Turns a pointer position into new settings without touching the world. Height comes first, then
// the centre, since the limits for the centre depend on the width. The result has place At with a
// fraction of the area's width, or an edge place when close enough to one.
std::optional<TreeSettings> dragged_tree_settings(const TreeDrag& drag, const TreeSettings& settings,
    const Rect& area, int32_t ground_y, float x, float y)
{
    float area_width = static_cast<float>(int64_t { area.r } - area.l);
    float area_height = static_cast<float>(int64_t { area.b } - area.t);
    // Fractions of an area without size would be NaN and end up in the settings file.
    if (!(area_width > 0.0f) || !(area_height > 0.0f))
        return std::nullopt;

    Rect box = lay_out_tree(settings, area, ground_y).box;
    float h = settings.h;
    float half = 0.0f;
    float center = 0.0f;
    if (drag.resize) {
        // Example: area height 1000, ground at 1000 and corner at 745 give 0.255, which snaps to
        // 0.26. The height is then 260, the width 187 and half of it 93.5.
        h = std::clamp((static_cast<float>(ground_y) - (y + drag.corner_dy)) / area_height, MIN_TREE_H, MAX_TREE_H);
        for (float snap : SNAP_HEIGHTS) {
            if (std::abs(h - snap) <= HEIGHT_SNAP_DISTANCE)
                h = snap;
        }
        int32_t height = round_to<int32_t>(area_height * h);
        int32_t width = round_to<int32_t>(0.72f * static_cast<float>(height));
        half = static_cast<float>(width) * 0.5f;
        // The edge opposite the grabbed corner stays put.
        center = drag.right_corner ? static_cast<float>(box.l) + half : static_cast<float>(box.r) - half;
    } else {
        half = static_cast<float>(int64_t { box.r } - box.l) * 0.5f;
        center = x - drag.grab_dx;
    }
    float low = static_cast<float>(area.l) + half;
    // In an area narrower than the tree the upper limit would fall below the lower one, which
    // std::clamp doesn't allow; the max prevents that, and the centre stays at low.
    center = std::clamp(center, low, std::max(static_cast<float>(area.r) - half, low));
    float fraction = std::clamp((center - static_cast<float>(area.l)) / area_width, 0.0f, 1.0f);

    TreeSettings candidate = settings;
    candidate.h = h;
    candidate.place = TreePlaceKind::At;
    candidate.x = fraction;
    // Snapping compares laid-out pixel positions rather than fractions. In an area 1920 wide the
    // distance is 19.2, so 19 pixels from an edge snaps and 20 doesn't. Left is tried first and
    // wins if both are near.
    int32_t at_left = lay_out_tree(candidate, area, ground_y).box.l;
    float snap_distance = EDGE_SNAP_FRACTION * area_width;
    for (TreePlaceKind edge : { TreePlaceKind::Left, TreePlaceKind::Right }) {
        TreeSettings snapped = candidate;
        snapped.place = edge;
        snapped.x = 0.0f;
        int32_t edge_left = lay_out_tree(snapped, area, ground_y).box.l;
        if (std::abs(static_cast<float>(int64_t { edge_left } - at_left)) <= snap_distance)
            return snapped;
    }
    return candidate;
}

// Applies one pointer position to the running drag. A missing pointer counts as letting go, while
// a front tree that is gone or hidden cancels the drag without recording a result.
void update_tree_drag(SnowWorld& world, std::span<const WindowEntry> windows, std::optional<Vec2> pointer)
{
    if (!drag_active(world))
        return;
    Tree* front = front_live_tree(world);
    if (!front || !front->settings.shown) {
        cancel_drag(world);
        return;
    }
    if (!pointer) {
        end_drag(world);
        return;
    }
    // Area and ground come from geom_key rather than geom, because this method resets geom itself
    // and may run again before it is rebuilt.
    const Rect& area = front->geom_key.area;
    int32_t ground_y = front->geom_key.ground_y;
    std::optional<TreeSettings> candidate = dragged_tree_settings(world.tree_drag, front->settings, area, ground_y, pointer->x, pointer->y);
    if (!candidate)
        return;
    Rect current = lay_out_tree(front->settings, area, ground_y).box;
    Rect next = lay_out_tree(*candidate, area, ground_y).box;
    // The drag ends before the candidate is applied, so the tree keeps its last accepted settings.
    if (box_inside_window(windows, current) || box_inside_window(windows, next)) {
        end_drag(world);
        return;
    }
    if (!(front->settings == *candidate)) {
        front->settings = *candidate;
        // The old geometry no longer fits the settings. Until a new one is set, picking, grab
        // rectangles and the panel state skip this tree.
        front->geom.reset();
    }
}

TreeHudState compute_tree_hud_state(const SnowWorld& world)
{
    const Tree* front = front_live_tree(world);
    if (!world.edit_mode || !front || !front->settings.shown || !front->geom || front->settings.place == TreePlaceKind::None)
        return no_tree_hud_state();
    // Rounded up so that the corner circles, which reach outside the box, fit completely: at scale
    // 1.3, 15.6 becomes 16.
    int32_t grow = saturating_cast<int32_t>(std::ceil(GRAB_RADIUS * world.scale));
    const Rect& box = front->geom->box;
    TreeHudState state;
    state.settings = front->settings;
    state.rect = Rect { box.l - grow, box.t - grow, box.r + grow, box.b + grow };
    bool blocked = std::any_of(world.blocked_rects.begin(), world.blocked_rects.end(),
        [&](const Rect& rect) { return rects_overlap(state.rect, rect); });
    state.covered = front->covered || blocked ? 1 : 0;
    return state;
}

void publish_tree_hud_state(const TreeHudState& state)
{
    {
        std::lock_guard guard(TREE_HUD_STATE.lock);
        TREE_HUD_STATE.state = state;
    }
    tree_interface_hooks().post_refresh_tree_hud();
}

// Returns the parts of a outside b, without overlaps: full-width strips above and below, then the
// sides between them. For a = (0, 0, 10, 10) and b = (4, 4, 6, 6) these are (0, 0, 10, 4), (0, 6,
// 10, 10), (0, 4, 4, 6) and (6, 4, 10, 6). If b covers a, the result is empty.
std::vector<Rect> subtract_rect(const Rect& a, const Rect& b)
{
    if (!rects_overlap(a, b))
        return { a };
    int32_t top = std::max(a.t, b.t);
    int32_t bottom = std::min(a.b, b.b);
    const Rect candidates[] = {
        { a.l, a.t, a.r, top },
        { a.l, bottom, a.r, a.b },
        { a.l, top, b.l, bottom },
        { b.r, top, a.r, bottom },
    };
    std::vector<Rect> pieces;
    for (const Rect& piece : candidates) {
        if (piece.r > piece.l && piece.b > piece.t)
            pieces.push_back(piece);
    }
    return pieces;
}

// Each tier contributes the bounding box of its outline, so the rectangles are larger than the
// shape tree_hit tests, and those of one tree may overlap.
std::vector<Rect> tree_grab_rects(const SnowWorld& world)
{
    const Tree* dragged = dragged_tree_in(world);
    std::vector<Rect> result;
    for (const Tree& tree : world.trees) {
        if (tree.removing || !tree.settings.shown || !tree.geom || &tree == dragged)
            continue;
        std::vector<Rect> pieces { tree.geom->trunk };
        for (size_t tier = 0; tier < tree.geom->tiers.size(); ++tier)
            pieces.push_back(outline_bounds(build_tier_outline(*tree.geom, tree.settings.style, tree.settings.topper, tier)));
        std::erase_if(pieces, [](const Rect& rect) { return rect.is_empty(); });
        subtract_windows(world, pieces);
        result.insert(result.end(), pieces.begin(), pieces.end());
    }
    return result;
}

// Covers the front tree only, with its box grown by the grab radius so that the corners can be
// reached. Windows are cut out piece by piece, but a single overlapping blocked rectangle empties
// the whole result.
std::vector<Rect> compute_tree_hit_rects(const SnowWorld& world)
{
    const Tree* top = front_live_tree(world);
    if (!top || !top->settings.shown || !top->geom || top == dragged_tree_in(world))
        return {};
    int32_t grow = saturating_cast<int32_t>(std::ceil(GRAB_RADIUS * world.scale));
    const Rect& box = top->geom->box;
    Rect grown { box.l - grow, box.t - grow, box.r + grow, box.b + grow };
    for (const Rect& blocked : world.blocked_rects) {
        if (rects_overlap(grown, blocked))
            return {};
    }
    std::vector<Rect> pieces { grown };
    subtract_windows(world, pieces);
    return pieces;
}

}
