#pragma once
// What the launch reads from the settings file: the live settings for the
// other threads, the renderer choice and the stored trees. Kept apart from
// the snow world's headers, which also name the snow kinds' texts.

#include "config/settings.h"
#include "decor/tree_geometry.h"

namespace tovrin {

struct LaunchSettings {
    // The settings key `renderer` asks for the CPU rasteriser.
    bool cpu_renderer { false };
    // The stored trees, which the render thread puts into its new world.
    TreeLayout trees;
    // The file as read, for the first window the interface shows.
    Settings settings;
};

// Loads the settings file, the launch's only read of it, and copies it into
// the live settings.
LaunchSettings publish_launch_settings();

}
