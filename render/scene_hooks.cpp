// The table through which the scene draws trees and snowmen.

#include "render/scene_hooks.h"

namespace tovrin {

namespace {

// Holds the one table of drawing functions, which starts out with entries that draw nothing, so a
// caller can call through it at any time without a null check.
void draw_tree_noop(DrawList&, const TreeGeom&, const TreeSettings&, const Tree&, float, float) { }
void draw_snowmen_noop(const SnowWorld&, DrawList&) { }

constexpr SceneHooks NO_OP_HOOKS { draw_tree_noop, draw_snowmen_noop };

SceneHooks SCENE_HOOKS = NO_OP_HOOKS;

}

const SceneHooks& scene_hooks()
{
    return SCENE_HOOKS;
}

void set_scene_hooks(const SceneHooks& hooks)
{
    // A null leaves the entry already installed alone.
    if (hooks.draw_tree)
        SCENE_HOOKS.draw_tree = hooks.draw_tree;
    if (hooks.draw_snowmen)
        SCENE_HOOKS.draw_snowmen = hooks.draw_snowmen;
}

void reset_scene_hooks_for_test()
{
    SCENE_HOOKS = NO_OP_HOOKS;
}

}
