#pragma once
// Connects the frame loop to the trees and the interface above it.

#include "app/launch_settings.h"
#include "base/rect.h"
#include "platform/desktop.h"
#include "render/renderer_startup.h"

#include <optional>
#include <thread>

namespace tovrin {

// Fills the frame function's tree hooks with the trees of the snow world and
// the slots the interface shares with the frame loop.
void install_frame_tree_hooks();

// Fills the event tap's hooks: an open menu, the tree panel, the
// application's own windows and the one-off failure reports.
void install_tap_hooks();

// Every hook table start-up fills: the trees', the snowmen's and the event tap's.
void install_start_hooks();

// The renderer start-up the headless and the X11 desktops share: the renderer
// choice from the settings and the options, the Accessibility check, the
// render thread (stored in `render_thread`) and the Dock probe (into
// `dock_rect`). Both references must outlive the renderer's start.
RendererStart make_renderer_start(const LaunchSettings& settings, Platform& table, std::thread& render_thread,
    std::optional<Rect>& dock_rect);

void reset_frame_glue_for_test();

}
