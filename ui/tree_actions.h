#pragma once
// What the interface does to the user's trees: entering edit mode, the tree
// controls of the settings window, the tree panel's pick, shuffle, add and
// remove, and the single undo step. Each change is one transaction on the
// settings file; the render thread learns of it through PENDING_TREE_COMMAND.

#include "config/tree_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace tovrin {

// Whether the tree panel shows its hint line while edit mode lasts.
extern std::atomic<bool> TREE_HINTS_VISIBLE;

// What the tree actions call above them, filled in at start-up; an empty
// entry does nothing.
struct TreeActionHooks {
    // Refreshes the settings window (main thread); its controls then show the stored trees.
    std::function<void()> refresh_settings_window;
    // Whether the settings window has been built (its tree controls exist).
    std::function<bool()> settings_window_built;
};
void set_tree_action_hooks(TreeActionHooks hooks);
TreeActionHooks tree_action_hooks();

// A source of independent uniform 64-bit values for one call of random_decoration.
using RandomSource = std::function<uint64_t()>;
// A fresh source keyed by this thread's random keys (new keys per call).
RandomSource fresh_random_source();

// Turns tree edit mode on while the trees are shown; callable from the
// render thread and the main thread. Only the call that switches it on logs
// and counts the hint.
void enter_tree_edit_mode();

// The tree panel's actions (main thread).
void pick_tree_decoration(int64_t tag);
void shuffle_top_tree();
void add_tree();
void remove_top_tree();
// Restores the trees from before the last panel change; false when there is nothing to undo.
bool undo_tree_edit();

// The base's decorations redrawn at random (place, height and shown flag
// kept); needles, lights, ornaments and topper never all stay as they were.
TreeSettings random_decoration(const TreeSettings& base, const RandomSource& random);

// What the settings window's tree controls show.
struct TreeControls {
    bool shown { false };
    int64_t size_tag { 0 };   // 0..2 the presets, 3 custom
    int64_t place_tag { 0 };  // 0 left, 1 right, 2 custom
    int64_t style_index { 0 };
    int64_t needles_index { 0 };
    int64_t lights_index { 0 };
    int64_t pattern_index { 0 };
    int64_t ornaments_index { 0 };
    int64_t garland_index { 0 };
    int64_t topper_index { 0 };
};
// The settings window's tree controls applied to the top tree (no undo step).
void apply_tree_controls(const TreeControls& controls);

// The size preset a height fraction is within 0.005 of (f32 arithmetic, as the
// settings store it): 0 small, 1 medium, 2 large; none for a custom height.
std::optional<int64_t> size_preset_of(float height);

// Where a new tree's centre goes: the middle of the widest free stretch of
// [area_left, area_right) between the given tree boxes (left, right pairs);
// the middle of the area when the boxes leave no gap.
int32_t widest_gap_centre(int32_t area_left, int32_t area_right, std::vector<std::pair<int32_t, int32_t>> boxes);

void reset_tree_actions_for_test();

}
