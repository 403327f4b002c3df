#pragma once
// Handling trees with the pointer: a press picks a tree and brings it to the
// front; in edit mode a press on the front tree moves it along the ground or
// resizes it from a top corner; the release hands the new settings over to be
// saved. Also the tree panel's state and the edit-mode flag.

#include "base/rect.h"
#include "config/tree_settings.h"
#include "decor/tree_geometry.h"
#include "decor/tree_interface.h"
#include "sim/window_entry.h"
#include "sim/world.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tovrin {

// What the tree panel shows; place kind -1 when there is no tree to edit.
struct TreeHudState {
    TreeSettings settings {};
    Rect rect {}; // the front tree's box grown by ceil(12 × scale)
    uint8_t covered { 1 };
};

// A state with no tree to edit.
TreeHudState no_tree_hud_state();

// Whether the panel would show the same: both without a tree, or equal in
// place, grown box, shown flag, height, style bytes, cover and (for At) x.
bool same_tree_hud_state(const TreeHudState& a, const TreeHudState& b);

struct TreeHudSlot {
    std::mutex lock;
    TreeHudState state = no_tree_hud_state();
};
extern TreeHudSlot TREE_HUD_STATE;

// On while the user edits trees.
extern std::atomic<bool> TREE_EDIT_MODE;

// Back to the state at process start: edit mode off, no panel state, no hooks.
void reset_tree_edit_state_for_test();

// Whether a press at (x, y) hits a tree that no window (but the Dock) hides.
// On a hit the tree moves in front of the other live trees and its layout
// index goes to the world's `picked_tree`.
bool pick_tree_at(SnowWorld& world, float x, float y);

// Ends the pointer drag in progress: a tree drag leaves its result in
// `dragged_tree`; otherwise a held ball is let go with the pointer's speed.
void end_drag(SnowWorld& world);

// Turns tree edit mode off; from any thread, logging and refreshing once.
void leave_tree_edit_mode();

struct TreeGrab {
    enum class Kind { Move, Resize, Miss };
    Kind kind { Kind::Miss };
    float dx { 0.0f }; // Move: pointer x − box centre x
    bool right_corner { false }; // Resize: which top corner
};

// Where a press lands on a tree's box: within `radius` of a top corner it
// resizes, inside the box it moves, elsewhere it misses.
TreeGrab classify_tree_grab(const TreeGeom& geometry, float x, float y, float radius);

// Starts a tree drag when edit mode is on and the front tree can be grabbed
// (shown, laid out, not covered, placed). A press off the box moves the tree.
bool start_tree_drag(SnowWorld& world, float x, float y);

// The per-frame drag: the front tree follows the pointer (moving, or resizing
// with height snapping), snapping to the area's edges. Ends the drag without
// a pointer or when a window would hide the tree; cancels it when the front
// tree is gone or hidden.
void update_tree_drag(SnowWorld& world, std::span<const WindowEntry> windows, std::optional<Vec2> pointer);

// The settings a drag with `drag` gives for the pointer at (x, y), for a tree
// with `settings` laid out in `area` on `ground_y`; none when the area has no
// size to measure against.
std::optional<TreeSettings> dragged_tree_settings(const TreeDrag& drag, const TreeSettings& settings,
    const Rect& area, int32_t ground_y, float x, float y);

// The panel's state for this frame (Part of the frame's output).
TreeHudState compute_tree_hud_state(const SnowWorld& world);

// Stores the state for the panel and queues its refresh.
void publish_tree_hud_state(const TreeHudState& state);

// a minus b: the parts of a outside b, as up to four rectangles.
std::vector<Rect> subtract_rect(const Rect& a, const Rect& b);

// Where the visible trees can be grabbed: each shown, laid-out, undragged
// live tree's trunk and tier outline bounds, minus every window but the Dock.
std::vector<Rect> tree_grab_rects(const SnowWorld& world);

// In edit mode: the front tree's grown box minus the windows (none when it
// meets a blocked rectangle, or the tree is hidden, unlaid or dragged).
std::vector<Rect> compute_tree_hit_rects(const SnowWorld& world);

}
