// The world's live trees: layout matching, growing and fading, layout on the
// ground (or the Dock), cover by windows, wind sway and decoration swing.

#include "decor/tree_world.h"

#include "decor/decoration_swing.h"
#include "decor/tree_drag.h"
#include "decor/tree_geometry.h"
#include "decor/tree_slots.h"
#include "sim/wind.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Longer frames count as 50 ms, so that a stall doesn't make trees jump or the sway springs
// overshoot wildly.
constexpr float MAX_TREE_DT = 0.05f;
constexpr float APPEAR_SECONDS = 0.7f;
constexpr float APPEAR_SECONDS_REDUCED = 0.2f;
// How much later each tier follows the wind than the tier below it.
constexpr float TIER_LAG_SECONDS = 0.08f;

bool tree_is_live(const Tree& tree)
{
    // A tree being removed stays in world.trees until it has faded out, so code looking for
    // current trees must test this.
    return tree.removing == 0;
}

Tree fresh_tree(const TreeSettings& settings, uint64_t index, float appear, bool reduce_motion)
{
    Tree tree;
    tree.settings = settings;
    tree.index = index;
    tree.appear = appear;
    tree.reduce_motion = reduce_motion ? 1 : 0;
    return tree;
}

void cancel_tree_drag(SnowWorld& world)
{
    // A start place of None is the mark for no drag, which sway_and_swing tests; it is set
    // explicitly along with the reset.
    world.tree_drag = TreeDrag {};
    world.tree_drag.start.place = TreePlaceKind::None;
}

std::optional<uint64_t> front_live_index(const std::vector<Tree>& trees)
{
    // Live trees are stored from back to front with the fading ones after them, so the search runs
    // from the end and skips those fading.
    for (auto it = trees.rbegin(); it != trees.rend(); ++it) {
        if (tree_is_live(*it))
            return it->index;
    }
    return std::nullopt;
}

const WindowEntry* find_dock(std::span<const WindowEntry> windows)
{
    for (const WindowEntry& window : windows) {
        if (window.id == DOCK_WINDOW_ID)
            return &window;
    }
    return nullptr;
}

// The ground line a tree stands on: the Dock's top when the Dock rises just
// above the ground under the tree, else the ground itself.
int32_t ground_for_tree(const Tree& tree, const TreeGround& ground, const WindowEntry* dock)
{
    if (!dock)
        return ground.ground_y;
    // A tree not laid out yet gets a trial layout on the plain ground. Only the box's left and
    // right matter here, and they don't depend on the ground line.
    Rect box = tree.geom ? tree.geom->box : lay_out_tree(tree.settings, ground.area, ground.ground_y).box;
    // The Dock counts only within the lowest quarter of the area's height. With the area's top at
    // 0 and the ground at 1000, its top must lie strictly between 750 and 1000; a Dock merely
    // touching the box's side does not count.
    int32_t reach = (ground.ground_y - ground.area.t) / 4;
    bool overlaps = dock->rect.r > box.l && dock->rect.l < box.r;
    bool just_above = dock->rect.t > ground.ground_y - reach && dock->rect.t < ground.ground_y;
    return overlaps && just_above ? dock->rect.t : ground.ground_y;
}

float lean_at(const std::vector<LeanSample>& history, float moment)
{
    // Needs a non-empty history in time order. Gives the last sample taken by `moment`, or the
    // oldest one when all are later.
    float lean = history.front().lean;
    for (const LeanSample& sample : history) {
        if (sample.time <= moment)
            lean = sample.lean;
        else
            break;
    }
    return lean;
}

void resize_swing(std::vector<float>& angles, std::vector<float>& velocities, size_t count)
{
    // With unchanged counts the motion carries on. Otherwise the entries no longer belong to the
    // same decorations, and all start at rest.
    if (angles.size() == count && velocities.size() == count)
        return;
    angles.assign(count, 0.0f);
    velocities.assign(count, 0.0f);
}

bool slots_are_current(const Tree& tree)
{
    // Call only with a geometry present. Slots depend on the settings and the box, so a change in
    // either makes them stale.
    return tree.slots && tree.slot_key.settings == tree.settings && tree.slot_key.box == tree.geom->box;
}

void sway_and_swing(SnowWorld& world, Tree& tree, float dt)
{
    const TreeGeom& geometry = *tree.geom;
    // Everything is set to rest, velocities too, so that no old motion resumes when reduced motion
    // is turned off.
    if (tree.reduce_motion) {
        tree.tier_sway.fill(0.0f);
        tree.tier_sway_velocity.fill(0.0f);
        std::fill(tree.ornament_swing.begin(), tree.ornament_swing.end(), 0.0f);
        std::fill(tree.ornament_swing_velocity.begin(), tree.ornament_swing_velocity.end(), 0.0f);
        std::fill(tree.swag_swing.begin(), tree.swag_swing.end(), 0.0f);
        std::fill(tree.swag_swing_velocity.begin(), tree.swag_swing_velocity.end(), 0.0f);
        return;
    }

    const Rect& box = geometry.box;
    float s = world.scale;
    float height = static_cast<float>(int64_t { box.b } - box.t);
    float center_x = static_cast<float>(int64_t { box.l } + box.r) * 0.5f;
    float center_y = static_cast<float>(int64_t { box.t } + box.b) * 0.5f;
    float wind = sample_wind(world, center_x, center_y).x;
    // Smooths gusts over about a second: a step of 0.05 closes 5% of the gap to the measured wind.
    tree.wind += (wind - tree.wind) * dt;

    // Wind below 30 points doesn't move the tree and from 500 the lean is full. At scale 1 a
    // smoothed wind of 265 gives strength 0.5, which leans a 500 px tree by 8.75 px, to the side
    // the wind's sign gives.
    float strength = std::clamp((std::abs(tree.wind) - 30.0f * s) / (500.0f * s - 30.0f * s), 0.0f, 1.0f);
    float lean = strength > 0.0f ? std::copysign(strength, tree.wind) * 0.035f * height : 0.0f;

    // The sway arrays have a fixed size, so further tiers are left out.
    size_t tier_count = std::min(geometry.tiers.size(), TREE_SWAY_TIERS);
    float span = TIER_LAG_SECONDS * static_cast<float>(tier_count > 0 ? tier_count - 1 : 0);
    tree.lean_history.push_back(LeanSample { world.time, lean });
    // Drops samples only while the next one is already old enough for the most delayed tier. That
    // leaves one sample at or before the oldest moment asked for; five tiers look back 0.32 s.
    while (tree.lean_history.size() >= 2 && tree.lean_history[1].time <= world.time - span)
        tree.lean_history.erase(tree.lean_history.begin());

    for (size_t i = 0; i < tier_count; ++i) {
        // The lowest tier follows the lean at once and the top one last. The small addition keeps
        // rounding from missing a sample taken at exactly that moment.
        float moment = world.time - TIER_LAG_SECONDS * static_cast<float>(tier_count - 1 - i) + 0.0001f;
        float target = lean_at(tree.lean_history, moment);
        // Tiers near the ground barely move; a tree of no height does not sway.
        float rise = height > 0.0f ? std::max(0.0f, static_cast<float>(int64_t { box.b } - geometry.tiers[i].b) / height) : 0.0f;
        // For a tree from 500 to 1000, a tier with its base at 590 takes about 74% of the lean and
        // one at 950 about 3%. The bound at zero above matters, as a negative base would make pow
        // return NaN.
        target *= std::pow(rise, 1.5f);
        float& x = tree.tier_sway[i];
        float& v = tree.tier_sway_velocity[i];
        // A damped spring towards the target. The velocity is updated first and the new value
        // moves the tier, which keeps the spring steadier than the reverse order would.
        v += ((target - x) * 40.0f - 6.0f * v) * dt;
        x += v * dt;
        // Without wind the spring would creep towards zero for a long time; close enough to rest
        // it is stopped outright.
        if (std::abs(v) < 0.01f && target == 0.0f && std::abs(x) < 0.001f) {
            x = 0.0f;
            v = 0.0f;
        }
    }

    // Must come before the swing arrays are resized, since their lengths follow the slots.
    if (!slots_are_current(tree)) {
        tree.slots = place_tree_slots(geometry, tree.settings, s);
        tree.slot_key = TreeSlotKey { tree.settings, box };
    }
    const TreeSlots& slots = *tree.slots;
    resize_swing(tree.ornament_swing, tree.ornament_swing_velocity, slots.slots.size());
    resize_swing(tree.swag_swing, tree.swag_swing_velocity, slots.swags.size());

    SwingContext context;
    // While a ball or a tree is dragged the context gets no pointer position, so the pointer's
    // passing isn't handed to the decorations.
    bool dragging = world.ball_drag.has_value() || world.tree_drag.start.place != TreePlaceKind::None;
    if (!dragging)
        context.pointer = world.pointer;
    context.tier_sway = tree.tier_sway;
    context.pointer_velocity_x = world.pointer_velocity.x;
    context.scale = s;
    context.dt = dt;
    for (size_t i = 0; i < slots.slots.size(); ++i) {
        const TreeSlot& slot = slots.slots[i];
        swing_decoration(context, tree.ornament_swing[i], tree.ornament_swing_velocity[i], slot.tier, slot.x, slot.y);
    }
    for (size_t i = 0; i < slots.swags.size(); ++i) {
        const Swag& swag = slots.swags[i];
        float x = (swag.x0 + swag.x1) / 2.0f;
        // The lowest point of the hanging swag stands for the whole of it.
        float y = (swag.y0 + swag.y1) / 2.0f + swag.sag;
        swing_decoration(context, tree.swag_swing[i], tree.swag_swing_velocity[i], swag.tier, x, y);
    }
}

}

Tree* front_live_tree(SnowWorld& world)
{
    for (auto it = world.trees.rbegin(); it != world.trees.rend(); ++it) {
        if (tree_is_live(*it))
            return &*it;
    }
    return nullptr;
}

const Tree* front_live_tree(const SnowWorld& world)
{
    // The cast only lets both overloads share one search, which changes nothing in the world.
    return front_live_tree(const_cast<SnowWorld&>(world));
}

// Replaces the world's trees while keeping the state of those that go on: growth, sway and swing.
// When the row is first laid out, or turned on or off, all trees are made anew; otherwise new
// entries are matched to old trees, and what is left over fades out.
void apply_tree_layout(SnowWorld& world, const TreeLayout& layout, bool has_added, uint64_t added_index)
{
    // An empty layout changes nothing; it does not clear the trees.
    if (layout.trees.empty())
        return;
    bool laid_out_before = world.trees_laid_out;
    world.trees_laid_out = true;
    // The front and the visibility must be read before the trees are moved out of the world below.
    std::optional<uint64_t> previous_front = front_live_index(world.trees);
    bool new_shown = layout.trees.front().shown != 0;
    bool was_visible = std::any_of(world.trees.begin(), world.trees.end(),
        [](const Tree& tree) { return tree_is_live(tree) && tree.settings.shown != 0; });

    std::vector<Tree> kept;
    std::vector<Tree> fading;
    for (Tree& tree : world.trees)
        (tree_is_live(tree) ? kept : fading).push_back(std::move(tree));
    world.trees.clear();

    std::vector<Tree> result;
    if (!laid_out_before || new_shown != was_visible) {
        if (new_shown) {
            // When the row comes back, trees still fading from before are dropped at once, so that
            // they don't stand among the new ones.
            fading.clear();
        } else {
            for (Tree& tree : kept) {
                tree.removing = 1;
                fading.push_back(std::move(tree));
            }
        }
        kept.clear();
        // The first layout stands fully grown; later ones grow in from nothing.
        float appear = laid_out_before ? 0.0f : 1.0f;
        for (uint64_t index : layout.order) {
            if (index < layout.trees.size())
                result.push_back(fresh_tree(layout.trees[index], index, appear, world.reduce_motion));
        }
    } else {
        std::vector<std::optional<size_t>> match(layout.order.size());
        std::vector<bool> claimed(kept.size(), false);
        // Gives each unmatched entry the first unclaimed tree that passes the test. The added tree
        // is left out, so it grows in even when an identical one already stands.
        auto run_pass = [&](auto&& meets) {
            for (size_t e = 0; e < layout.order.size(); ++e) {
                uint64_t index = layout.order[e];
                if (match[e] || index >= layout.trees.size() || (has_added && index == added_index))
                    continue;
                for (size_t k = 0; k < kept.size(); ++k) {
                    if (!claimed[k] && meets(kept[k], index)) {
                        match[e] = k;
                        claimed[k] = true;
                        break;
                    }
                }
            }
        };
        // The passes go from strictest to loosest. When A is deleted from A, B, C, the indexes
        // shift and nothing matches in the first pass; the second finds B and C by their settings,
        // and A is left to fade. Without it the index pass would turn A into B and B into C, and
        // fade C. The index pass serves trees whose settings were edited.
        run_pass([&](const Tree& tree, uint64_t index) { return tree.index == index && tree.settings == layout.trees[index]; });
        run_pass([&](const Tree& tree, uint64_t index) { return tree.settings == layout.trees[index]; });
        run_pass([&](const Tree& tree, uint64_t index) { return tree.index == index; });

        for (size_t e = 0; e < layout.order.size(); ++e) {
            uint64_t index = layout.order[e];
            if (index >= layout.trees.size())
                continue;
            const TreeSettings& settings = layout.trees[index];
            if (match[e]) {
                Tree tree = std::move(kept[*match[e]]);
                tree.index = index;
                if (!(tree.settings == settings)) {
                    tree.settings = settings;
                    // The geometry key holds only the area and the ground line, so
                    // update_trees_before_step wouldn't notice changed settings by itself.
                    tree.geom.reset();
                }
                result.push_back(std::move(tree));
                continue;
            }
            bool added = has_added && index == added_index;
            if (!added) {
                // A removed tree that returns with equal settings while still fading is taken back
                // fully grown, instead of a second one appearing beside it.
                auto revived = std::find_if(fading.begin(), fading.end(),
                    [&](const Tree& tree) { return tree.settings == settings; });
                if (revived != fading.end()) {
                    Tree tree = std::move(*revived);
                    fading.erase(revived);
                    tree.removing = 0;
                    tree.appear = 1.0f;
                    tree.index = index;
                    result.push_back(std::move(tree));
                    continue;
                }
            }
            result.push_back(fresh_tree(settings, index, added ? 0.0f : 1.0f, world.reduce_motion));
        }
        for (size_t k = 0; k < kept.size(); ++k) {
            // Claimed trees have been moved from by now, so only the unclaimed ones may be
            // touched.
            if (!claimed[k]) {
                kept[k].removing = 1;
                fading.push_back(std::move(kept[k]));
            }
        }
    }

    for (Tree& tree : fading)
        result.push_back(std::move(tree));
    world.trees = std::move(result);

    std::optional<uint64_t> new_front = front_live_index(world.trees);
    if (new_front) {
        // The drag belongs to the front tree, so it ends when another index comes to the front.
        if (!previous_front || *new_front != *previous_front)
            cancel_tree_drag(world);
    } else if (previous_front) {
        cancel_tree_drag(world);
    }
    bool any_shown = std::any_of(world.trees.begin(), world.trees.end(),
        [](const Tree& tree) { return tree_is_live(tree) && tree.settings.shown != 0; });
    // With no tree to be seen there is nothing to edit.
    if (!any_shown) {
        world.edit_mode = false;
        cancel_tree_drag(world);
    }
}

bool trees_need_ground(const SnowWorld& world)
{
    return std::any_of(world.trees.begin(), world.trees.end(),
        [](const Tree& tree) { return tree_is_live(tree) && tree.settings.shown != 0; });
}

std::optional<TreeGround> tree_ground(const SnowWorld& world)
{
    if (world.ground_areas.empty() || world.ground_piles.empty())
        return std::nullopt;
    const GroundArea& area = world.ground_areas.front();
    // The area comes from the first ground area, but the line the trees stand on from the first
    // pile; the two are kept apart.
    return TreeGround { Rect { area.usable_l, area.usable_t, area.usable_r, area.ground_y }, world.ground_piles.front().ground_y };
}

void set_tree_reduce_motion(SnowWorld& world, bool reduce_motion)
{
    world.reduce_motion = reduce_motion;
    // Each tree carries its own copy of the flag, so existing ones must be told; fresh trees take
    // it from the world.
    for (Tree& tree : world.trees)
        tree.reduce_motion = reduce_motion ? 1 : 0;
}

bool box_inside_window(std::span<const WindowEntry> windows, const Rect& box)
{
    // One window must hold the whole box, shared edges included; several that cover it only
    // together don't count. The Dock is left out, as trees may stand on it.
    return std::any_of(windows.begin(), windows.end(), [&](const WindowEntry& window) {
        return window.id != DOCK_WINDOW_ID && window.rect.l <= box.l && window.rect.t <= box.t
            && window.rect.r >= box.r && window.rect.b >= box.b;
    });
}

void update_trees_before_step(SnowWorld& world, std::span<const WindowEntry> windows, std::optional<Vec2> pointer, float dt)
{
    update_tree_drag(world, windows, pointer);
    float step = std::min(dt, MAX_TREE_DT);
    for (Tree& tree : world.trees) {
        float target = tree.removing ? 0.0f : (tree.settings.shown ? 1.0f : 0.0f);
        if (step > 0.0f) {
            float duration = tree.reduce_motion ? APPEAR_SECONDS_REDUCED : APPEAR_SECONDS;
            // The most `appear` may change in this step: 0.05 s gives about 0.071, or 0.25 with
            // reduced motion, so a full change takes 0.7 s or 0.2 s.
            float most = step / duration;
            tree.appear += std::clamp(target - tree.appear, -most, most);
        }
        // Snapping to the exact target is what lets the test for exactly zero below find the trees
        // that have faded out.
        if (std::abs(tree.appear - target) < 0.001f)
            tree.appear = target;
    }
    std::erase_if(world.trees, [](const Tree& tree) { return tree.removing && tree.appear == 0.0f; });

    std::optional<TreeGround> ground = tree_ground(world);
    const WindowEntry* dock = find_dock(windows);
    for (Tree& tree : world.trees) {
        // Fading trees keep their last geometry, so they vanish where they stood even if the
        // ground moves.
        if (tree.removing)
            continue;
        if (!tree.settings.shown || !ground) {
            tree.geom.reset();
            continue;
        }
        // A tree is laid out again only when the area or its own ground line changes, for example
        // when the Dock rises under it.
        TreeGeomKey key { ground->area, ground_for_tree(tree, *ground, dock) };
        if (!tree.geom || !(tree.geom_key == key)) {
            tree.geom_key = key;
            tree.geom = lay_out_tree(tree.settings, key.area, key.ground_y);
        }
    }
    for (Tree& tree : world.trees) {
        // Runs after all layouts, so it tests the new boxes, those of fading trees included.
        if (tree.geom)
            tree.covered = box_inside_window(windows, tree.geom->box) ? 1 : 0;
    }
}

void update_trees_after_step(SnowWorld& world, float dt)
{
    float step = std::min(dt, MAX_TREE_DT);
    // Written as a negation so that a NaN step returns here too and can't spread into the springs.
    if (!(step > 0.0f))
        return;
    for (Tree& tree : world.trees) {
        // A covered tree is frozen rather than reset, and goes on from its last sway once
        // uncovered. The geometry test is needed because sway_and_swing reads it unchecked.
        if (tree.removing || !tree.settings.shown || !tree.geom || tree.covered)
            continue;
        sway_and_swing(world, tree, step);
    }
}

}
