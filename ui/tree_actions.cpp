// The tree actions of the interface. Lock order: SETTINGS_LOCK is the outer
// lock; inside it the undo snapshot and then the pending command are each
// taken and released in turn. TREE_AREA and, for undo, the snapshot are taken
// alone before SETTINGS_LOCK.

#include "ui/tree_actions.h"

#include "base/log.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "decor/tree_geometry.h"
#include "decor/tree_interface.h"
#include "frame/frame_function.h"
#include "ui/tree_slots.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <mutex>
#include <random>

namespace tovrin {

// Atomic, so it can be read without SETTINGS_LOCK. enter_tree_edit_mode sets it from the number of
// showings already stored.
std::atomic<bool> TREE_HINTS_VISIBLE { false };

namespace {

constexpr uint8_t TREE_HINT_SHOWINGS = 3;
// Heights indexed by size tag, in ascending order: tag 0 gives 0.18, tag 2 gives 0.36. Code that
// uses a tag as an index bounds it to 0..2 first, so a new entry means changing those bounds too.
constexpr float TREE_SIZE_HEIGHTS[] = { 0.18f, 0.26f, 0.36f };
// Stored heights are floats, so presets match within a tolerance. It must stay below half the
// smallest step between presets (0.08), or one height could match two of them.
constexpr float TREE_SIZE_PRESET_DISTANCE = 0.005f;

std::mutex HOOKS_LOCK;
TreeActionHooks HOOKS;

// Returns a copy so that the hooks run after HOOKS_LOCK is released. A hook that calls
// set_tree_action_hooks would otherwise block on a lock its own thread holds.
TreeActionHooks current_hooks()
{
    std::lock_guard guard(HOOKS_LOCK);
    return HOOKS;
}

void post_refresh_tree_hud()
{
    if (auto post = tree_interface_hooks().post_refresh_tree_hud)
        post();
}

void refresh_settings_window()
{
    if (TreeActionHooks hooks = current_hooks(); hooks.refresh_settings_window)
        hooks.refresh_settings_window();
}

// The order holds indices into trees, and its last entry is the top tree, the one the panel edits.
// Trees and order must be copied together, as either alone leaves indices pointing at the wrong
// tree.
TreeLayout layout_of(const Settings& settings)
{
    TreeLayout layout;
    layout.trees = settings.trees;
    layout.order.assign(settings.tree_order.begin(), settings.tree_order.end());
    return layout;
}

void store_layout(Settings& settings, const TreeLayout& layout)
{
    settings.trees = layout.trees;
    settings.tree_order.assign(layout.order.begin(), layout.order.end());
}

// There is a single slot, so a new command replaces whatever is still in it. Each command carries
// the whole layout rather than a difference. Callers hold SETTINGS_LOCK, which keeps the command
// and the stored settings in the same order.
void store_command(const TreeLayout& layout, TreeCommandKind kind, uint64_t added_index)
{
    std::lock_guard guard(PENDING_TREE_COMMAND.lock);
    PENDING_TREE_COMMAND.command = TreeCommand { layout, kind, added_index };
}

// What a change reports back to panel_transaction. The index matters only with
// NewLayoutWithAddedTree; the defaults suit every other edit.
struct PanelChange {
    TreeCommandKind kind { TreeCommandKind::NewLayout };
    uint64_t added_index { 0 };
};

// The panel's transaction: the change, the undo step when something changed,
// the command and the write, then the refreshes and the log line.
void panel_transaction(const std::function<PanelChange(TreeLayout&)>& change, const std::function<std::string(const TreeLayout&)>& log_text)
{
    // Declared outside the locked block because the log text is built from it after the lock is
    // gone.
    TreeLayout after;
    {
        std::lock_guard settings_guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        TreeLayout before = layout_of(settings);
        after = before;
        PanelChange result = change(after);
        // An edit that changes nothing, such as picking the value already set, must not overwrite
        // the earlier undo step. The command, the write and the refreshes still happen in that
        // case.
        if (after != before) {
            std::lock_guard guard(TREE_UNDO_SNAPSHOT.lock);
            TREE_UNDO_SNAPSHOT.layout = before;
        }
        store_command(after, result.kind, result.added_index);
        store_layout(settings, after);
        write_settings(settings);
    }
    // Runs with SETTINGS_LOCK released, so a hook is free to take that lock itself.
    post_refresh_tree_hud();
    log_line(log_text(after));
    refresh_settings_window();
}

// Needs a non-empty order, since back() does not check; at() throws if the index is outside trees.
// The result is a copy, so edits must be written back with set_top_tree_settings.
TreeSettings top_tree(const TreeLayout& layout)
{
    return layout.trees.at(layout.order.back());
}

// Out-of-range input is pulled to the nearest end instead of being rejected: with highest 3, an
// index of 7 gives 3 and -1 gives 0. The caller must pass a highest that fits the enum.
template<typename Enum>
Enum choice(int64_t index, int64_t highest)
{
    return static_cast<Enum>(std::clamp<int64_t>(index, 0, highest));
}

// Every step can be reversed (an addition, xor-shifts, multiplications by odd numbers), so
// different inputs give different outputs. The addition comes first because zero would otherwise
// map to zero.
uint64_t mix64(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Scales the top 24 bits to 0..count-1 without a modulo. With four values, a top24 of 12582912
// times 4, shifted right by 24, gives 3. The product stays below count times 2^24, so the result
// never reaches count. Enumerators must run from 0 without gaps.
template<typename Enum>
Enum draw(const RandomSource& random)
{
    uint64_t top24 = random() >> 40;
    auto count = static_cast<uint64_t>(value_count<Enum>());
    return static_cast<Enum>((top24 * count) >> 24);
}

}

TreeActionHooks tree_action_hooks() { return current_hooks(); }

// A height of 0.262 gives preset 1, while 0.30 is near no preset and gives nullopt, as for a tree
// with a custom size.
std::optional<int64_t> size_preset_of(float height)
{
    for (size_t index = 0; index < std::size(TREE_SIZE_HEIGHTS); ++index)
        if (std::fabs(height - TREE_SIZE_HEIGHTS[index]) <= TREE_SIZE_PRESET_DISTANCE)
            return static_cast<int64_t>(index);
    return std::nullopt;
}

void set_tree_action_hooks(TreeActionHooks hooks)
{
    std::lock_guard guard(HOOKS_LOCK);
    HOOKS = std::move(hooks);
}

RandomSource fresh_random_source()
{
    // Keys drawn once per thread from the system; the first moves on by one
    // per source, so no two sources repeat each other's stream.
    thread_local uint64_t key0 = (static_cast<uint64_t>(std::random_device {}()) << 32) | std::random_device {}();
    thread_local uint64_t key1 = (static_cast<uint64_t>(std::random_device {}()) << 32) | std::random_device {}();
    uint64_t k0 = key0++;
    uint64_t k1 = key1;
    // The counter lives in the closure and rises before use, so the first draw mixes 1, not 0.
    // Each draw depends only on the two keys and the counter.
    return [k0, k1, n = uint64_t { 0 }]() mutable {
        ++n;
        return mix64(mix64(k0 ^ n) ^ k1);
    };
}

void enter_tree_edit_mode()
{
    // A first look without the lock, only to decide whether there is a visible tree to edit. The
    // count is read again under the lock below before it is changed.
    Settings settings = load_settings();
    if (settings.trees.empty() || settings.trees.front().shown == 0)
        return;
    // exchange lets just one caller through when several enter at once, so one entry counts as one
    // showing of the hints.
    if (TREE_EDIT_MODE.exchange(true))
        return;
    log_line("tree: edit mode on");
    {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings stored = load_settings();
        // Must use the count before it is raised. Stored counts 0, 1 and 2 show the hints and 3
        // does not, which gives three showings; testing after the increment would give two.
        TREE_HINTS_VISIBLE.store(stored.tree_hints < TREE_HINT_SHOWINGS);
        // Stops at the limit, so the small counter cannot wrap round to 0 and bring the hints
        // back.
        stored.tree_hints = static_cast<uint8_t>(std::min<int>(stored.tree_hints + 1, TREE_HINT_SHOWINGS));
        write_settings(stored);
    }
    post_refresh_tree_hud();
}

// The tag packs attribute times ten plus value: 23 is attribute 2 with value 3, an ornament
// choice. Negative tags count as 0, and the log shows the tag after that adjustment.
void pick_tree_decoration(int64_t tag)
{
    int64_t t = std::max<int64_t>(tag, 0);
    int64_t attribute = t / 10;
    int64_t value = t % 10;
    panel_transaction(
        [&](TreeLayout& layout) {
            TreeSettings tree = top_tree(layout);
            switch (attribute) {
            case 0: tree.needles = choice<Needles>(value, 3); break;
            case 1: tree.lights = choice<Lights>(value, 3); break;
            case 2: tree.ornaments = choice<Ornaments>(value, 3); break;
            case 3: tree.topper = choice<Topper>(value, 3); break;
            case 5: tree.style = choice<TreeStyle>(value, 2); break;
            case 6: tree.garland = choice<Garland>(value, 3); break;
            case 7: tree.pattern = choice<LightPattern>(value, 3); break;
            // Attribute 4 and anything above 7 set the size, so tag 41 gives a height of 0.26.
            // Values above 2 take the largest preset.
            default: tree.h = TREE_SIZE_HEIGHTS[std::min<int64_t>(value, 2)]; break;
            }
            set_top_tree_settings(layout, tree);
            return PanelChange {};
        },
        [&](const TreeLayout&) { return fmt::format("hud: tree pick {}", t); });
}

void shuffle_top_tree()
{
    panel_transaction(
        [](TreeLayout& layout) {
            // Place, height and visibility survive a shuffle, because random_decoration starts
            // from the current tree and replaces only its decorations.
            set_top_tree_settings(layout, random_decoration(top_tree(layout), fresh_random_source()));
            return PanelChange {};
        },
        [](const TreeLayout& layout) {
            TreeSettings tree = top_tree(layout);
            return fmt::format("hud: shuffle {} {} {} {} {} {} {}", stored_name(tree.style), stored_name(tree.needles),
                stored_name(tree.lights), stored_name(tree.pattern), stored_name(tree.ornaments),
                stored_name(tree.garland), stored_name(tree.topper));
        });
}

// Sweeps the boxes from left to right and returns the middle of the widest free stretch. In an
// area of 0 to 1000 with boxes 100-300 and 250-500, the gaps are 100, -50 and 500, so the result
// is 750. With no boxes it is the middle of the area, and on a tie the leftmost gap wins.
int32_t widest_gap_centre(int32_t area_left, int32_t area_right, std::vector<std::pair<int32_t, int32_t>> boxes)
{
    std::sort(boxes.begin(), boxes.end());
    int32_t width = area_right - area_left;
    int32_t cursor = area_left;
    int32_t best = -1;
    int32_t centre = area_left + width / 2;
    auto consider = [&](int32_t gap_end) {
        int32_t gap = gap_end - cursor;
        if (gap > best) {
            best = gap;
            centre = (cursor + gap_end) / 2;
        }
    };
    for (const auto& [left, right] : boxes) {
        consider(left);
        // The cursor never moves back. A box lying inside a wider one, such as 200-300 within
        // 100-500, would otherwise open a gap that is really covered.
        cursor = std::max(cursor, right);
    }
    consider(area_right);
    return centre;
}

void add_tree()
{
    std::optional<Rect> area;
    {
        std::lock_guard guard(TREE_AREA.lock);
        area = TREE_AREA.rect;
    }
    // An empty area (or none yet) has nowhere to stand a tree; a zero width
    // would also make the place fraction NaN.
    if (!area || area->r - area->l <= 0)
        return;
    const Rect tree_area = *area;
    panel_transaction(
        [&](TreeLayout& layout) {
            // At the limit the layout stays as it was, so the transaction keeps the earlier undo
            // step.
            if (layout.trees.size() >= MAX_TREES)
                return PanelChange {};
            std::vector<std::pair<int32_t, int32_t>> boxes;
            for (const TreeSettings& tree : layout.trees) {
                TreeGeom geometry = lay_out_tree(tree, tree_area, tree_area.b);
                boxes.emplace_back(geometry.box.l, geometry.box.r);
            }
            int32_t centre = widest_gap_centre(tree_area.l, tree_area.r, std::move(boxes));
            float width = static_cast<float>(tree_area.r - tree_area.l);
            TreeSettings base;
            // A centre of 750 in an area from 0 to 1000 is stored as 0.75. The clamp matters when
            // a box lies beyond the area, as the gap before it can then have its centre outside
            // too.
            base.set_tree_place(TreePlace::at(std::clamp(static_cast<float>(centre - tree_area.l) / width, 0.0f, 1.0f)));
            base.h = TREE_HEIGHT_DEFAULT;
            // A new tree copies the first tree's visibility, so adding one while the trees are
            // hidden does not make it appear alone.
            base.shown = layout.trees.empty() ? 0 : layout.trees.front().shown;
            base.style = TreeStyle::Fir;
            base.needles = Needles::Pine;
            base.lights = Lights::Warm;
            base.pattern = LightPattern::Twinkle;
            base.ornaments = Ornaments::Baubles;
            base.garland = Garland::None;
            base.topper = Topper::Star;
            layout.trees.push_back(random_decoration(base, fresh_random_source()));
            uint64_t index = layout.trees.size() - 1;
            // Appending the index puts the new tree on top, so the next pick or shuffle applies to
            // it.
            layout.order.push_back(index);
            return PanelChange { TreeCommandKind::NewLayoutWithAddedTree, index };
        },
        [](const TreeLayout&) { return std::string("hud: add tree"); });
}

void remove_top_tree()
{
    panel_transaction(
        [](TreeLayout& layout) {
            // The last tree cannot be removed, which keeps top_tree usable afterwards.
            if (layout.trees.size() < 2)
                return PanelChange {};
            uint64_t removed = layout.order.back();
            layout.order.pop_back();
            layout.trees.erase(layout.trees.begin() + static_cast<std::ptrdiff_t>(removed));
            // Erasing shifts later trees down by one, so indices above the removed one must
            // follow. With order 0, 2, 1 the top is tree 1; after removal the remaining 0, 2
            // become 0, 1.
            for (uint64_t& entry : layout.order) {
                if (entry > removed)
                    --entry;
            }
            return PanelChange {};
        },
        [](const TreeLayout&) { return std::string("hud: remove tree"); });
}

bool undo_tree_edit()
{
    std::optional<TreeLayout> snapshot;
    {
        std::lock_guard guard(TREE_UNDO_SNAPSHOT.lock);
        // Swapping with an empty optional takes the snapshot out, so each one is used once and a
        // second undo returns false until another edit stores a new one.
        snapshot.swap(TREE_UNDO_SNAPSHOT.layout);
    }
    if (!snapshot)
        return false;
    {
        std::lock_guard settings_guard(SETTINGS_LOCK);
        // Loads the current settings and replaces just the layout, so other settings changed since
        // the snapshot are kept.
        Settings settings = load_settings();
        store_layout(settings, *snapshot);
        store_command(*snapshot, TreeCommandKind::NewLayout, 0);
        write_settings(settings);
    }
    post_refresh_tree_hud();
    log_line("hud: undo");
    refresh_settings_window();
    return true;
}

TreeSettings random_decoration(const TreeSettings& base, const RandomSource& random)
{
    TreeSettings result = base;
    result.needles = draw<Needles>(random);
    result.lights = draw<Lights>(random);
    result.ornaments = draw<Ornaments>(random);
    result.topper = draw<Topper>(random);
    result.style = draw<TreeStyle>(random);
    result.garland = draw<Garland>(random);
    result.pattern = draw<LightPattern>(random);
    // Guards against a shuffle that seems to do nothing. If these four all match the base, needles
    // move to the next value, wrapping from the last to the first. Style, garland and pattern do
    // not count here, even if they changed.
    if (result.needles == base.needles && result.lights == base.lights && result.ornaments == base.ornaments
        && result.topper == base.topper) {
        result.needles = static_cast<Needles>((static_cast<size_t>(result.needles) + 1) % value_count<Needles>());
    }
    return result;
}

// Applies the settings window's controls to the top tree. Without a hook confirming that the
// window is built, nothing is read or written. This path leaves the undo snapshot as it is.
void apply_tree_controls(const TreeControls& controls)
{
    if (TreeActionHooks hooks = current_hooks(); !hooks.settings_window_built || !hooks.settings_window_built())
        return;
    {
        std::lock_guard settings_guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        TreeLayout layout = layout_of(settings);
        TreeSettings tree = top_tree(layout);
        if (controls.place_tag == 0)
            tree.set_tree_place(TreePlace::left());
        else if (controls.place_tag == 1)
            tree.set_tree_place(TreePlace::right());
        // A size tag of 3 or more keeps the current height, so a custom size survives; a negative
        // tag means the smallest preset. Likewise, place tags other than 0 and 1 leave the place
        // alone.
        if (controls.size_tag < 3)
            tree.h = TREE_SIZE_HEIGHTS[std::max<int64_t>(controls.size_tag, 0)];
        tree.shown = controls.shown ? 1 : 0;
        auto index = [](int64_t value) { return std::clamp<int64_t>(value, 0, 9); };
        tree.style = choice<TreeStyle>(index(controls.style_index), 2);
        tree.needles = choice<Needles>(index(controls.needles_index), 3);
        tree.lights = choice<Lights>(index(controls.lights_index), 3);
        tree.pattern = choice<LightPattern>(index(controls.pattern_index), 3);
        tree.ornaments = choice<Ornaments>(index(controls.ornaments_index), 3);
        tree.garland = choice<Garland>(index(controls.garland_index), 3);
        tree.topper = choice<Topper>(index(controls.topper_index), 3);
        set_top_tree_settings(layout, tree);
        store_command(layout, TreeCommandKind::NewLayout, 0);
        store_layout(settings, layout);
        write_settings(settings);
    }
    post_refresh_tree_hud();
    // Reads the settings again so the log reports what is actually stored, which may already
    // include a later change by another thread.
    Settings stored = load_settings();
    TreeSettings top = top_tree(layout_of(stored));
    log_line(fmt::format("settings: tree on={} h={:.2f} {} {} {} {}", top.shown != 0 ? "true" : "false", top.h,
        stored_name(top.style), stored_name(top.needles), stored_name(top.garland), stored_name(top.pattern)));
    refresh_settings_window();
}

// Resets only the hint flag and the hooks. Edit mode, the undo snapshot and the pending command
// keep their state between tests.
void reset_tree_actions_for_test()
{
    TREE_HINTS_VISIBLE.store(false);
    set_tree_action_hooks({});
}

}
