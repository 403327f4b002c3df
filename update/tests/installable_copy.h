#pragma once
// Install facts for update tests: a copy that could install itself.

#include "update/selection.h"

#include <functional>
#include <string>

namespace tovrin::test {

// The facts of this build with its executable at `executable` in the
// Applications folder of `home`, not translocated, every folder writable.
inline std::function<InstallFacts(const UpdateKeys&)> installable_copy(std::string executable, std::string home)
{
    return [executable = std::move(executable), home = std::move(home)](const UpdateKeys& keys) {
        InstallFacts facts = current_install_facts(keys);
        facts.executable_path = executable;
        facts.home = home;
        facts.translocated = false;
        facts.writable = [](const std::string&) { return true; };
        return facts;
    };
}

}
