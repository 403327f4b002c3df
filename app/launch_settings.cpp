// Reading the settings file at launch.

#include "app/launch_settings.h"

#include "config/live_settings.h"
#include "config/settings.h"
#include "decor/tree_store.h"

namespace tovrin {

// Loads the settings, publishes them as the live ones, then builds the tree layout while they are
// still whole, before moving both into the result.
LaunchSettings publish_launch_settings()
{
    Settings settings = load_settings();
    publish_live_settings(settings);
    TreeLayout trees = layout_from_settings(settings.trees, settings.tree_order);
    return LaunchSettings { settings.renderer, std::move(trees), std::move(settings) };
}

}
