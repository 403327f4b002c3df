// The frame function's hooks into the trees and the interface.

#include "frame/frame_hooks.h"

#include <mutex>

namespace tovrin {

namespace {

void no_world(SnowWorld&) { }
void nothing() { }
void no_reduce_motion(SnowWorld&, bool) { }
bool edit_mode_off() { return false; }
void no_step(SnowWorld&, const FrameInput&) { }
void no_after(SnowWorld&, float) { }

constexpr FrameTreeHooks NO_TREE_HOOKS {
    no_world, nothing, no_reduce_motion, no_world, edit_mode_off, no_step, no_after, no_world,
};

std::mutex HOOKS_LOCK;
FrameTreeHooks HOOKS = NO_TREE_HOOKS;

}

const FrameTreeHooks& frame_tree_hooks()
{
    // Written once at start-up, before the render thread runs.
    return HOOKS;
}

void set_frame_tree_hooks(const FrameTreeHooks& hooks)
{
    std::lock_guard guard(HOOKS_LOCK);
    HOOKS = hooks;
}

void reset_frame_tree_hooks_for_test() { set_frame_tree_hooks(NO_TREE_HOOKS); }

}
