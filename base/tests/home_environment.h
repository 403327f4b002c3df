#pragma once
// The environment entries that give a program under test a home of its own:
// HOME, and the XDG configuration, data, cache and state folders inside it at
// their usual places, so that it never reaches the runner's own.

#include <string>
#include <vector>

namespace tovrin::testing {

inline std::vector<std::string> home_environment(const std::string& home)
{
    return { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
        "XDG_CACHE_HOME=" + home + "/.cache", "XDG_STATE_HOME=" + home + "/.local/state" };
}

}
