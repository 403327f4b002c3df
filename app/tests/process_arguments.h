#pragma once
// Start-up tests: a run's command line.

#include "config/options.h"

#include <string>
#include <vector>

namespace tovrin {

// Makes `arguments` (the program's name first) this process's arguments and
// has the options read from them afresh.
inline void use_process_arguments(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    set_process_arguments(static_cast<int>(argv.size()), argv.data());
    OPTS.set_for_test();
}

}
