// The table through which the step reaches the trees and snowmen.

#include "sim/decor_hooks.h"

namespace tovrin {

namespace {

void release_snowmen_on_noop(SnowWorld&, uint64_t, float, float, float) { }
void land_ball_noop(SnowWorld&, int32_t, const SurfaceRef&, float) { }
void keep_snowmen_on_surfaces_noop(SnowWorld&) { }
void knock_apart_snowman_noop(SnowWorld&, int32_t) { }
void end_drag_noop(SnowWorld&) { }
std::vector<Rect> no_tree_rects(const SnowWorld&) { return {}; }

constexpr DecorHooks NO_OP_HOOKS {
    release_snowmen_on_noop,
    land_ball_noop,
    keep_snowmen_on_surfaces_noop,
    knock_apart_snowman_noop,
    end_drag_noop,
    no_tree_rects,
    no_tree_rects,
};

DecorHooks DECOR_HOOKS = NO_OP_HOOKS;

template<typename Function>
void take_if_set(Function& slot, Function replacement)
{
    if (replacement)
        slot = replacement;
}

}

const DecorHooks& decor_hooks()
{
    return DECOR_HOOKS;
}

void set_decor_hooks(const DecorHooks& hooks)
{
    take_if_set(DECOR_HOOKS.release_snowmen_on, hooks.release_snowmen_on);
    take_if_set(DECOR_HOOKS.land_ball, hooks.land_ball);
    take_if_set(DECOR_HOOKS.keep_snowmen_on_surfaces, hooks.keep_snowmen_on_surfaces);
    take_if_set(DECOR_HOOKS.knock_apart_snowman, hooks.knock_apart_snowman);
    take_if_set(DECOR_HOOKS.end_drag, hooks.end_drag);
    take_if_set(DECOR_HOOKS.tree_grab_rects, hooks.tree_grab_rects);
    take_if_set(DECOR_HOOKS.tree_hit_rects, hooks.tree_hit_rects);
}

void reset_decor_hooks_for_test()
{
    DECOR_HOOKS = NO_OP_HOOKS;
}

}
