// Reading the settings file at launch.

#include "app/launch_settings.h"

#include "config/live_settings.h"
#include "config/settings.h"

namespace tovrin {

LaunchSettings publish_launch_settings()
{
    Settings settings = load_settings();
    publish_live_settings(settings);
    return LaunchSettings { settings.renderer };
}

TreeLayout load_stored_tree_layout()
{
    Settings settings = load_settings();
    TreeLayout layout;
    layout.trees = settings.trees;
    layout.order.assign(settings.tree_order.begin(), settings.tree_order.end());
    return layout;
}

}
